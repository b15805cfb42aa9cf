#pragma once
// Dilation of 8-bit masks by kernels made of centred row intervals (the
// elliptic and square structuring elements), with the result of OpenCV's
// dilate at its default border.
//
// OpenCV's dilate visits every kernel element for a non-rectangular kernel
// (about 100 for the 11 x 11 ellipse of the widest gap closing); here each
// input row is dilated horizontally once per distinct half-width, by
// doubling, and the output row is the maximum of 2r+1 of those rows.
#include <opencv2/core.hpp>

// dst = dilate(src, kernel) for CV_8UC1 `src`. `kernel` is CV_8U of odd size
// with its anchor in the centre; a kernel whose rows are not intervals
// centred on the middle column is handed to cv::dilate. `src` may be a view
// into a larger mask; as with cv::dilate, pixels around the view are read
// (so a view over a mask that is zero around it gives the plain result).
void dilate_mask(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel);
