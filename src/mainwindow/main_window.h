#pragma once
// The application's main window: builds the document and every panel for
// one project, wires them together and holds the tool bar and the commands
// the panels and keys call.
//
// Sections name the file that defines them.
#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "formats/rgba_image.h"

class Canvas;
class CanvasView;
class LayerPanel;
class ColorPalettePanel;
class BrushSizePanel;
class ColorButton;
class Timeline;
class ShortcutOverlay;
struct ProjectStamp;
class QAbstractButton;
class QAction;
class QCloseEvent;
class QDockWidget;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QShortcut;
class QSlider;
class QSpinBox;
class QTimer;
class QToolBar;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(int canvas_w, int canvas_h, int fps, const QColor& bg_color,
               int initial_hold = 1);
    ~MainWindow() override;

    static inline const QString WINDOW_TITLE = QStringLiteral("ぬるこま - FrameKiln");

    // ---- Construction and layout: mainwindow/main_window.cpp ----
    std::optional<QString> _current_file;        // project file last opened or saved
    std::optional<ToolId> _eraser_hold_prev_tool;  // tool to return to when E is let go
    bool _eraser_hold_used = false;              // the held eraser was pressed on the canvas

    // The project's document, made first; the window owns it and deletes it
    // after every panel (the panels keep plain pointers to it).
    Canvas* canvas = nullptr;
    // Mirrors of the document's sizes and pen colours; in no layout.
    QSpinBox* brush_spin = nullptr;
    QSpinBox* eraser_spin = nullptr;
    QSpinBox* rough_size_spin = nullptr;
    QList<ColorButton*> pen_color_btns;
    ColorButton* fill_indicator = nullptr;
    ColorButton* rough_color_btn = nullptr;

    QPointer<LayerPanel> layer_panel;
    QPointer<ColorPalettePanel> palette_panel;
    QPointer<BrushSizePanel> brush_panel;
    QPointer<CanvasView> canvas_view;
    QWidget* left_panel = nullptr;
    QPointer<Timeline> timeline;
    QDockWidget* _left_dock = nullptr;
    QDockWidget* _timeline_dock = nullptr;
    ShortcutOverlay* shortcut_overlay = nullptr;
    bool _panels_visible = true;

    // The eight black-pen colours of the unplaced swatches.
    static const std::vector<std::pair<QString, QString>> PEN_COLORS;

    // ---- Tool bar: mainwindow/tool_bar.cpp ----
    QToolBar* _tool_bar = nullptr;
    // The rows below the first, top to bottom, made only when one row does
    // not fit the screen: the right-hand group (from the spacer on), and
    // the hue/saturation/lightness strip while it is shown and does not
    // fit on the first row.
    std::vector<QToolBar*> _tool_bar_rows;
    // The row of the right-hand group when it is not the first.
    QToolBar* _tool_bar_right = nullptr;
    QAction* _stretch_action = nullptr;
    QPushButton* _new_btn = nullptr;
    QPushButton* file_btn = nullptr;
    QPushButton* _save_btn = nullptr;
    QPushButton* exp_btn = nullptr;
    std::map<ToolId, QPushButton*> tool_btns;
    QPushButton* _sel_color_btn = nullptr;
    QColor _sel_color_val{QStringLiteral("#888888")};
    bool _sel_color_eyedrop = false;
    QPushButton* _pixel_zoom_btn = nullptr;
    QPushButton* _undo_btn = nullptr;
    QPushButton* _redo_btn = nullptr;
    QPushButton* _hint_btn = nullptr;
    QPushButton* _help_btn = nullptr;
    QPushButton* _doc_btn = nullptr;

    void _show_file_menu();
    void _save_btn_clicked();
    void _show_export_menu();
    void _on_sel_color_btn();
    void _on_pixel_zoom_toggle(bool checked);

    // The three drop-down menus, built fresh for each click and parented to
    // the window; the caller runs and deletes them.
    QMenu* _build_file_menu();
    QMenu* _build_save_menu();
    QMenu* _build_export_menu();
    // Lays the bar out again in rows no wider than `width` where it can:
    // one row, or the right-hand group and the shown hue/saturation/
    // lightness strip each on the row above while it holds them, else on a
    // row of their own.
    void _fit_tool_bar(int width);

    // ---- Drawing settings: mainwindow/drawing_settings.cpp ----
    QPushButton* _pressure_btn_tb = nullptr;
    QSlider* _smooth_sl = nullptr;
    QLabel* _smooth_val_lbl = nullptr;
    QPushButton* _lt_btn_tb = nullptr;
    QLineEdit* _lt_frame_edit_tb = nullptr;
    QSlider* _lt_opac_sl_tb = nullptr;

    void _toggle_pressure_tb();
    void _on_smooth_changed(int val);
    void _toggle_lt_tb();
    void _update_lt_tb();
    void _toggle_cell_mode();
    void _toggle_fill_eval();

    // ---- Background colour and frame-rate presets: mainwindow/presets.cpp ----
    std::vector<std::pair<QString, QPushButton*>> _bg_tb_btns;
    QPushButton* _bg_custom_btn = nullptr;
    QList<QPushButton*> _fps_tb_btns;  // the six frame-rate buttons, in bar order
    static const QString _fps_btn_on_tb;
    static const QString _fps_btn_off_tb;

    void _apply_bg_color(const QString& col_str, QPushButton* clicked_btn);
    void _pick_custom_bg();
    void _on_fps_btn_tb(bool checked, int f, QPushButton* b, const QString& ss_on,
                        const QString& ss_off);
    void _sync_fps_btns_tb(int val, const QString& ss_on, const QString& ss_off);
    void _on_fps_changed_during_play(int val);

    // ---- Keyboard: mainwindow/shortcuts.cpp ----
    // The bindings that Space switches off while it is held.
    QList<QShortcut*> _space_blocked_shortcuts;
    // The early bindings (file commands and the rest), made inside the tool bar step.
    void _make_early_shortcuts();
    // The shortcut table, and the number-key bindings made after it.
    void _make_shortcut_table();
    void _make_number_shortcuts();
    // Ctrl+Z: takes back the last point of an unfinished spline when there
    // is one, else undoes in the current frame.
    void _undo_key();
    // Removes the last pending spline point; false (nothing changed) when
    // the tool is not the spline or no point is pending.
    bool _remove_last_spline_point();

    // ---- Application key filter: mainwindow/key_filter.cpp ----
    // Installed on the application object: sees every key press and release
    // before its widget does, and acts on those meant for this window.
    bool eventFilter(QObject* obj, QEvent* event) override;
    // Puts back what held keys changed when their releases can no longer
    // arrive here (the window or the application lost the focus): the Space
    // state and its switched-off bindings, the Ctrl and Alt flags and the
    // armed end snap, and the E-held eraser (as if E had been let go).
    void _release_held_keys();
    // The application's live keyboard-modifier state (tests replace it).
    std::function<Qt::KeyboardModifiers()> keyboard_modifiers;
    // How long the filter's release steps (Space, E, Ctrl, Alt) wait for a
    // press of the same key that would show the release was half of a key
    // repeat the platform did not mark (an X server repeats a held key as a
    // release and a press with one timestamp); in ms. 0: releases act at
    // once and no pair is looked for.
    int held_key_grace_ms = 30;

    // ---- Panel toggles, shortcut overlay and manual: mainwindow/panel_toggles.cpp ----
    void _toggle_panels();
    void _toggle_timeline();
    void _toggle_cell_panel();
    void _toggle_help();
    void _open_manual();

    // ---- Tools, pen colours and colour picks: mainwindow/tool_commands.cpp ----
    void _set_tool(const ToolId& tool, bool auto_layer = true);
    void _set_pen_color(const QColor& color, QAbstractButton* clicked_btn);
    void _set_pen_color_color_pen(const QColor& color);
    void _select_color_pen_by_key(const QColor& color);
    void _set_pen_color_no_layer(const QColor& color);
    void _brush_size_down();
    void _brush_size_up();
    void _palette_move(int delta);
    void _on_eyedropper(const QColor& color);
    void _pick_fill_color();
    void _pick_rough_color();
    void _palette_color_picked(const QColor& color);
    void _pick_cell_under_cursor();

    // ---- Clearing: mainwindow/clear_commands.cpp ----
    void _clear_active_layer();
    void _clear_current_cell();

    // ---- Colour replacement: mainwindow/color_replace.cpp ----
    QColor _rep_src_color{QStringLiteral("#ffffff")};
    QColor _rep_dst_color{QStringLiteral("#ffffff")};
    QPushButton* _rep_src_btn = nullptr;
    QPushButton* _rep_dst_btn = nullptr;

    void _start_eyedrop_for(const QString& target);
    void _pick_dst_color();
    void _apply_replace_fill_color();
    // Returns the number of frames that changed.
    int _execute_replace_fill_color(const QColor& src_color, const QColor& dst_color);
    void _replace_fill_color_all_frames() {}

    // ---- Hue, saturation and lightness: mainwindow/hsl_adjust.cpp ----
    QWidget* _hsl_widget = nullptr;
    QAction* _hsl_action = nullptr;  // the strip's entry in the tool bar
    QSlider* _hsl_hue_sl = nullptr;
    QLabel* _hsl_hue_lbl = nullptr;
    QSlider* _hsl_sat_sl = nullptr;
    QLabel* _hsl_sat_lbl = nullptr;
    QSlider* _hsl_lgt_sl = nullptr;
    QLabel* _hsl_lgt_lbl = nullptr;
    QPushButton* _hsl_target_btn = nullptr;

    void _toggle_hsl_panel();
    void _apply_hsl_adjust();
    void _hsl_reset();
    void _on_hsl_target(bool checked);

    // ---- Import and export commands of the menus: mainwindow/file_menu_commands.cpp ----
    void _import_ase();
    void _import_psd();
    void _import_gif();
    void _import_seq_to_rough();
    void _export_png();
    void _export_gif();
    void _export_spritesheet();
    void _export_still();
    void _export_psd();
    void _export_ase();
    void _export_video_dialog();
    void _open_export();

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
    // A cell label being edited is stored as Return would store it, so a
    // command that writes the project writes the label as the panel shows it.
    void _end_label_edit();
    // Replaces the project by the file's; on a load error nothing changes.
    void _load_project(const QString& path);
    // (project/project_reset.cpp) Drops what was derived from the old
    // content and clears the selection without committing it.
    void _reset_canvas_caches();
    // Replaces the document by one cell A whose fill layer holds one picture
    // per frame; `fps` none or 0 keeps the frame rate.
    void _apply_imported_frames(const std::vector<RgbaImage>& frames_rgba, int W, int H,
                                std::optional<int> fps, const QString& title);

    // ---- Unsaved changes: project/unsaved_changes.cpp ----
    // The project as it was last saved, opened, imported or made new.
    std::shared_ptr<const ProjectStamp> _saved_stamp;
    // Set once closing was agreed to, so the close asks no second time.
    bool _close_confirmed = false;
    ProjectStamp _project_stamp() const;
    // The project as it stands is the one on record (after a save, an open,
    // an import that replaced it, and at construction).
    void _mark_saved();
    bool _has_unsaved_changes() const;
    // Before the project is closed or replaced: with unsaved changes, asks
    // whether to save them. True to go on: nothing changed, the save
    // succeeded, or the answer was not to save.
    bool _confirm_unsaved_changes();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Asks about unsaved changes first; the window stays on キャンセル.
    void closeEvent(QCloseEvent* e) override;

private:
    QObject* _canvas_owner = nullptr;
    // Key filter steps (mainwindow/key_filter.cpp).
    bool _key_is_ours(QObject* obj) const;
    bool _filter_key(QObject* obj, QKeyEvent* e);
    bool _filter_shortcut_override(QKeyEvent* e);
    bool _filter_key_press(QObject* obj, QKeyEvent* e);
    bool _filter_key_release(QKeyEvent* e);
    // The Space chords; false for a key that is none.
    bool _space_chord(QKeyEvent* e);
    void _set_space_blocked(bool blocked);
    // The release steps of Ctrl, Alt, Space and E.
    void _release_steps(int key, Qt::KeyboardModifiers mods);
    void _release_space(Qt::KeyboardModifiers mods);
    void _release_eraser_hold();
    // Held keys. The latest release of a key stays here until another input
    // event shows it was real (its release steps, if any, run then) or a
    // press of the same key with its timestamp shows it was half of a
    // repeat pair (they never run).
    struct KeyStamp {
        int key = 0;
        quint32 scan = 0;
        quint64 time = 0;
        bool operator==(const KeyStamp&) const = default;
    };
    // Whether the unmarked press `e` continues a held key; otherwise the
    // waiting release is real and its steps run now.
    bool _press_repeats_held_key(const QKeyEvent* e);
    // Runs the steps of a release still waiting; nothing when none waits.
    void _end_release_wait();
    std::optional<KeyStamp> _last_release;
    bool _last_release_steps = false;  // its release steps wait
    Qt::KeyboardModifiers _last_release_mods;
    std::optional<KeyStamp> _repeat_press;  // the latest press found to be a repeat
    QTimer* _release_timer = nullptr;
    // Tool-bar building steps, in bar order (mainwindow/tool_bar.cpp and the
    // files of the strips they place).
    void _build_tool_bar();
    void _build_replace_strip();
    void _build_hsl_strip();
    void _build_drawing_settings();
    void _build_presets();
    void _connect_presets(int fps);
    void _build_unplaced_controls();
    void _build_layout();
    void _build_layout_docks();
    QWidget* _canvas_area = nullptr;
};
