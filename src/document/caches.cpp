// Dropping and trimming derived pictures.
#include <algorithm>
#include <cstdlib>

#include "document/canvas.h"
#include "view/canvas_view.h"

void Canvas::_invalidate_wall_cache() {
    _wall_pm_cache.clear();
    _color_mask_cache.clear();
    _ctrl_mask_cache = cv::Mat();
    _base_layer_cache = false;
    _composite_cache.erase(current_frame);
}

void Canvas::_invalidate_all_composite_cache() {
    _composite_cache.clear();
    _wall_pm_cache.clear();
    _color_mask_cache.clear();
    _ctrl_mask_cache = cv::Mat();
    _base_layer_cache = false;
    if (canvas_view) {
        if (canvas_view->_cell_pm_cache) canvas_view->_cell_pm_cache->clear();
        canvas_view->_paint_bg_cache.reset();
    }
}

void Canvas::_trim_composite_cache(int keep) {
    if (_composite_cache.size() <= keep) return;
    const int cur = current_frame;
    std::vector<int> order = _composite_cache.keys();
    std::stable_sort(order.begin(), order.end(),
                     [cur](int a, int b) { return std::abs(a - cur) < std::abs(b - cur); });
    order.resize(static_cast<size_t>(std::max(0, keep)));
    _composite_cache.erase_if([&order](auto& e) {
        return std::find(order.begin(), order.end(), e.first) == order.end();
    });
}
