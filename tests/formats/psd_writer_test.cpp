/*
 * Tests a PSD writer from two sides: the bytes it puts at known offsets, and what readers make of
 * the finished file. The byte tests write layers through the fixture, read the file back and take
 * it apart with parse_layout, which rests on the big-endian helper be. The others hand the same
 * kind of file to the program's own reader, or to psd-tools, ag-psd and ImageMagick where those
 * are installed, and compare names, attributes and pixels. Layer lists run bottom first
 * throughout. Each test has a temporary folder of its own, so no test sees another's output.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "format_test_support.h"
#include "formats/psd_reader.h"
#include "formats/psd_writer.h"

namespace {

// Reads n bytes at `at` as one big-endian number, n being at most 4: bytes 01 02 give 258. The
// cast to uint8_t matters because QByteArray holds plain char, and a signed byte from 0x80 up
// would smear ones over the higher bits. Signed fields are cast by the caller, so FF FF becomes -1
// through int16_t.
uint32_t be(const QByteArray& b, qsizetype at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// The fixed layout of a file this writer makes, taken apart field by field.
struct Record {
    QByteArray blend;
    int opacity = 0;
    int flags = 0;
    // Byte length of all that follows this field in the record: the two empty lengths, the name
    // and the Unicode block.
    uint32_t extra = 0;
    QByteArray name_field;  // the padded Pascal string
    QByteArray unicode_block;
    QString unicode_name;
    // Channel id and byte length, in stored order. The length takes in the 2-byte compression code
    // and the row counts, not just the packed rows.
    std::vector<std::pair<int16_t, uint32_t>> channels;
};
struct Layout {
    // `section` is the length of the whole layer section and sits at byte 34; `L` is the length of
    // the layer info inside it and sits at byte 38.
    uint32_t section = 0, L = 0;
    int count = 0;
    std::vector<Record> records;
    qsizetype channel_data = 0;  // offset of the first channel block
    qsizetype merged = 0;        // offset of the merged image data
};

// Walks the file once from the front. The fixed offsets hold only while the two sections after the
// 26-byte header are empty, each a 4-byte zero length, which puts the layer section at 34.
// Mismatches are EXPECTs, so the walk goes on after one and the later offsets may then be
// meaningless.
Layout parse_layout(const QByteArray& b) {
    Layout l;
    l.section = be(b, 34, 4);
    l.L = be(b, 38, 4);
    // Negative: the merged image's alpha is its transparency.
    l.count = -int(int16_t(be(b, 42, 2)));
    // The first record starts right after the 2-byte count at 42.
    qsizetype p = 44;
    for (int i = 0; i < l.count; ++i) {
        Record r;
        // Steps over the layer rectangle, four 4-byte numbers; its values are not checked here.
        p += 16;
        EXPECT_EQ(be(b, p, 2), 4u);
        p += 2;
        // Six bytes a channel: a signed 2-byte id, where -1 is the alpha, then a 4-byte length.
        for (int c = 0; c < 4; ++c, p += 6) r.channels.push_back({int16_t(be(b, p, 2)), be(b, p + 2, 4)});
        EXPECT_EQ(b.mid(p, 4), QByteArray("8BIM"));
        r.blend = b.mid(p + 4, 4);
        r.opacity = uint8_t(b[p + 8]);
        r.flags = uint8_t(b[p + 10]);
        r.extra = be(b, p + 12, 4);
        // The layer mask and the blending ranges are both empty. That is what lets the name be
        // found at a fixed p + 24.
        EXPECT_EQ(be(b, p + 16, 4), 0u);
        EXPECT_EQ(be(b, p + 20, 4), 0u);
        const qsizetype name_at = p + 24;
        // Length byte plus text, rounded up to a multiple of 4: five bytes of text give (1 + 5 +
        // 3) / 4 * 4 = 8, an empty name gives 4.
        const qsizetype name_size = (1 + uint8_t(b[name_at]) + 3) / 4 * 4;
        r.name_field = b.mid(name_at, name_size);
        // Then the Unicode name block: signature, key, padded length, count, UTF-16BE.
        const qsizetype u = name_at + name_size;
        // 12 is the signature, key and length ahead of the block's data, each 4 bytes.
        r.unicode_block = b.mid(u, 12 + qsizetype(be(b, u + 8, 4)));
        EXPECT_EQ(b.mid(u, 8), QByteArray("8BIMluni"));
        EXPECT_EQ(be(b, u + 8, 4) % 4, 0u);
        // The count is in UTF-16 units, not characters: a character outside the basic plane takes
        // two, and appending unit by unit puts the pair together again.
        const uint32_t n = be(b, u + 12, 4);
        for (uint32_t k = 0; k < n; ++k) r.unicode_name.append(QChar(char16_t(be(b, u + 16 + 2 * k, 2))));
        // The 8 is the two zero lengths above. Equality also shows that no further block follows
        // the Unicode name.
        EXPECT_EQ(qsizetype(r.extra), 8 + name_size + r.unicode_block.size());
        // 16 bytes run from the blend signature through the extra length itself; the extra data
        // comes after them.
        p += 16 + qsizetype(r.extra);
        l.records.push_back(r);
    }
    // All records come before any pixel data, so the walk ends where the first channel block
    // begins.
    l.channel_data = p;
    // L counts from the byte after its own field, 38 + 4 = 42. With no layers L is 2, just the
    // count, and the merged image starts at 44.
    l.merged = 42 + qsizetype(l.L);
    return l;
}

class PsdWriter : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name = "out.psd") { return dir.filePath(QString::fromLatin1(name)); }
    // Writes to the default path and returns the bytes found on disk. A failed write is reported
    // but does not stop the test, so the caller may get an empty or older file.
    QByteArray write(int w, int h, const std::vector<PsdLayerSpec>& layers) {
        Status st = _write_psd(path(), w, h, layers);
        EXPECT_TRUE(st) << st.error.toStdString();
        return read_file(path());
    }
};

// Sets the image and name only; opacity, blend and visibility keep the defaults of PsdLayerSpec,
// which the attribute test below pins as opaque, normal and shown.
PsdLayerSpec layer(RgbaImage img, QString name = QStringLiteral("Layer")) {
    PsdLayerSpec s;
    s.rgba = std::move(img);
    s.name = std::move(name);
    return s;
}

TEST_F(PsdWriter, EmptyListGivesHeaderAndTransparentMergedImage) {
    QByteArray b = write(3, 2, {});
    // An ASSERT, since the reads below index up to byte 43 without a check of their own.
    ASSERT_GE(b.size(), 44);
    EXPECT_EQ(b.left(4), QByteArray("8BPS"));
    EXPECT_EQ(be(b, 4, 2), 1u);
    EXPECT_EQ(b.mid(6, 6), QByteArray(6, '\0'));
    EXPECT_EQ(be(b, 12, 2), 4u);
    EXPECT_EQ(be(b, 14, 4), 2u);  // rows
    EXPECT_EQ(be(b, 18, 4), 3u);  // columns
    EXPECT_EQ(be(b, 22, 2), 8u);
    EXPECT_EQ(be(b, 24, 2), 3u);
    EXPECT_EQ(be(b, 26, 4), 0u);
    EXPECT_EQ(be(b, 30, 4), 0u);
    Layout l = parse_layout(b);
    // The section holds the 4-byte layer info length and the 2-byte count: 6.
    EXPECT_EQ(l.section, 6u);
    EXPECT_EQ(l.L, 2u);
    EXPECT_EQ(l.count, 0);
    // Merged: compression 1, 8 counts of 2 (a run FE 00 per row), 8 rows.
    QByteArray merged = b.mid(44);
    // Four channels of two rows make eight. In PackBits a header byte FE means the next byte three
    // times over, which is one row of width 3.
    QByteArray want = QByteArray::fromHex("0001") + QByteArray::fromHex("0002").repeated(8) +
                      QByteArray::fromHex("fe00").repeated(8);
    EXPECT_EQ(merged.toHex(), want.toHex());
}

TEST_F(PsdWriter, LayerNamesArePaddedPascalStrings) {
    struct Case {
        QString name;
        QByteArray field;
    };
    const QByteArray a200(200, 'a');
    // The length byte counts UTF-8 bytes, not characters: 線画 is 6 bytes, and 1 + 6 needs one byte
    // of padding. The 200-letter name is cut to 127, which with its length byte fills 128 exactly
    // and needs none.
    const Case cases[] = {
        {QStringLiteral("Layer"), QByteArray::fromHex("054c61796572") + QByteArray(2, '\0')},
        {QString(), QByteArray(4, '\0')},
        {QStringLiteral("abc"), QByteArray::fromHex("03616263")},
        {QStringLiteral("線画"), QByteArray::fromHex("06") + QStringLiteral("線画").toUtf8() + QByteArray(1, '\0')},
        {QString::fromLatin1(a200), QByteArray::fromHex("7f") + a200.left(127)},
    };
    for (const auto& c : cases) {
        QByteArray b = write(2, 2, {layer(solid(2, 2, 1, 2, 3, 255), c.name)});
        Layout l = parse_layout(b);
        ASSERT_EQ(l.records.size(), 1u);
        EXPECT_EQ(l.records[0].name_field.toHex(), c.field.toHex()) << c.name.toStdString();
        // The Unicode block keeps the whole name, however long.
        EXPECT_EQ(l.records[0].unicode_name, c.name);
        // The 4-byte unit count plus two bytes a unit, rounded up to 4: for "Layer" 4 + 10 = 14
        // becomes 16, so the block is 28 bytes.
        EXPECT_EQ(l.records[0].unicode_block.size(), 12 + (4 + 2 * c.name.size() + 3) / 4 * 4);
    }
}

TEST_F(PsdWriter, OpacityBlendAndVisibilityFields) {
    struct Case {
        double opacity;
        QString blend;
        bool visible;
        int opacity_byte;
        const char* key;
    };
    // 0.5 * 255 is 127.5 and 0.3 * 255 comes to 76.5 in doubles; 128 and 76 are the even
    // neighbours, so rounding halves up would fail the second. Values outside 0 to 1 are clamped
    // and NaN becomes 0. "add" is stored as lddg, while "screen" and an empty mode are expected to
    // fall back to norm.
    const Case cases[] = {
        {0.5, "normal", true, 128, "norm"},  {0.3, "multiply", true, 76, "mul "},
        {1.2, "add", false, 255, "lddg"},    {-0.1, "overlay", true, 0, "over"},
        {1.0, "screen", true, 255, "norm"},  {std::nan(""), "", true, 0, "norm"},
    };
    std::vector<PsdLayerSpec> layers;
    for (const auto& c : cases) {
        PsdLayerSpec s = layer(solid(3, 1, 9, 9, 9, 255));
        s.opacity = c.opacity;
        s.blend = c.blend;
        s.visible = c.visible;
        layers.push_back(s);
    }
    layers.push_back(layer(solid(3, 1, 9, 9, 9, 255)));  // all defaults
    Layout l = parse_layout(write(3, 1, layers));
    ASSERT_EQ(l.records.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(l.records[i].opacity, cases[i].opacity_byte) << i;
        EXPECT_EQ(l.records[i].blend, QByteArray(cases[i].key)) << i;
        // Bit 1 of the flags, value 2, marks a layer as hidden, so a visible one has 0.
        EXPECT_EQ(l.records[i].flags, cases[i].visible ? 0 : 2) << i;
    }
    EXPECT_EQ(l.records.back().opacity, 255);
    EXPECT_EQ(l.records.back().blend, QByteArray("norm"));
}

TEST_F(PsdWriter, ChannelLengthsMatchTheirBlocksAndMergedFollowsLayerInfo) {
    const int W = 7, H = 3;
    std::vector<PsdLayerSpec> layers = {layer(pattern(W, H, 1)), layer(pattern(W, H, 2)),
                                        layer(solid(W, H, 0, 0, 0, 0))};
    QByteArray b = write(W, H, layers);
    Layout l = parse_layout(b);
    // The section counts the 4-byte length field of the layer info as well as its contents.
    EXPECT_EQ(l.section, l.L + 4);
    EXPECT_EQ(l.L % 2, 0u);
    qsizetype p = l.channel_data;
    const int16_t ids[4] = {0, 1, 2, -1};
    // Channel blocks lie in record order, and within a layer in the order of its channel list, so
    // one running offset must land on the start of each block.
    for (const auto& r : l.records)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(r.channels[size_t(c)].first, ids[c]);
            EXPECT_EQ(be(b, p, 2), 1u);  // run-length
            uint32_t sum = 0;
            for (int y = 0; y < H; ++y) sum += be(b, p + 2 + 2 * y, 2);
            // Compression code, one 2-byte count a row, then the packed rows: for three rows 2 + 6
            // + the sum of the counts.
            EXPECT_EQ(r.channels[size_t(c)].second, 2 + 2 * H + sum);
            p += r.channels[size_t(c)].second;
        }
    // The last block ends exactly where the merged image begins; a stray byte between the two
    // would show here.
    EXPECT_EQ(p, l.merged);
    EXPECT_EQ(be(b, l.merged, 2), 1u);
    uint32_t sum = 0;
    // The merged image has a single compression code, then the counts of every row of all four
    // channels, then the data. The layers above have one code a channel.
    for (int k = 0; k < 4 * H; ++k) sum += be(b, l.merged + 2 + 2 * k, 2);
    // Nothing may follow the merged image.
    EXPECT_EQ(l.merged + 2 + 8 * H + sum, b.size());
}

// The merged image is read back by the reader when the layer info is cut
// out, so its pixels can be compared as stored: a partly transparent colour
// lies over white.
RgbaImage merged_of(const QByteArray& file) {
    Layout l = parse_layout(file);
    // Keeps the header and the two empty sections, puts a zero length in place of the layer
    // section and joins on the merged image. With no layers to find, the reader gives the merged
    // image as its one layer.
    QByteArray flat = file.left(34) + QByteArray(4, '\0') + file.mid(l.merged);
    auto r = parse_psd_bytes(flat);
    EXPECT_TRUE(r) << r.error.toStdString();
    // An empty image after a failed parse; the caller checks the width before it reads a pixel.
    return r ? r->layers_rgba.at(0) : RgbaImage();
}

TEST_F(PsdWriter, MergedImageOfVisibleLayers) {
    using P = std::array<uint8_t, 4>;
    struct Case {
        const char* name;
        std::vector<std::pair<P, bool>> stack;  // bottom first, visible
        P want;
    };
    // Colours are those stored over white, with the alpha kept beside them. Red at alpha 51 is a
    // fifth opaque, so green and blue are 255 * 0.8 = 204. Blue at 128 leaves 255 - 128 = 127 of
    // white in red and green. Over an opaque layer no white shows through.
    const Case cases[] = {
        {"one translucent layer over white", {{{255, 0, 0, 51}, true}}, {255, 204, 204, 51}},
        {"half blue over white", {{{0, 0, 255, 128}, true}}, {127, 127, 255, 128}},
        {"two translucent layers", {{{0, 0, 255, 128}, true}, {{255, 0, 0, 128}, true}}, {192, 64, 128, 191}},
        {"half over opaque", {{{0, 0, 255, 255}, true}, {{255, 0, 0, 128}, true}}, {128, 0, 127, 255}},
        {"two opaque give the top", {{{1, 2, 3, 255}, true}, {{200, 100, 50, 255}, true}}, {200, 100, 50, 255}},
        {"hidden layer leaves no trace", {{{1, 2, 3, 255}, true}, {{200, 100, 50, 255}, false}}, {1, 2, 3, 255}},
        {"nothing visible", {{{1, 2, 3, 255}, false}}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<PsdLayerSpec> layers;
        for (const auto& [px, vis] : c.stack) {
            PsdLayerSpec s = layer(solid(5, 3, px[0], px[1], px[2], px[3]));
            s.visible = vis;
            s.opacity = 0.1;  // opacity does not enter the merged image
            layers.push_back(s);
        }
        RgbaImage m = merged_of(write(5, 3, layers));
        ASSERT_EQ(m.w, 5) << c.name;
        // Every pixel of a solid stack must agree, so the last and the first corner are enough to
        // catch a short or shifted row.
        EXPECT_EQ(pixel(m, 4, 2), c.want) << c.name;
        EXPECT_EQ(pixel(m, 0, 0), c.want) << c.name;
    }
}

TEST_F(PsdWriter, HiddenLayerKeepsItsRecordAndPixels) {
    PsdLayerSpec hidden = layer(pattern(6, 4, 3), QStringLiteral("hidden"));
    hidden.visible = false;
    QByteArray b = write(6, 4, {layer(pattern(6, 4, 1)), hidden});
    auto r = parse_psd_bytes(b);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->nlayers, 2);
    EXPECT_EQ(r->layers_rgba[1], pattern(6, 4, 3));
    EXPECT_EQ(r->layer_names[1], QStringLiteral("hidden"));
}

TEST_F(PsdWriter, RoundTripAtAwkwardSizes) {
    // A PackBits packet covers at most 128 bytes, so a row of 130 needs more than one. The others
    // try a single pixel, odd widths and many short rows.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {37, 5}, {130, 2}, {2, 129}};
    for (auto [w, h] : sizes) {
        std::vector<PsdLayerSpec> layers = {layer(pattern(w, h, 0), QStringLiteral("下")),
                                            layer(pattern(w, h, 5), QStringLiteral("up"))};
        write(w, h, layers);
        auto r = _parse_psd(path());
        ASSERT_TRUE(r) << r.error.toStdString();
        EXPECT_EQ(r->W, w);
        EXPECT_EQ(r->H, h);
        ASSERT_EQ(r->nlayers, 2);
        EXPECT_EQ(r->layers_rgba[0], pattern(w, h, 0)) << w << "x" << h;
        EXPECT_EQ(r->layers_rgba[1], pattern(w, h, 5)) << w << "x" << h;
        EXPECT_EQ(r->layer_names, (QStringList{QStringLiteral("下"), QStringLiteral("up")}));
    }
}

TEST_F(PsdWriter, FailuresLeaveAnExistingFileUntouched) {
    ASSERT_TRUE(write_file(path(), "keep me"));
    PsdLayerSpec no_image;
    PsdLayerSpec wrong = layer(solid(3, 3, 0, 0, 0, 255));
    // The first list has a layer without an image. The second starts with a good layer, so the 3x3
    // one on a 4x4 canvas must be caught even though it is not the first.
    const std::vector<std::vector<PsdLayerSpec>> bad = {{no_image}, {layer(solid(4, 4, 1, 1, 1, 1)), wrong}};
    for (const auto& layers : bad) {
        Status st = _write_psd(path(), 4, 4, layers);
        EXPECT_FALSE(st);
        EXPECT_FALSE(st.error.isEmpty());
        EXPECT_EQ(read_file(path()), QByteArray("keep me"));
    }
    // A row too long for its 16-bit count.
    const int W = 50001;
    RgbaImage wide = RgbaImage::blank(W, 1);
    // The red row goes 0 1 1 2 3 3 4 5 5 and so on: a single value, then a pair. With each pair
    // packed as a run, three bytes cost four (two for the single, two for the pair), so 16667
    // groups take 66668 bytes, above the 65535 a count can hold.
    for (int x = 0; x < W; ++x) wide.data()[size_t(x) * 4] = uint8_t(x % 3 == 0 ? x / 3 * 2 % 250 : (x / 3 * 2 % 250) + 1);
    EXPECT_FALSE(_write_psd(path(), W, 1, {layer(wide)}));
    EXPECT_EQ(read_file(path()), QByteArray("keep me"));
}

TEST_F(PsdWriter, UnwritableDestinationReportsTheSystemError) {
    // The parent folders do not exist, and the message must name the file that could not be
    // written.
    Status st = _write_psd(dir.filePath("no/such/folder/out.psd"), 2, 2, {layer(solid(2, 2, 0, 0, 0, 255))});
    EXPECT_FALSE(st);
    EXPECT_TRUE(st.error.contains(QStringLiteral("out.psd")));
}

// Names outside ASCII (cell labels default to Japanese) and names too long
// for the Pascal field reach psd-tools, ag-psd, ImageMagick and our own
// reader whole, through the Unicode name block.
TEST_F(PsdWriter, NamesOutsideAsciiReachEveryReader) {
    // The empty name must come back empty and not be replaced. The last name ends in a character
    // of two UTF-16 units, so a count of characters would cut it short.
    const QStringList names = {QStringLiteral("背景"), QStringLiteral("セル2"), QString(), QStringLiteral("plain"),
                               QString(60, QChar(0x7DDA)) /* 180 UTF-8 bytes */, QStringLiteral("色🎨")};
    std::vector<PsdLayerSpec> layers;
    for (int i = 0; i < names.size(); ++i) layers.push_back(layer(solid(3, 2, uint8_t(i), 0, 0, 255), names[i]));
    write(3, 2, layers);
    auto ours = _parse_psd(path());
    ASSERT_TRUE(ours) << ours.error.toStdString();
    EXPECT_EQ(ours->layer_names, names);

    // ASSERT returns from this lambda only, so the other readers are still tried after one fails.
    // Output that is not a JSON array parses to an empty one and is caught by the size check.
    auto check = [&](const char* reader, const QByteArray& json) {
        QJsonArray got = QJsonDocument::fromJson(json).array();
        ASSERT_EQ(got.size(), names.size()) << reader << ": " << json.toStdString();
        for (int i = 0; i < names.size(); ++i) EXPECT_EQ(got[i].toString(), names[i]) << reader << " " << i;
    };
    const QString python = QStringLiteral("/usr/bin/python3");
    // Each outside reader is optional: where it is missing its block is passed over, and the test
    // still stands on the program's own reader.
    if (QFile::exists(python) && run_tool(python, {"-c", "import psd_tools"}).code == 0) {
        ToolRun run = run_tool(python, {"-c",
                                        "import sys, json\nfrom psd_tools import PSDImage\n"
                                        "print(json.dumps([l.name for l in PSDImage.open(sys.argv[1])]))\n",
                                        path()});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        check("psd-tools", run.out);
    }
    const QString node = find_tool("node");
    const QString pkg = node_tools_dir() + "/node_modules/ag-psd";
    if (!node.isEmpty() && QFileInfo::exists(pkg)) {
        // With -e node puts no script path in argv, so the package is argv[1] and the file
        // argv[2]. Only names are wanted, so pixel decoding is turned off.
        ToolRun run = run_tool(node, {"-e",
                                      "const ag = require(process.argv[1]); const fs = require('fs');"
                                      "const p = ag.readPsd(fs.readFileSync(process.argv[2]),"
                                      " {skipLayerImageData: true, skipCompositeImageData: true});"
                                      "console.log(JSON.stringify(p.children.map(c => c.name)));",
                                      pkg, path()});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        check("ag-psd", run.out);
    }
    const QString identify = imagemagick("identify");
    if (!identify.isEmpty()) {
        // One line per image: the merged image first, then the layers.
        // ImageMagick reads the Pascal name alone, as UTF-8: whole up to its
        // 127 bytes, cut after that.
        ToolRun run = run_tool(identify, {QStringLiteral("-format"), QStringLiteral("%l\n"), path()});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        // Empty lines are kept, because one of the names is empty and dropping its line would
        // shift the names after it.
        QStringList lines = QString::fromUtf8(run.out).split('\n');
        ASSERT_GE(lines.size(), names.size() + 1) << run.out.toStdString();
        for (int i = 0; i < names.size(); ++i) {
            // The long name is 60 characters of 3 bytes. 127 bytes hold 42 of them whole (126
            // bytes) and one byte of the next, so only the first 42 are compared.
            if (names[i].toUtf8().size() <= 127)
                EXPECT_EQ(lines[i + 1], names[i]) << "ImageMagick " << i;
            else
                EXPECT_TRUE(lines[i + 1].startsWith(names[i].left(42))) << "ImageMagick " << i;
        }
    }
}

// ImageMagick reads our layers, names and pixels.
TEST_F(PsdWriter, ImageMagickReadsLayersNamesAndPixels) {
    const QString identify = imagemagick("identify"), convert = imagemagick("convert");
    if (identify.isEmpty() || convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    const int W = 9, H = 5;
    RgbaImage bottom = solid(W, H, 10, 200, 30, 255);
    RgbaImage top = pattern(W, H, 2);
    PsdLayerSpec t = layer(top, QStringLiteral("top layer"));
    t.opacity = 0.5;
    t.blend = QStringLiteral("multiply");
    write(W, H, {layer(bottom, QStringLiteral("bottom")), t});
    ToolRun id = run_tool(identify, {QStringLiteral("-format"), QStringLiteral("%l|%w|%h|%[compose]\n"), path()});
    ASSERT_EQ(id.code, 0) << id.err.toStdString();
    QStringList lines = QString::fromUtf8(id.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << id.out.toStdString();  // merged image + two layers
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("bottom|9|5"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("top layer|9|5|Multiply"));

    // Pixels as raw RGBA. ImageMagick folds the layer opacity (128) into alpha.
    auto pixels_of = [&](int index) {
        // Index 0 is the merged image, so layers count from 1. The RGBA: prefix asks for bare
        // bytes without a header, laid out like RgbaImage and so directly comparable.
        const QString out = dir.filePath(QStringLiteral("layer%1.rgba").arg(index));
        ToolRun cv = run_tool(convert, {path() + QStringLiteral("[%1]").arg(index), QStringLiteral("-depth"),
                                        QStringLiteral("8"), "RGBA:" + out});
        EXPECT_EQ(cv.code, 0) << cv.err.toStdString();
        return read_file(out);
    };
    EXPECT_EQ(pixels_of(1), bottom.bytes);
    QByteArray got = pixels_of(2);
    ASSERT_EQ(got.size(), top.bytes.size());
    for (qsizetype i = 0; i < got.size(); i += 4) {
        const int a = uint8_t(top.bytes[i + 3]);
        // An alpha of 255 becomes 128 and one of 100 becomes 50.2; the tolerance of 1 allows for
        // either way of rounding.
        EXPECT_NEAR(uint8_t(got[i + 3]), a * 128 / 255.0, 1.0) << i;
        // The colour under a fully transparent pixel is not compared, as a reader may change it
        // without any visible effect.
        if (a != 0) {
            EXPECT_EQ(got.mid(i, 3), top.bytes.mid(i, 3)) << i;
        }
    }
}

// Debian's python3-psd-tools reads layers, names, opacity, blend modes,
// visibility and pixels.
TEST_F(PsdWriter, PsdToolsReadsLayerAttributesAndPixels) {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python) || run_tool(python, {"-c", "import psd_tools"}).code != 0)
        GTEST_SKIP() << "python3-psd-tools is not installed";
    const int W = 6, H = 4;
    RgbaImage a = pattern(W, H, 1), b = solid(W, H, 30, 60, 90, 255);
    PsdLayerSpec top = layer(b, QStringLiteral("top"));
    top.visible = false;
    top.opacity = 0.3;
    top.blend = QStringLiteral("overlay");
    write(W, H, {layer(a, QStringLiteral("下絵")), top});
    // psd-tools takes the name from the Unicode name block.
    const QString script = QStringLiteral(
        "import sys, json\n"
        "from psd_tools import PSDImage\n"
        "p = PSDImage.open(sys.argv[1])\n"
        "out = []\n"
        "for l in p:\n"
        "    px = l.topil().convert('RGBA').tobytes().hex()\n"
        "    out.append([l.name, l.opacity, str(l.blend_mode), l.visible,"
        " list(l.size), px])\n"
        "print(json.dumps({'size': list(p.size), 'layers': out}))\n");
    ToolRun run = run_tool(python, {"-c", script, path()});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QJsonObject o = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(o["size"].toArray(), (QJsonArray{W, H}));
    QJsonArray layers = o["layers"].toArray();
    ASSERT_EQ(layers.size(), 2);
    QJsonArray l0 = layers[0].toArray(), l1 = layers[1].toArray();
    EXPECT_EQ(l0[0].toString(), QStringLiteral("下絵"));
    EXPECT_EQ(l0[1].toInt(), 255);
    EXPECT_EQ(l0[2].toString(), "BlendMode.NORMAL");
    EXPECT_TRUE(l0[3].toBool());
    EXPECT_EQ(l1[0].toString(), "top");
    EXPECT_EQ(l1[1].toInt(), 76);
    EXPECT_EQ(l1[2].toString(), "BlendMode.OVERLAY");
    EXPECT_FALSE(l1[3].toBool());
    // The layer's own pixels come back unchanged: being hidden, or having an opacity of 76, must
    // not alter what is stored.
    EXPECT_EQ(l1[5].toString().toLatin1(), b.bytes.toHex());
    // psd-tools crops a layer to its rectangle: ours cover the canvas.
    EXPECT_EQ(l0[4].toArray(), (QJsonArray{W, H}));
    QByteArray got = QByteArray::fromHex(l0[5].toString().toLatin1());
    ASSERT_EQ(got.size(), a.bytes.size());
    for (qsizetype i = 0; i < got.size(); i += 4) {
        EXPECT_EQ(got[i + 3], a.bytes[i + 3]) << i;
        if (uint8_t(a.bytes[i + 3]) != 0) {
            EXPECT_EQ(got.mid(i, 3), a.bytes.mid(i, 3)) << i;
        }
    }
}

// psd-tools' picture of the file (the merged image, the white it lies on
// lifted off) is the layer: a picture of every alpha with many colours.
TEST_F(PsdWriter, PsdToolsCompositeIsTheLayerPixels) {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python) || run_tool(python, {"-c", "import psd_tools"}).code != 0)
        GTEST_SKIP() << "python3-psd-tools is not installed";
    // 330 pixels, so that i % 255 + 1 passes through each alpha from 1 to 255 at least once.
    const int W = 33, H = 10;
    RgbaImage img = RgbaImage::blank(W, H);
    for (int i = 0; i < W * H; ++i) {
        uint8_t* px = img.data() + i * 4;
        px[0] = uint8_t(i * 37);
        px[1] = uint8_t(255 - i * 11);
        px[2] = uint8_t(i % 3 == 0 ? 255 : i * 5);
        px[3] = uint8_t(i % 255 + 1);
    }
    img.data()[3] = 0;  // and one transparent pixel
    img.data()[0] = img.data()[1] = img.data()[2] = 0;
    const QByteArray file = write(W, H, {layer(img)});
    EXPECT_EQ(be(file, 42, 2), 0xFFFFu);  // -1: one layer, the merged alpha is transparency
    const QString script = QStringLiteral(
        "import sys\n"
        "from psd_tools import PSDImage\n"
        "print(PSDImage.open(sys.argv[1]).composite().convert('RGBA').tobytes().hex())\n");
    ToolRun run = run_tool(python, {"-c", script, path()});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QByteArray got = QByteArray::fromHex(run.out.trimmed());
    ASSERT_EQ(got.size(), img.bytes.size());
    int worst = 0;
    for (qsizetype i = 0; i < got.size(); i += 4) {
        const int a = uint8_t(img.bytes[i + 3]);
        EXPECT_EQ(uint8_t(got[i + 3]), a) << i / 4;
        // Eight bits over white hold a colour to 255 / alpha; the reader
        // rounds down.
        const double slack = a == 0 ? 0.0 : 1.0 + 127.5 / a;
        for (int c = 0; c < 3; ++c) {
            const int err = std::abs(uint8_t(got[i + c]) - uint8_t(img.bytes[i + c]));
            EXPECT_LE(err, slack) << "pixel " << i / 4 << " channel " << c << " alpha " << a;
            // From alpha 128 up the slack is below 2, so a whole-number error can be at most 1;
            // `worst` states that bound for the picture.
            if (a >= 128) worst = std::max(worst, err);
        }
    }
    EXPECT_LE(worst, 1);
}

// The npm package ag-psd reads the same attributes and the merged image.
TEST_F(PsdWriter, AgPsdReadsLayersAndMergedImage) {
    const QString node = find_tool("node");
    const QString pkg = node_tools_dir() + "/node_modules/ag-psd";
    if (node.isEmpty() || !QFileInfo::exists(pkg)) GTEST_SKIP() << "node or ag-psd is not installed";
    const int W = 5, H = 3;
    // The top layer is opaque in its pixels, so the merged image must equal it byte for byte,
    // whatever its opacity and blend mode say.
    RgbaImage a = pattern(W, H, 2), b = solid(W, H, 250, 10, 5, 255);
    PsdLayerSpec top = layer(b, QStringLiteral("shade"));
    top.opacity = 0.5;
    top.blend = QStringLiteral("add");
    PsdLayerSpec mid = layer(solid(W, H, 1, 1, 1, 255), QStringLiteral("off"));
    mid.visible = false;
    mid.blend = QStringLiteral("overlay");
    write(W, H, {layer(a, QStringLiteral("base")), mid, top});
    // Asking for plain image data, with a small factory for it, lets ag-psd run without a canvas
    // package; the canvas callback throws, so any use of one fails the run.
    const QString script = QStringLiteral(
        "const ag = require(process.argv[1]); const fs = require('fs');"
        "ag.initializeCanvas(() => { throw new Error('no canvas'); },"
        " (w, h) => ({width: w, height: h, data: new Uint8ClampedArray(w * h * 4)}));"
        "const p = ag.readPsd(fs.readFileSync(process.argv[2]), {useImageData: true});"
        "const hex = d => Buffer.from(d.data).toString('hex');"
        "console.log(JSON.stringify({w: p.width, h: p.height, merged: hex(p.imageData),"
        " layers: p.children.map(c => [c.name, Math.round(c.opacity * 255), c.blendMode, !!c.hidden, hex(c.imageData)])}));");
    ToolRun run = run_tool(node, {"-e", script, pkg, path()});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QJsonObject o = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(o["w"].toInt(), W);
    EXPECT_EQ(o["h"].toInt(), H);
    QJsonArray layers = o["layers"].toArray();
    ASSERT_EQ(layers.size(), 3);
    // In the order the script prints: name, opacity as a byte, blend mode, hidden. Entry 4 of each
    // printed layer is its pixels, compared separately below for the top one.
    const QJsonArray want[] = {{"base", 255, "normal", false}, {"off", 255, "overlay", true},
                               {"shade", 128, "linear dodge", false}};
    for (int i = 0; i < 3; ++i) {
        QJsonArray l = layers[i].toArray();
        for (int k = 0; k < 4; ++k) EXPECT_EQ(l[k], want[i][k]) << i << ":" << k;
    }
    EXPECT_EQ(layers[2].toArray()[4].toString().toLatin1(), b.bytes.toHex());
    // The merged image: the bottom layer under an opaque top (opacity is
    // not part of it), the hidden layer left out.
    EXPECT_EQ(o["merged"].toString().toLatin1(), b.bytes.toHex());
}

}  // namespace
