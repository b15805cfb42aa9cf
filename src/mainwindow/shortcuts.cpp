// The window's key bindings: the early file and view keys, the shortcut
// table and the number keys, and the list of single-key bindings that Space
// switches off while it is held.
//
// Every binding is a QShortcut with the window as parent and the toolkit's
// defaults (window context, auto-repeat on). Keys whose meaning depends on
// other keys being held (Space chords, E, F, Ctrl and Alt while drawing) are
// no bindings: the key filter (mainwindow/key_filter.cpp) handles them.
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <functional>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/brush_size_panel.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

namespace {

// One binding: `command` runs with `context` alive (the binding is owned by
// the window, the command may belong to one of its components).
QShortcut* bind(MainWindow* w, const QString& keys, QObject* context, std::function<void()> command) {
    auto* sc = new QShortcut(QKeySequence(keys), w);
    QObject::connect(sc, &QShortcut::activated, context, std::move(command));
    return sc;
}

// Clicks a button, so a checkable one flips and emits `clicked` as under the
// mouse; nothing when the button is not there.
void click(QAbstractButton* b) {
    if (b) b->click();
}

// The keys Space takes for its chords.
bool space_blocked_key(const QString& keys) {
    static const QStringList blocked = {"A", "D", "W", "S", "Z", "X", "C", "V", "1"};
    return blocked.contains(keys);
}

}  // namespace

void MainWindow::_make_early_shortcuts() {
    bind(this, QStringLiteral("Ctrl+N"), this, [this] { _file_new(); });
    bind(this, QStringLiteral("Ctrl+O"), this, [this] { _file_open(); });
    bind(this, QStringLiteral("Ctrl+S"), this, [this] { _file_save(); });
    // The pixel-zoom button is made later on the bar: looked up when fired.
    bind(this, QStringLiteral("Ctrl+Space"), this, [this] { click(_pixel_zoom_btn); });
    bind(this, QStringLiteral("Ctrl+Shift+S"), this, [this] { _file_saveas(); });
    bind(this, QStringLiteral("Ctrl+U"), this, [this] { _toggle_hsl_panel(); });
    bind(this, QStringLiteral("Ctrl+A"), canvas, [this] { canvas->select_all(); });
}

void MainWindow::_make_shortcut_table() {
    Canvas* c = canvas;
    Timeline* tl = timeline;
    LayerPanel* lp = layer_panel;
    auto tool = [this](const ToolId& t) { return [this, t] { _set_tool(t); }; };
    // The fill-tool keys do nothing while the view reports Space held.
    auto fill_tool = [this](const ToolId& t) {
        return [this, t] {
            if (canvas_view && canvas_view->_space_held) return;
            _set_tool(t);
        };
    };
    auto palette = [this](int delta) { return [this, delta] { _palette_move(delta); }; };

    const std::vector<std::tuple<QString, QObject*, std::function<void()>>> SHORTCUT_TABLE = {
        {"Ctrl+Z", this, [this] { _undo_key(); }},
        {"Ctrl+Shift+Z", c, [c] { c->redo(); }},
        {"Return", c, [c] { c->confirm_selection(); }},
        {"Left", tl, [tl] { tl->go_prev(); }},
        {"Right", tl, [tl] { tl->go_next(); }},
        {"A", tl, [tl] { tl->go_prev(); }},
        {"D", tl, [tl] { tl->go_next(); }},
        {"Shift+A", tl, [tl] { tl->go_first(); }},
        {"Shift+D", tl, [tl] { tl->go_last(); }},
        {"Alt+A", tl, [tl] { tl->insert_frame_before(); }},
        {"Alt+D", tl, [tl] { tl->insert_frame_after(); }},
        {"Alt+F", tl, [tl] { tl->duplicate_frame(); }},
        {"Ctrl+Alt+F", tl, [tl] { tl->duplicate_frame_reverse(); }},
        {"Shift+Del", tl, [tl] { tl->delete_frame(); }},
        {"Ctrl+Shift+Del", tl, [tl] { tl->_delete_current_cell_from_timeline(); }},
        {"Ctrl+E", tl, [tl] { tl->_merge_cell_down_from_timeline(); }},
        {"Ctrl+Alt+Del", this, [this] { _clear_active_layer(); }},
        {"Ctrl+Shift+Alt+Del", this, [this] { _clear_current_cell(); }},
        {"Shift+X", tl, [tl] { tl->toggle_onion(); }},
        {"G", tl, [tl] { tl->toggle_line_onion(); }},
        {"Shift+G", tl, [tl] { tl->toggle_color_onion(); }},
        {"L", tl, [tl] { tl->toggle_loop(); }},
        {"1", this, tool(TOOL_PEN)},
        {"B", this, tool(TOOL_COLOR_PEN)},
        {"Shift+B", this, tool(TOOL_SPLINE)},
        {"Ctrl+B", this, tool(TOOL_CURVE)},
        {"Alt+B", this, tool(TOOL_SCURVE)},
        {"N", this, tool(TOOL_ROUGH_PEN)},
        {"Z", this, fill_tool(TOOL_FILL)},
        {"V", this, fill_tool(TOOL_SHADOW_PEN)},
        {"X", this, fill_tool(TOOL_LASSO_FILL)},
        {"C", this, fill_tool(TOOL_ENCLOSED_FILL)},
        {"Shift+Z", this, [this] { _toggle_cell_mode(); }},
        {"R", this, tool(TOOL_RECT)},
        {"Shift+R", this, tool(TOOL_ELLIPSE)},
        {"Q", this, tool(TOOL_LASSO)},
        {"Alt+Q", this, tool(TOOL_AUTO_SEL)},
        {"W", lp, [lp] { lp->select_cell_above(); }},
        {"S", lp, [lp] { lp->select_cell_below(); }},
        {"Shift+W", lp, [lp] { lp->select_cell_top(); }},
        {"Shift+S", lp, [lp] { lp->select_cell_bottom(); }},
        {"Alt+W", tl, [tl] { tl->_add_cell_above_from_timeline(); }},
        {"Alt+S", tl, [tl] { tl->_add_cell_below_from_timeline(); }},
        {"T", this, tool(TOOL_MOVE)},
        {"Shift+T", this, [this] { click(_lt_btn_tb); }},
        {"Ctrl+Q", lp, [lp] { click(lp->_solo_btn); }},
        {"Ctrl+I", c, [c] { c->invert_selection(); }},
        {"Shift+V", tl, [tl] { tl->_split_frame_shortcut(); }},
        {"P", this, [this] { click(brush_panel ? brush_panel->_pp_btn : nullptr); }},
        {"H", lp, [lp] { lp->toggle_current_layer_visibility(); }},
        {"Y", this, [this] { _pick_cell_under_cursor(); }},
        {"Ctrl+D", c, [c] { c->deselect(); }},
        {"Ctrl+C", c, [c] { c->copy_selection(); }},
        {"Ctrl+V", c, [c] { c->paste(); }},
        {"Delete", c, [c] { c->delete_selection(); }},
        {"Tab", this, [this] { _toggle_panels(); }},
        {"Shift+Tab", this, [this] { _toggle_timeline(); }},
        {"Ctrl+Tab", this, [this] { _toggle_cell_panel(); }},
        {"[", this, [this] { _brush_size_down(); }},
        {"]", this, [this] { _brush_size_up(); }},
        {"F5", this, [this] { click(_pressure_btn_tb); }},
        {"U", lp, [lp] { click(lp->_all_line_vis_btn); }},
        {"I", lp, [lp] { click(lp->_all_color_vis_btn); }},
        {"O", lp, [lp] { click(lp->_all_shadow_vis_btn); }},
        {"Ctrl+Alt+W", this, palette(-9)},
        {"Ctrl+Alt+S", this, palette(9)},
        {"Ctrl+Alt+A", this, palette(-1)},
        {"Ctrl+Alt+D", this, palette(1)},
    };

    _space_blocked_shortcuts.clear();
    for (const auto& [keys, context, command] : SHORTCUT_TABLE) {
        QShortcut* sc = bind(this, keys, context, command);
        if (space_blocked_key(keys)) _space_blocked_shortcuts.append(sc);
    }
}

void MainWindow::_make_number_shortcuts() {
    Timeline* tl = timeline;
    for (int n = 1; n <= 3; ++n)
        bind(this, QStringLiteral("Alt+%1").arg(n), tl, [tl, n] { tl->_set_hold_val(n); });
    for (int n = 1; n <= 7; ++n)
        bind(this, QStringLiteral("Shift+%1").arg(n), tl, [tl, n] { tl->set_frame_hold(n); });
    static const char* const COLOR_KEYS[] = {"#0000ff", "#ff0000", "#00aa00", "#ffdd00",
                                             "#ff00ff", "#00ccff", "#ffffff"};
    for (int i = 0; i < 7; ++i) {
        const QColor col(QString::fromLatin1(COLOR_KEYS[i]));
        _space_blocked_shortcuts.append(bind(this, QString::number(i + 2), this,
                                             [this, col] { _select_color_pen_by_key(col); }));
    }
}

bool MainWindow::_remove_last_spline_point() {
    if (canvas->tool != TOOL_SPLINE || canvas->spline_pts.isEmpty()) return false;
    canvas->spline_pts.removeLast();
    if (canvas->spline_pts.isEmpty()) canvas->spline_drawing = false;
    canvas->update();
    return true;
}

void MainWindow::_undo_key() {
    // An unfinished spline has no undo step of its own; undoing would take
    // back the artist's previous change and leave the points standing.
    if (_remove_last_spline_point()) return;
    canvas->undo();
}
