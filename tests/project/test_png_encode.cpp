/*
 * Encodes layers to PNG and checks the result in two ways. Small random images and a painted
 * canvas go through encode_png_fast and back through Qt's reader, and must equal Qt's own
 * conversion to straight alpha. The row-by-row encoder is then held to the whole-image encoder's
 * exact bytes, so it needs no decoding of its own. A null image or a failing row reader must give
 * empty output.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <cstring>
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
                // The transparent case is tested first: (0, 0) gets alpha 0 although 0 % 3 is 0
                // too, while (3, 0) gets 255 and (1, 0) a random alpha.
                int a = (x + y) % 4 == 0 ? 0 : (x % 3 == 0 ? 255 : int(rng() % 256));
                img.setPixel(x, y, qPremultiply(qRgba(rng() % 256, rng() % 256, rng() % 256, a)));
            }
        QByteArray png = encode_png_fast(img);
        ASSERT_FALSE(png.isEmpty());
        // QImage equality also compares formats, so both sides are brought to ARGB32 first.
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

// A layer read a band of rows at a time is written byte for byte as the
// whole layer is, whatever the filter, deflate, size and band multiple.
TEST(PngEncode, LayerReadByRowsWritesTheSameFile) {
    struct Case {
        QSize size;
        int multiple;
        PngEncoding how;
    };
    // Heights both fit and miss the multiple: 301 rows are exactly 43 sevens, but leave one row
    // over in threes.
    const Case cases[] = {
        {{1, 1}, 1, {}},
        {{17, 9}, 4, {}},
        {{1920, 1080}, 8, {}},
        {{4096, 70}, 4, {}},
        {{300, 301}, 7, {PngFilter::sub, PngDeflate::zlib, 6}},
        {{300, 301}, 3, {PngFilter::paeth, PngDeflate::libdeflate, 1}},
        {{65, 400}, 64, {PngFilter::average, PngDeflate::zlib_rle, 1}},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        QImage img = make_blank_layer(c.size.width(), c.size.height());
        QPainter p(&img);
        p.setPen(QPen(QColor(200, 40, 10, 150), 3));
        p.drawLine(0, 0, c.size.width() - 1, c.size.height() - 1);
        p.fillRect(c.size.width() / 3, c.size.height() / 4, c.size.width() / 3 + 1, c.size.height() / 2 + 1,
                   QColor(245, 184, 122));
        p.end();
        img.setPixel(0, c.size.height() - 1, qPremultiply(qRgba(int(rng() % 256), 9, 200, 77)));
        int reads = 0;
        const PngRowReader rows = [&](int y0, int n, uchar* dst, qsizetype bpl) {
            ++reads;
            // A range outside the image returns false, which leaves the PNG empty and stops the
            // test below.
            if (y0 < 0 || n <= 0 || y0 + n > img.height()) return false;
            // Rows are placed bpl bytes apart in dst, which need not equal width * 4.
            for (int y = 0; y < n; ++y) std::memcpy(dst + y * bpl, img.constScanLine(y0 + y), size_t(img.width()) * 4);
            return true;
        };
        const QByteArray png = encode_png_rows(img.width(), img.height(), rows, c.multiple, c.how);
        ASSERT_FALSE(png.isEmpty());
        EXPECT_EQ(png, encode_png_fast(img, c.how)) << c.size.width() << "x" << c.size.height();
        // Only 1920x1080, with 2,073,600 pixels, exceeds the 1,048,576 limit; 4096x70 has 286,720.
        if (c.size.width() * c.size.height() > (1 << 20)) EXPECT_GT(reads, 1);  // more than one band
    }
    const PngRowReader failing = [](int, int, uchar*, qsizetype) { return false; };
    EXPECT_TRUE(encode_png_rows(8, 8, failing).isEmpty());
}

}  // namespace
