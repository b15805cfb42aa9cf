// The colour-pen mask and its cache.
#include "document/color_pen_mask.h"

#include <QColor>
#include <algorithm>
#include <opencv2/core.hpp>

#include "app/layer_image.h"
#include "app/pixel_array.h"
#include "document/canvas.h"

// Makes colour-line pixels near a hidden colour transparent, working on a copy of the layer. The
// canvas method wraps this pixel work in a bounded cache and returns the layer itself when no
// colour is hidden.
QImage color_pen_masked(const QImage& layer, const QSet<QString>& hidden) {
    BgraArray arr = _qimage_to_array(layer);
    if (arr.empty()) return to_layer_format(layer).copy();
    cv::Mat mask(arr.rows, arr.cols, CV_8UC1, cv::Scalar(0));
    cv::Mat alpha;
    cv::extractChannel(arr, alpha, 3);
    // Strictly above the minimum: alpha 10 never matches, 11 can.
    cv::Mat visible = alpha > COLOR_PEN_MIN_ALPHA;
    for (const QString& name : hidden) {
        const QColor c(name);
        const int r = c.red(), g = c.green(), b = c.blue();
        // Clamped to the channel range: 240 gives 210 to 255, and 10 gives 0 to 40.
        auto lo = [](int v) { return std::max(0, v - COLOR_PEN_TOLERANCE); };
        auto hi = [](int v) { return std::min(255, v + COLOR_PEN_TOLERANCE); };
        cv::Mat hit;
        // Bounds are in the array's blue, green, red order; alpha is left open here because
        // `visible` tests it.
        cv::inRange(arr, cv::Scalar(lo(b), lo(g), lo(r), 0), cv::Scalar(hi(b), hi(g), hi(r), 255), hit);
        mask |= hit & visible;
    }
    std::vector<cv::Mat> ch;
    cv::split(arr, ch);
    ch[3].setTo(0, mask);
    cv::merge(ch, arr);
    return to_layer_format(_array_to_qimage(arr));
}

QImage Canvas::_apply_color_pen_mask(const QImage& layer) {
    if (color_pen_hidden_colors.isEmpty()) return layer;
    // Keyed on the layer's content identity, which changes with every write,
    // so a layer painted since is never served its old picture.
    const ColorMaskKey key{content_id(layer), color_pen_hidden_colors};
    // The hidden set is part of the key, so changing it misses here instead of returning a picture
    // masked for other colours.
    if (const QImage* hit = _color_mask_cache.find(key)) return *hit;
    QImage out = color_pen_masked(layer, color_pen_hidden_colors);
    while (_color_mask_cache.size() >= COLOR_MASK_CACHE_MAX) _color_mask_cache.pop_front();
    _color_mask_cache.insert_or_assign(key, out);
    return out;
}
