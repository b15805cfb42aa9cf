/*
 * Checks the PSD reader by building small files byte by byte and comparing the decoded layers,
 * names and errors with known values. psd() lays out header, layer records, channel data and
 * merged image from Rec and Chan, once rle_plane or zip_rows has encoded the planes that need it,
 * and parse() hands the bytes to the reader. The builder keeps its section lengths consistent but
 * does not compare payloads with rectangles, which lets a test declare one thing and store
 * another. Towards the end, files made by ImageMagick and by _write_psd are read back from a
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "format_test_support.h"
#include "formats/packbits.h"
#include "formats/psd_reader.h"
#include "formats/psd_writer.h"

namespace {

// Hand-made PSD files: records with any rectangle, channel set and
// compression, and a merged image.
struct Chan {
    // Written as 16 bits in two's complement, so -1 goes out as FFFF. The tests use 0, 1 and 2 for
    // the colours and -1 for alpha.
    int16_t id;
    int compression;       // 0 raw, 1 PackBits, other: as given
    // May have any length: the record declares 2 + its size, whatever the rectangle would need.
    QByteArray payload;    // after the compression field
};
struct Rec {
    // Bottom and right are exclusive: left 95 and right 105 make 10 columns. The values may be
    // negative or lie beyond the canvas.
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<Chan> channels;
    // Raw bytes rather than text, so that a test can store invalid UTF-8. The length goes into a
    // single byte, so keep names to 255 bytes at most.
    QByteArray name;
    QByteArray extra_tail;  // mask data etc. are written as given
    // Number of filler bytes written as mask data ahead of the name; the name is found only if the
    // reader skips exactly this many.
    uint32_t mask_len = 0;
};

// PackBits form of one plane: first the table of row lengths, 2 bytes a row, then the packed rows.
// The merged image test splits the result at 2 * H, so this order must stay.
QByteArray rle_plane(const QByteArray& plane, int w, int h) {
    auto r = _encode_rle(std::span(reinterpret_cast<const uint8_t*>(plane.constData()), size_t(plane.size())), w, h);
    return QByteArray(reinterpret_cast<const char*>(r->counts.data()), qsizetype(r->counts.size())) +
           QByteArray(reinterpret_cast<const char*>(r->data.data()), qsizetype(r->data.size()));
}

// A zlib stream of rows of `w` bytes, each row delta-coded first when
// `predicted`: what compressions 3 and 2 store.
QByteArray zip_rows(const QByteArray& rows, int w, bool predicted) {
    QByteArray in = rows;
    // The first byte of a row is kept and the others become differences modulo 256: 5, 8, 6 is
    // stored as 5, 3, 254. The differences are taken from the untouched `rows`, not from `in`, so
    // bytes already replaced do not disturb later ones.
    if (predicted)
        for (qsizetype y = 0; y * w < in.size(); ++y)
            for (int x = w - 1; x > 0; --x) in[y * w + x] = char(uint8_t(rows[y * w + x] - rows[y * w + x - 1]));
    // n goes into compress2 as the capacity of `out` and comes back as the real length of the
    // stream, which the truncation below relies on.
    uLongf n = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(n), '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.constData()),
                        uLong(in.size()), 9),
              Z_OK);
    out.truncate(qsizetype(n));
    return out;
}

// Values of the colour mode field in the header.
constexpr int GREY = 1, RGB = 3;

// Builds a whole file. `count` is written as given and is independent of recs.size(), so a test
// can store a negative count. `merged` has to bring its own compression field; when it is empty
// the file ends after the layer section.
QByteArray psd(int W, int H, int nch, const std::vector<Rec>& recs, int16_t count, const QByteArray& merged,
               int version = 1, int mode = RGB, int depth = 8) {
    ByteBuilder b(true);
    b.raw(QByteArray("8BPS")).u16(uint32_t(version)).zeros(6).u16(uint32_t(nch)).u32(uint32_t(H)).u32(uint32_t(W));
    // The two zero lengths stand for empty colour mode and image resource sections. The header and
    // these two fields take 26 + 8 = 34 bytes, an offset that the test of the layer section length
    // cuts at.
    b.u16(uint32_t(depth)).u16(uint32_t(mode)).u32(0).u32(0);
    ByteBuilder li(true);
    // With no record and a count of 0 nothing is put into `li`, which later gives a layer section
    // of length 0.
    if (!recs.empty() || count != 0) {
        li.u16(uint16_t(count));
        for (const auto& r : recs) {
            li.u32(uint32_t(r.top)).u32(uint32_t(r.left)).u32(uint32_t(r.bottom)).u32(uint32_t(r.right));
            li.u16(uint32_t(r.channels.size()));
            // The declared length includes the 2 bytes of the compression field, so a raw plane of
            // 6 bytes is listed as 8.
            for (const auto& c : r.channels) li.u16(uint16_t(c.id)).u32(uint32_t(2 + c.payload.size()));
            li.raw(QByteArray("8BIMnorm")).u8(255).zeros(3);
            // The length byte holds the unpadded size, but the padding to a multiple of 4 counts
            // that byte too: "x" takes 1 + 1 bytes and is filled to 4, "edge" takes 1 + 4 and is
            // filled to 8.
            QByteArray name = QByteArray(1, char(r.name.size())) + r.name;
            while (name.size() % 4) name.append('\0');
            QByteArray mask = QByteArray(qsizetype(r.mask_len), '\x07');
            // Sum of what the next line writes: the mask length field and mask, the zero length of
            // an empty block, the padded name and the tail. For the name "x" without mask or tail
            // it is 4 + 0 + 4 + 4 = 12.
            li.u32(uint32_t(4 + mask.size() + 4 + name.size() + r.extra_tail.size()));
            li.u32(r.mask_len).raw(mask).u32(0).raw(name).raw(r.extra_tail);
        }
        // The channel data come after the last record, in the order of the records and their
        // channels. No offsets are stored, so a reader finds a channel by adding up the declared
        // lengths before it.
        for (const auto& r : recs)
            for (const auto& c : r.channels) li.u16(uint32_t(c.compression)).raw(c.payload);
    }
    if (li.size() == 0) {
        b.u32(0);
    } else {
        // Two nested lengths: the outer one also counts the 4 bytes of the inner one.
        b.u32(uint32_t(li.size() + 4)).u32(uint32_t(li.size())).raw(li.b);
    }
    b.raw(merged);
    return b.b;
}

// Sample i is seed + 3 * i modulo 256, so neighbours differ and a test can work out the value at a
// position again. With seed 10, sample 9 is 37.
QByteArray plane_of(int w, int h, uint8_t seed) {
    QByteArray p(qsizetype(w) * h, '\0');
    for (qsizetype i = 0; i < p.size(); ++i) p[i] = char(uint8_t(seed + i * 3));
    return p;
}

// Leaves the pixel budget at its default; the budget test calls parse_psd_bytes itself to set one.
Result<PsdReadResult> parse(const QByteArray& b) { return parse_psd_bytes(b); }

TEST(PsdReader, SignatureAndVersionErrors) {
    struct Case {
        QByteArray file;
        QString error;
    };
    // The start of a PNG file: long enough to hold a signature, but the wrong one. The three bytes
    // "8BP" below are too short to hold a signature at all.
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    const Case cases[] = {
        {png, QStringLiteral("PSDシグネチャが不正です")},
        {QByteArray("8BP"), QStringLiteral("PSDシグネチャが不正です")},
        {psd(1, 1, 4, {}, 0, QByteArray(), 2), QStringLiteral("PSB(ver=2)は未対応。PSD(ver=1)を使用してください")},
        {psd(1, 1, 4, {}, 0, QByteArray(), 0), QStringLiteral("PSB(ver=0)は未対応。PSD(ver=1)を使用してください")},
    };
    for (const auto& c : cases) {
        auto r = parse(c.file);
        ASSERT_FALSE(r);
        // The whole message is compared, so a change of wording in the reader has to be made here
        // too.
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(PsdReader, MissingFileFailsWithSystemText) {
    auto r = _parse_psd(QStringLiteral("/nonexistent/x.psd"));
    EXPECT_FALSE(r);
    // Looks for the file name alone, since the rest of the text may differ between systems.
    EXPECT_TRUE(r.error.contains(QStringLiteral("x.psd")));
}

TEST(PsdReader, LayerPlacedByItsRectangleAndClipped) {
    // A 10 x 10 layer at top -5, left 95 on a 100 x 100 canvas.
    const int w = 10, h = 10;
    // Rows 5 to 9 and columns 0 to 4 of the layer fall on the canvas, at its rows 0 to 4 and
    // columns 95 to 99.
    Rec r{-5, 95, 5, 105, {}, "edge", {}, 0};
    for (int16_t id : {0, 1, 2, -1})
        r.channels.push_back({id, 1, rle_plane(plane_of(w, h, uint8_t(id * 40 + 1)), w, h)});
    // Starts at 200 on a canvas of 100, so no pixel is visible. Its raw plane must still be
    // stepped over.
    Rec out{200, 200, 210, 230, {{0, 0, plane_of(30, 10, 9)}}, "outside", {}, 0};
    auto res = parse(psd(100, 100, 4, {r, out}, 2, QByteArray()));
    ASSERT_TRUE(res) << res.error.toStdString();
    ASSERT_EQ(res->nlayers, 2);
    EXPECT_EQ(res->layer_names, (QStringList{"edge", "outside"}));
    const RgbaImage& img = res->layers_rgba[0];
    // The seeds repeat id * 40 + 1 from the loop above: 1 for red, and -39 for id -1, which wraps
    // to 217.
    QByteArray red = plane_of(w, h, 1), alpha = plane_of(w, h, uint8_t(-40 + 1));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            auto p = pixel(img, x, y);
            if (y < 5 && x >= 95) {
                // Canvas to layer coordinates: x - left and y - top. Canvas (95, 0) is layer (0,
                // 5), sample 50, so red is 1 + 150 = 151 and alpha 217 + 150 = 367, which wraps to
                // 111.
                const int lx = x - 95, ly = y + 5;
                EXPECT_EQ(p[0], uint8_t(red[ly * w + lx]));
                EXPECT_EQ(p[3], uint8_t(alpha[ly * w + lx]));
            } else {
                ASSERT_EQ(p, (std::array<uint8_t, 4>{0, 0, 0, 0})) << x << "," << y;
            }
        }
    EXPECT_EQ(res->layers_rgba[1], RgbaImage::blank(100, 100));  // wholly outside, still counted
}

TEST(PsdReader, ChannelSetsAndCompressions) {
    const int w = 3, h = 2;
    using P = std::array<uint8_t, 4>;
    struct Case {
        const char* name;
        std::vector<Chan> channels;
        // A colour without a channel is expected as 0 and a missing alpha as 255. Channels with
        // ids -2 and 5 must leave the pixel alone.
        P want;  // pixel (0, 0)
    };
    // Constant planes, so that the first and the last pixel of the layer can be held against the
    // same value.
    QByteArray g = QByteArray(w * h, char(77));
    const Case cases[] = {
        {"no alpha channel is opaque", {{0, 0, g}, {1, 0, g}, {2, 0, g}}, {77, 77, 77, 255}},
        {"zip alpha", {{0, 0, g}, {-1, 2, zip_rows(QByteArray(w * h, char(30)), w, false)}}, {77, 0, 0, 30}},
        {"no colour channel is opaque black", {{-2, 0, QByteArray(4, 'x')}, {5, 0, g}}, {0, 0, 0, 255}},
        {"later duplicate wins", {{1, 0, g}, {1, 0, QByteArray(w * h, char(9))}}, {0, 9, 0, 255}},
        {"raw and rle mixed", {{0, 1, rle_plane(g, w, h)}, {-1, 0, QByteArray(w * h, char(128))}}, {77, 0, 0, 128}},
    };
    for (const auto& c : cases) {
        Rec r{0, 0, h, w, c.channels, "x", {}, 0};
        auto res = parse(psd(w, h, 4, {r}, 1, QByteArray()));
        ASSERT_TRUE(res) << c.name << ": " << res.error.toStdString();
        EXPECT_EQ(pixel(res->layers_rgba[0], 0, 0), c.want) << c.name;
        EXPECT_EQ(pixel(res->layers_rgba[0], 2, 1), c.want) << c.name;
    }
}

// Every compression of a channel gives the same layer; the plane varies
// along each row so that the prediction is really undone.
TEST(PsdReader, EveryChannelCompressionGivesTheSamePixels) {
    const int w = 7, h = 5;
    const std::array<int16_t, 4> ids = {0, 1, 2, -1};
    // The argument doubles as the number stored in the compression field, so 2 and 3 differ only
    // in whether the rows are delta-coded before zlib.
    auto payload = [&](int compression, const QByteArray& plane) {
        switch (compression) {
        case 0: return plane;
        case 1: return rle_plane(plane, w, h);
        default: return zip_rows(plane, w, compression == 3);
        }
    };
    RgbaImage want = RgbaImage::blank(w, h);
    for (size_t c = 0; c < 4; ++c) {
        QByteArray plane = plane_of(w, h, uint8_t(40 * c + 3));
        // Puts each plane into every fourth byte. The loop index c is the place in RGBA, while
        // ids[c] is the channel id in the file: alpha has index 3 but id -1.
        for (int i = 0; i < w * h; ++i) want.bytes[i * 4 + qsizetype(c)] = plane[i];
    }
    for (int compression : {0, 1, 2, 3}) {
        Rec r{0, 0, h, w, {}, "layer", {}, 0};
        // The seed must match the one used for `want` above, or the comparison fails for all four
        // compressions.
        for (size_t c = 0; c < 4; ++c)
            r.channels.push_back({ids[c], compression, payload(compression, plane_of(w, h, uint8_t(40 * c + 3)))});
        auto res = parse(psd(w, h, 4, {r}, 1, QByteArray()));
        ASSERT_TRUE(res) << compression << ": " << res.error.toStdString();
        EXPECT_EQ(res->layers_rgba[0], want) << "compression " << compression;
    }
}

TEST(PsdReader, DamagedOrUnknownCompressionFails) {
    const int w = 4, h = 3;
    QByteArray plane = plane_of(w, h, 5);
    // Cutting 5 bytes off this stream removes its 4-byte checksum and the last byte of the
    // compressed data.
    QByteArray good = zip_rows(plane, w, true);
    struct Case {
        const char* name;
        int compression;
        QByteArray payload;
        QString error;  // empty: any error
    } cases[] = {
        {"stream one byte short", 2, zip_rows(plane.left(w * h - 1), w, false), {}},
        {"stream one byte long", 2, zip_rows(plane + "x", w, false), {}},
        {"stream cut off", 3, good.left(good.size() - 5), {}},
        {"not a zlib stream", 2, QByteArray(20, 'z'), {}},
        {"no data at all", 3, QByteArray(), {}},
        {"unknown compression", 4, plane, QStringLiteral("PSDの圧縮方式(4)は未対応です")},
    };
    for (const auto& c : cases) {
        // One red channel on a 4 x 3 layer, so 12 decoded bytes are needed. The short stream gives
        // 11 and the long one 13, and both must be refused.
        Rec r{0, 0, h, w, {{0, c.compression, c.payload}}, "x", {}, 0};
        auto res = parse(psd(w, h, 4, {r}, 1, QByteArray()));
        ASSERT_FALSE(res) << c.name;
        EXPECT_FALSE(res.error.isEmpty()) << c.name;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(res.error, c.error) << c.name;
        }
    }
    // The same check on the merged image: the planes are complete, so the compression number 7 is
    // the only thing to object to.
    auto merged = parse(psd(w, h, 3, {}, 0, QByteArray::fromHex("0007") + plane + plane + plane));
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error, QStringLiteral("PSDの圧縮方式(7)は未対応です"));
}

TEST(PsdReader, GreyscaleLayersFillAllThreeColours) {
    const int w = 3, h = 2;
    QByteArray grey = plane_of(w, h, 20), alpha = plane_of(w, h, 200);
    struct Case {
        const char* name;
        std::vector<Chan> channels;
        // Without an alpha channel, alpha is expected to be 255.
        bool with_alpha;
    } cases[] = {
        {"raw grey and alpha", {{0, 0, grey}, {-1, 0, alpha}}, true},
        {"zip grey, no alpha", {{0, 2, zip_rows(grey, w, false)}}, false},
        // Ids 1 and 2 are no colour of a greyscale file.
        {"rle grey among unknown ids", {{1, 0, alpha}, {0, 1, rle_plane(grey, w, h)}, {2, 0, alpha}}, false},
    };
    for (const auto& c : cases) {
        Rec r{0, 0, h, w, c.channels, "g", {}, 0};
        auto res = parse(psd(w, h, 2, {r}, 1, QByteArray(), 1, GREY));
        ASSERT_TRUE(res) << c.name << ": " << res.error.toStdString();
        for (int i = 0; i < w * h; ++i) {
            // One grey sample is expected in all three colours. In the case with ids 1 and 2,
            // those channels hold the alpha plane, so using them as green and blue would show
            // here.
            const uint8_t g = uint8_t(grey[i]), a = c.with_alpha ? uint8_t(alpha[i]) : 255;
            EXPECT_EQ(pixel(res->layers_rgba[0], i % w, i / w), (std::array<uint8_t, 4>{g, g, g, a})) << c.name;
        }
    }
}

TEST(PsdReader, DepthsAndColourModesItCannotShowAreRefused) {
    // When depth and mode are both unusable, as with mode 0 and depth 1, the depth message is the
    // one expected.
    struct Case {
        int mode, depth;
        QString error;
    } cases[] = {
        {RGB, 16, QStringLiteral("PSDのビット深度(16ビット/チャンネル)は未対応です。8ビット/チャンネルで保存してください")},
        {GREY, 32, QStringLiteral("PSDのビット深度(32ビット/チャンネル)は未対応です。8ビット/チャンネルで保存してください")},
        {0, 1, QStringLiteral("PSDのビット深度(1ビット/チャンネル)は未対応です。8ビット/チャンネルで保存してください")},
        {4, 8, QStringLiteral("PSDのカラーモード(4)は未対応です。RGBまたはグレースケールで保存してください")},  // CMYK
        {2, 8, QStringLiteral("PSDのカラーモード(2)は未対応です。RGBまたはグレースケールで保存してください")},  // indexed
    };
    for (const auto& c : cases) {
        // 2 x 2 x 3 = 12 raw bytes, a full merged image at 8 bits, so the header alone is the
        // reason for the refusal in the 8-bit cases.
        auto res = parse(psd(2, 2, 3, {}, 0, QByteArray::fromHex("0000") + QByteArray(12, 'x'), 1, c.mode, c.depth));
        ASSERT_FALSE(res) << c.mode << "/" << c.depth;
        EXPECT_EQ(res.error, c.error);
    }
}

TEST(PsdReader, MaskDataAndNegativeCountAreHandled) {
    const int w = 2, h = 2;
    // Channel -2 has 9 bytes where a 2 x 2 plane would take 4, so it has to be skipped by its
    // declared length for the next record's channel to be found. The tail's length field is the
    // text "0000", a huge number when read as 32 bits, so that block cannot supply a name and "a"
    // stays.
    Rec a{0, 0, h, w, {{0, 0, QByteArray(4, char(5))}, {-2, 0, QByteArray(9, char(1))}}, "a", "8BIMluni0000", 20};
    Rec b{0, 0, h, w, {{2, 0, QByteArray(4, char(6))}}, "", {}, 0};
    // A count of -2 stands for two layers: its magnitude is the number of records.
    auto res = parse(psd(w, h, 4, {a, b}, -2, QByteArray()));
    ASSERT_TRUE(res) << res.error.toStdString();
    ASSERT_EQ(res->nlayers, 2);
    EXPECT_EQ(res->layer_names, (QStringList{"a", ""}));
    EXPECT_EQ(pixel(res->layers_rgba[0], 1, 1), (std::array<uint8_t, 4>{5, 0, 0, 255}));
    EXPECT_EQ(pixel(res->layers_rgba[1], 1, 1), (std::array<uint8_t, 4>{0, 0, 6, 255}));
}

TEST(PsdReader, InvalidUtf8NameGetsReplacementCharacter) {
    // E3 81 is the start of a three-byte UTF-8 sequence with its last byte missing. The two bytes
    // together are expected to give one replacement character.
    Rec r{0, 0, 1, 1, {{0, 0, QByteArray(1, 'x')}}, QByteArray("ab\xe3\x81"), {}, 0};
    auto res = parse(psd(1, 1, 4, {r}, 1, QByteArray()));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->layer_names[0], QStringLiteral("ab") + QChar(0xFFFD));
}

// An additional-information block as writers store it: signature, key,
// length, body.
QByteArray info_block(const char* key, const QByteArray& body, const char* sig = "8BIM") {
    ByteBuilder b(true);
    b.raw(QByteArray(sig)).raw(QByteArray(key)).u32(uint32_t(body.size())).raw(body);
    return b.b;
}
// A count of UTF-16 units, then the units, filled up to a multiple of 4 bytes. `count_extra`
// raises the count without adding units: two units with 3 extra claim 5, which would need 14 bytes
// where the body has 8.
QByteArray luni_body(const QString& name, int count_extra = 0) {
    ByteBuilder b(true);
    b.u32(uint32_t(name.size() + count_extra));
    for (QChar ch : name) b.u16(ch.unicode());
    while (b.size() % 4) b.u8(0);
    return b.b;
}

TEST(PsdReader, UnicodeNameBlockWinsOverThePascalName) {
    struct Case {
        const char* what;
        // The cut to 14 bytes leaves the 12-byte block header and 2 bytes of a body declared as 8.
        QByteArray tail;
        // An empty Unicode name still wins and gives an empty string; the Pascal name returns when
        // no usable block is found.
        QString want;
    };
    // Two UTF-16 units. The name outside the BMP below has three, as its second character is a
    // surrogate pair.
    const QString bg = QStringLiteral("背景");
    const Case cases[] = {
        {"luni alone", info_block("luni", luni_body(bg)), bg},
        {"after another block", info_block("lsct", QByteArray(4, '\0')) + info_block("luni", luni_body(bg)), bg},
        {"large-length signature", info_block("luni", luni_body(bg), "8B64"), bg},
        {"with a counted NUL", info_block("luni", luni_body(bg + QChar(0))), bg},
        {"empty Unicode name", info_block("luni", luni_body(QString())), QString()},
        {"outside the BMP", info_block("luni", luni_body(QStringLiteral("色🎨"))), QStringLiteral("色🎨")},
        {"count past its block", info_block("luni", luni_body(bg, 3)), "pascal"},
        {"block past the record", info_block("luni", luni_body(bg)).left(14), "pascal"},
        {"unknown signature", info_block("luni", luni_body(bg), "xxxx"), "pascal"},
        {"no block", QByteArray(), "pascal"},
    };
    for (const auto& c : cases) {
        Rec r{0, 0, 1, 1, {{0, 0, QByteArray(1, 'x')}}, "pascal", c.tail, 0};
        auto res = parse(psd(1, 1, 4, {r}, 1, QByteArray()));
        ASSERT_TRUE(res) << c.what << ": " << res.error.toStdString();
        EXPECT_EQ(res->layer_names, QStringList{c.want}) << c.what;
        // Shows that a damaged name block does not shift the place where the channel data are
        // read.
        EXPECT_EQ(pixel(res->layers_rgba[0], 0, 0)[0], uint8_t('x')) << c.what;
    }
}

TEST(PsdReader, MergedImageWhenThereIsNoUsableLayer) {
    const int W = 4, H = 3;
    QByteArray c0 = plane_of(W, H, 10), c1 = plane_of(W, H, 50), c2 = plane_of(W, H, 90),
               c3 = plane_of(W, H, 130), c4 = plane_of(W, H, 170);
    // In the merged image the row lengths of all planes come first and the packed rows after them,
    // so the output of rle_plane is split after 2 * H = 6 bytes and collected in two parts.
    auto rle_merged = [&](std::vector<QByteArray> planes) {
        QByteArray counts, data;
        for (const auto& p : planes) {
            QByteArray both = rle_plane(p, W, H);
            counts += both.left(2 * H);
            data += both.mid(2 * H);
        }
        return QByteArray::fromHex("0001") + counts + data;
    };
    // A record with no rows. It must not count as a layer, so the merged image is expected
    // instead.
    Rec zero{0, 0, 0, 5, {{0, 0, QByteArray()}}, "empty", {}, 0};
    struct Case {
        const char* name;
        QByteArray file;
        std::array<uint8_t, 4> want;  // pixel (1, 2)
    };
    // Pixel (1, 2) is sample 2 * 4 + 1 = 9, so the planes give 37, 77, 117, 157 and 197 there. The
    // last belongs to the fifth channel and must not appear in the result.
    auto at = [&](const QByteArray& p) { return uint8_t(p[2 * W + 1]); };
    const Case cases[] = {
        {"no layer section", psd(W, H, 4, {}, 0, rle_merged({c0, c1, c2, c3})), {at(c0), at(c1), at(c2), at(c3)}},
        {"records of zero size", psd(W, H, 4, {zero}, 1, rle_merged({c0, c1, c2, c3})), {at(c0), at(c1), at(c2), at(c3)}},
        {"grey one channel", psd(W, H, 1, {}, 0, rle_merged({c0})), {at(c0), 0, 0, 255}},
        {"rgb three channels raw", psd(W, H, 3, {}, 0, QByteArray::fromHex("0000") + c0 + c1 + c2), {at(c0), at(c1), at(c2), 255}},
        {"five channels rle", psd(W, H, 5, {}, 0, rle_merged({c0, c1, c2, c3, c4})), {at(c0), at(c1), at(c2), at(c3)}},
        {"zip, one stream for all channels", psd(W, H, 4, {}, 0, QByteArray::fromHex("0002") + zip_rows(c0 + c1 + c2 + c3, W, false)), {at(c0), at(c1), at(c2), at(c3)}},
        {"zip predicted, five channels", psd(W, H, 5, {}, 0, QByteArray::fromHex("0003") + zip_rows(c0 + c1 + c2 + c3 + c4, W, true)), {at(c0), at(c1), at(c2), at(c3)}},
        {"grey", psd(W, H, 1, {}, 0, rle_merged({c0}), 1, GREY), {at(c0), at(c0), at(c0), 255}},
        {"grey and alpha", psd(W, H, 2, {}, 0, QByteArray::fromHex("0000") + c0 + c1, 1, GREY), {at(c0), at(c0), at(c0), at(c1)}},
    };
    for (const auto& c : cases) {
        auto res = parse(c.file);
        ASSERT_TRUE(res) << c.name << ": " << res.error.toStdString();
        // The merged image is reported as one layer but without a name, so layer_names is shorter
        // than layers_rgba here.
        EXPECT_EQ(res->nlayers, 1) << c.name;
        EXPECT_TRUE(res->layer_names.isEmpty()) << c.name;
        ASSERT_EQ(res->layers_rgba.size(), 1u);
        EXPECT_EQ(pixel(res->layers_rgba[0], 1, 2), c.want) << c.name;
    }
}

TEST(PsdReader, DamagedFilesFailWithoutResult) {
    const int w = 4, h = 2;
    QByteArray good_rle = rle_plane(QByteArray(w * h, 'a'), w, h);
    QByteArray short_rle = QByteArray::fromHex("0002 0002 fd61 fd61");  // rows decode to 4? no: FD = 4 copies
    // A PackBits header above 128 repeats the next byte 257 - header times: FE is 254 and gives 3
    // copies, FD would give 4.
    short_rle = QByteArray::fromHex("00020002fe61fe61");                 // 3 bytes a row, 4 needed
    QByteArray dangling = QByteArray::fromHex("00020002") + QByteArray::fromHex("00fe") + QByteArray::fromHex("fd61");
    struct Case {
        const char* name;
        QByteArray file;
    };
    std::vector<Case> cases = {
        {"raw plane short", psd(w, h, 4, {Rec{0, 0, h, w, {{0, 0, QByteArray(5, 'x')}}, "x", {}, 0}}, 1, {})},
        {"rle row short", psd(w, h, 4, {Rec{0, 0, h, w, {{0, 1, short_rle}}, "x", {}, 0}}, 1, {})},
        {"rle repeat header at row end", psd(w, h, 4, {Rec{0, 0, h, w, {{0, 1, dangling}}, "x", {}, 0}}, 1, {})},
        {"merged missing", psd(w, h, 4, {}, 0, QByteArray())},
        {"merged raw too short", psd(w, h, 4, {}, 0, QByteArray::fromHex("0000") + QByteArray(w * h * 4 - 1, 'x'))},
    };
    // A record cut off in the middle.
    QByteArray full = psd(w, h, 4, {Rec{0, 0, h, w, {{0, 1, good_rle}}, "x", {}, 0}}, 1, {});
    // Cut 40 falls inside the second section length, 50 inside the record's rectangle and 70
    // inside its blend signature. The last cut leaves 1 of the 4 bytes of packed rows, so the row
    // lengths promise more than is there.
    for (int cut : {40, 50, 70, int(full.size()) - 3}) cases.push_back({"truncated", full.left(cut)});
    for (const auto& c : cases) {
        auto res = parse(c.file);
        EXPECT_FALSE(res) << c.name;
        EXPECT_FALSE(res.error.isEmpty()) << c.name;
    }
}

TEST(PsdReader, BudgetsRefuseHugeDeclaredSizes) {
    struct Case {
        const char* name;
        QByteArray file;
    };
    std::vector<Rec> many;
    // The records have no channels, which keeps the file small while the number of layers is 257.
    for (int i = 0; i < 257; ++i) many.push_back(Rec{0, 0, 1, 1, {}, "l", {}, 0});
    // A layer in the result has the size of the canvas, not of its rectangle: three layers of 1 x
    // 1 on 16384 x 16384 need 3 * 1 GiB. The layer section case keeps the first 34 bytes and
    // claims a section of 2147483647 bytes that does not follow.
    const Case cases[] = {
        {"canvas side", psd(16385, 1, 4, {}, 0, QByteArray::fromHex("0000"))},
        {"layer side", psd(4, 4, 4, {Rec{0, 0, 20000, 4, {}, "x", {}, 0}}, 1, {})},
        {"layer count", psd(4, 4, 4, many, 257, {})},
        {"pixels in result", psd(16384, 16384, 4, {Rec{0, 0, 1, 1, {}, "a", {}, 0}, Rec{0, 0, 1, 1, {}, "b", {}, 0},
                                                   Rec{0, 0, 1, 1, {}, "c", {}, 0}}, 3, {})},
        {"layer section length", psd(4, 4, 4, {}, 0, {}).left(34) + QByteArray::fromHex("7fffffff")},
    };
    for (const auto& c : cases) {
        auto res = parse(c.file);
        EXPECT_FALSE(res) << c.name;
        EXPECT_FALSE(res.error.isEmpty()) << c.name;
    }
}

// A canvas with a side of 0, flat or layered, is a damaged file (not one
// too large for memory, nor frames of unequal size); a small one is read.
TEST(PsdReader, ACanvasSideOfZeroIsADamagedFile) {
    // The records themselves are sound, so the canvas side is what decides; the same two are read
    // on a 16 x 16 canvas at the end.
    const std::vector<Rec> two = {Rec{0, 0, 1, 1, {}, "a", {}, 0}, Rec{0, 0, 1, 1, {}, "b", {}, 0}};
    const struct {
        const char* name;
        int W, H;
        bool layered;
    } cases[] = {{"flat 0 x 0", 0, 0, false}, {"layered 0 x 0", 0, 0, true}, {"flat 0 x 5", 0, 5, false},
                 {"layered 5 x 0", 5, 0, true}};
    for (const auto& c : cases) {
        const QByteArray f = c.layered ? psd(c.W, c.H, 4, two, 2, {}) : psd(c.W, c.H, 3, {}, 0, QByteArray::fromHex("0000"));
        auto r = parse(f);
        ASSERT_FALSE(r) << c.name;
        // The exact text matters because other checks could also refuse such a file, with a
        // message that misleads the user.
        EXPECT_EQ(r.error, QStringLiteral("PSDファイルが壊れています: 画像サイズが %1 x %2 です (幅と高さは 1 以上)")
                               .arg(c.W)
                               .arg(c.H))
            << c.name;
    }
    auto small = parse(psd(16, 16, 4, two, 2, {}));
    ASSERT_TRUE(small) << small.error.toStdString();
    EXPECT_EQ(small->nlayers, 2);
}

TEST(PsdReader, APixelBudgetBoundsLayersAndTheMergedImage) {
    // 64 x 64 x 4 = 16 KiB a layer or merged image.
    const QByteArray two_layers = psd(64, 64, 4, {Rec{0, 0, 1, 1, {}, "a", {}, 0}, Rec{0, 0, 1, 1, {}, "b", {}, 0}}, 2, {});
    // The file stores one channel of 4096 bytes, yet the budget counts the 4 bytes a pixel of the
    // decoded image, 16384.
    const QByteArray merged = psd(64, 64, 1, {}, 0, QByteArray::fromHex("0000") + QByteArray(64 * 64, 'g'));
    EXPECT_FALSE(parse_psd_bytes(two_layers, 16384 * 2 - 1));
    EXPECT_FALSE(parse_psd_bytes(merged, 16384 - 1));
    const auto refused = parse_psd_bytes(merged, 16384 - 1);
    EXPECT_TRUE(refused.error.contains(QStringLiteral("大きすぎ")));
    // At the budget both are read.
    EXPECT_TRUE(parse_psd_bytes(two_layers, 16384 * 2));
    EXPECT_TRUE(parse_psd_bytes(merged, 16384));
}

// Files that ImageMagick writes, raw and PackBits, read back.
TEST(PsdReader, ReadsFilesWrittenByImageMagick) {
    const QString convert = imagemagick("convert");
    // An empty path means that the tool was not found; the test is then skipped rather than
    // failed.
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    const int W = 13, H = 7;
    RgbaImage a = pattern(W, H, 1), b = pattern(W, H, 4);
    for (auto* img : {&a, &b})  // fully opaque: colours under alpha 0 are not kept
        for (qsizetype i = 3; i < img->bytes.size(); i += 4) img->bytes[i] = char(255);
    write_file(dir.filePath("a.rgba"), a.bytes);
    write_file(dir.filePath("b.rgba"), b.bytes);
    for (const char* compression : {"RLE", "None"}) {
        const QString out = dir.filePath(QStringLiteral("im_%1.psd").arg(compression));
        // The flattened copy is inserted at position 0, where the PSD writer takes its merged
        // image from, so a and b become the two layers. The brackets are separate arguments
        // because no shell is assumed to split them.
        QStringList args = {"-size", QStringLiteral("%1x%2").arg(W).arg(H), "-depth", "8",
                            "RGBA:" + dir.filePath("a.rgba"), "-size", QStringLiteral("%1x%2").arg(W).arg(H),
                            "-depth", "8", "RGBA:" + dir.filePath("b.rgba"),
                            "(", "-clone", "0,1", "-flatten", ")", "-insert", "0",
                            "-compress", compression, out};
        ToolRun run = run_tool(convert, args);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        auto res = _parse_psd(out);
        ASSERT_TRUE(res) << compression << ": " << res.error.toStdString();
        ASSERT_EQ(res->nlayers, 2) << compression;
        EXPECT_EQ(res->layers_rgba[0], a) << compression;
        EXPECT_EQ(res->layers_rgba[1], b) << compression;
    }
}

// Greyscale files as ImageMagick writes them (its layers hold the grey
// channel alone), in every compression it offers; its default 16-bit
// output is refused with the depth message.
TEST(PsdReader, ReadsGreyscaleFilesWrittenByImageMagick) {
    const QString convert = imagemagick("convert");
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    const int W = 7, H = 5;
    QByteArray grey(W * H, '\0');
    // Varies along the rows and down the columns, wrapping at 256: sample 8 is 296 + 11 = 307,
    // stored as 51.
    for (int i = 0; i < W * H; ++i) grey[i] = char(uint8_t(i * 37 + (i / W) * 11));
    write_file(dir.filePath("src.gray"), grey);
    RgbaImage want = RgbaImage::blank(W, H);
    for (int i = 0; i < W * H; ++i) {
        for (int c = 0; c < 3; ++c) want.bytes[i * 4 + c] = grey[i];
        // The source has no alpha, so the result must be opaque.
        want.bytes[i * 4 + 3] = char(255);
    }
    const QString size = QStringLiteral("%1x%2").arg(W).arg(H);
    for (const char* compression : {"Zip", "RLE", "None"}) {
        const QString out = dir.filePath(QStringLiteral("grey_%1.psd").arg(compression));
        ToolRun run = run_tool(convert, {"-size", size, "-depth", "8", "GRAY:" + dir.filePath("src.gray"),
                                         "-colorspace", "Gray", "-compress", compression, out});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        auto res = _parse_psd(out);
        ASSERT_TRUE(res) << compression << ": " << res.error.toStdString();
        ASSERT_EQ(res->layers_rgba.size(), 1u) << compression;
        EXPECT_EQ(res->layers_rgba[0], want) << compression;
    }
    const QString deep = dir.filePath("deep.psd");
    // No -depth is given here, unlike in the loop above, which is what leaves the output at 16
    // bits.
    ToolRun run = run_tool(convert, {"-size", size, "gradient:", "-colorspace", "Gray", deep});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    auto res = _parse_psd(deep);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error.contains(QStringLiteral("ビット深度(16"))) << res.error.toStdString();
}

// A header of no channel is a damaged file, flat or layered; one channel
// is read.
TEST(PsdReader, AHeaderOfNoChannelIsADamagedFile) {
    const std::vector<Rec> two = {Rec{0, 0, 1, 1, {}, "a", {}, 0}, Rec{0, 0, 1, 1, {}, "b", {}, 0}};
    // The flat file and the layered one must give the same message, so the channel count has to be
    // judged before a missing image or an empty layer is.
    for (const QByteArray& f : {psd(3, 2, 0, {}, 0, QByteArray::fromHex("0000")), psd(3, 2, 0, two, 2, {})}) {
        auto res = parse(f);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error, QStringLiteral("PSDファイルが壊れています: チャンネル数が 0 です (1 以上)"));
    }
    // One channel in an RGB file is red alone, hence 9, 0, 0 and not grey.
    auto one = parse(psd(3, 2, 1, {}, 0, QByteArray::fromHex("0000") + QByteArray(6, char(9))));
    ASSERT_TRUE(one) << one.error.toStdString();
    EXPECT_EQ(pixel(one->layers_rgba[0], 2, 1), (std::array<uint8_t, 4>{9, 0, 0, 255}));
}

TEST(PsdReader, ChannelsWhoseLengthsOverlapFail) {
    // Every channel claims only its compression field, so each raw plane is
    // read from the same bytes again: more than the file holds in all.
    const int w = 8, h = 8;
    Rec r{0, 0, h, w, {}, "x", {}, 0};
    for (int i = 0; i < 12; ++i) r.channels.push_back({0, 0, QByteArray()});
    // Twelve planes of 64 bytes make 768, while the file has 250. Taken singly, each plane still
    // fits: the last one starts at byte 186 and ends with the file. Running past the end is
    // therefore not what gives this away, and the lengths or their total have to be checked.
    QByteArray file = psd(w, h, 4, {r}, 1, QByteArray(w * h, 'p'));
    auto res = parse(file);
    EXPECT_FALSE(res);
    EXPECT_FALSE(res.error.isEmpty());
}

}  // namespace

TEST(PsdReader, LayersGiveTheirBlendModeAndOpacity) {
    // The word given to the writer and the one expected from the reader. They differ for "screen",
    // which comes back as "normal".
    const std::pair<QString, QString> blends[] = {
        {"normal", "normal"}, {"multiply", "multiply"}, {"add", "add"}, {"overlay", "overlay"}, {"screen", "normal"}};
    std::vector<PsdLayerSpec> layers;
    // Runs parallel to `blends`, so both need the same number of entries.
    const double opacities[] = {1.0, 0.5, 0.2, 0.0, 0.8};
    for (size_t i = 0; i < std::size(blends); ++i) {
        PsdLayerSpec l;
        l.name = blends[i].first;
        l.blend = blends[i].first;
        l.opacity = opacities[i];
        l.rgba = solid(3, 2, 1, 2, 3, 255);
        layers.push_back(l);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(_write_psd(dir.filePath("looks.psd"), 3, 2, layers));
    auto r = _parse_psd(dir.filePath("looks.psd"));
    ASSERT_TRUE(r) << r.error.toStdString();
    QStringList words;
    for (const auto& [given, word] : blends) words << word;
    EXPECT_EQ(r->layer_blends, words);
    // Opacity is stored as a byte, opacity * 255 rounded: 0.5 gives 127.5 and becomes 128, 0.2
    // gives 51 and 0.8 gives 204.
    EXPECT_EQ(r->layer_opacities, (std::vector<int>{255, 128, 51, 0, 204}));
    EXPECT_EQ(psd_blend_word("lddg"), "add");
    // A key without a word of its own falls back to "normal" instead of failing.
    EXPECT_EQ(psd_blend_word("ovrl"), "normal");
}
