#pragma once
// Dark-line masks: the walls of fills, the enclosed erase and the automatic
// selection. A pixel is dark when its alpha is at least 10 and at least one
// of its blue, green and red values (straight alpha) is below the threshold.
#include <QImage>
#include <opencv2/core.hpp>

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
