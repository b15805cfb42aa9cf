// The Ctrl+Alt click of the fill tool: every other area of the current
// cell's drawing, counted across colour lines from the clicked area.
#include "document/canvas.h"
#include "raster/fill_regions.h"
#include "tools/fill_support.h"

void Canvas::_fill_alternate_cells(const QPoint& pos) {
    const CellInfo cell = _cell_for_layer(current_layer);
    const int x = pos.x();
    const int y = pos.y();
    if (x < 0 || x >= W || y < 0 || y >= H) return;
    const int shadow = fill_layer_index(*this);
    const Frame& layers = current_layers();
    auto layer_at = [&layers](int li) { return li >= 0 && li < layers.size() ? layers[li] : QImage(); };
    const cv::Mat black = alpha_above_mask(layer_at(cell.line), FILL_PAINTED_ALPHA, W, H);
    const cv::Mat color = alpha_above_mask(layer_at(cell.color), FILL_PAINTED_ALPHA, W, H);
    const cv::Mat paint = alternate_cells_mask(black, color, x, y);
    if (paint.empty()) return;
    write_masked(current_layers()[shadow], paint, layer_word(fill_color));
    _base_layer_cache = false;
}
