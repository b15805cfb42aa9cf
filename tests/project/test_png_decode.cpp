// Our reader of layer PNG files against Qt's: every file it takes gives Qt's
// pixels (in the layer format); every file outside its layout, damaged or
// hostile, is left to Qt's reader (a null result), never misread.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>
#include <cstring>
#include <random>
#include <zlib.h>

#include "app/layer_image.h"
#include "project/layer_png.h"
#include "project/png_decode.h"
#include "project/png_encode.h"

namespace {

QImage decode_with_qt(const QByteArray& png) {
    QBuffer b;
    b.setData(png);
    b.open(QIODevice::ReadOnly);
    QImageReader r(&b, "png");
    QImage img = r.read();
    if (!img.isNull()) img.convertTo(LAYER_FORMAT);
    return img;
}

// A layer of w x h: opaque, transparent and half-transparent pixels in
// random colours, or blank.
QImage sample_layer(int w, int h, bool blank, unsigned seed) {
    QImage img = make_blank_layer(w, h);
    if (blank) return img;
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int kind = static_cast<int>(rng() % 4);
            const int a = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<int>(rng() % 256);
            row[x] = qPremultiply(qRgba(rng() % 256, rng() % 256, rng() % 256, a));
        }
    }
    return img;
}

// The layer decode_png_bands hands over a band at a time, put together;
// null when it refuses the file (and then it must have handed nothing).
QImage decode_by_bands(const QByteArray& png, QSize size, int band_rows) {
    QImage out = make_blank_layer(size.width(), size.height());
    int next = 0;
    bool in_order = true;
    const bool taken = decode_png_bands(png, size, band_rows, [&](int y0, int rows, const uchar* px) {
        in_order = in_order && y0 == next && rows >= 1 && (rows == band_rows || y0 + rows == size.height());
        for (int y = 0; y < rows && y0 + y < out.height(); ++y)
            std::memcpy(out.scanLine(y0 + y), px + size_t(y) * size.width() * 4, size_t(size.width()) * 4);
        next = y0 + rows;
    });
    EXPECT_TRUE(in_order);
    if (!taken) {
        EXPECT_EQ(next, 0);
        return {};
    }
    EXPECT_EQ(next, size.height());
    return out;
}

struct Filter {
    PngFilter filter;
    const char* name;
};
const Filter kFilters[] = {{PngFilter::none, "none"}, {PngFilter::sub, "sub"}, {PngFilter::up, "up"},
                           {PngFilter::average, "average"}, {PngFilter::paeth, "paeth"}};

TEST(PngDecode, AwkwardSizesEveryFilterAndBlankLayersDecodeAsQtsReaderDoes) {
    const QSize sizes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {17, 9}, {65, 33}, {255, 3}};
    for (const Filter& f : kFilters)
        for (QSize s : sizes)
            for (bool blank : {false, true}) {
                const QImage layer = sample_layer(s.width(), s.height(), blank, 11u * s.width() + s.height());
                const QByteArray png = encode_png_fast(layer, PngEncoding{f.filter, PngDeflate::zlib_rle, 1});
                const QImage ours = decode_png_fast(png, s);
                ASSERT_FALSE(ours.isNull()) << f.name << " " << s.width() << "x" << s.height();
                EXPECT_EQ(ours.format(), LAYER_FORMAT);
                EXPECT_EQ(ours, decode_with_qt(png)) << f.name << " " << s.width() << "x" << s.height();
                EXPECT_EQ(ours, layer) << f.name << " " << s.width() << "x" << s.height() << (blank ? " blank" : "");
            }
}

// Band by band, bands ending mid-layer or larger than it, the rows are
// those of the whole decode.
TEST(PngDecode, BandsGiveTheRowsOfTheWholeLayer) {
    const QSize sizes[] = {{1, 1}, {3, 2}, {17, 9}, {65, 33}, {6, 301}};
    for (const Filter& f : kFilters)
        for (QSize s : sizes)
            for (int band_rows : {1, 4, 7, s.height(), s.height() + 3}) {
                SCOPED_TRACE(testing::Message() << f.name << " " << s.width() << "x" << s.height() << " bands of "
                                                << band_rows);
                const QImage layer = sample_layer(s.width(), s.height(), false, 7u * s.width() + s.height());
                const QByteArray png = encode_png_fast(layer, PngEncoding{f.filter, PngDeflate::zlib_rle, 1});
                const QImage bands = decode_by_bands(png, s, band_rows);
                ASSERT_FALSE(bands.isNull());
                EXPECT_EQ(bands, layer);
            }
}

// Every straight value at every alpha premultiplies exactly as Qt's
// conversion does, whichever way the file was compressed.
TEST(PngDecode, EveryAlphaAndValueGivesQtsPremultipliedPixel) {
    QImage st(256, 256, QImage::Format_ARGB32);
    for (int a = 0; a < 256; ++a) {
        auto* row = reinterpret_cast<QRgb*>(st.scanLine(a));
        for (int c = 0; c < 256; ++c) row[c] = qRgba(c, 255 - c, c ^ 0x5a, a);
    }
    for (PngDeflate d : {PngDeflate::zlib_rle, PngDeflate::zlib, PngDeflate::libdeflate}) {
        const QByteArray png = encode_png_fast(st, PngEncoding{PngFilter::up, d, 1});
        const QImage ours = decode_png_fast(png, st.size());
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours, decode_with_qt(png));
        EXPECT_EQ(ours, st.convertToFormat(LAYER_FORMAT));
        EXPECT_EQ(decode_by_bands(png, st.size(), 5), ours);
    }
}

// Layers decoded into reused buffers are the same layers; a buffer comes
// back for the next layer once the last image of its layer goes, and a
// layer outlives the buffers it was decoded with.
TEST(PngDecode, LayersInReusedBuffersDecodeTheSame) {
    const QImage a = sample_layer(65, 33, false, 1), b = sample_layer(65, 33, false, 2);
    const QByteArray pa = encode_png_fast(a), pb = encode_png_fast(b);
    auto buffers = PngDecodeBuffers::create(size_t(1) << 20);
    QImage first = decode_png_fast(pa, a.size(), buffers);
    ASSERT_EQ(first, a);
    const uchar* bits = first.constBits();
    first = QImage();
    QImage second = decode_png_fast(pb, b.size(), buffers);
    EXPECT_EQ(second.constBits(), bits);
    EXPECT_EQ(second, b);
    const QImage held = second;
    QImage third = decode_png_fast(pa, a.size(), buffers);
    EXPECT_NE(third.constBits(), held.constBits());
    EXPECT_EQ(third, a);
    buffers->close();
    buffers.reset();
    EXPECT_EQ(held, b);
    EXPECT_EQ(third, a);
    // A file it refuses gives its buffer back: the next layer gets it.
    auto more = PngDecodeBuffers::create(size_t(1) << 20);
    QImage kept = decode_png_fast(pa, a.size(), more);
    const uchar* kept_bits = kept.constBits();
    kept = QImage();
    QByteArray damaged = pa;
    damaged[damaged.size() - 20] = char(damaged[damaged.size() - 20] ^ 0x55);
    EXPECT_TRUE(decode_png_fast(damaged, a.size(), more).isNull());
    EXPECT_EQ(decode_png_fast(pb, b.size(), more).constBits(), kept_bits);
}

// A target that puts the bands it is given back into a layer.
struct CollectRows final : LayerRowsTarget {
    QImage img;
    bool zero = true;
    explicit CollectRows(QSize s) : img(make_blank_layer(s.width(), s.height())) {}
    int band_rows() const override { return 2; }
    void put(int y0, int rows, const uchar* px) override {
        const size_t row = size_t(img.width()) * 4;
        for (int y = 0; y < rows; ++y) std::memcpy(img.scanLine(y0 + y), px + y * row, row);
        for (size_t i = 0; i < row * size_t(rows); ++i) zero = zero && px[i] == 0;
    }
    bool blank() const override { return zero; }
};
std::unique_ptr<LayerRowsTarget> collect_rows(QSize s) { return std::make_unique<CollectRows>(s); }

// ---- Files put together by hand ----

QByteArray be(uint32_t v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray chunk(const char* type, const QByteArray& body) {
    QByteArray c = be(static_cast<uint32_t>(body.size())) + QByteArray(type, 4) + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.constData() + 4), static_cast<uInt>(c.size() - 4));
    return c + be(static_cast<uint32_t>(crc));
}

QByteArray ihdr(uint32_t w, uint32_t h, int depth = 8, int colour = 6, int interlace = 0) {
    const char tail[5] = {char(depth), char(colour), 0, 0, char(interlace)};
    return chunk("IHDR", be(w) + be(h) + QByteArray(tail, 5));
}

QByteArray zlib_of(const QByteArray& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    QByteArray z(static_cast<qsizetype>(n), '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.constData()),
              static_cast<uLong>(raw.size()), 6);
    z.resize(static_cast<qsizetype>(n));
    return z;
}

// The filtered rows of a w x h image: every row filter byte `f`, then bytes
// that count up.
QByteArray rows(int w, int h, char f = 0) {
    QByteArray raw;
    for (int y = 0; y < h; ++y) {
        raw.append(f);
        for (int i = 0; i < 4 * w; ++i) raw.append(static_cast<char>(y * 7 + i));
    }
    return raw;
}

const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
const QByteArray kEnd = chunk("IEND", {});

QByteArray file(const QByteArray& chunks) { return kSignature + chunks; }

struct Case {
    const char* name;
    QByteArray png;
    QSize size;
    bool ours;  // our reader takes it (and then gives Qt's pixels)
};

std::vector<Case> cases() {
    const QByteArray z = zlib_of(rows(3, 2));
    const QByteArray good = file(ihdr(3, 2) + chunk("IDAT", z) + kEnd);
    QByteArray bad_crc = good;
    bad_crc[8 + 25 + 8] = static_cast<char>(bad_crc[8 + 25 + 8] ^ 1);  // first IDAT byte
    QByteArray huge_len = good;
    qToBigEndian<uint32_t>(0x80000000u, huge_len.data() + 8 + 25);
    QByteArray past_end = good;
    qToBigEndian<uint32_t>(static_cast<uint32_t>(z.size() + 13), past_end.data() + 8 + 25);
    QByteArray trailing = z + QByteArray("xx");
    return {
        {"our layout", good, {3, 2}, true},
        {"IDAT split in three", file(ihdr(3, 2) + chunk("IDAT", z.left(3)) + chunk("IDAT", z.mid(3, 5)) +
                                      chunk("IDAT", z.mid(8)) + kEnd), {3, 2}, true},
        {"empty IDAT among them", file(ihdr(3, 2) + chunk("IDAT", {}) + chunk("IDAT", z) + kEnd), {3, 2}, true},
        {"text and pHYs chunks", file(ihdr(3, 2) + chunk("tEXt", QByteArray("Title\0x", 7)) + chunk("pHYs", QByteArray(9, '\1')) +
                                      chunk("IDAT", z) + kEnd), {3, 2}, true},
        {"all five filters", file(ihdr(3, 5) + chunk("IDAT", zlib_of([] {
                                      QByteArray r = rows(3, 5);
                                      for (int y = 0; y < 5; ++y) r[y * 13] = static_cast<char>(y);
                                      return r;
                                  }())) + kEnd), {3, 5}, true},
        {"another size than expected", good, {2, 3}, false},
        {"size beyond the budget", file(ihdr(16385, 1) + chunk("IDAT", zlib_of(rows(16385, 1))) + kEnd), {16385, 1}, false},
        {"16 bits per channel", file(ihdr(3, 2, 16) + chunk("IDAT", zlib_of(rows(6, 2))) + kEnd), {3, 2}, false},
        {"RGB without alpha", file(ihdr(4, 2, 8, 2) + chunk("IDAT", zlib_of(rows(3, 2))) + kEnd), {4, 2}, false},
        {"interlaced", file(ihdr(3, 2, 8, 6, 1) + chunk("IDAT", z) + kEnd), {3, 2}, false},
        {"gamma chunk", file(ihdr(3, 2) + chunk("gAMA", be(45455)) + chunk("IDAT", z) + kEnd), {3, 2}, false},
        {"IDAT chunks apart", file(ihdr(3, 2) + chunk("IDAT", z.left(4)) + chunk("tEXt", QByteArray("a\0b", 3)) +
                                   chunk("IDAT", z.mid(4)) + kEnd), {3, 2}, false},
        {"damaged CRC", bad_crc, {3, 2}, false},
        {"length of 2 GiB", huge_len, {3, 2}, false},
        {"length past the end", past_end, {3, 2}, false},
        {"cut in IDAT", good.left(8 + 25 + 12), {3, 2}, false},
        {"no IEND", good.left(good.size() - 12), {3, 2}, false},
        {"no IDAT", file(ihdr(3, 2) + kEnd), {3, 2}, false},
        {"IHDR not first", file(chunk("tEXt", QByteArray("a\0b", 3)) + ihdr(3, 2) + chunk("IDAT", z) + kEnd), {3, 2}, false},
        {"no signature", good.mid(8), {3, 2}, false},
        {"filter byte 5", file(ihdr(3, 2) + chunk("IDAT", zlib_of(rows(3, 2, 5))) + kEnd), {3, 2}, false},
        {"one byte short", file(ihdr(3, 2) + chunk("IDAT", zlib_of(rows(3, 2).chopped(1))) + kEnd), {3, 2}, false},
        {"one byte over", file(ihdr(3, 2) + chunk("IDAT", zlib_of(rows(3, 2) + "x")) + kEnd), {3, 2}, false},
        {"bytes after the zlib stream", file(ihdr(3, 2) + chunk("IDAT", trailing) + kEnd), {3, 2}, false},
        {"damaged deflate data", file(ihdr(3, 2) + chunk("IDAT", z.left(2) + QByteArray(8, '\xff') + z.mid(10)) + kEnd),
         {3, 2}, false},
        {"not enough data for its size", file(ihdr(4000, 4000) + chunk("IDAT", z) + kEnd), {4000, 4000}, false},
    };
}

TEST(PngDecode, HandMadeFilesAreTakenOrLeftToQtsReader) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QImage ours = decode_png_fast(c.png, c.size);
        EXPECT_EQ(!ours.isNull(), c.ours);
        if (!ours.isNull()) {
            EXPECT_EQ(ours, decode_with_qt(c.png));
        }
        EXPECT_EQ(decode_by_bands(c.png, c.size, 1), ours);  // refused alike, before any band
    }
}

// A layer our reader leaves aside still opens through Qt's reader, or is
// refused with the layer's name; never a wrong image.
TEST(PngDecode, LayersOutsideOurLayoutOpenThroughQtsReaderOrFailClearly) {
    const QByteArray gamma = file(ihdr(3, 2) + chunk("gAMA", be(100000)) + chunk("IDAT", zlib_of(rows(3, 2))) + kEnd);
    auto opened = decode_layers_png({gamma}, QSize(3, 2), [](size_t) { return QStringLiteral("フレーム 1 のレイヤー 1"); });
    ASSERT_TRUE(opened.has_value()) << opened.error.toStdString();
    EXPECT_EQ((*opened)[0], decode_with_qt(gamma));

    const QByteArray bad = file(ihdr(3, 2) + chunk("IDAT", zlib_of(rows(3, 2, 5))) + kEnd);
    auto refused = decode_layers_png({bad}, QSize(3, 2), [](size_t) { return QStringLiteral("フレーム 2 のレイヤー 4"); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error, QStringLiteral("フレーム 2 のレイヤー 4 の PNG 画像を読み込めません。"));

    // The same when the layers are taken a band at a time.
    std::vector<std::unique_ptr<LayerRowsTarget>> taken;
    const QString by_rows_ok = decode_layers_png_rows({gamma}, QSize(3, 2), [](size_t) { return QString(); },
                                                      collect_rows, taken);
    ASSERT_TRUE(by_rows_ok.isEmpty()) << by_rows_ok.toStdString();
    // The pixels (Qt's image also carries the file's colour space, which a layer does not keep).
    const QImage qt = decode_with_qt(gamma), by_rows = static_cast<CollectRows&>(*taken[0]).img;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(by_rows.constBits()), by_rows.sizeInBytes()),
              QByteArray(reinterpret_cast<const char*>(qt.constBits()), qt.sizeInBytes()));
    const QString e = decode_layers_png_rows({encode_png_fast(sample_layer(3, 2, false, 9)), bad}, QSize(3, 2),
                                             [](size_t i) { return QStringLiteral("フレーム 2 のレイヤー %1").arg(i + 1); },
                                             collect_rows, taken);
    EXPECT_EQ(e, QStringLiteral("フレーム 2 のレイヤー 2 の PNG 画像を読み込めません。"));
}

// Files Qt's own writer made (as older versions saved layers) give the same
// layers through our reader as through Qt's.
TEST(PngDecode, FilesFromQtsWriterReadTheSame) {
    const QImage layer = sample_layer(37, 21, false, 5);
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    ASSERT_TRUE(layer.save(&b, "PNG"));
    auto r = decode_layers_png({png}, layer.size(), [](size_t) { return QString(); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0], decode_with_qt(png));
    EXPECT_EQ((*r)[0], layer);
}

}  // namespace
