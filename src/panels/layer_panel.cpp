#include "panels/layer_panel.h"

LayerPanel::LayerPanel(Canvas* canvas_, QWidget* parent) : QWidget(parent), canvas(canvas_) {}

void LayerPanel::refresh_cell_thumbs() {}
