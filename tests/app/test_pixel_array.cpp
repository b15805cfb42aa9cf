/*
 * Checks the conversion between Qt images and OpenCV arrays in both directions: channel order,
 * straight alpha, row layout, independence of the two buffers and refusal of other array types. A
 * generated picture whose channels depend on x and y makes swapped axes or shifted rows visible.
 * The last tests take the result through the layer format and check blank layers.
 */
#include <gtest/gtest.h>

#include "app/layer_image.h"
#include "app/pixel_array.h"

namespace {

QImage argb_fixture(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba((x * 37) & 255, (y * 53) & 255, (x + y) & 255, (x * y + 7) & 255));
    return img;
}

TEST(PixelArray, ElementOrderIsBlueGreenRedAlpha) {
    QImage img(5, 3, QImage::Format_ARGB32);
    img.fill(0);
    img.setPixel(3, 1, qRgba(0xFF, 0x40, 0x20, 0x80));
    BgraArray a = _qimage_to_array(img);
    ASSERT_EQ(a.type(), CV_8UC4);
    ASSERT_TRUE(a.isContinuous());
    // Five pixels of four bytes each, so a row takes 20 bytes without padding.
    EXPECT_EQ(a.step[0], 5u * 4);
    // at() takes row then column, so the pixel set at x 3, y 1 is read as (1, 3).
    cv::Vec4b px = a.at<cv::Vec4b>(1, 3);
    EXPECT_EQ(px, cv::Vec4b(0x20, 0x40, 0xFF, 0x80));
}

TEST(PixelArray, PremultipliedSourceGivesStraightAlpha) {
    QImage img(2, 1, QImage::Format_ARGB32_Premultiplied);
    img.setPixel(0, 0, qPremultiply(qRgba(200, 100, 50, 128)));
    img.setPixel(1, 0, qPremultiply(qRgba(255, 0, 0, 255)));
    BgraArray a = _qimage_to_array(img);
    // Premultiplying with alpha 128 rounds the colours, so the expected value goes through the
    // same round trip instead of being the original 200, 100, 50.
    QRgb expect = qUnpremultiply(qPremultiply(qRgba(200, 100, 50, 128)));
    EXPECT_EQ(a.at<cv::Vec4b>(0, 0),
              cv::Vec4b(qBlue(expect), qGreen(expect), qRed(expect), 128));
    EXPECT_EQ(a.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 255, 255));
}

TEST(PixelArray, Rgb32SourceGivesOpaqueAlpha) {
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(QColor(10, 20, 30));
    BgraArray a = _qimage_to_array(img);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(a.at<cv::Vec4b>(y, x), cv::Vec4b(30, 20, 10, 255));
}

TEST(PixelArray, ArrayIsIndependentOfSource) {
    for (auto fmt : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage img = argb_fixture(7, 5).convertToFormat(fmt);
        // copy() makes a deep copy; a plain assignment would share the buffer and could hide a
        // write into the source.
        QImage before = img.copy();
        BgraArray a = _qimage_to_array(img);
        a.setTo(cv::Scalar(1, 2, 3, 4));
        EXPECT_EQ(img, before);
    }
}

TEST(PixelArray, RoundTripEqualsArgb32Conversion) {
    for (auto fmt : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                     QImage::Format_RGB32, QImage::Format_RGBA8888}) {
        QImage src = argb_fixture(13, 9).convertToFormat(fmt);
        QImage back = _array_to_qimage(_qimage_to_array(src));
        EXPECT_EQ(back.format(), QImage::Format_ARGB32);
        // Compared with Qt's own conversion and not with the fixture, because the formats on the
        // way may already have dropped alpha or rounded colours.
        EXPECT_EQ(back, src.convertToFormat(QImage::Format_ARGB32)) << fmt;
    }
}

TEST(PixelArray, SubRectangleViewGivesThosePixels) {
    QImage src = argb_fixture(30, 40);
    BgraArray a = _qimage_to_array(src);
    BgraArray view = a(cv::Range(10, 20), cv::Range(5, 15));
    // The view keeps its parent's stride: rows of 10 * 4 = 40 bytes lie 30 * 4 = 120 bytes apart,
    // so copying it as one block would pick up wrong pixels.
    ASSERT_FALSE(view.isContinuous());
    QImage img = _array_to_qimage(view);
    ASSERT_EQ(img.size(), QSize(10, 10));
    // The first range is rows and the second columns, hence x 5, y 10.
    EXPECT_EQ(img, src.copy(5, 10, 10, 10));
}

TEST(PixelArray, ImageIsIndependentOfArray) {
    BgraArray a(3, 3, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    QImage img = _array_to_qimage(a);
    a.setTo(cv::Scalar(0, 0, 0, 0));
    EXPECT_EQ(img.pixel(1, 1), qRgba(3, 2, 1, 255));
}

TEST(PixelArray, WrongArrayTypeGivesNullImage) {
    // One array has too few channels, the other has four but of the wrong element type; both give
    // a null image.
    EXPECT_TRUE(_array_to_qimage(cv::Mat(2, 2, CV_8UC3)).isNull());
    EXPECT_TRUE(_array_to_qimage(cv::Mat(2, 2, CV_32FC4)).isNull());
}

TEST(PixelArray, TransparentPixelWrittenIntoLayerReadsBackZero) {
    BgraArray a(1, 2, CV_8UC4);
    a.at<cv::Vec4b>(0, 0) = cv::Vec4b(10, 20, 30, 0);
    a.at<cv::Vec4b>(0, 1) = cv::Vec4b(10, 20, 30, 255);
    QImage layer = to_layer_format(_array_to_qimage(a));
    BgraArray back = _qimage_to_array(layer);
    // The colour under zero alpha does not survive the layer format: 10, 20, 30 comes back as 0,
    // while the opaque neighbour is unchanged.
    EXPECT_EQ(back.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(back.at<cv::Vec4b>(0, 1), cv::Vec4b(10, 20, 30, 255));
}

TEST(LayerImage, BlankLayerIsTransparentInLayerFormat) {
    QImage l = make_blank_layer(17, 3);
    EXPECT_EQ(l.format(), LAYER_FORMAT);
    EXPECT_EQ(l.size(), QSize(17, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 17; ++x) EXPECT_EQ(l.pixel(x, y), 0u);
}

}  // namespace
