/*
 * Checks which pixels count as dark, meaning wall, in the mask built from a BGRA array or from an
 * image, and checks the straight-alpha pixel reader. Small hand-written inputs pin the thresholds,
 * then seeded random images are compared with a separately written rule at several thresholds. The
 * generators have fixed seeds, so a failure repeats on the next run. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <opencv2/core.hpp>

#include <random>

#include "app/cell_names.h"
#include "app/pixel_array.h"
#include "common/pixel_fixture.h"
#include "raster/dark_mask.h"
#include "raster/straight_pixels.h"

namespace {

// Channels are listed blue first, the order in which they are copied into a cv::Vec4b.
struct DarkCase {
    int b, g, r, a;
    bool dark;
};

// The rule stated once, independently of the implementation.
bool rule(int b, int g, int r, int a, int t = 180) { return a >= 10 && (b < t || g < t || r < t); }

}  // namespace

TEST(DarkMask, PixelRuleTable) {
    // The entries sit on both sides of each limit: a channel of 179 is dark and 180 is not, alpha
    // 10 counts and alpha 9 does not. One low channel is enough, as in (255, 255, 179). No
    // threshold is passed below, so the table also pins the default.
    const DarkCase cases[] = {
        {255, 255, 255, 255, false}, {255, 255, 179, 255, true}, {180, 180, 180, 255, false},
        {0, 0, 0, 9, false},         {0, 0, 0, 10, true},        {0, 0, 0, 0, false},
        {200, 255, 190, 255, false}, {0, 0, 255, 255, true},     {255, 0, 0, 255, true},
        {128, 128, 128, 255, true},  {0, 0, 0, 128, true},       {179, 255, 255, 10, true},
    };
    const int n = static_cast<int>(std::size(cases));
    BgraArray arr(1, n, CV_8UC4);
    for (int i = 0; i < n; ++i) arr.at<cv::Vec4b>(0, i) = cv::Vec4b(cases[i].b, cases[i].g, cases[i].r, cases[i].a);
    const cv::Mat m = _build_dark_mask_from_arr(arr);
    // Type and size must hold before the loop, because at<uchar> reads the mask by them.
    ASSERT_EQ(m.type(), CV_8UC1);
    ASSERT_EQ(m.size(), arr.size());
    const QImage img = _array_to_qimage(arr);
    const cv::Mat mi = _build_dark_mask(img);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.at<uchar>(0, i), cases[i].dark ? MASK_ON : 0);
        EXPECT_EQ(mi.at<uchar>(0, i), cases[i].dark ? MASK_ON : 0);
    }
}

TEST(DarkMask, WallPixmapMaskIsItsBlackPixels) {
    const QImage wall = from_ascii("....#...\n...##...\n..#..#..\n########", {{'#', Qt::black}, {'.', Qt::white}});
    const cv::Mat m = _build_dark_mask(wall);
    EXPECT_EQ(mask_to_ascii(m), "....#...\n...##...\n..#..#..\n########");
}

// Every image format is judged as its Format_ARGB32 conversion; the image
// form and the array form agree. Premultiplied images are read in place,
// so this also covers every (stored value, alpha) pair at the thresholds
// where the un-premultiplied rounding decides.
TEST(DarkMask, ImageFormsAgreeWithTheirArgb32Conversion) {
    QImage pm(256, 256, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 rng(7);
    // The row number is the alpha and the column is the stored red, so 256 x 256 pixels cover each
    // pair once.
    for (int a = 0; a < 256; ++a) {
        auto* row = reinterpret_cast<QRgb*>(pm.scanLine(a));
        // Stored values above the alpha do not occur in painted layers but
        // are judged by their conversion all the same.
        for (int c = 0; c < 256; ++c)
            row[c] = qRgba(c, static_cast<int>(rng() % (a + 1)), static_cast<int>(rng() % 256), a);
    }
    QImage rgb32(64, 32, QImage::Format_RGB32);
    QImage indexed(40, 20, QImage::Format_Indexed8);
    indexed.setColorCount(3);
    indexed.setColor(0, qRgba(10, 200, 200, 255));
    indexed.setColor(1, qRgba(250, 250, 250, 255));
    indexed.setColor(2, qRgba(0, 0, 0, 5));
    // Green runs from 170 to 255 and blue from 190 to 255, so at threshold 180 only red or green
    // can make a pixel dark.
    for (int y = 0; y < rgb32.height(); ++y)
        for (int x = 0; x < rgb32.width(); ++x) rgb32.setPixel(x, y, qRgb(rng() % 256, 170 + rng() % 86, 190 + rng() % 66));
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x) indexed.setPixel(x, y, rng() % 3);

    for (const QImage& img : {pm, rgb32, indexed, pm.convertToFormat(QImage::Format_ARGB32)}) {
        const BgraArray arr = _qimage_to_array(img);
        // At 0 and -4 no channel is low enough, so the mask must be blank; at 256 and 300 every
        // channel is, so alpha alone decides.
        for (int t : {180, 0, 1, 255, 256, 300, -4}) {
            SCOPED_TRACE(testing::Message() << "format " << img.format() << " threshold " << t);
            const cv::Mat from_img = _build_dark_mask(img, t);
            const cv::Mat from_arr = _build_dark_mask_from_arr(arr, t);
            ASSERT_EQ(from_img.size(), arr.size());
            ASSERT_EQ(from_arr.size(), arr.size());
            // Mismatches are counted and reported once per threshold, not once per pixel.
            int wrong = 0;
            for (int y = 0; y < arr.rows; ++y)
                for (int x = 0; x < arr.cols; ++x) {
                    const cv::Vec4b p = arr.at<cv::Vec4b>(y, x);
                    const uchar want = rule(p[0], p[1], p[2], p[3], t) ? MASK_ON : 0;
                    wrong += from_arr.at<uchar>(y, x) != want;
                    wrong += from_img.at<uchar>(y, x) != want;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(DarkMask, ArrayOfWrongTypeGivesEmptyMask) {
    // The zeros would be dark by colour, so only the missing alpha channel can explain an empty
    // result.
    EXPECT_TRUE(_build_dark_mask_from_arr(cv::Mat(4, 4, CV_8UC3, cv::Scalar(0))).empty());
    EXPECT_TRUE(_build_dark_mask_from_arr(cv::Mat()).empty());
    EXPECT_TRUE(_build_dark_mask(QImage()).empty());
}

TEST(DarkMask, MaskHasTheImageSizeAndLeavesTheInputAlone) {
    BgraArray arr(3, 7, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // A plain assignment would share the pixels, and a write to the input would then go unnoticed.
    const BgraArray before = arr.clone();
    const cv::Mat m = _build_dark_mask_from_arr(arr);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 7);
    // Opaque black everywhere, so all 3 x 7 = 21 pixels are set.
    EXPECT_EQ(cv::countNonZero(m), 21);
    EXPECT_EQ(cv::norm(arr, before, cv::NORM_INF), 0);
}

// The straight reads the region operations use match the toolkit's own
// conversion pixel for pixel.
TEST(StraightPixels, MatchTheToolkitConversion) {
    // With 300 columns, x % (a + 1) takes every value from 0 to a in each row, even at alpha 255.
    QImage pm(300, 256, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 rng(3);
    for (int a = 0; a < 256; ++a) {
        auto* row = reinterpret_cast<QRgb*>(pm.scanLine(a));
        for (int x = 0; x < pm.width(); ++x)
            row[x] = qRgba(rng() % (a + 1), rng() % 256, x % (a + 1), a);
    }
    const QImage st = pm.convertToFormat(QImage::Format_ARGB32);
    const StraightPixels px(pm);
    int wrong = 0;
    for (int y = 0; y < pm.height(); ++y)
        for (int x = 0; x < pm.width(); ++x) wrong += px.at(x, y) != st.pixel(x, y);
    EXPECT_EQ(wrong, 0);
}
