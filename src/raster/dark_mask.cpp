#include "raster/dark_mask.h"

#include <algorithm>

#include "app/cell_names.h"
#include "raster/straight_pixels.h"

namespace {

// Straight BGRA bytes; written so the compiler vectorises it (one pass).
void dark_row_straight(const uint8_t* __restrict s, uint8_t* __restrict d, int w, uint8_t t) {
    for (int x = 0; x < w; ++x) {
        const uint8_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2], a = s[4 * x + 3];
        const uint8_t m = std::min(std::min(b, g), r);
        d[x] = ((a >= DARK_MIN_ALPHA) & (m < t)) ? MASK_ON : 0;
    }
}

// The same, also telling whether the row holds a translucent pixel (alpha
// 10 to 254), in the same vectorised pass.
bool dark_row_straight_flag(const uint8_t* __restrict s, uint8_t* __restrict d, int w, uint8_t t) {
    uint8_t translucent = 0;
    for (int x = 0; x < w; ++x) {
        const uint8_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2], a = s[4 * x + 3];
        const uint8_t m = std::min(std::min(b, g), r);
        d[x] = ((a >= DARK_MIN_ALPHA) & (m < t)) ? MASK_ON : 0;
        translucent |= static_cast<uint8_t>(a - DARK_MIN_ALPHA) < 255 - DARK_MIN_ALPHA;
    }
    return translucent != 0;
}

// A threshold above 255 has every channel below it: only the alpha decides.
void dark_row_alpha_only(const uint8_t* __restrict s, uint8_t* __restrict d, int w) {
    for (int x = 0; x < w; ++x) d[x] = (s[4 * x + 3] >= DARK_MIN_ALPHA) ? MASK_ON : 0;
}

// The threshold in the byte range: 0 means nothing is dark, 256 means every
// channel is below it.
int clamp_threshold(int threshold) { return std::clamp(threshold, 0, 256); }

void dark_row(const uint8_t* s, uint8_t* d, int w, int t) {
    if (t == 0)
        std::fill(d, d + w, 0);
    else if (t == 256)
        dark_row_alpha_only(s, d, w);
    else
        dark_row_straight(s, d, w, static_cast<uint8_t>(t));
}

// Premultiplied words: opaque pixels are their own straight form and alpha
// below 10 is never dark, so a row is judged as straight first and only its
// translucent pixels (alpha 10 to 254) are judged again on their
// un-premultiplied channels.
void dark_row_premultiplied(const uint8_t* s, uint8_t* d, int w, int t) {
    bool translucent = true;
    if (t > 0 && t < 256)
        translucent = dark_row_straight_flag(s, d, w, static_cast<uint8_t>(t));
    else
        dark_row(s, d, w, t);
    if (!translucent) return;
    const auto& un = unpremultiply_table();
    for (int x = 0; x < w; ++x) {
        const int a = s[4 * x + 3];
        if (a < DARK_MIN_ALPHA || a == 255) continue;
        const auto& ua = un[a];
        d[x] = (ua[s[4 * x]] < t || ua[s[4 * x + 1]] < t || ua[s[4 * x + 2]] < t) ? MASK_ON : 0;
    }
}

}  // namespace

DarkRows::DarkRows(const QImage& img, int threshold)
    : w_(img.width()), h_(img.height()), t_(clamp_threshold(threshold)) {
    if (img.format() == QImage::Format_ARGB32 || img.format() == QImage::Format_ARGB32_Premultiplied)
        img_ = img;
    else
        img_ = img.convertToFormat(QImage::Format_ARGB32);
    premultiplied_ = img_.format() == QImage::Format_ARGB32_Premultiplied;
}

void DarkRows::row(int y, uint8_t* out) const { part(y, 0, w_, out); }

void DarkRows::part(int y, int x0, int n, uint8_t* out) const {
    const uint8_t* s = img_.constScanLine(y) + 4 * static_cast<qsizetype>(x0);
    if (premultiplied_)
        dark_row_premultiplied(s, out, n, t_);
    else
        dark_row(s, out, n, t_);
}

cv::Mat _build_dark_mask_from_arr(const BgraArray& arr, int threshold) {
    if (arr.type() != CV_8UC4 || arr.dims != 2) return cv::Mat();
    cv::Mat out(arr.rows, arr.cols, CV_8UC1);
    const int t = clamp_threshold(threshold);
    for (int y = 0; y < arr.rows; ++y) dark_row(arr.ptr<uint8_t>(y), out.ptr<uint8_t>(y), arr.cols, t);
    return out;
}

cv::Mat _build_dark_mask(const QImage& qimage, int threshold) {
    const DarkRows rows(qimage, threshold);
    cv::Mat out(rows.height(), rows.width(), CV_8UC1);
    for (int y = 0; y < rows.height(); ++y) rows.row(y, out.ptr<uint8_t>(y));
    return out;
}
