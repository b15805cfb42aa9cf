#pragma once
// The application's main window: builds the document and every panel for
// one project and wires them together.
#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

#include "app/palette_presets.h"
#include "formats/rgba_image.h"

class Canvas;
class CanvasView;
class LayerPanel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(int canvas_w, int canvas_h, int fps, const QColor& bg_color,
               int initial_hold = 1);
    ~MainWindow() override;

    static inline const QString WINDOW_TITLE = QStringLiteral("ぬるこま - FrameKiln");

    // The project's document, made first; the window owns it and deletes it
    // after every panel (the panels keep plain pointers to it).
    Canvas* canvas = nullptr;
    // Panels the document reaches through the window; none until built.
    QPointer<CanvasView> canvas_view;
    QPointer<LayerPanel> layer_panel;

    // ---- Project state owned by the window ----
    // Path of the project file last opened or saved here; none for a new project.
    std::optional<QString> _current_file;
    // Frame rate and hold for new frames until the timeline holds them.
    int fps_value = 12;
    int new_frame_hold = 1;
    // The working palette until the palette panel holds it.
    Palette palette = ANIME_PALETTE;

    // ---- Project files: project/project_commands.cpp ----
    // Ctrl+S, Ctrl+Shift+S, Ctrl+O and Ctrl+N.
    void _file_save();
    void _file_saveas();
    void _file_open();
    // Shows a new window for a new project and deletes this one (later, by
    // deleteLater), so windows are made with new and owned by nothing else.
    void _file_new();
    // Writes the project to `path`; on any failure the file there is as it
    // was and a message says why.
    void _save_project(const QString& path);
    // Replaces the project by the file's; on a load error nothing changes.
    void _load_project(const QString& path);
    // (project/project_reset.cpp) Drops what was derived from the old
    // content and clears the selection without committing it.
    void _reset_canvas_caches();
    // Replaces the document by one cell A whose fill layer holds one picture
    // per frame; `fps` none or 0 keeps the frame rate.
    void _apply_imported_frames(const std::vector<RgbaImage>& frames_rgba, int W, int H,
                                std::optional<int> fps, const QString& title);

private:
    QObject* _canvas_owner = nullptr;
};
