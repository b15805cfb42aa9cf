#pragma once
// The application's main window: builds the document and every panel for
// one project and wires them together.
#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <optional>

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

private:
    QObject* _canvas_owner = nullptr;
};
