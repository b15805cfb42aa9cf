#include "panels/layer_panel.h"

#include "document/canvas.h"

LayerPanel::LayerPanel(Canvas* canvas_, QWidget* parent) : QWidget(parent), canvas(canvas_) {}

void LayerPanel::refresh_cell_thumbs() {}

void LayerPanel::select_layer(int layer_idx) {
    if (!canvas) return;
    canvas->current_layer = layer_idx;
    canvas->update();
}
