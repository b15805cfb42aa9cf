#include "raster/flood_fill.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "raster/dark_mask.h"
#include "raster/morphology.h"
#include "raster/scanline_flood.h"
#include "raster/straight_pixels.h"

namespace {

// Wall pixels carry this colour (blue 254, green 253, red 252) in the plain
// recolouring, so a flood of another colour never crosses a line.
constexpr QRgb MARKER_BGR = 0x00FCFDFEu;
constexpr QRgb BGR_MASK = 0x00FFFFFFu;
constexpr int PLAIN_RELOCATE_RADIUS = 7;

// The region to paint: a reference-sized CV_8UC1 mask that is zero outside
// `box`, and optionally a plane whose bit 1 must also be set for a pixel to
// be painted. An empty box means nothing is painted.
struct Region {
    std::shared_ptr<void> storage;
    cv::Mat mask;
    cv::Rect box;
    cv::Mat keep;
};

// An all-zero mask from calloc: fresh pages come zeroed from the system, so
// rows the flood never reaches are never touched.
void make_zero_mask(Region& reg, int h, int w) {
    const size_t bytes = static_cast<size_t>(h) * static_cast<size_t>(w);
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    reg.storage.reset(p, std::free);
    reg.mask = cv::Mat(h, w, CV_8UC1, p);
}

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
    dilate_mask(mask(roi), out, kernel);
    out.copyTo(mask(roi));
}

// The region of the click in the open area `white` (nonzero = open): its
// 4-connected component, or nothing when the click is not open. This is the
// label of the click in a labelling of the whole open area, found without
// labelling the rest.
Region open_component(const cv::Mat& walls, int cx, int cy) {
    Region reg;
    if (walls.at<uchar>(cy, cx) != 0) return reg;
    make_zero_mask(reg, walls.rows, walls.cols);
    reg.box = flood_component_by_rows(reg.mask, cx, cy, [&](int y) {
        const uint8_t* row = walls.ptr<uint8_t>(y);
        return [row](int x) { return row[x] == 0; };
    });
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
        dilate_mask(dark, walls, kernel);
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

// The plain mode's source, computed a row at a time when the flood first
// reads it (rows it never reaches are never computed). Bit 0: the flood may
// cross the pixel; bit 1: the pixel may be painted.
class PlainSource {
public:
    PlainSource(const QImage& ref, const QImage& shadow)
        : dark_rows_(ref), ref_(ref), paint_(shadow), w_(dark_rows_.width()), h_(dark_rows_.height()),
          plane_(h_, w_, CV_8UC1), done_(static_cast<size_t>(h_), 0), dark_(static_cast<size_t>(w_)),
          zero_key_(paint_.straighten(0) & BGR_MASK) {}

    int width() const { return w_; }
    int height() const { return h_; }
    bool dark(int x, int y) const { return is_dark_pixel(ref_.at(x, y)); }

    // The paint as the Format_ARGB32 conversion holds it; (0, 0, 0, 0)
    // outside the paint layer's own extent.
    QRgb paint_at(int x, int y) const { return paint_.contains(x, y) ? paint_.at(x, y) : 0u; }

    // Unpainted click: the flood crosses pixels whose "unpainted and not a
    // wall" equals the seed's.
    void unpainted_seed(bool seed_open) {
        painted_ = false;
        seed_open_ = seed_open;
    }
    // Painted click: the flood crosses pixels of the seed's colour key, walls
    // keyed with the marker colour.
    void painted_seed(QRgb seed_key) {
        painted_ = true;
        seed_key_ = seed_key;
    }

    const uint8_t* row(int y) {
        if (!done_[static_cast<size_t>(y)]) {
            fill_row(y);
            done_[static_cast<size_t>(y)] = 1;
        }
        return plane_.ptr<uint8_t>(y);
    }
    // Every row the flood reached has been computed.
    const cv::Mat& plane() const { return plane_; }

private:
    void fill_row(int y) {
        uint8_t* d = dark_.data();
        dark_rows_.row(y, d);
        uint8_t* out = plane_.ptr<uint8_t>(y);
        const int pw = y < paint_.height() ? std::min(w_, paint_.width()) : 0;
        const QRgb* p = pw > 0 ? paint_.row(y) : nullptr;
        if (!painted_) {
            const uint8_t sv = seed_open_ ? 1 : 0;
            for (int x = 0; x < pw; ++x) {
                const uint8_t open = (qAlpha(p[x]) < DARK_MIN_ALPHA) & (d[x] == 0);
                out[x] = static_cast<uint8_t>((open == sv) | ((d[x] == 0) << 1));
            }
            for (int x = pw; x < w_; ++x) {
                const uint8_t open = d[x] == 0;
                out[x] = static_cast<uint8_t>((open == sv) | (open << 1));
            }
            return;
        }
        // Branch-free so that it vectorises: eq is the seed-key test (the
        // marker's for walls), keep is "painted and no wall".
        const uint32_t marker_eq = MARKER_BGR == seed_key_ ? 1u : 0u;
        const uint32_t key = seed_key_;
        uint32_t translucent = 0;
        for (int x = 0; x < pw; ++x) {
            const uint32_t v = p[x];
            const uint32_t a = v >> 24;
            const uint32_t wall = d[x] >> 7;  // 1 on walls (MASK_ON), 0 elsewhere
            const uint32_t eq = (wall & marker_eq) | ((wall ^ 1u) & ((v & BGR_MASK) == key ? 1u : 0u));
            const uint32_t keep = (a >= static_cast<uint32_t>(DARK_MIN_ALPHA) ? 1u : 0u) & (wall ^ 1u);
            out[x] = static_cast<uint8_t>(eq | (keep << 1));
            translucent |= (a != 255u ? 1u : 0u) & (v != 0u ? 1u : 0u);
        }
        const uint32_t zero_eq = zero_key_ == key ? 1u : 0u;  // beyond the paint layer
        for (int x = pw; x < w_; ++x) out[x] = static_cast<uint8_t>(d[x] ? marker_eq : zero_eq);
        // Stored premultiplied: translucent colours are compared straight.
        if (!paint_.premultiplied() || !(translucent || zero_key_ != 0)) return;
        for (int x = 0; x < pw; ++x) {
            const QRgb v = p[x];
            if (qAlpha(v) == 255 || d[x] != 0) continue;
            const QRgb key = paint_.straighten(v) & BGR_MASK;
            out[x] = static_cast<uint8_t>((out[x] & 2) | (key == seed_key_));
        }
    }

    DarkRows dark_rows_;
    StraightPixels ref_;
    StraightPixels paint_;
    int w_;
    int h_;
    cv::Mat plane_;
    std::vector<uint8_t> done_;
    std::vector<uint8_t> dark_;  // scratch: the dark mask of the row being computed
    QRgb zero_key_;
    bool painted_ = false;
    bool seed_open_ = true;
    QRgb seed_key_ = 0;
};

Region plain_region(const QImage& ref, const QImage& shadow, int cx, int cy) {
    PlainSource src(ref, shadow);
    const int w = src.width();
    const int h = src.height();
    if (src.dark(cx, cy))
        relocate_click(cx, cy, w, h, PLAIN_RELOCATE_RADIUS, [&](int x, int y) { return !src.dark(x, y); });

    const bool seed_dark = src.dark(cx, cy);
    const QRgb seed_paint = src.paint_at(cx, cy);
    if (qAlpha(seed_paint) < DARK_MIN_ALPHA)
        src.unpainted_seed(!seed_dark);
    else
        src.painted_seed(seed_dark ? MARKER_BGR : (seed_paint & BGR_MASK));

    Region reg;
    make_zero_mask(reg, h, w);
    reg.box = flood_component_by_rows(reg.mask, cx, cy, [&](int y) {
        const uint8_t* row = src.row(y);
        return [row](int x) { return (row[x] & 1) != 0; };
    });
    // Painted are only the reached pixels that are no wall, and for a
    // recolouring only those with paint: bit 1 of the source.
    reg.keep = src.plane();  // shares the plane, which outlives `src`
    return reg;
}

// The colour layer in the layer format, holding what the Format_ARGB32
// conversion and back would hold (the same pixels for a premultiplied
// layer). A layer already in that format is shared; the first write
// detaches it, so the caller's layer never changes.
QImage layer_copy(const QImage& color) {
    if (color.format() == LAYER_FORMAT) return color;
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
        const uint8_t* m = reg.mask.ptr<uint8_t>(y);
        auto* d = reinterpret_cast<QRgb*>(bits + y * bpl);
        // Written as a select so that it vectorises.
        if (reg.keep.empty()) {
            for (int x = clip.x; x < clip.x + clip.width; ++x) {
                const uint32_t sel = 0u - static_cast<uint32_t>(m[x] >> 7);
                d[x] = (value & sel) | (d[x] & ~sel);
            }
        } else {
            const uint8_t* k = reg.keep.ptr<uint8_t>(y);
            for (int x = clip.x; x < clip.x + clip.width; ++x) {
                const uint32_t sel = 0u - static_cast<uint32_t>((m[x] & k[x] & 2) >> 1);
                d[x] = (value & sel) | (d[x] & ~sel);
            }
        }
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
