#pragma once
// The tool options panel: cell mode and the line-pen, colour-pen, eraser and
// rough-pen sections. Its sections are not built yet; the calls the main
// window makes find nothing to update, as the panel's own rules say for a
// section that does not exist.
#include <QWidget>

#include "app/constants.h"

class Canvas;
class MainWindow;

class BrushSizePanel : public QWidget {
    Q_OBJECT
public:
    BrushSizePanel(Canvas* canvas, MainWindow* main_window, QWidget* parent = nullptr);

    Canvas* canvas;
    MainWindow* main_window;

    void update_tool_buttons(const ToolId& tool);
    void _set_pen_color_from_mw(const QColor& color);
    void sync_eraser_spin(int value);
    void set_tool_brush_size_silent(const ToolId& tool, int value);
    void sync_cell_mode(const QString& mode);
};
