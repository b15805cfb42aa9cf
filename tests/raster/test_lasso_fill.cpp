/*
 * Checks polygon filling on a layer image and the copying of a pixel array into an existing layer.
 * The fill tests pass a blank or solid layer plus a point list and look at the returned image,
 * since the input layer must stay as it was. The overwrite tests go the other way: the layer
 * itself is changed, so they inspect it after the call. Colours are given in Qt's red, green, blue
 * order on one side and in blue, green, red, alpha order on the array side.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "app/layer_image.h"
#include "app/pixel_array.h"
#include "raster/lasso_fill.h"

namespace {

using Pts = std::vector<QPoint>;

// Adds the result of each comparison as 0 or 1, so only exact matches count; a blended edge pixel
// would be missed.
int count_colour(const QImage& img, const QColor& c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == c;
    return n;
}

}  // namespace

TEST(LassoFill, SquareFillsATenByTenBlockAndLeavesTheInput) {
    QImage layer = make_blank_layer(32, 32);
    const QImage before = layer.copy();
    // The far edges are exclusive: corners 10 and 20 fill pixels 10 to 19, which gives 10 x 10 =
    // 100, and (20, 20) stays clear.
    const QImage out = lasso_fill(layer, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, Qt::red);
    EXPECT_EQ(layer, before);
    EXPECT_EQ(out.format(), LAYER_FORMAT);
    EXPECT_EQ(count_colour(out, Qt::red), 100);
    EXPECT_EQ(out.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(19, 19), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(20, 20).alpha(), 0);
}

TEST(LassoFill, OddEvenRule) {
    const QImage layer = make_blank_layer(24, 24);
    // A figure eight (a bow tie crossing at (10, 10)): both loops filled.
    const QImage eight = lasso_fill(layer, {{0, 0}, {20, 20}, {20, 0}, {0, 20}}, Qt::red);
    // The left and right triangles lie inside the path; the points above and below the crossing
    // lie outside it.
    EXPECT_EQ(eight.pixelColor(3, 10), QColor(Qt::red));
    EXPECT_EQ(eight.pixelColor(17, 10), QColor(Qt::red));
    EXPECT_EQ(eight.pixelColor(10, 3).alpha(), 0);
    EXPECT_EQ(eight.pixelColor(10, 17).alpha(), 0);
    // Going round the same square twice leaves it unfilled.
    const QImage twice = lasso_fill(layer, {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}, {15, 5}, {15, 15}, {5, 15}}, Qt::red);
    // The centre is enclosed twice, an even count. A nonzero winding rule would fill it.
    EXPECT_EQ(twice.pixelColor(10, 10).alpha(), 0);
}

TEST(LassoFill, ClippedAndDegenerateLassos) {
    const QImage layer = make_blank_layer(10, 10);
    const QImage out = lasso_fill(layer, {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}, Qt::red);
    // Only x and y from 0 to 4 lie on the canvas, so 5 x 5 = 25 pixels remain of the 10 x 10
    // square.
    EXPECT_EQ(count_colour(out, Qt::red), 25);
    // Fewer than three points enclose no area, so the result must equal the input.
    for (const Pts& pts : {Pts{}, Pts{{3, 3}}, Pts{{0, 0}, {9, 9}}})
        EXPECT_EQ(lasso_fill(layer, pts, Qt::red), layer);
    // A translucent colour is blended over what is there.
    QImage blue = make_blank_layer(4, 4);
    blue.fill(Qt::blue);
    const QImage half = lasso_fill(blue, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, QColor(255, 0, 0, 128));
    const QColor c = half.pixelColor(1, 1);
    EXPECT_EQ(c.alpha(), 255);
    // Alpha 128 over opaque blue gives roughly 128 red and 127 blue; the loose bound leaves room
    // for rounding.
    EXPECT_GT(c.red(), 100);
    EXPECT_GT(c.blue(), 100);
}

TEST(OverwritePixmap, ReplacesEveryPixelInPlace) {
    QImage layer = make_blank_layer(5, 4);
    layer.fill(Qt::black);
    QImage* held = &layer;  // a holder of the layer object sees the change
    // The array takes rows before columns, so 4 x 5 here matches the layer's width 5 and height 4.
    BgraArray arr(4, 5, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    arr.at<cv::Vec4b>(1, 2) = cv::Vec4b(10, 20, 30, 0);    // transparent clears
    arr.at<cv::Vec4b>(2, 3) = cv::Vec4b(0, 0, 255, 128);  // stored premultiplied
    _overwrite_pixmap(layer, arr);
    EXPECT_EQ(held->format(), LAYER_FORMAT);
    EXPECT_EQ(held->pixelColor(0, 0), QColor(30, 20, 10));
    // Reads the stored word directly, because alpha 0 must also clear the colour bytes 10, 20, 30
    // and not just hide them.
    EXPECT_EQ(reinterpret_cast<const QRgb*>(held->constScanLine(1))[2], 0u);
    const QImage expected = _array_to_qimage(arr).convertToFormat(LAYER_FORMAT);
    EXPECT_EQ(layer, expected);
}

TEST(OverwritePixmap, ViewsSmallerArraysAndBadArrays) {
    BgraArray big(20, 30, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    big(cv::Rect(5, 10, 10, 10)).setTo(cv::Scalar(200, 100, 50, 255));
    QImage layer = make_blank_layer(10, 10);
    // The view keeps its parent's row stride of 30 pixels, so rows must be stepped by stride and
    // not by the view's width of 10.
    _overwrite_pixmap(layer, big(cv::Rect(5, 10, 10, 10)));
    EXPECT_EQ(count_colour(layer, QColor(50, 100, 200)), 100);

    // A smaller array changes only its extent.
    QImage wide = make_blank_layer(6, 3);
    _overwrite_pixmap(wide, BgraArray(2, 2, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
    EXPECT_EQ(count_colour(wide, Qt::black), 4);
    EXPECT_EQ(wide.pixelColor(2, 0).alpha(), 0);

    const QImage before = layer.copy();
    // Three channels instead of four, and an empty array, must both leave the layer untouched.
    _overwrite_pixmap(layer, cv::Mat(10, 10, CV_8UC3, cv::Scalar(0)));
    _overwrite_pixmap(layer, cv::Mat());
    EXPECT_EQ(layer, before);
}
