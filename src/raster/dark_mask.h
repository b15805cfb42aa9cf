#pragma once
// Dark-line masks: the walls of fills, the enclosed erase and the automatic
// selection. A pixel is dark when its alpha is at least 10 and at least one
// of its blue, green and red values (straight alpha) is below the threshold.
#include <QImage>
#include <opencv2/core.hpp>

#include <cstdint>

#include "app/pixel_array.h"

inline constexpr int DARK_THRESHOLD = 180;
inline constexpr int DARK_MIN_ALPHA = 10;

// The dark pixels of `qimage` (any format, judged as its Format_ARGB32
// conversion) as a CV_8UC1 mask of its size, MASK_ON for dark, 0 elsewhere.
cv::Mat _build_dark_mask(const QImage& qimage, int threshold = DARK_THRESHOLD);

// The same rule over a BgraArray the caller already holds (read as is). An
// array that is not CV_8UC4 gives an empty mask.
cv::Mat _build_dark_mask_from_arr(const BgraArray& arr, int threshold = DARK_THRESHOLD);

// The rule for one straight ARGB32 pixel.
inline bool is_dark_pixel(QRgb p, int threshold = DARK_THRESHOLD) {
    return qAlpha(p) >= DARK_MIN_ALPHA &&
           (qBlue(p) < threshold || qGreen(p) < threshold || qRed(p) < threshold);
}

// The mask of an image one row at a time, for callers that need only the
// rows a flood reaches. Premultiplied and straight ARGB32 images are read in
// place; other formats are converted once.
class DarkRows {
public:
    explicit DarkRows(const QImage& img, int threshold = DARK_THRESHOLD);
    int width() const { return w_; }
    int height() const { return h_; }
    // Writes MASK_ON / 0 for the width() pixels of row y into `out`.
    void row(int y, uint8_t* out) const;
    // The same for the n pixels of row y from x0 on (in range).
    void part(int y, int x0, int n, uint8_t* out) const;

private:
    QImage img_;
    int w_ = 0;
    int h_ = 0;
    int t_ = 0;
    bool premultiplied_ = false;
};
