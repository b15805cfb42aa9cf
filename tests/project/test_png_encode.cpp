#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <random>

#include "app/layer_image.h"
#include "project/png_encode.h"

namespace {

QImage decode(const QByteArray& png) {
    QBuffer b;
    b.setData(png);
    b.open(QIODevice::ReadOnly);
    QImageReader r(&b, "png");
    return r.read();
}

// Every pixel reads back as Qt's own straight-alpha conversion of the layer,
// for opaque, semi-transparent, transparent and random content.
TEST(PngEncode, PixelsMatchTheToolkitConversion) {
    std::mt19937 rng(7);
    const QSize sizes[] = {{1, 1}, {3, 2}, {17, 9}, {64, 33}};
    for (QSize s : sizes) {
        QImage img(s, LAYER_FORMAT);
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                int a = (x + y) % 4 == 0 ? 0 : (x % 3 == 0 ? 255 : int(rng() % 256));
                img.setPixel(x, y, qPremultiply(qRgba(rng() % 256, rng() % 256, rng() % 256, a)));
            }
        QByteArray png = encode_png_fast(img);
        ASSERT_FALSE(png.isEmpty());
        QImage back = decode(png).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(back.size(), s);
        EXPECT_EQ(back, img.convertToFormat(QImage::Format_ARGB32)) << s.width() << "x" << s.height();
    }
}

TEST(PngEncode, CanvasSizedLayerRoundTripsAndNullFails) {
    QImage img = make_blank_layer(1920, 1080);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 3));
    p.drawLine(0, 0, 1919, 1079);
    p.fillRect(100, 100, 300, 200, QColor(245, 184, 122));
    p.end();
    QImage back = decode(encode_png_fast(img));
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), img.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(encode_png_fast(QImage()).isEmpty());
}

}  // namespace
