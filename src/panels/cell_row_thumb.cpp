// Cell thumbnails: the cell's layers over white, scaled down by area
// averaging, so a line thinner than the scale step still tints the pixels
// it crosses. The picture is composed a band of rows at a time while it is
// averaged (document/frame_composite.h), on the program's workers; the
// canvas-sized picture never exists. The panel orders the rows' pictures
// from the workers and hands each to the rows that want it.
#include <algorithm>

#include "app/layer_image.h"
#include "document/frame_composite.h"
#include "panels/cell_row.h"
#include "raster/area_scale.h"

RowComposer cell_thumb_source(const std::vector<StoredLayer>& layers, QSize canvas, const QImage& blank) {
    std::vector<StoredLayer> stack;
    for (const StoredLayer& l : layers) {
        const bool whole = !l.image.isNull() && l.image.size() == canvas;
        const bool parked = l.image.isNull() && l.parked;
        if (whole || parked) stack.push_back(l);
    }
    return RowComposer(canvas.width(), canvas.height(), stack, qRgb(255, 255, 255), blank);
}

QImage cell_thumbnail(const std::vector<QImage>& layers, QSize canvas, QSize bound, const QImage& blank) {
    if (canvas.isEmpty()) return {};
    std::vector<StoredLayer> stack;
    for (const QImage& layer : layers) stack.push_back({layer, nullptr, 0});
    const QSize size = area_fit_size(canvas.width(), canvas.height(), bound.width(), bound.height());
    return area_scaled(cell_thumb_source(stack, canvas, blank), size);
}

const QImage* CellThumbMemo::find(const std::vector<qint64>& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.used = ++tick_;
    return &it->second.img;
}

void CellThumbMemo::put(const std::vector<qint64>& key, const QImage& img, size_t keep) {
    entries_[key] = {img, ++tick_};
    if (entries_.size() <= 2 * keep) return;
    // Down to the `keep` asked for last.
    std::vector<uint64_t> ticks;
    ticks.reserve(entries_.size());
    for (const auto& e : entries_) ticks.push_back(e.second.used);
    std::nth_element(ticks.begin(), ticks.end() - static_cast<std::ptrdiff_t>(keep), ticks.end());
    const uint64_t cut = ticks[ticks.size() - keep];
    std::erase_if(entries_, [cut](const auto& e) { return e.second.used < cut; });
}
