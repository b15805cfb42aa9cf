#pragma once
// Cell letters (bijective base 26) and connected-region labelling.
#include <QString>
#include <opencv2/core.hpp>
#include <utility>

// 0 -> "A", 25 -> "Z", 26 -> "AA", 701 -> "ZZ", 702 -> "AAA"; negative -> "".
QString cell_name(int idx);

// Masks throughout the program are CV_8UC1, 0 for false and 255 for true;
// ndlabel reads any nonzero value as true.
inline constexpr unsigned char MASK_ON = 255;

// Labels the connected regions of `mask` (CV_8UC1). Connectivity is 8 when
// `structure` is given and its [0,0] element is nonzero, else 4. Returns a
// new CV_32S label image (0 for false pixels) and the number of regions.
std::pair<cv::Mat, int> ndlabel(const cv::Mat& mask, const cv::Mat* structure = nullptr);

// The two structures the callers use.
cv::Mat structure_cross();  // 4-connectivity
cv::Mat structure_block();  // 8-connectivity
