#include "panels/brush_size_panel.h"

BrushSizePanel::BrushSizePanel(Canvas* canvas_, MainWindow* main_window_, QWidget* parent)
    : QWidget(parent), canvas(canvas_), main_window(main_window_) {}

// No tool buttons, swatches, size sections or cell-mode buttons yet.
void BrushSizePanel::update_tool_buttons(const ToolId&) {}
void BrushSizePanel::_set_pen_color_from_mw(const QColor&) {}
void BrushSizePanel::sync_eraser_spin(int) {}
void BrushSizePanel::set_tool_brush_size_silent(const ToolId&, int) {}
void BrushSizePanel::sync_cell_mode(const QString&) {}
