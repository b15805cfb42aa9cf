// Tool switching, pen colours, brush sizes, fill and rough colours, and the
// cell under the pointer.
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "mainwindow/tool_tables.h"
#include "panels/brush_size_panel.h"
#include "panels/color_button.h"
#include "panels/color_palette_panel.h"
#include "panels/layer_panel.h"
#include "view/canvas_view.h"

// Turns a choice of tool, colour, size or palette entry into canvas state and then brings buttons,
// indicators and panels into line with it. Tool changes run mainly through _set_tool, which sets
// the canvas first, then the widgets, and last the layer named by layer_for_tool. The pen colour
// commands end an open stroke before they store the new colour. Keyboard steps through the palette
// end in the same setters as direct picks.
std::optional<int> layer_for_tool(const ToolId& tool, const CellInfo& cell, int current_layer) {
    if (tool == TOOL_PEN || tool == TOOL_SPLINE) return cell.line;
    if (tool == TOOL_COLOR_PEN) return cell.color;
    if (tool == TOOL_ROUGH_PEN) return LAYER_ROUGH;
    // The eraser stays on the rough layer if that is current. From anywhere else, a colour or
    // shadow layer included, it goes to the cell's line layer.
    if (tool == TOOL_ERASER) {
        if (current_layer == LAYER_ROUGH) return std::nullopt;
        return cell.line;
    }
    if (is_palette_tool(tool)) return cell.shadow;
    return std::nullopt;
}

bool is_palette_tool(const ToolId& t) {
    return t == TOOL_FILL || t == TOOL_LASSO_FILL || t == TOOL_ENCLOSED_FILL || t == TOOL_SHADOW_PEN;
}

bool is_fill_tool(const ToolId& t) {
    return t == TOOL_FILL || t == TOOL_LASSO_FILL || t == TOOL_ENCLOSED_FILL;
}

SizeStep size_step_for_tool(const ToolId& tool) {
    if (tool == TOOL_ERASER) return {&ToolSettings::eraser_size, 200};
    if (tool == TOOL_ROUGH_PEN) return {&ToolSettings::rough_pen_size, 20};
    // Every other tool lands here, so the size keys change the brush size even while a selection
    // tool is active.
    return {&ToolSettings::brush_size, 100};
}

void MainWindow::_set_tool(const ToolId& tool, bool auto_layer) {
    canvas->set_tool(tool);
    for (auto& [id, b] : tool_btns) b->setChecked(id == tool);
    if (canvas_view) canvas_view->setCursor(tool == TOOL_PAN ? Qt::OpenHandCursor : Qt::BlankCursor);
    if (brush_panel) brush_panel->update_tool_buttons(tool);
    if (palette_panel) palette_panel->set_fill_active(is_palette_tool(tool), tool);
    // Callers that pass false get the tool and its widgets, but keep the current layer.
    if (!auto_layer) return;
    // The cell is looked up from the current layer, so the switch stays inside the cell being
    // worked on.
    const CellInfo cell = canvas->_cell_for_layer(canvas->current_layer);
    if (const auto li = layer_for_tool(tool, cell, canvas->current_layer); li && layer_panel)
        layer_panel->select_layer(*li);
}

void MainWindow::_set_pen_color(const QColor& color, QAbstractButton* clicked_btn) {
    canvas->_end_open_stroke();  // the held stroke keeps the colour it began with
    canvas->pen_color = color;
    for (ColorButton* b : pen_color_btns) b->set_selected(false);
    // The cast gives null for no button and for one of another kind; then no pen colour button
    // stays selected.
    if (auto* cb = qobject_cast<ColorButton*>(clicked_btn)) cb->set_selected(true);
    _set_tool(TOOL_PEN);
    if (brush_panel) brush_panel->update_tool_buttons(TOOL_PEN);
}

void MainWindow::_set_pen_color_color_pen(const QColor& color) {
    canvas->_end_open_stroke();
    canvas->color_pen_color = color;
    _set_tool(TOOL_COLOR_PEN);
    if (brush_panel) brush_panel->_set_pen_color_from_mw(color);
}

void MainWindow::_select_color_pen_by_key(const QColor& color) { _set_pen_color_color_pen(color); }

// Goes round _set_tool on purpose of the layer: the current layer, the cursor and the palette
// panel's state are left as they were.
void MainWindow::_set_pen_color_no_layer(const QColor& color) {
    canvas->_end_open_stroke();
    canvas->pen_color = color;
    canvas->set_tool(TOOL_PEN);
    for (auto& [id, b] : tool_btns) b->setChecked(id == TOOL_PEN);
    if (brush_panel) brush_panel->update_tool_buttons(TOOL_PEN);
}

namespace {
// Must know each field that size_step_for_tool can return; a new one without a case here would
// write its value into the brush spin box.
QSpinBox* spin_for(MainWindow& w, int ToolSettings::*field) {
    if (field == &ToolSettings::eraser_size) return w.eraser_spin;
    if (field == &ToolSettings::rough_pen_size) return w.rough_size_spin;
    return w.brush_spin;
}

void step_size(MainWindow& w, int delta) {
    Canvas& c = *w.canvas;
    const SizeStep s = size_step_for_tool(c.tool);
    // Stops at both ends: an eraser at 200 stepped by +1 gives 201 and is held at 200, and a pen
    // at 1 stepped by -1 stays at 1.
    const int v = std::clamp(c.*(s.field) + delta, 1, s.bound);
    c.*(s.field) = v;
    spin_for(w, s.field)->setValue(v);
    if (c.tool == TOOL_ERASER && w.brush_panel) w.brush_panel->sync_eraser_spin(v);
    c.update();
}
}  // namespace

void MainWindow::_brush_size_down() { step_size(*this, -1); }
void MainWindow::_brush_size_up() { step_size(*this, +1); }

void MainWindow::_palette_move(int delta) {
    const ToolId tool = canvas->tool;
    if (tool != TOOL_COLOR_PEN && !is_fill_tool(tool)) return;
    // An empty palette must stop here, because the clamp below would still yield index 0 and read
    // past the end.
    if (!palette_panel || palette_panel->palette.isEmpty()) return;
    const int n = static_cast<int>(palette_panel->palette.size());
    // A negative index counts as 0, so from there +1 goes to entry 1 and -1 stays at entry 0.
    const int start = std::max(0, palette_panel->_selected_idx);
    // No wrapping: with 8 entries, +1 from index 7 gives 8 and is cut back to 7.
    const int idx = std::max(0, std::min(n - 1, start + delta));
    const QString hex = palette_panel->palette[idx].color;
    palette_panel->_on_click(hex, idx);
    if (tool == TOOL_COLOR_PEN)
        _set_pen_color_color_pen(QColor(hex));
    else
        _palette_color_picked(QColor(hex));
}

void MainWindow::_palette_color_picked(const QColor& color) {
    canvas->fill_color = color;
    fill_indicator->color = color;
    fill_indicator->_update_style();
    if (palette_panel) palette_panel->update_fill_color(color);
    // A fill tool in use is kept. With any other tool, the shadow pen included, picking a colour
    // switches to plain fill.
    if (!is_fill_tool(canvas->tool)) _set_tool(TOOL_FILL);
}

void MainWindow::_pick_fill_color() {
    const QColor c = prompt().color(this, canvas->fill_color);
    // A cancelled dialog gives an invalid colour, and nothing changes.
    if (!c.isValid()) return;
    _palette_color_picked(c);
}

// Only shows the colour on the indicator and the panel; neither the canvas's fill colour nor the
// tool is set here.
void MainWindow::_on_eyedropper(const QColor& color) {
    fill_indicator->color = color;
    fill_indicator->_update_style();
    if (palette_panel) palette_panel->update_fill_color(color);
}

void MainWindow::_pick_rough_color() {
    QColor c = prompt().color(this, canvas->rough_pen_color);
    if (!c.isValid()) return;
    // Replaces whatever alpha was picked: rough lines are drawn at 180 of 255, about 71 percent
    // opaque.
    c.setAlpha(180);
    canvas->rough_pen_color = c;
    rough_color_btn->color = c;
    rough_color_btn->_update_style();
}

void MainWindow::_pick_cell_under_cursor() {
    if (!canvas_view) return;
    canvas->_end_open_stroke();  // the held stroke stays on the layer it began on
    canvas->_pick_cell_at(canvas_view->screen_to_canvas(canvas_view->_cursor_pos));
}
