#include "raster/flood_fill.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "raster/dark_mask.h"
#include "raster/scanline_flood.h"
#include "raster/straight_pixels.h"

namespace {

// Wall pixels carry this colour (blue 254, green 253, red 252) in the plain
// recolouring, so a flood of another colour never crosses a line.
constexpr QRgb MARKER_BGR = 0x00FCFDFEu;
constexpr QRgb BGR_MASK = 0x00FFFFFFu;
constexpr int PLAIN_RELOCATE_RADIUS = 7;

// The region to paint: a reference-sized CV_8UC1 mask that is zero outside
// `box`. An empty box means nothing is painted.
struct Region {
    cv::Mat mask;
    cv::Rect box;
};

// A kernel wider than twice the canvas acts like any larger one on it (every
// pixel already reaches every other), so radii are bounded before they are
// doubled, which keeps hostile settings from overflowing.
int bounded_radius(long long r, int w, int h) {
    const long long limit = 2LL * std::max(w, h) + 2;
    return static_cast<int>(std::min(r, limit));
}

cv::Mat ellipse_kernel(int r) {
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
}

cv::Rect grown(const cv::Rect& box, int by, int w, int h) {
    const int x0 = std::max(0, box.x - by);
    const int y0 = std::max(0, box.y - by);
    const int x1 = std::min(w, box.x + box.width + by);
    const int y1 = std::min(h, box.y + box.height + by);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// Dilates the region mask with `kernel` inside `roi`, which must hold every
// pixel the dilation can reach (the mask is zero outside its box).
void dilate_in(cv::Mat& mask, const cv::Rect& roi, const cv::Mat& kernel) {
    cv::Mat out;
    cv::dilate(mask(roi), out, kernel);
    out.copyTo(mask(roi));
}

// The region of the click in the open area `white` (nonzero = open): its
// 4-connected component, or nothing when the click is not open. This is the
// label of the click in a labelling of the whole open area, found without
// labelling the rest.
Region open_component(const cv::Mat& walls, int cx, int cy) {
    Region reg;
    if (walls.at<uchar>(cy, cx) != 0) return reg;
    reg.mask = cv::Mat::zeros(walls.size(), CV_8UC1);
    reg.box = flood_component(reg.mask, cx, cy,
                              [&](int x, int y) { return walls.ptr<uchar>(y)[x] == 0; });
    return reg;
}

Region gap_close_region(const QImage& ref, int cx, int cy, int gap, int dilate_px) {
    const int w = ref.width();
    const int h = ref.height();
    const cv::Mat dark = _build_dark_mask(ref);
    const int p = bounded_radius(std::llabs(static_cast<long long>(gap)), w, h);
    const cv::Mat kernel = ellipse_kernel(p);
    cv::Mat walls;
    if (gap > 0)
        cv::dilate(dark, walls, kernel);
    else
        cv::erode(dark, walls, kernel);

    auto open = [&](int x, int y) { return walls.ptr<uchar>(y)[x] == 0; };
    if (!open(cx, cy)) {
        const int radius = p + 2;
        if (!relocate_click(cx, cy, w, h, radius,
                            [&](int x, int y) { return open(x, y) && !dark.ptr<uchar>(y)[x]; }))
            relocate_click(cx, cy, w, h, radius, open);
    }
    Region reg = open_component(walls, cx, cy);
    if (reg.box.empty() || gap < 0) return reg;

    // Give back the band the thickened walls took, up to the lines but not
    // onto them; then spread under the lines by the dilation setting.
    const cv::Rect back = grown(reg.box, p, w, h);
    dilate_in(reg.mask, back, kernel);
    reg.mask(back).setTo(0, dark(back));
    reg.box = back;
    if (dilate_px > 0) {
        const int d = bounded_radius(dilate_px, w, h);
        const cv::Rect spread = grown(reg.box, d, w, h);
        dilate_in(reg.mask, spread, ellipse_kernel(d));
        reg.box = spread;
    }
    return reg;
}

Region expand_region(const QImage& ref, int cx, int cy, int expand_px) {
    const int w = ref.width();
    const int h = ref.height();
    const cv::Mat dark = _build_dark_mask(ref);
    const int e = bounded_radius(expand_px, w, h);
    const cv::Mat square = cv::Mat::ones(2 * e + 1, 2 * e + 1, CV_8U);
    cv::Mat walls;
    cv::morphologyEx(dark, walls, cv::MORPH_CLOSE, square);

    auto open = [&](int x, int y) { return walls.ptr<uchar>(y)[x] == 0; };
    if (!open(cx, cy)) relocate_click(cx, cy, w, h, e + 1, open);
    Region reg = open_component(walls, cx, cy);
    if (!reg.box.empty()) reg.mask(reg.box).setTo(0, dark(reg.box));
    return reg;
}

// Plain mode. The walls and the paint are judged pixel by pixel while the
// flood runs, so no canvas-sized plane is built beyond the region mask.
Region plain_region(const QImage& ref_img, const QImage& shadow_img, int cx, int cy) {
    const StraightPixels ref(ref_img);
    const StraightPixels paint(shadow_img);
    const int w = ref.width();
    const int h = ref.height();
    auto dark = [&](int x, int y) { return is_dark_pixel(ref.at(x, y)); };
    // Outside the paint layer's own extent a pixel reads as (0, 0, 0, 0).
    auto paint_at = [&](int x, int y) -> QRgb { return paint.contains(x, y) ? paint.at(x, y) : 0u; };
    auto painted = [&](int x, int y) { return qAlpha(paint_at(x, y)) >= DARK_MIN_ALPHA; };

    if (dark(cx, cy))
        relocate_click(cx, cy, w, h, PLAIN_RELOCATE_RADIUS, [&](int x, int y) { return !dark(x, y); });

    Region reg;
    reg.mask = cv::Mat::zeros(h, w, CV_8UC1);
    const bool seed_dark = dark(cx, cy);
    if (!painted(cx, cy)) {
        // Source: 1 on unpainted non-wall pixels, 0 elsewhere; the flood
        // takes the pixels of the seed's value.
        const bool seed_value = !seed_dark;
        reg.box = flood_component(reg.mask, cx, cy, [&](int x, int y) {
            return (!painted(x, y) && !dark(x, y)) == seed_value;
        });
        if (seed_value) return reg;  // the flood held no wall pixel
        for (int y = reg.box.y; y < reg.box.y + reg.box.height; ++y) {
            uchar* m = reg.mask.ptr<uchar>(y);
            for (int x = reg.box.x; x < reg.box.x + reg.box.width; ++x)
                if (m[x] && dark(x, y)) m[x] = 0;
        }
        return reg;
    }
    // Painted click: flood over exactly the clicked blue, green and red, with
    // walls in the marker colour; keep only painted non-wall pixels.
    auto key = [&](int x, int y) { return dark(x, y) ? MARKER_BGR : (paint_at(x, y) & BGR_MASK); };
    const QRgb seed_key = key(cx, cy);
    reg.box = flood_component(reg.mask, cx, cy, [&](int x, int y) { return key(x, y) == seed_key; });
    for (int y = reg.box.y; y < reg.box.y + reg.box.height; ++y) {
        uchar* m = reg.mask.ptr<uchar>(y);
        for (int x = reg.box.x; x < reg.box.x + reg.box.width; ++x)
            if (m[x] && (!painted(x, y) || dark(x, y))) m[x] = 0;
    }
    return reg;
}

// A deep copy of the colour layer in the layer format, holding what the
// Format_ARGB32 conversion and back would hold.
QImage layer_copy(const QImage& color) {
    if (color.format() == LAYER_FORMAT) return color.copy();
    if (color.format() == QImage::Format_ARGB32) return color.convertToFormat(LAYER_FORMAT);
    return color.convertToFormat(QImage::Format_ARGB32).convertToFormat(LAYER_FORMAT);
}

// Writes the fill colour over the region, replacing what was there. The
// region is cut to the colour layer's size at the top-left corner.
QImage write_region(const QImage& color, const Region& reg, const QColor& fill) {
    QImage out = layer_copy(color);
    const cv::Rect clip = reg.box & cv::Rect(0, 0, std::min(out.width(), reg.mask.cols),
                                             std::min(out.height(), reg.mask.rows));
    if (clip.empty()) return out;
    const QRgb value = qPremultiply(qRgba(fill.red(), fill.green(), fill.blue(), fill.alpha()));
    uchar* bits = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        const uchar* m = reg.mask.ptr<uchar>(y);
        auto* d = reinterpret_cast<QRgb*>(bits + y * bpl);
        for (int x = clip.x; x < clip.x + clip.width; ++x)
            if (m[x]) d[x] = value;
    }
    return out;
}

}  // namespace

QImage flood_fill_composite(const QImage& color_pixmap, const QImage& ref_pixmap, int x, int y,
                            const QColor& fill_color, int expand_px, int gap_close_px,
                            int dilate_px, const QImage& /*line_pixmap*/,
                            const QImage& shadow_pixmap) {
    const int w = ref_pixmap.width();
    const int h = ref_pixmap.height();
    if (x < 0 || x >= w || y < 0 || y >= h) return color_pixmap;

    Region reg;
    if (gap_close_px != 0)
        reg = gap_close_region(ref_pixmap, x, y, gap_close_px, dilate_px);
    else if (expand_px > 0)
        reg = expand_region(ref_pixmap, x, y, expand_px);
    else
        reg = plain_region(ref_pixmap, shadow_pixmap, x, y);
    return write_region(color_pixmap, reg, fill_color);
}
