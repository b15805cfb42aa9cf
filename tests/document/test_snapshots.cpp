// Layer snapshots: exact round trips, standard zlib data, sharing.
#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>
#include <zlib.h>

#include "doc_fixture.h"

namespace {

// Checks that layer snapshots give back exactly the pixels they were taken from and that plain
// zlib can read the packed data. Some tests go through a canvas's _compress_layers and
// _decompress_layers, others call pack_layer_stream and unpack_layer_stream on single images.
// inflate_all is the independent reader: it returns an empty array on a zlib error, which includes
// a stream longer than expected, and a shorter array when the stream holds less. Its result is
// compared with straight_bytes, the unpremultiplied pixels of the source image.
QByteArray inflate_all(const QByteArray& z, qsizetype expect) {
    QByteArray out(expect, '\0');
    uLongf n = static_cast<uLongf>(expect);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.constData()),
                   static_cast<uLong>(z.size())) != Z_OK)
        return {};
    out.resize(static_cast<qsizetype>(n));
    return out;
}

// Copies width * 4 bytes from each row separately, so padding at the end of a scan line could not
// get into the result.
QByteArray straight_bytes(const QImage& img) {
    QImage s = img.convertToFormat(QImage::Format_ARGB32);
    QByteArray out;
    for (int y = 0; y < s.height(); ++y)
        out.append(reinterpret_cast<const char*>(s.constScanLine(y)), s.width() * 4);
    return out;
}

// One pixel in three along each row is random and the rest are zero, which mixes runs with noise.
// A given seed repeats the same image. The conversion comes last, so any rounding it causes
// happens before packing and not between the images compared.
QImage noisy_layer(int w, int h, quint32 seed) {
    QImage img(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        quint32* p = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) p[x] = (x + y) % 3 ? 0u : rng.generate();
    }
    return img.convertToFormat(LAYER_FORMAT);
}

TEST(Snapshots, EmptyListRoundTrips) {
    Canvas c(8, 8);
    EXPECT_TRUE(c._compress_layers({}).empty());
    EXPECT_TRUE(c._decompress_layers({}).isEmpty());
}

TEST(Snapshots, InitialFramePacksToFourRecords) {
    Canvas c(20, 10);
    CompressedLayers snap = c._compress_layers(c.current_layers());
    ASSERT_EQ(snap.size(), 4u);
    for (const auto& r : snap) {
        EXPECT_EQ(r.kind, "rgba");
        EXPECT_EQ(r.width, 20);
        EXPECT_EQ(r.height, 10);
        // A blank layer is stored in full: 20 * 10 * 4 = 800 zero bytes after inflating.
        EXPECT_EQ(inflate_all(r.data(), 20 * 10 * 4), QByteArray(20 * 10 * 4, '\0'));
    }
    Frame back = c._decompress_layers(snap);
    ASSERT_EQ(back.size(), 4);
    for (const QImage& img : back) {
        EXPECT_EQ(img.size(), QSize(20, 10));
        EXPECT_EQ(img.format(), LAYER_FORMAT);
        EXPECT_TRUE(is_transparent(img));
    }
}

TEST(Snapshots, SemiTransparentRedSurvivesExactly) {
    Canvas c(16, 16);
    QColor red(255, 0, 0, 128);
    put_px(c, 0, LAYER_LINE, 3, 4, red);
    // In a premultiplied format alpha 7 leaves each channel only the values 0 to 7, so a lossy
    // conversion on the way would show up here.
    put_px(c, 0, LAYER_COLOR, 0, 0, QColor(10, 200, 30, 7));
    const Frame before = c.current_layers();
    CompressedLayers snap = c._compress_layers(before);
    // The data is one ordinary zlib stream of straight BGRA bytes.
    EXPECT_EQ(inflate_all(snap[LAYER_LINE].data(), 16 * 16 * 4), straight_bytes(before[LAYER_LINE]));
    QByteArray raw = inflate_all(snap[LAYER_LINE].data(), 16 * 16 * 4);
    // Pixel (3, 4) lies after 4 full rows of 16 and 3 more pixels: 67 pixels of 4 bytes, so byte
    // 268.
    const int at = (4 * 16 + 3) * 4;
    EXPECT_EQ(uchar(raw[at + 0]), 0);    // blue
    EXPECT_EQ(uchar(raw[at + 1]), 0);    // green
    EXPECT_EQ(uchar(raw[at + 2]), 255);  // red, straight
    EXPECT_EQ(uchar(raw[at + 3]), 128);  // alpha

    Canvas other(16, 16);  // a packer that never saw these images inflates
    Frame back = other._decompress_layers(snap);
    for (int li = 0; li < 4; ++li) EXPECT_TRUE(same_pixels(back[li], before[li])) << li;
    EXPECT_EQ(back[LAYER_LINE].pixelColor(3, 4), red);
    // pixelColor converts the stored value, which could hide a difference; the raw value must
    // match too.
    EXPECT_EQ(raw_px(back[LAYER_LINE], 3, 4), raw_px(before[LAYER_LINE], 3, 4));
}

TEST(Snapshots, PaintingAfterPackingDoesNotReachTheSnapshot) {
    Canvas c(32, 32);
    put_px(c, 0, LAYER_LINE, 1, 1, Qt::black);
    const QImage was = c.frames.layer(0, LAYER_LINE);
    CompressedLayers snap = c._compress_layers(c.current_layers());
    // Paints without waiting for the packer, so packing still under way must not pick up the
    // green. The temporary painter ends with this statement, before the layer is used again.
    QPainter(&c.active_layer()).fillRect(0, 0, 32, 32, Qt::green);
    Frame back = c._decompress_layers(snap);
    EXPECT_TRUE(same_pixels(back[LAYER_LINE], was));
    // The restore above may come before the packing is done; from here on the second canvas reads
    // finished data.
    c.packer().wait_all();
    Canvas other(32, 32);
    EXPECT_TRUE(same_pixels(other._decompress_layers(snap)[LAYER_LINE], was));
}

TEST(Snapshots, AwkwardSizesAndContentRoundTrip) {
    // A single pixel, very tall and very wide images, a single long row, and sides that are not
    // round numbers.
    const QSize sizes[] = {{1, 1}, {3, 1000}, {1000, 3}, {4096, 1}, {257, 301}};
    quint32 seed = 1;
    for (QSize s : sizes) {
        QImage img = noisy_layer(s.width(), s.height(), seed++);
        std::vector<PackedBand> bands;
        QByteArray z = pack_layer_stream(img, &bands);
        EXPECT_EQ(inflate_all(z, qsizetype(s.width()) * s.height() * 4), straight_bytes(img)) << s.width();
        // The band list is optional when unpacking: with it or without it the image must be the
        // same.
        EXPECT_TRUE(same_pixels(unpack_layer_stream(z, s.width(), s.height(), &bands), img)) << s.width();
        EXPECT_TRUE(same_pixels(unpack_layer_stream(z, s.width(), s.height()), img)) << s.width();
    }
}

TEST(Snapshots, RecordsOfDifferentSizesUnpackToTheirOwnSize) {
    Canvas c(8, 8);
    // Neither image has the canvas size of 8 x 8, so unpacking must take the size from each
    // record.
    Frame mixed{noisy_layer(5, 7, 3), noisy_layer(9, 2, 4)};
    CompressedLayers snap = c._compress_layers(mixed);
    c.packer().wait_all();
    Canvas other(8, 8);
    Frame back = other._decompress_layers(snap);
    ASSERT_EQ(back.size(), 2);
    EXPECT_TRUE(same_pixels(back[0], mixed[0]));
    EXPECT_TRUE(same_pixels(back[1], mixed[1]));
}

TEST(Snapshots, DamagedStreamGivesANullImage) {
    QImage img = noisy_layer(40, 40, 9);
    QByteArray z = pack_layer_stream(img);
    EXPECT_TRUE(unpack_layer_stream(z.left(z.size() / 2), 40, 40).isNull());
    // The stream is whole but holds 6400 bytes where 40 x 41 pixels need 6560. The answer is a
    // null image and not one with a missing row.
    EXPECT_TRUE(unpack_layer_stream(z, 40, 41).isNull());
}

// An unchanged layer is packed once and shared by every later snapshot.
TEST(Snapshots, UnchangedLayersShareTheirPackedData) {
    Canvas c(64, 64);
    put_px(c, 0, LAYER_LINE, 1, 1, Qt::black);
    put_px(c, 0, LAYER_COLOR, 2, 2, Qt::blue);
    CompressedLayers a = c._compress_layers(c.current_layers());
    // Only the line layer changes between the two snapshots, so only its packed data may differ.
    put_px(c, 0, LAYER_LINE, 5, 5, Qt::black);
    CompressedLayers b = c._compress_layers(c.current_layers());
    EXPECT_EQ(a[LAYER_COLOR].packed, b[LAYER_COLOR].packed);
    EXPECT_EQ(a[LAYER_SHADOW].packed, b[LAYER_ROUGH].packed);  // blank slots
    EXPECT_NE(a[LAYER_LINE].packed, b[LAYER_LINE].packed);
}

}  // namespace
