// Clearing the current layer, or the current cell's three layers, in the
// current frame, with one undo step.
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "timeline/timeline.h"

namespace {
void after_clear(Canvas& c) {
    c._drop_layer_pictures();
    c.update();
    if (c.timeline) c.timeline->refresh_current_thumb();
}
}  // namespace

void MainWindow::_clear_active_layer() {
    Canvas& c = *canvas;
    c._end_open_stroke();  // a held stroke is finished before its layer goes
    if (c.current_layers().isEmpty()) return;
    c._push_undo();
    c.active_layer().fill(Qt::transparent);
    after_clear(c);
}

void MainWindow::_clear_current_cell() {
    Canvas& c = *canvas;
    c._end_open_stroke();
    if (c.cells.empty()) return;
    const CellInfo cell = c._cell_for_layer(c.current_layer);
    c._push_undo();
    for (int li : {cell.color, cell.shadow, cell.line})
        if (c.frames.has_layer(c.current_frame, li)) c.frames.set_layer(c.current_frame, li, c._blank_layer());
    after_clear(c);
}
