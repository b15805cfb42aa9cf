/*
 * Writes Aseprite files into a temporary folder and checks them in three ways: byte by byte with
 * the small walker frames_of, by reading them back with the project's own parser, and, where node
 * is installed, with the ase-parser package. The fixture's write() expects success and returns the
 * file's bytes, so tests of failure call the writer directly. The later tests feed the streaming
 * writer through callbacks and demand the same bytes as from the whole-animation writer. After a
 * failed write the old file must be intact, and the streamed cases also demand that no extra file
 * stays in the folder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "ase_builder.h"
#include "format_test_support.h"
#include "formats/ase_reader.h"
#include "formats/ase_writer.h"

namespace {

// Reads n bytes, at most 4, as a little-endian number, starting from the highest: 34 12 gives
// 0x12, then 0x1234. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended.
// The caller makes sure the range lies inside b.
uint32_t le(const QByteArray& b, qsizetype at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

struct Chunk {
    qsizetype at;  // offset of the body
    // Counts the chunk's 6-byte head too, so the body is size - 6 bytes long.
    uint32_t size;
    int type;
};
struct Frame {
    uint32_t size;
    // old_count is the 16-bit chunk count at offset 6 of the frame. It is capped, so the walk
    // relies on the 32-bit count at offset 12.
    int old_count, duration;
    uint32_t count;
    std::vector<Chunk> chunks;
};

// Follows the sizes stored in the file and checks that they fit together: the chunks must fill
// their frame exactly, and the frames must fill the file. A wrong size field thus fails tests that
// only look at a chunk's contents.
std::vector<Frame> frames_of(const QByteArray& b) {
    std::vector<Frame> out;
    qsizetype p = 128;
    for (uint32_t f = 0; f < le(b, 6, 2); ++f) {
        Frame fr{le(b, p, 4), int(le(b, p + 6, 2)), int(le(b, p + 8, 2)), le(b, p + 12, 4), {}};
        EXPECT_EQ(le(b, p + 4, 2), 0xF1FAu);
        // Chunks begin after the 16-byte frame header.
        qsizetype c = p + 16;
        for (uint32_t k = 0; k < fr.count; ++k) {
            fr.chunks.push_back({c + 6, le(b, c, 4), int(le(b, c + 4, 2))});
            // A chunk's size is counted from its head, so the step starts at c and not at the
            // body.
            c += le(b, c, 4);
        }
        EXPECT_EQ(c - p, qsizetype(fr.size));
        p = c;
        out.push_back(fr);
    }
    EXPECT_EQ(p, b.size());
    return out;
}

// n is the exact size expected. More data than that makes uncompress fail, and less shortens the
// result, so a comparison with the original notices both.
QByteArray inflate_all(const QByteArray& z, qsizetype n) {
    QByteArray out(n, '\0');
    uLongf len = uLongf(n);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(z.constData()),
                         uLong(z.size())),
              Z_OK);
    out.resize(qsizetype(len));
    return out;
}

// GoogleTest makes a new fixture for each test, so each one starts with an empty folder, which
// QTemporaryDir removes afterwards.
class AseWriter : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() { return dir.filePath("out.aseprite"); }
    // Goes through a real file rather than a buffer, so path() still holds the result for a second
    // reader.
    QByteArray write(int W, int H, const std::vector<AseLayerSpec>& layers, const std::vector<int>& durations,
                     const std::vector<AseTagSpec>& tags = {}) {
        Status st = _write_ase(path(), W, H, layers, durations, tags);
        EXPECT_TRUE(st) << st.error.toStdString();
        return read_file(path());
    }
};

TEST_F(AseWriter, NoFramesGivesBareHeader) {
    QByteArray b = write(5, 6, {AseLayerSpec{"a", {solid(5, 6, 1, 2, 3, 255)}}}, {});
    ASSERT_EQ(b.size(), 128);
    EXPECT_EQ(le(b, 0, 4), 128u);
    EXPECT_EQ(le(b, 4, 2), 0xA5E0u);
    EXPECT_EQ(le(b, 6, 2), 0u);
    EXPECT_EQ(le(b, 8, 2), 5u);
    EXPECT_EQ(le(b, 10, 2), 6u);
    EXPECT_EQ(le(b, 12, 2), 32u);
    // This flag makes layer opacities count; the last test clears it and sees them ignored.
    EXPECT_EQ(le(b, 14, 4), 1u);
    // Without a first duration to copy, the speed is 100.
    EXPECT_EQ(le(b, 18, 2), 100u);
    EXPECT_EQ(le(b, 32, 2), 1u);  // the image's colour is still counted
    EXPECT_EQ(uint8_t(b[34]), 1);
    EXPECT_EQ(uint8_t(b[35]), 1);
}

TEST_F(AseWriter, FileLayoutChunkByChunk) {
    const int W = 3, H = 2;
    RgbaImage red = solid(W, H, 255, 0, 0, 255), img2 = pattern(W, H, 3);
    std::vector<AseLayerSpec> layers = {{"bottom", {red, std::nullopt}}, {"上", {img2, img2}}};
    std::vector<AseTagSpec> tags = {{0, 1, "walk", 255, 8, 0}};
    // 70000 does not fit a 16-bit duration and is cut to 65535, both in the header's speed and in
    // frame 0.
    QByteArray b = write(W, H, layers, {70000, 0}, tags);
    EXPECT_EQ(le(b, 0, 4), uint32_t(b.size()));
    EXPECT_EQ(le(b, 18, 2), 65535u);  // speed: first duration, cut
    auto fr = frames_of(b);
    ASSERT_EQ(fr.size(), 2u);
    EXPECT_EQ(fr[0].duration, 65535);
    EXPECT_EQ(fr[1].duration, 1);  // raised to at least 1
    // Frame 0: two layers, old palette, palette, tags, then the cels.
    std::vector<int> types;
    for (const auto& c : fr[0].chunks) types.push_back(c.type);
    // Layers have to precede the cels that refer to them by index, and the old palette has to
    // precede the new one, since the reader ignores an old chunk that follows.
    EXPECT_EQ(types, (std::vector<int>{0x2004, 0x2004, 0x0004, 0x2019, 0x2018, 0x2005, 0x2005}));
    EXPECT_EQ(fr[0].old_count, 7);
    const Chunk& l1 = fr[0].chunks[1];
    // 6 bytes of head, 16 of fixed fields, 2 for the name's length and 3 for the name, one
    // character that takes three bytes in UTF-8. The stored length counts bytes, not characters.
    EXPECT_EQ(l1.size, 24u + 3);
    EXPECT_EQ(le(b, l1.at, 2), 1u);       // visible
    EXPECT_EQ(le(b, l1.at + 6, 2), 3u);   // default width
    EXPECT_EQ(uint8_t(b[l1.at + 12]), 255);
    EXPECT_EQ(b.mid(l1.at + 16, 5), QByteArray("\x03\x00", 2) + QStringLiteral("上").toUtf8());
    EXPECT_EQ(fr[0].chunks[2].size, 13u);
    // One packet that skips nothing and holds a single black colour. The real colours are in the
    // 0x2019 chunk after it.
    EXPECT_EQ(b.mid(fr[0].chunks[2].at, 7).toHex(), QByteArray("01000001000000"));
    // 16 bytes are the head, the tag count and the reserved bytes; 19 are the tag's fixed part
    // with its name length; 4 are "walk".
    EXPECT_EQ(fr[0].chunks[4].size, 16u + 19 + 4);
    // The first tag starts 10 bytes into the body, after the count and the reserved bytes. Its
    // colour follows 13 bytes later.
    const qsizetype t = fr[0].chunks[4].at + 10;
    EXPECT_EQ(le(b, t, 2), 0u);
    EXPECT_EQ(le(b, t + 2, 2), 1u);
    EXPECT_EQ(b.mid(t + 13, 3).toHex(), QByteArray("ff0800"));
    // Cels: layer index, position, opacity, type, size, pixels unchanged.
    const Chunk& c0 = fr[0].chunks[5];
    const Chunk& c1 = fr[0].chunks[6];
    EXPECT_EQ(le(b, c0.at, 2), 0u);
    EXPECT_EQ(le(b, c1.at, 2), 1u);
    EXPECT_EQ(uint8_t(b[c0.at + 6]), 255);
    EXPECT_EQ(le(b, c0.at + 7, 2), 2u);
    EXPECT_EQ(le(b, c0.at + 16, 2), uint32_t(W));
    EXPECT_EQ(le(b, c0.at + 18, 2), uint32_t(H));
    // The pixel stream starts 20 bytes into the body. Together with the 6-byte head, that makes 26
    // bytes of the chunk that are not stream.
    EXPECT_EQ(inflate_all(b.mid(c0.at + 20, qsizetype(c0.size) - 26), red.bytes.size()), red.bytes);
    // Frame 1: layer 0 has no image, layer 1 keeps index 1.
    ASSERT_EQ(fr[1].chunks.size(), 1u);
    // The missing cel of layer 0 must not shift the numbering: an index of 0 here would put the
    // picture on the wrong layer.
    EXPECT_EQ(le(b, fr[1].chunks[0].at, 2), 1u);
    // Identical images give identical compressed cels, not linked ones.
    EXPECT_EQ(b.mid(fr[1].chunks[0].at + 20, qsizetype(fr[1].chunks[0].size) - 26),
              b.mid(c1.at + 20, qsizetype(c1.size) - 26));
}

TEST_F(AseWriter, PaletteIsEveryDistinctVisibleColourSorted) {
    RgbaImage a = RgbaImage::blank(4, 1), past = solid(4, 1, 9, 9, 9, 9);
    // The last pixel has alpha 0 and must not be counted; the other three count, even the red with
    // alpha 1.
    QByteArray px = rgba_bytes({{255, 0, 0, 1}, {0, 0, 255, 128}, {0, 0, 0, 255}, {7, 7, 7, 0}});
    a.bytes = px;
    // The second layer's image lies past the last frame: no cel, but its colour counts.
    QByteArray b = write(4, 1, {{"a", {a}}, {"b", {std::nullopt, past}}}, {100});
    // Three visible colours of the first image plus the one from the image past the end.
    EXPECT_EQ(le(b, 32, 2), 4u);
    auto fr = frames_of(b);
    const Chunk& pal = fr[0].chunks[3];
    ASSERT_EQ(pal.type, 0x2019);
    // An entry is 6 bytes, 2 of flags and 4 of colour, so four entries add 24 to the fixed 26.
    EXPECT_EQ(pal.size, 26u + 6 * 4);
    EXPECT_EQ(le(b, pal.at, 4), 4u);
    EXPECT_EQ(le(b, pal.at + 4, 4), 0u);
    EXPECT_EQ(le(b, pal.at + 8, 4), 3u);
    // Sorted by red, then green, then blue: black, blue, the 9-9-9 grey, red. The pixel order in
    // the image was red, blue, black.
    EXPECT_EQ(b.mid(pal.at + 20, 24).toHex(),
              QByteArray("0000000000ff" "00000000ff80" "000009090909" "0000ff000001"));
    // No tags: frame 0 ends its fixed chunks with the palette; one cel.
    EXPECT_EQ(fr[0].chunks.size(), 5u);
}

TEST_F(AseWriter, NoVisibleColourGivesZeroColoursAndAnEmptyPaletteList) {
    // The image consists only of pixels with alpha 0, which add nothing to the palette.
    QByteArray b = write(2, 2, {{"a", {RgbaImage::blank(2, 2)}}}, {100});
    EXPECT_EQ(le(b, 32, 2), 0u);
    auto r = parse_ase_bytes(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    EXPECT_TRUE(r->palette_list.isEmpty());
    ASSERT_EQ(r->layer_frames.size(), 1u);
    EXPECT_EQ(r->layer_frames[0].second[0], RgbaImage::blank(2, 2));  // full-size cel even when empty
}

TEST_F(AseWriter, LongNamesAreCutTo255Bytes) {
    // The letter takes one byte in UTF-8, so 255 bytes are 255 characters here. Layer and tag
    // names are cut alike.
    QString name(300, QChar('n'));
    QByteArray b = write(1, 1, {{name, {}}}, {100}, {{0, 0, name, 1, 2, 3}});
    auto r = parse_ase_bytes(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->layer_frames[0].first.name, QString(255, QChar('n')));
    EXPECT_EQ(r->tags[0].name, QString(255, QChar('n')));
}

TEST_F(AseWriter, ManyChunksInOneFrameCapTheOldCount) {
    // The layers have no images, so the frame holds 65535 layer chunks and two palette chunks,
    // 65537 in total. The 16-bit count stops at 65534 while the 32-bit one gives the true number.
    std::vector<AseLayerSpec> layers(65535, AseLayerSpec{"l", {}});
    QByteArray b = write(1, 1, layers, {100});
    auto fr = frames_of(b);
    EXPECT_EQ(fr[0].old_count, 65534);
    EXPECT_EQ(fr[0].count, 65537u);
}

TEST_F(AseWriter, RoundTripThroughTheReader) {
    const int W = 7, H = 5;
    RgbaImage a = pattern(W, H, 1), c = pattern(W, H, 2), d = solid(W, H, 10, 20, 30, 255);
    // "B" lists one image for three frames; the frames beyond its list must read back as empty,
    // like the explicit gap in "A".
    std::vector<AseLayerSpec> layers = {{"A", {a, std::nullopt, c}}, {"B", {d}}};
    std::vector<AseTagSpec> tags = {{0, 1, "first", 1, 2, 3}, {2, 2, "二", 200, 100, 0}};
    write(W, H, layers, {100, 50, 150}, tags);
    auto r = _parse_ase(path());
    ASSERT_TRUE(r) << r.error.toStdString();
    EXPECT_EQ(r->W, W);
    EXPECT_EQ(r->H, H);
    ASSERT_EQ(r->layer_frames.size(), 2u);
    EXPECT_EQ(r->layer_frames[0].first.name, "A");
    EXPECT_TRUE(r->layer_frames[0].first.visible);
    const auto& f0 = r->layer_frames[0].second;
    ASSERT_EQ(f0.size(), 3u);
    // Images compare equal as a whole, size and pixels, since a cel covers the full canvas at
    // position 0.
    EXPECT_EQ(f0[0], a);
    EXPECT_FALSE(f0[1]);
    EXPECT_EQ(f0[2], c);
    const auto& f1 = r->layer_frames[1].second;
    EXPECT_EQ(f1[0], d);
    EXPECT_FALSE(f1[1]);
    EXPECT_FALSE(f1[2]);
    EXPECT_EQ(r->frame_durations, (std::vector<int>{100, 50, 150}));
    EXPECT_EQ(r->fps, 20);  // from the shortest, 50 ms
    ASSERT_EQ(r->tags.size(), 2u);
    EXPECT_EQ(r->tags[1].name, QStringLiteral("二"));
    EXPECT_EQ(r->tags[1].from, 2);
    EXPECT_EQ(r->tags[1].to, 2);
    EXPECT_EQ(r->tags[1].color, "#c86400");
    // The palette chunk's first entry replaces the old chunk's black.
    ASSERT_FALSE(r->palette_list.isEmpty());
    EXPECT_EQ(r->palette_list[0].name, r->palette_list[0].color);
}

TEST_F(AseWriter, FailuresLeaveAnExistingFileUntouched) {
    ASSERT_TRUE(write_file(path(), "keep"));
    struct Case {
        const char* name;
        int W, H;
        std::vector<AseLayerSpec> layers;
        std::vector<int> durations;
    };
    // 65536 frames and a width of 70000 do not fit the header's 16-bit fields, which end at 65535.
    // A duration of 0 is raised to 1 in the layout test, but a negative first duration is refused.
    // The last image is 2 x 1 on a 2 x 2 canvas.
    const Case cases[] = {
        {"too many frames", 1, 1, {}, std::vector<int>(65536, 100)},
        {"negative first duration", 1, 1, {}, {-5}},
        {"width out of range", 70000, 1, {}, {100}},
        {"image of the wrong size", 2, 2, {{"a", {solid(2, 1, 0, 0, 0, 255)}}}, {100}},
    };
    for (const auto& c : cases) {
        // Calls the writer directly, because the fixture's write() would report the expected
        // failure as a test failure.
        Status st = _write_ase(path(), c.W, c.H, c.layers, c.durations);
        EXPECT_FALSE(st) << c.name;
        EXPECT_FALSE(st.error.isEmpty()) << c.name;
        EXPECT_EQ(read_file(path()), QByteArray("keep")) << c.name;
    }
}

// A picture of 320 x 240 different colours: more than the header's 16-bit
// count holds, every one of them in the palette chunk.
RgbaImage gradient_of_every_colour(int W, int H) {
    RgbaImage img = RgbaImage::blank(W, H);
    // Spreads i over red, green and blue, lowest byte first, so no two pixels share a colour below
    // 16777216 pixels. The last one, 76799 or 0x12bff, becomes ff 2b 01. Alpha 255 makes each of
    // them count as visible.
    for (int i = 0; i < W * H; ++i) {
        img.data()[i * 4] = uint8_t(i);
        img.data()[i * 4 + 1] = uint8_t(i >> 8);
        img.data()[i * 4 + 2] = uint8_t(i >> 16);
        img.data()[i * 4 + 3] = 255;
    }
    return img;
}

TEST_F(AseWriter, MoreColoursThanTheHeaderCountsAreAllInThePalette) {
    const int W = 320, H = 240, n = W * H;
    const RgbaImage img = gradient_of_every_colour(W, H);
    const QByteArray b = write(W, H, {{"a", {img}}}, {100});
    ASSERT_FALSE(b.isEmpty());
    EXPECT_EQ(le(b, 32, 2), 65535u);  // as many as the field holds
    auto fr = frames_of(b);
    ASSERT_EQ(fr.size(), 1u);
    // With one layer the order is layer, old palette, palette, so the palette is at 2 and not at 3
    // as in the two-layer tests.
    const Chunk& pal = fr[0].chunks[2];
    ASSERT_EQ(pal.type, 0x2019);
    EXPECT_EQ(pal.size, 26u + 6u * uint32_t(n));
    EXPECT_EQ(le(b, pal.at, 4), uint32_t(n));
    EXPECT_EQ(le(b, pal.at + 4, 4), 0u);
    // First and last index are 32-bit fields, so 76799 fits although the header's count had to
    // stop at 65535.
    EXPECT_EQ(le(b, pal.at + 8, 4), uint32_t(n - 1));

    auto r = _parse_ase(path());
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->layer_frames.size(), 1u);
    EXPECT_EQ(r->layer_frames[0].second.at(0), img);
    EXPECT_EQ(r->palette_list.size(), n);
    // The list's size alone would not notice one colour written twice and another lost, so the
    // distinct ones are counted too.
    QSet<QString> distinct;
    for (const PaletteEntry& e : r->palette_list) distinct.insert(e.color);
    EXPECT_EQ(distinct.size(), n);

    const QString node = find_tool("node");
    const QString pkg = node_tools_dir() + "/node_modules/ase-parser";
    // The checks above have already run by now; a missing tool skips only the comparison with the
    // other parser.
    if (node.isEmpty() || !QFileInfo::exists(pkg)) GTEST_SKIP() << "node or ase-parser is not installed";
    // After "-e script", process.argv[1] is the package folder and process.argv[2] the file. The
    // script prints one JSON object, with a SHA-1 of the 307200 pixel bytes in place of the
    // pixels.
    const QString script = QStringLiteral(
        "const Aseprite = require(process.argv[1]); const fs = require('fs');"
        "const f = new Aseprite(fs.readFileSync(process.argv[2]), 'x.aseprite'); f.parse();"
        "const c = f.palette.colors; const keys = new Set(c.map(e => e.red + ',' + e.green + ',' + e.blue));"
        "const cel = f.frames[0].cels[0];"
        "console.log(JSON.stringify({header: f.numColors, size: f.palette.paletteSize, n: c.length,"
        " distinct: keys.size, opaque: c.every(e => e.alpha === 255), w: cel.w, h: cel.h,"
        " pixels: require('crypto').createHash('sha1').update(cel.rawCelData).digest('hex')}));");
    ToolRun run = run_tool(node, {"-e", script, pkg, path()});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QJsonObject o = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(o["header"].toInt(), 65535);
    EXPECT_EQ(o["size"].toInt(), n);
    EXPECT_EQ(o["n"].toInt(), n);
    EXPECT_EQ(o["distinct"].toInt(), n);
    EXPECT_TRUE(o["opaque"].toBool());
    EXPECT_EQ(o["w"].toInt(), W);
    EXPECT_EQ(o["h"].toInt(), H);
    EXPECT_EQ(o["pixels"].toString().toLatin1(),
              QCryptographicHash::hash(img.bytes, QCryptographicHash::Sha1).toHex());
}

// The npm package ase-parser reads what we write.
TEST_F(AseWriter, AseParserReadsOurFiles) {
    const QString node = find_tool("node");
    const QString pkg = node_tools_dir() + "/node_modules/ase-parser";
    if (node.isEmpty() || !QFileInfo::exists(pkg)) GTEST_SKIP() << "node or ase-parser is not installed";
    const int W = 6, H = 4;
    // "line" shows the same picture in both frames and "fill" only in the second, so the frames
    // must have one and two cels.
    RgbaImage a = pattern(W, H, 1), b = solid(W, H, 0, 128, 255, 200);
    write(W, H, {{"line", {a, a}}, {"fill", {std::nullopt, b}}}, {80, 120}, {{0, 1, "loop", 255, 0, 0}});
    const QString script = QStringLiteral(
        "const Aseprite = require(process.argv[1]); const fs = require('fs');"
        "const f = new Aseprite(fs.readFileSync(process.argv[2]), 'x.aseprite'); f.parse();"
        "console.log(JSON.stringify({w: f.width, h: f.height, n: f.numFrames, depth: f.colorDepth,"
        " layers: f.layers.map(l => [l.name, l.flags, l.opacity]),"
        " durations: f.frames.map(fr => fr.frameDuration),"
        " cels: f.frames.map(fr => fr.cels.map(c => [c.layerIndex, c.w, c.h, c.rawCelData.toString('hex')])),"
        " tags: f.tags.map(t => [t.name, t.from, t.to, t.color]),"
        " palette: f.palette ? f.palette.colors.length : 0}));");
    ToolRun run = run_tool(node, {"-e", script, pkg, path()});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QJsonObject o = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(o["w"].toInt(), W);
    EXPECT_EQ(o["h"].toInt(), H);
    EXPECT_EQ(o["n"].toInt(), 2);
    EXPECT_EQ(o["depth"].toInt(), 32);
    QJsonArray layers = o["layers"].toArray();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0].toArray()[0].toString(), "line");
    EXPECT_EQ(layers[1].toArray()[0].toString(), "fill");
    EXPECT_EQ(o["durations"].toArray(), (QJsonArray{80, 120}));
    QJsonArray cels = o["cels"].toArray();
    ASSERT_EQ(cels.size(), 2);
    ASSERT_EQ(cels[0].toArray().size(), 1);
    ASSERT_EQ(cels[1].toArray().size(), 2);
    // The second cel of the second frame, as the script lists it: layer index, width, height,
    // pixels in hex.
    QJsonArray c = cels[1].toArray()[1].toArray();
    EXPECT_EQ(c[0].toInt(), 1);
    EXPECT_EQ(c[1].toInt(), W);
    EXPECT_EQ(c[3].toString().toLatin1(), b.bytes.toHex());
    EXPECT_EQ(cels[0].toArray()[0].toArray()[3].toString().toLatin1(), a.bytes.toHex());
    QJsonArray tags = o["tags"].toArray();
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0].toArray()[0].toString(), "loop");
    EXPECT_EQ(tags[0].toArray()[2].toInt(), 1);
    EXPECT_EQ(tags[0].toArray()[3].toString(), "ff0000");  // ase-parser gives the hex without "#"
}

TEST_F(AseWriter, PaletteFindsColoursAtEveryPositionOfARun) {
    // Colour changes at every offset within and across blocks of pixels.
    const int W = 53, H = 7;
    RgbaImage img = RgbaImage::blank(W, H);
    // The set orders its arrays by red, green, blue and alpha, the order the writer's palette is
    // in, so the two lists can be compared directly.
    std::set<std::array<uint8_t, 4>> want;
    for (int i = 0; i < W * H; ++i) {
        // Dividing by a divisor that runs from 1 to 7 makes neighbouring pixels change in
        // irregular steps. Pixel 9 has run 9 / 3 = 3 and the visible colour 15, 0, 7; pixel 8 has
        // run 8 / 2 = 4, a multiple of 4, and is transparent.
        const int run = i / (1 + i % 7);
        std::array<uint8_t, 4> px = {uint8_t(run * 5), uint8_t(run % 3), 7, uint8_t(run % 4 ? 255 : 0)};
        // Each eleventh pixel is cleared completely, which breaks up the runs further.
        if (i % 11 == 0) px = {0, 0, 0, 0};
        std::memcpy(img.data() + i * 4, px.data(), 4);
        if (px[3]) want.insert(px);
    }
    QByteArray b = write(W, H, {{"a", {img}}}, {100});
    auto r = parse_ase_bytes(b);
    ASSERT_TRUE(r);
    QStringList got, expected;
    for (const auto& e : r->palette_list) got << e.color;
    // The text leaves out alpha, which loses nothing here: each wanted colour has alpha 255, so
    // different colours give different texts.
    for (const auto& px : want) expected << QStringLiteral("#%1%2%3").arg(px[0], 2, 16, QLatin1Char('0')).arg(px[1], 2, 16, QLatin1Char('0')).arg(px[2], 2, 16, QLatin1Char('0'));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(le(b, 32, 2), uint32_t(want.size()));
}

}  // namespace

namespace {

// A streamed animation over images held by the test: layer l of frame f is
// images[f][l] (none when absent), identities as given (0 where not).
struct Streamed {
    int W, H;
    std::vector<std::vector<std::optional<RgbaImage>>> images;
    // Same shape as images, and filled even where an image is absent; frame_cels skips those
    // places.
    std::vector<std::vector<qint64>> ids;
    std::map<qint64, int> reads;  // identity -> pixels() calls
    // Guards reads, so the counts stay right even if pixels are fetched from several threads at
    // once.
    std::mutex m;

    // The callbacks hold this and pointers into images, so the Streamed object must outlive the
    // animation and images must not change while it is being written.
    AseAnimation animation(std::vector<QString> names, std::vector<int> durations, qint64 batch) {
        AseAnimation a;
        a.W = W;
        a.H = H;
        a.layer_names = std::move(names);
        a.frame_durations = std::move(durations);
        a.batch_bytes = batch;
        a.frame_cels = [this](int f) {
            AseFrameCels cels(images[size_t(f)].size());
            for (size_t l = 0; l < cels.size(); ++l) {
                // An absent image leaves the default cel source in its place, which keeps the
                // later layers at their index.
                if (!images[size_t(f)][l]) continue;
                const qint64 id = ids[size_t(f)][l];
                const RgbaImage* img = &*images[size_t(f)][l];
                cels[l] = AseCelSource{id, [this, id, img] {
                                           std::lock_guard<std::mutex> lock(m);
                                           ++reads[id];
                                           return *img;
                                       }};
            }
            return cels;
        };
        return a;
    }
};

}  // namespace

// Frames handed over one at a time or all in one batch give the same bytes
// as the whole-animation writer, and a picture met again is read once.
TEST_F(AseWriter, StreamedBatchesGiveTheSameFileAndReadEachPictureOnce) {
    const int W = 9, H = 4, F = 7;
    Streamed s{W, H, {}, {}, {}, {}};
    const RgbaImage blank = RgbaImage::blank(W, H), shared = pattern(W, H, 9);
    std::vector<AseLayerSpec> specs = {{"fill", {}}, {"line", {}}, {"線", {}}};
    for (int f = 0; f < F; ++f) {
        const RgbaImage own = pattern(W, H, f);
        // The blank fill comes back in each frame and the shared picture in frames 1, 2, 4 and 5,
        // while the middle one is new each time. The first and last thus have one identity
        // throughout, and the middle one has 100 + f.
        std::vector<std::optional<RgbaImage>> row = {blank, own, f % 3 ? std::optional<RgbaImage>(shared) : std::nullopt};
        s.images.push_back(row);
        s.ids.push_back({1, 100 + f, 2});
        for (size_t l = 0; l < row.size(); ++l) specs[l].frames.push_back(row[l]);
    }
    const std::vector<int> durations = {10, 20, 30, 40, 50, 60, 70};
    const std::vector<AseTagSpec> tags = {{1, 3, "run", 1, 2, 3}};
    const QByteArray whole = write(W, H, specs, durations, tags);
    // An image takes 9 * 4 * 4 = 144 bytes. A batch of 1 byte is smaller than one image, 720 bytes
    // hold five, and 1 GiB holds the whole animation, so batch borders fall in different places.
    for (qint64 batch : {qint64(1), qint64(W) * H * 4 * 5, qint64(1) << 30}) {
        // The counts must start from zero for each batch size, or the second round would see 2
        // reads.
        s.reads.clear();
        AseAnimation a = s.animation({"fill", "line", "線"}, durations, batch);
        a.tags = tags;
        const QString p = dir.filePath(QStringLiteral("streamed%1.aseprite").arg(batch));
        Status st = write_ase_streamed(p, a);
        ASSERT_TRUE(st) << st.error.toStdString();
        EXPECT_EQ(read_file(p), whole) << batch;
        EXPECT_EQ(s.reads[1], 1) << batch;
        EXPECT_EQ(s.reads[2], 1) << batch;
        for (int f = 0; f < F; ++f) EXPECT_EQ(s.reads[100 + f], 1) << batch << " " << f;
    }
    // Nothing but the files themselves is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// A cel that fails half-way (a wrong size, memory running out, a reader
// throwing) leaves the old file as it was and no spool behind.
TEST_F(AseWriter, StreamedFailureHalfWayLeavesTheOldFile) {
    const int W = 4, H = 3;
    struct Case {
        const char* what;
        std::function<RgbaImage()> bad;
        const char* error_part;  // empty: an exception reaches the caller
    };
    // The failing frame has index 4, and the message counts from 1, so it names frame 5. Running
    // out of memory comes back as an error Status, while an exception thrown by a reader passes
    // through the writer to the caller; the folder must look the same after either.
    const Case cases[] = {
        {"wrong size", [] { return RgbaImage::blank(3, 3); }, "フレーム 5"},
        {"no memory", []() -> RgbaImage { throw std::bad_alloc(); }, "メモリ"},
        {"reader fails", []() -> RgbaImage { throw std::runtime_error("damaged"); }, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(path(), "keep"));
        AseAnimation a;
        a.W = W;
        a.H = H;
        a.layer_names = {"a", "b"};
        a.frame_durations = std::vector<int>(8, 100);
        // The smallest batch splits the work up, so the failure comes after earlier frames and not
        // within a single batch.
        a.batch_bytes = 1;
        a.frame_cels = [&](int f) {
            AseFrameCels cels(2);
            // f is captured by value because the picture is made later, when frame_cels has
            // already returned.
            cels[0] = AseCelSource{0, [=] { return pattern(W, H, f); }};
            if (f == 4) cels[1] = AseCelSource{0, c.bad};
            return cels;
        };
        bool threw = false;
        Status st = Status::ok();
        try {
            st = write_ase_streamed(path(), a);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        if (*c.error_part) {
            EXPECT_FALSE(st) << c.what;
            EXPECT_TRUE(st.error.contains(QString::fromUtf8(c.error_part))) << c.what << ": " << st.error.toStdString();
        } else {
            EXPECT_TRUE(threw) << c.what;
        }
        EXPECT_EQ(read_file(path()), QByteArray("keep")) << c.what;
        // Comparing the complete listing, not just looking for one name, catches a leftover
        // whatever it is called.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.aseprite"}) << c.what;
    }
}

// Cels of long runs (the fast encoder) and of noise (the general one) come
// back byte for byte through zlib, at run lengths around the longest copy.
TEST_F(AseWriter, CelsOfRunsAndOfNoiseInflateExactly) {
    struct Case {
        const char* what;
        int W, H;
        std::function<void(RgbaImage&)> paint;
    };
    // Makes a painter that lays the runs end to end and leaves the rest transparent. For the case
    // below they cover 1355 of 2100 pixels, so a transparent run of 745 follows. The lengths are
    // captured by value, since the painter outlives this call.
    auto runs_of = [](std::vector<int> lengths) {
        return [lengths](RgbaImage& img) {
            size_t px = 0;
            uint8_t c = 1;
            for (int L : lengths) {
                // The second condition stops at the end of the image if the lengths add up to more
                // than it holds.
                for (int i = 0; i < L && px < size_t(img.w) * size_t(img.h); ++i, ++px)
                    std::memcpy(img.data() + px * 4, std::array<uint8_t, 4>{c, uint8_t(c * 3), 7, 255}.data(), 4);
                // A step of 40 makes each run differ from the one before, even when the byte wraps
                // from 241 to 25; equal neighbours would merge into one longer run.
                c = uint8_t(c + 40);
            }
        };
    };
    // The longest copy in a deflate stream is 258 bytes, or 64.5 pixels, so runs of 64, 65 and 66
    // pixels (256, 260 and 264 bytes) lie on both sides of it. 129 pixels are 516 bytes, exactly
    // two such copies.
    const Case cases[] = {
        {"one pixel", 1, 1, [](RgbaImage& i) { i.data()[3] = 9; }},
        {"all transparent", 300, 200, [](RgbaImage&) {}},
        {"runs around 258 bytes", 700, 3, runs_of({64, 65, 66, 1, 2, 3, 130, 129, 131, 64, 200, 500})},
        {"one colour", 97, 41, [](RgbaImage& i) { i = solid(97, 41, 242, 201, 160, 255); }},
        {"noise", 64, 64, [](RgbaImage& i) {
             uint32_t x = 12345;
             // A fixed seed gives the same noise on each run. The top byte is taken because the
             // low bits of such a generator repeat after a short period.
             for (auto& b : i.bytes) b = char((x = x * 1103515245u + 12345u) >> 24);
         }},
    };
    for (const auto& c : cases) {
        RgbaImage img = RgbaImage::blank(c.W, c.H);
        c.paint(img);
        QByteArray b = write(c.W, c.H, {{"a", {img}}}, {100});
        auto fr = frames_of(b);
        ASSERT_EQ(fr.size(), 1u) << c.what;
        // The cel follows the layer and palette chunks, so with one layer it is the last chunk.
        const Chunk& cel = fr[0].chunks.back();
        ASSERT_EQ(cel.type, 0x2005) << c.what;
        EXPECT_EQ(inflate_all(b.mid(cel.at + 20, qsizetype(cel.size) - 26), img.bytes.size()), img.bytes) << c.what;
        auto r = _parse_ase(path());
        ASSERT_TRUE(r) << c.what << ": " << r.error.toStdString();
        EXPECT_EQ(*r->layer_frames[0].second[0], img) << c.what;
    }
}

TEST_F(AseWriter, BlendModesAndOpacitiesComeBackFromTheReader) {
    struct Case {
        AseLayerLook look;
        int code;
        const char* word;  // as the reader gives it back
        int opacity;
    };
    // Opacity is stored as a byte: 0.5 * 255 = 127.5 is rounded to 128 and 0.2 gives 51. "screen"
    // is written with code 0 and therefore comes back as "normal", and its opacity of 0 stays 0.
    const Case cases[] = {{{"normal", 1.0}, 0, "normal", 255},   {{"multiply", 0.5}, 1, "multiply", 128},
                          {{"add", 0.2}, 16, "add", 51},         {{"overlay", 1.0}, 3, "overlay", 255},
                          {{"screen", 0.0}, 0, "normal", 0}};
    std::vector<AseLayerSpec> layers;
    // The blend word doubles as the layer's name. Layers are read back in the order written, so
    // index i below matches case i.
    for (const Case& k : cases) layers.push_back({k.look.blend, {solid(2, 2, 9, 9, 9, 255)}, k.look});
    QByteArray b = write(2, 2, layers, {100});
    auto r = parse_ase_bytes(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->layer_frames.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const AseLayerInfo& info = r->layer_frames[i].first;
        EXPECT_EQ(info.blend, cases[i].code) << i;
        EXPECT_EQ(ase_blend_word(info.blend), cases[i].word) << i;
        EXPECT_EQ(info.opacity, cases[i].opacity) << i;
    }
    // Without the header's flag the opacity bytes mean nothing.
    b[14] = 0;
    r = parse_ase_bytes(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    // Even the layer written with opacity 0 now reads as fully opaque.
    for (const auto& [info, frames] : r->layer_frames) EXPECT_EQ(info.opacity, 255);
}
