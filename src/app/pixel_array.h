#pragma once
// Conversion between images and BgraArrays: cv::Mat of CV_8UC4, H x W,
// channels blue, green, red, alpha, straight (not premultiplied) alpha,
// rows of exactly 4 * W bytes. Both results own their memory.
#include <QImage>
#include <opencv2/core.hpp>

using BgraArray = cv::Mat;  // CV_8UC4

// Any image format in; a contiguous straight-alpha BGRA array out. `copy` is
// kept for the callers' signature; the result never shares `qimg`'s memory.
BgraArray _qimage_to_array(const QImage& qimg, bool copy = true);

// A new Format_ARGB32 image of the array's size that owns its pixels. Accepts
// contiguous arrays and sub-rectangle views; anything but CV_8UC4 gives a
// null image.
QImage _array_to_qimage(const BgraArray& arr);

// Wraps a Format_ARGB32 / ARGB32_Premultiplied image's memory as a CV_8UC4
// view without copying (the image must outlive the view). For read-only
// passes where the one-copy rule of _qimage_to_array costs too much.
cv::Mat image_view(const QImage& img);
cv::Mat image_view_mut(QImage& img);  // detaches a shared image first
