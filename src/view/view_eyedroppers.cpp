// Sampling of the view's colour pickers.
#include <opencv2/core.hpp>

#include "app/cell_names.h"
#include "app/pixel_array.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "view/canvas_view.h"
#include "view/eyedroppers.h"

namespace {
// The sampled layer: the fill layer of the cell owning the current layer
// (the first cell for the rough layer); null when the frame lacks it.
QImage sampled_layer(const Canvas& c) {
    const int li = c._cell_for_layer(c.current_layer).shadow;
    const Frame& layers = c.current_layers();
    // Covers both a cell without a fill layer (negative index) and a frame holding fewer layers
    // than the index needs; callers test isNull().
    if (li < 0 || li >= layers.size()) return QImage();
    return layers[li];
}

bool inside(const Canvas& c, int x, int y) { return x >= 0 && x < c.W && y >= 0 && y < c.H; }
}  // namespace

// Yields nothing outside the canvas, without a layer, or on a nearly transparent pixel: alpha 9 is
// refused, while alpha 10 is accepted and returned fully opaque.
std::optional<QColor> pick_replace_color(const Canvas& c, int x, int y) {
    if (!inside(c, x, y)) return std::nullopt;
    const QImage layer = sampled_layer(c);
    if (layer.isNull() || x >= layer.width() || y >= layer.height()) return std::nullopt;
    // One pixel, converted as the whole layer would be.
    const QRgb px = layer.copy(x, y, 1, 1).convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
    if (qAlpha(px) < 10) return std::nullopt;
    return QColor(qRed(px), qGreen(px), qBlue(px), 255);
}

// Every early return hands back the default-constructed result; colour and mask are filled
// together on success.
SelectByColor select_by_color_sample(const Canvas& c, const QPoint& cp) {
    SelectByColor out;
    if (!inside(c, cp.x(), cp.y())) return out;
    const QImage layer = sampled_layer(c);
    if (layer.isNull() || cp.x() >= layer.width() || cp.y() >= layer.height()) return out;
    // Tested before the whole layer is converted, so a click on an empty pixel stays cheap.
    if (qAlpha(layer.pixel(cp.x(), cp.y())) == 0) return out;  // alpha survives conversion
    const BgraArray arr = _qimage_to_array(layer);
    // Rows come first in at(), and channels are stored B, G, R, A, hence px[2] for red.
    const cv::Vec4b px = arr.at<cv::Vec4b>(cp.y(), cp.x());
    const QColor col(px[2], px[1], px[0]);
    out.color = col;
    auto lo = [](int v) { return std::max(0, v - 12); };
    auto hi = [](int v) { return std::min(255, v + 12); };
    // Both bounds are inclusive and clamped to a byte: blue 5 accepts 0 to 17, blue 250 accepts
    // 238 to 255. The alpha minimum of 1 keeps transparent pixels out. Matches are taken from the
    // whole layer, connected or not.
    cv::inRange(arr, cv::Scalar(lo(col.blue()), lo(col.green()), lo(col.red()), 1),
                cv::Scalar(hi(col.blue()), hi(col.green()), hi(col.red()), 255), out.mask);
    return out;
}

std::optional<QColor> CanvasView::_pick_replace_color(int x, int y) const {
    if (!canvas) return std::nullopt;
    return pick_replace_color(*canvas, x, y);
}

// Returns true whether or not a colour was found.
bool CanvasView::_sel_color_eyedrop_press(const QPointF& sp, bool tablet) {
    select_by_color_press(*this, main_window.data(), sp, tablet);
    return true;
}

bool CanvasView::_replace_eyedrop_press(const QPointF& sp, bool tablet) {
    replace_color_press(*this, main_window.data(), sp, tablet);
    return true;
}
