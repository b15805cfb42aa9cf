// Dropping and trimming derived pictures.
#include <algorithm>
#include <cstdlib>

#include "document/canvas.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {
// Frame pictures of a large canvas are large: the cache keeps no more of
// them than fit here (as many as 40 at 1920 x 1080), but always the four
// prefetched neighbours and the current frame.
constexpr qint64 COMPOSITE_CACHE_BYTES = qint64(320) << 20;
constexpr int COMPOSITE_CACHE_MIN = 5;

// Frame pictures are canvas-sized; giving their memory back to the system
// can take several memcpy units, so the last reference is dropped on a
// background thread instead of in the middle of a frame change.
void release_off_thread(const TaskGroup& tasks, std::vector<QImage> imgs) {
    std::erase_if(imgs, [](const QImage& i) { return !i.isDetached(); });
    if (imgs.empty()) return;
    tasks.start([imgs = std::move(imgs)]() mutable { imgs.clear(); });
}

std::vector<QImage> take_composites(InsertionMap<int, QImage>& cache, auto&& drop) {
    std::vector<QImage> out;
    for (auto& [fi, img] : cache)
        if (drop(fi)) out.push_back(std::move(img));
    cache.erase_if([&](auto& e) { return drop(e.first); });
    return out;
}
}  // namespace

void Canvas::_invalidate_wall_cache() {
    _wall_pm_cache.clear();
    _color_mask_cache.clear();
    _ctrl_mask_cache = cv::Mat();
    _base_layer_cache = false;
    const int cur = current_frame;
    release_off_thread(_packer->tasks(),
                       take_composites(_composite_cache, [cur](int fi) { return fi == cur; }));
}

void Canvas::_invalidate_all_composite_cache() {
    release_off_thread(_packer->tasks(), take_composites(_composite_cache, [](int) { return true; }));
    _wall_pm_cache.clear();
    _color_mask_cache.clear();
    _ctrl_mask_cache = cv::Mat();
    _base_layer_cache = false;
    if (canvas_view) {
        if (canvas_view->_cell_pm_cache) canvas_view->_cell_pm_cache->clear();
        canvas_view->_paint_bg_cache.reset();
    }
    // The strip's frame thumbnails are keyed by what the composite reads
    // (visibility, blend modes, hidden colours): a repaint finds them anew.
    if (timeline && timeline->ts_widget) timeline->ts_widget->update();
}

void Canvas::_trim_composite_cache(int keep) {
    const qint64 picture = std::max<qint64>(1, qint64(W) * H * 4);
    keep = std::min<qint64>(keep, std::max<qint64>(COMPOSITE_CACHE_MIN, COMPOSITE_CACHE_BYTES / picture));
    if (_composite_cache.size() <= keep) return;
    const int cur = current_frame;
    std::vector<int> order = _composite_cache.keys();
    std::stable_sort(order.begin(), order.end(),
                     [cur](int a, int b) { return std::abs(a - cur) < std::abs(b - cur); });
    order.resize(static_cast<size_t>(std::max(0, keep)));
    auto dropped = [&order](int fi) { return std::find(order.begin(), order.end(), fi) == order.end(); };
    release_off_thread(_packer->tasks(), take_composites(_composite_cache, dropped));
}
