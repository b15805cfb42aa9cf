/*
 * Compares the project's own mask dilation with OpenCV's on random masks, pixel by pixel. One
 * seeded generator supplies sizes, contents and view positions in turn, so adding or reordering
 * draws changes the later cases.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>

#include "raster/morphology.h"

namespace {

cv::Mat random_mask(std::mt19937& rng, int h, int w, int percent, bool any_values) {
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on = static_cast<int>(rng() % 100) < percent;
            // With any_values set, pixels take values from 1 to 255. Dilation keeps the largest
            // value under the kernel, so these masks catch code that writes a fixed 255.
            m.at<uint8_t>(y, x) = on ? (any_values ? static_cast<uint8_t>(1 + rng() % 255) : 255) : 0;
        }
    return m;
}

}  // namespace

// The same result as cv::dilate at its default border, for the kernels the
// fills use, on whole masks and on views into larger ones.
TEST(Morphology, DilateMatchesOpenCv) {
    std::mt19937 rng(17);
    std::vector<cv::Mat> kernels;
    // Radius 0 gives a 1 x 1 kernel, which must return the mask unchanged; radius 12 gives 25 x
    // 25.
    for (int r = 0; r <= 12; ++r) kernels.push_back(cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * r + 1, 2 * r + 1}));
    kernels.push_back(cv::Mat::ones(7, 7, CV_8U));
    kernels.push_back(cv::getStructuringElement(cv::MORPH_CROSS, {5, 5}));
    kernels.push_back(cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 3}));
    kernels.push_back((cv::Mat_<uint8_t>(3, 3) << 1, 0, 1, 0, 1, 0, 1, 0, 1));  // not intervals
    kernels.push_back((cv::Mat_<uint8_t>(3, 3) << 0, 0, 0, 0, 1, 0, 0, 0, 0));
    for (const cv::Mat& k : kernels) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(testing::Message() << "kernel " << k.rows << "x" << k.cols << " trial " << trial);
            const int h = 1 + static_cast<int>(rng() % 40), w = 1 + static_cast<int>(rng() % 50);
            const cv::Mat m = random_mask(rng, h, w, 1 + static_cast<int>(rng() % 20), trial % 2 == 1);
            cv::Mat mine, theirs;
            dilate_mask(m, mine, k);
            cv::dilate(m, theirs, k);
            ASSERT_EQ(cv::countNonZero(mine != theirs), 0);

            const cv::Mat big = random_mask(rng, h + 20, w + 24, 5, false);
            // The parent is 24 wider and 20 taller than the view, so any offset drawn here fits.
            // OpenCV reads parent pixels around a view instead of treating its edge as a border,
            // and dilate_mask must do the same.
            const cv::Rect roi(static_cast<int>(rng() % 25), static_cast<int>(rng() % 21), w, h);
            dilate_mask(big(roi), mine, k);
            cv::dilate(big(roi), theirs, k);
            ASSERT_EQ(cv::countNonZero(mine != theirs), 0);
        }
    }
}
