// Clip regions from masks, and restoring a layer outside a mask.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "common/pixel_fixture.h"
#include "raster/mask_region.h"

namespace {

// Draws a mask as text, with rows split by line breaks: '#' becomes MASK_ON and '.' becomes 0,
// decided by the alpha of the parsed picture.
cv::Mat mask_from(const char* rows) {
    QImage img = from_ascii(rows, {{'#', Qt::black}});
    cv::Mat m(img.height(), img.width(), CV_8UC1);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) m.at<uchar>(y, x) = qAlpha(img.pixel(x, y)) ? MASK_ON : 0;
    return m;
}

// The region covers exactly the set pixels.
void expect_covers(const QRegion& r, const cv::Mat& m) {
    // Compares in both directions, so a pixel wrongly included fails just as a missing one does.
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            EXPECT_EQ(r.contains(QPoint(x, y)), m.at<uchar>(y, x) != 0) << x << "," << y;
}

TEST(MaskToRegion, EmptyMaskGivesEmptyRegion) {
    EXPECT_TRUE(mask_to_region(cv::Mat::zeros(5, 7, CV_8UC1)).isEmpty());
    EXPECT_TRUE(mask_to_region(cv::Mat()).isEmpty());
}

TEST(MaskToRegion, RunsOfARow) {
    const cv::Mat m = mask_from("........\n..###..#\n........");
    const QRegion r = mask_to_region(m);
    // Checks the rectangles themselves and not just the area covered: each run must be one
    // rectangle, left to right, with columns 2 to 4 giving width 3.
    const QList<QRect> rects(r.begin(), r.end());
    ASSERT_EQ(rects.size(), 2);
    EXPECT_EQ(rects[0], QRect(2, 1, 3, 1));
    EXPECT_EQ(rects[1], QRect(7, 1, 1, 1));
}

TEST(MaskToRegion, EqualsTheUnionOfRunRectangles) {
    const cv::Mat m = mask_from(
        "#..##..#\n"
        "#..##..#\n"
        "########\n"
        ".#.#.#.#\n"
        "........\n"
        "##....##");
    QRegion united;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (m.at<uchar>(y, x)) united = united.united(QRect(x, y, 1, 1));
    const QRegion r = mask_to_region(m);
    expect_covers(r, m);
    // An empty symmetric difference means both regions cover the same pixels, however each is cut
    // into rectangles.
    EXPECT_TRUE(r.xored(united).isEmpty());
}

TEST(MaskToRegion, FullMaskCoversEverything) {
    const cv::Mat m(6, 9, CV_8UC1, cv::Scalar(MASK_ON));
    const QRegion r = mask_to_region(m);
    expect_covers(r, m);
    EXPECT_EQ(r.boundingRect(), QRect(0, 0, 9, 6));
}

TEST(MaskToRegion, WideRandomMask) {
    cv::Mat m(40, 301, CV_8UC1);
    cv::RNG rng(7);
    // The upper bound is exclusive, so this yields 0 or 1; the multiplication below turns the ones
    // into 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 2);
    m *= 255;
    expect_covers(mask_to_region(m), m);
}

TEST(RestoreOutsideMask, KeepsDrawingInsideAndBackupOutside) {
    QImage before = from_ascii("....\n.rr.\n....", {{'r', QColor(255, 0, 0, 128)}});
    QImage layer = before.copy();
    layer.fill(QColor(0, 0, 255));
    const cv::Mat mask = mask_from("##..\n##..\n##..");
    ASSERT_TRUE(restore_outside_within(layer, before, mask, layer.rect()));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Column 1 lies inside the mask and stays blue although the backup has red there.
            // Column 2 lies outside and must get its translucent red back exactly: copied, not
            // blended over the blue.
            const QRgb want = x < 2 ? qRgb(0, 0, 255) : before.pixel(x, y);
            EXPECT_EQ(layer.pixel(x, y), want) << x << "," << y;
        }
}

TEST(RestoreOutsideMask, OnlyInsideTheArea) {
    QImage before(6, 1, LAYER_FORMAT);
    before.fill(Qt::transparent);
    QImage layer = before.copy();
    layer.fill(Qt::black);
    const cv::Mat mask = cv::Mat::zeros(1, 6, CV_8UC1);
    // The mask is all zero, so every pixel counts as outside; only the area, columns 2 and 3,
    // limits what is restored. Columns 1 and 4 check both of its borders.
    restore_outside_within(layer, before, mask, QRect(2, 0, 2, 1));
    EXPECT_EQ(qAlpha(layer.pixel(1, 0)), 255);
    EXPECT_EQ(qAlpha(layer.pixel(2, 0)), 0);
    EXPECT_EQ(qAlpha(layer.pixel(3, 0)), 0);
    EXPECT_EQ(qAlpha(layer.pixel(4, 0)), 255);
}

TEST(RestoreOutsideMask, UnchangedLayerStaysShared) {
    QImage layer(8, 8, LAYER_FORMAT);
    layer.fill(Qt::red);
    QImage backup = layer;  // shares the pixels
    // QImage shares pixels until one holder asks for write access, which detaches it and changes
    // the key. An equal key afterwards shows that a layer already matching its backup was not
    // opened for writing, so no copy was made.
    const qint64 key = layer.cacheKey();
    restore_outside_within(layer, backup, cv::Mat::zeros(8, 8, CV_8UC1), layer.rect());
    EXPECT_EQ(layer.cacheKey(), key);
}

TEST(MaskBounds, OfSetPixels) {
    // A mask with no set pixel gives a null rectangle.
    EXPECT_TRUE(mask_bounds(cv::Mat::zeros(4, 4, CV_8UC1)).isNull());
    // The set pixels (1, 1) and (3, 2) span columns 1 to 3 and rows 1 to 2, hence 3 x 2.
    EXPECT_EQ(mask_bounds(mask_from("....\n.#..\n...#")), QRect(1, 1, 3, 2));
}

}  // namespace
