// The eraser: its targets, the press of its three gestures, the flood erase
// of a fill colour's area and the lasso erase.
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "app/cell_names.h"
#include "document/canvas.h"
#include "timeline/timeline.h"

namespace {

// Sets every pixel of `layer` under `mask` to fully transparent (all four
// stored bytes 0, as a cleared pixel is).
void clear_under(QImage& layer, const cv::Mat& mask, const cv::Rect& box) {
    // Pixels are handled as 32-bit words below, so a layer of any other depth is left as it is.
    if (layer.isNull() || layer.depth() != 32) return;
    // Mask coordinates index the layer directly, so a layer of another size is skipped whole, not
    // scaled.
    if (layer.width() != mask.cols || layer.height() != mask.rows) return;
    const cv::Rect r = box & cv::Rect(0, 0, mask.cols, mask.rows);
    for (int y = r.y; y < r.y + r.height; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const auto* src = reinterpret_cast<const uint32_t*>(layer.constScanLine(y));
        int x = r.x;
        // Leave rows with nothing to clear untouched (no detach, same key).
        while (x < r.x + r.width && !(m[x] && src[x])) ++x;
        if (x == r.x + r.width) continue;
        // The non-const scanLine detaches a shared image, so it waits until the row is known to
        // hold a pixel to clear. `src` may then point at the old buffer and is not read again for
        // this row.
        auto* row = reinterpret_cast<uint32_t*>(layer.scanLine(y));
        for (; x < r.x + r.width; ++x)
            if (m[x]) row[x] = 0;
    }
}

}  // namespace

// Lists each layer once, in cell order, even if cells share an index. The indices are not checked
// against the frame here; both erase methods test the range before they use one.
std::vector<int> Canvas::_eraser_targets() const {
    if (current_layer == LAYER_ROUGH) return {LAYER_ROUGH};
    std::vector<int> out;
    auto add = [&out](int li) {
        if (std::find(out.begin(), out.end(), li) == out.end()) out.push_back(li);
    };
    if (cell_mode == QStringLiteral("per_cell")) {
        const CellInfo& c = _cell_for_layer(current_layer);
        add(c.line);
        add(c.color);
        add(c.shadow);
        return out;
    }
    for (const CellInfo& c : cells) {
        add(c.line);
        add(c.color);
        add(c.shadow);
    }
    return out;
}

void Canvas::_eraser_flood_clear(const QPoint& pos) {
    const int x = pos.x();
    const int y = pos.y();
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    Frame& layers = current_layers();
    // The area is measured on the current cell's shadow layer alone, whichever of its layers is
    // current, and is then cleared in all the eraser's targets.
    const int ref = _cell_for_layer(current_layer).shadow;
    if (ref < 0 || ref >= layers.size() || layers[ref].isNull()) return;
    QImage img = layers[ref];
    if (img.format() != QImage::Format_ARGB32_Premultiplied && img.format() != QImage::Format_ARGB32)
        img = img.convertToFormat(LAYER_FORMAT);
    if (x >= img.width() || y >= img.height()) return;
    // Equal stored words are equal straight colours and back (for a given
    // alpha the two forms map one to one), so the comparison is exact.
    const uint32_t seed = reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x];
    // A transparent seed would select an empty area and wipe whatever the other targets hold
    // there.
    if (qAlpha(seed) == 0) return;
    cv::Mat same(img.height(), img.width(), CV_8UC1);
    for (int yy = 0; yy < img.height(); ++yy) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(yy));
        uchar* m = same.ptr<uchar>(yy);
        for (int xx = 0; xx < img.width(); ++xx) m[xx] = row[xx] == seed ? MASK_ON : 0;
    }
    const cv::Mat block = structure_block();
    const auto [labels, n] = ndlabel(same, &block);
    const int label = labels.at<int>(y, x);
    if (n == 0 || label == 0) return;
    // The region is fixed before anything is cleared, so emptying the reference layer cannot
    // change what the later targets lose.
    const cv::Mat region = labels == label;
    const cv::Rect box = cv::boundingRect(region);
    for (int li : _eraser_targets()) {
        if (li < 0 || li >= layers.size()) continue;
        clear_under(layers[li], region, box);
    }
    _base_layer_cache = false;
}

// The undo step is pushed at the press, before any pixel changes, so the lasso release must not
// push another. Ctrl wins over Shift: both together start a lasso, Shift alone erases at once.
void Canvas::_eraser_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    const bool shift = _has_shift(modifiers);
    const bool ctrl = _has_ctrl(modifiers);
    if (shift && !ctrl) {
        _push_undo();
        _eraser_flood_clear(pos);
        if (timeline) timeline->refresh_current_thumb();
        update();
        return;
    }
    if (ctrl) {
        _push_undo();
        lasso_pts = {QPointF(pos)};
        // The release reads Shift from here to choose its targets, so the keys held at the press
        // decide.
        lasso_modifiers = modifiers;
        drawing = true;
        return;
    }
    _push_undo();
    _eraser_mask_region.reset();
    drawing = true;
}

void Canvas::_eraser_lasso_release() {
    // At least four recorded points are needed; with three or fewer nothing is erased and only the
    // path is dropped.
    if (lasso_pts.size() > 3) {
        const cv::Mat mask = _build_poly_mask();
        std::vector<int> targets;
        if (current_layer == LAYER_ROUGH) {
            targets = {LAYER_ROUGH};
        } else if (_has_shift(lasso_modifiers)) {
            if (cell_mode == QStringLiteral("per_cell")) {
                targets = {_cell_for_layer(current_layer).shadow};
            } else {
                // A repeated index does no harm here, as the second pass finds those pixels
                // already 0.
                for (const CellInfo& c : cells) targets.push_back(c.shadow);
            }
        } else {
            targets = _eraser_targets();
        }
        Frame& layers = current_layers();
        const cv::Rect box(0, 0, W, H);
        for (int li : targets)
            if (li >= 0 && li < layers.size()) clear_under(layers[li], mask, box);
        _base_layer_cache = false;
        if (timeline) timeline->refresh_current_thumb();
    }
    lasso_pts.clear();
    update();
}
