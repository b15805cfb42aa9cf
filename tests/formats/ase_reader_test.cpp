/*
 * Builds small Aseprite files in memory with AseBuilder, parses them and compares layers, pixels,
 * durations, tags, palette and error texts with fixed expectations. A test sets header fields,
 * adds frames, pushes finished chunks into them and lets build() turn the result into bytes; some
 * tests then damage those bytes before parsing. Chunk order matters: cels name their layer by its
 * position among the layer chunks, and palette chunks act on what earlier ones left. The parser
 * returns a Result that has to be tested before it is dereferenced, which is why success is mostly
 * an ASSERT and the details are EXPECTs.
 */
#include <gtest/gtest.h>

#include "ase_builder.h"
#include "formats/ase_reader.h"

namespace {

using P = std::array<uint8_t, 4>;
// Builds and parses in one step; tests that edit the bytes in between call build() and
// parse_ase_bytes themselves.
Result<AseParseResult> parse(const AseBuilder& b) { return parse_ase_bytes(b.build()); }

TEST(AseReader, MagicAndShortFiles) {
    // The magic number is read little-endian from offset 4. In a PNG those bytes are 0d 0a, hence
    // 0x0A0D in the message. These 16 bytes are also far fewer than the 128 of a header, so the
    // magic complaint has to win over the one about length.
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    auto r = parse_ase_bytes(png);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error, QStringLiteral("ASEマジックナンバー不正: 0x0A0D"));
    // Five bytes end in the middle of the magic number, so the error must be a different one from
    // that for a wrong magic.
    auto shortf = parse_ase_bytes(QByteArray::fromHex("0000000000"));
    ASSERT_FALSE(shortf);
    EXPECT_FALSE(shortf.error.startsWith(QStringLiteral("ASEマジック")));
    // Here the magic is right but the header stops after 20 of its 128 bytes.
    EXPECT_FALSE(parse_ase_bytes(AseBuilder().build().left(20)));
}

TEST(AseReader, NoFramesGivesEmptyResultAndFps12) {
    AseBuilder b;
    // With a declared count of 0 nothing after the header is looked at, so the trailing text does
    // no harm. With no durations to derive a rate from, fps is 12.
    b.frames_in_header = 0;
    QByteArray f = b.build() + QByteArray("garbage after the header");
    auto r = parse_ase_bytes(f);
    ASSERT_TRUE(r) << r.error.toStdString();
    EXPECT_TRUE(r->layer_frames.empty());
    EXPECT_TRUE(r->frame_durations.empty());
    EXPECT_TRUE(r->tags.empty());
    EXPECT_TRUE(r->palette_list.isEmpty());
    EXPECT_EQ(r->fps, 12);
}

TEST(AseReader, DurationsFallBackToThePreviousFrame) {
    AseBuilder b;
    // A frame duration of 0 means "as the frame before", and the first frame falls back on the
    // header's speed. So 0, 40, 0, 0, 70 becomes 100, 40, 40, 40, 70.
    b.speed = 100;
    for (int d : {0, 40, 0, 0, 70}) b.frame(d);
    auto r = parse(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame_durations, (std::vector<int>{100, 40, 40, 40, 70}));

    AseBuilder z;
    // With speed 0 the first frame has nothing to fall back on and keeps 0. That is accepted
    // because another frame has a real duration; a file with only zeros is refused in the next
    // test.
    z.speed = 0;
    z.frame(0);
    z.frame(50);
    auto rz = parse(z);
    ASSERT_TRUE(rz);
    EXPECT_EQ(rz->frame_durations, (std::vector<int>{0, 50}));
}

TEST(AseReader, FrameRateFromShortestDuration) {
    // The rate is 1000 / ms, rounded and held within 1 to 60. 60 ms gives 16.67, so 17; 80 ms
    // gives 12.5, and the half goes to the even 12; 10 ms gives 100, cut to 60; 2000 ms gives 0.5,
    // raised to 1.
    const std::pair<int, int> cases[] = {{100, 10}, {80, 12}, {10, 60}, {2000, 1}, {60, 17}};
    for (auto [ms, fps] : cases) {
        AseBuilder b;
        b.frame(ms);
        b.frame(ms);
        auto r = parse(b);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->fps, fps) << ms;
    }
    // With the speed and the sole duration both 0 there is no positive duration to divide by, so
    // the parse fails with a message.
    AseBuilder zero;
    zero.speed = 0;
    zero.frame(0);
    auto r = parse(zero);
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.isEmpty());
}

TEST(AseReader, WrongFrameMagicIsPassedOverByItsSize) {
    AseBuilder b;
    b.speed = 90;
    // The layer stands in the good frame; the one pushed into the bad frame below must not be
    // added to it.
    b.frame(30).chunks.push_back(AseBuilder::layer("L"));
    auto& bad = b.frame(40);
    bad.magic = 0x1234;
    bad.chunks.push_back(AseBuilder::layer("never read"));
    b.frame(0);
    auto r = parse(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    // The passed-over frame still takes a place in the list, with the header's speed of 90 and not
    // its own 40. It does not become the value to fall back on either: the third frame's 0 turns
    // into 30, from the last frame really read.
    EXPECT_EQ(r->frame_durations, (std::vector<int>{30, 90, 30}));
    ASSERT_EQ(r->layer_frames.size(), 1u);
}

TEST(AseReader, FrameCountAgainstFramesPresent) {
    // A header that promises more frames than the file holds is an error, while frames beyond the
    // promised number are left unread.
    AseBuilder more;
    more.frame(10);
    more.frames_in_header = 2;
    EXPECT_FALSE(parse(more));
    AseBuilder fewer;
    fewer.frame(10);
    fewer.frame(20);
    fewer.frames_in_header = 1;
    auto r = parse(fewer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame_durations, std::vector<int>{10});
}

TEST(AseReader, CelsAreClippedOntoTheCanvas) {
    AseBuilder b;
    b.W = 8;
    b.H = 2;
    auto& f0 = b.frame();
    f0.chunks.push_back(AseBuilder::layer("a"));
    f0.chunks.push_back(AseBuilder::layer("empty"));
    // Each source pixel carries its own x in red and y in green, so a shifted column or row shows
    // up in the comparison.
    QByteArray px;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) px += rgba_bytes({{x, y, 7, 255}});
    f0.chunks.push_back(AseBuilder::raw_cel(0, -3, 0, 10, 2, px, 0));  // opacity 0 changes nothing
    auto& f1 = b.frame();
    // A cel wholly outside the canvas, like the 0 x 0 cel in the next frame, still counts as a
    // cel: the frame gets a blank image of canvas size, not an empty entry.
    f1.chunks.push_back(AseBuilder::raw_cel(0, 20, 20, 1, 1, rgba_bytes({{1, 1, 1, 255}})));
    auto& f2 = b.frame();
    f2.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, 0, 0, QByteArray()));
    auto r = parse(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->layer_frames.size(), 2u);
    const auto& items = r->layer_frames[0].second;
    ASSERT_EQ(items.size(), 3u);
    for (int x = 0; x < 8; ++x) {
        // The cel starts at x = -3, so canvas column x shows source column x + 3: column 0 shows 3
        // and column 6 shows 9, the last one. Column 7 would need source column 10 and stays
        // transparent.
        const P want = x <= 6 ? P{uint8_t(x + 3), 1, 7, 255} : P{0, 0, 0, 0};
        EXPECT_EQ(pixel(*items[0], x, 1), want) << x;
    }
    EXPECT_EQ(*items[1], RgbaImage::blank(8, 2));
    EXPECT_EQ(*items[2], RgbaImage::blank(8, 2));
    // A layer without cels still has its frame entries, each of them empty.
    for (const auto& item : r->layer_frames[1].second) EXPECT_FALSE(item);
}

TEST(AseReader, LinkedCels) {
    AseBuilder b;
    b.W = b.H = 2;
    auto& f0 = b.frame();
    f0.chunks.push_back(AseBuilder::layer("a"));
    f0.chunks.push_back(AseBuilder::layer("b"));
    // The only real pixel sits at (1, 0). The links below carry the position (0, 0), so a reader
    // using a link's own position would put it in the wrong column.
    f0.chunks.push_back(AseBuilder::raw_cel(0, 1, 0, 1, 1, rgba_bytes({{9, 8, 7, 255}})));
    f0.chunks.push_back(AseBuilder::linked_cel(1, 0, 0, 0));  // layer 1 has no cel in frame 0
    auto& f1 = b.frame();
    f1.chunks.push_back(AseBuilder::linked_cel(0, 0, 0, 0));
    f1.chunks.push_back(AseBuilder::linked_cel(1, 0, 0, 3));  // a later frame
    auto& f2 = b.frame();
    f2.chunks.push_back(AseBuilder::linked_cel(0, 0, 1, 1));  // link to a link
    auto r = parse(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    const auto& a = r->layer_frames[0].second;
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(a[size_t(f)]) << f;
        EXPECT_EQ(pixel(*a[size_t(f)], 1, 0), (P{9, 8, 7, 255})) << f;  // the first cel's position
        EXPECT_EQ(pixel(*a[size_t(f)], 0, 0), (P{0, 0, 0, 0})) << f;
    }
    // A link that finds no cel to copy leaves its frame empty and does not fail the file.
    for (const auto& item : r->layer_frames[1].second) EXPECT_FALSE(item);
}

TEST(AseReader, IndexedAndGreyPixels) {
    AseBuilder b;
    b.W = 5;
    b.H = 1;
    b.depth = 8;
    // Index 1 is the transparent one, although the palette below gives it an opaque grey.
    b.transp = 1;
    auto& f = b.frame();
    f.chunks.push_back(AseBuilder::layer("i"));
    f.chunks.push_back(AseBuilder::palette(0, {{10, 20, 30, 255, {}}, {200, 200, 200, 255, {}}, {5, 6, 7, 0, "clear"}}));
    // The five pixels are the indices 0, 1, 2, 9 and 5; the palette holds only 0 to 2, so 9 tests
    // an index without an entry.
    f.chunks.push_back(AseBuilder::compressed_cel(0, 0, 0, 5, 1, AseBuilder::zlib(QByteArray::fromHex("0001020905"))));
    auto r = parse(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    const RgbaImage& img = *r->layer_frames[0].second[0];
    EXPECT_EQ(pixel(img, 0, 0), (P{10, 20, 30, 255}));
    EXPECT_EQ(pixel(img, 1, 0), (P{0, 0, 0, 0}));       // transparent index beats the palette
    EXPECT_EQ(pixel(img, 2, 0), (P{5, 6, 7, 0}));       // alpha 0 entry keeps its colour bytes
    EXPECT_EQ(pixel(img, 3, 0), (P{9, 9, 9, 255}));     // no entry: grey
    ASSERT_EQ(r->palette_list.size(), 2);                // the alpha 0 entry is left out
    EXPECT_EQ(r->palette_list[0].color, "#0a141e");
    // An entry without a name takes its colour text as name; 200 is c8 in hex. Being the
    // transparent index does not remove entry 1 from the list.
    EXPECT_EQ(r->palette_list[1].name, "#c8c8c8");

    AseBuilder g;
    g.W = 2;
    g.H = 1;
    g.depth = 16;
    auto& gf = g.frame();
    gf.chunks.push_back(AseBuilder::layer("g"));
    // At depth 16 a pixel is a grey byte followed by an alpha byte: 40 ff, then 80 10. The second
    // becomes red, green and blue 0x80 with alpha 0x10.
    gf.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, 2, 1, QByteArray::fromHex("40ff8010")));
    auto rg = parse(g);
    ASSERT_TRUE(rg) << rg.error.toStdString();
    EXPECT_EQ(pixel(*rg->layer_frames[0].second[0], 1, 0), (P{0x80, 0x80, 0x80, 0x10}));
}

TEST(AseReader, CelDataOfTheWrongLength) {
    // The cel is a finished chunk for a 2 x 1 canvas; ok tells whether the whole file should still
    // parse.
    struct Case {
        const char* name;
        int depth;
        QByteArray cel;
        bool ok;
    };
    // Two pixels need 8 bytes at depth 32, 4 at depth 16 and 2 at depth 8. Surplus bytes are
    // forgiven at depth 32 but not at depth 16, where the stream below holds 5 instead of 4.
    const QByteArray four = rgba_bytes({{1, 2, 3, 4}, {5, 6, 7, 8}});
    const Case cases[] = {
        {"depth 32 longer stream loses the extra", 32, AseBuilder::compressed_cel(0, 0, 0, 2, 1, AseBuilder::zlib(four + "xyz")), true},
        {"depth 32 short raw data", 32, AseBuilder::raw_cel(0, 0, 0, 2, 1, four.left(5)), false},
        {"depth 16 too long", 16, AseBuilder::compressed_cel(0, 0, 0, 2, 1, AseBuilder::zlib("abcde")), false},
        {"depth 8 too short", 8, AseBuilder::compressed_cel(0, 0, 0, 2, 1, AseBuilder::zlib("a")), false},
        {"empty stream", 32, AseBuilder::compressed_cel(0, 0, 0, 2, 1, QByteArray()), false},
        {"damaged stream", 32, AseBuilder::compressed_cel(0, 0, 0, 2, 1, AseBuilder::zlib(four).replace(4, 3, "\xff\xff\xff")), false},
        {"truncated stream", 32, AseBuilder::compressed_cel(0, 0, 0, 2, 1, AseBuilder::zlib(four).left(6)), false},
    };
    for (const auto& c : cases) {
        AseBuilder b;
        b.W = 2;
        b.H = 1;
        b.depth = c.depth;
        auto& f = b.frame();
        f.chunks.push_back(AseBuilder::layer("x"));
        f.chunks.push_back(c.cel);
        auto r = parse(b);
        EXPECT_EQ(bool(r), c.ok) << c.name << ": " << r.error.toStdString();
        // Expected failures reach this point too, so the pixels are read only after a success.
        if (r) {
            EXPECT_EQ(r->layer_frames[0].second[0]->bytes, four) << c.name;
        }
    }
}

TEST(AseReader, ShortCelOfADroppedLayerIsNoFailure) {
    AseBuilder b;
    b.W = 2;
    b.H = 1;
    auto& f = b.frame();
    f.chunks.push_back(AseBuilder::layer("group", 1, 1));
    // Two bytes are given where 2 x 1 pixels need 8. For an image layer that is an error, but a
    // group's cels are not kept, so their length must not matter.
    f.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, 2, 1, QByteArray("ab")));
    EXPECT_TRUE(parse(b));
}

TEST(AseReader, GroupsAreDroppedAndIndicesCountEveryLayer) {
    AseBuilder b;
    b.W = b.H = 1;
    auto& f = b.frame();
    f.chunks.push_back(AseBuilder::layer("one"));
    f.chunks.push_back(AseBuilder::layer("group", 1, 1));
    f.chunks.push_back(AseBuilder::layer("hidden", 0));
    // Cel indices count the group as well: 1 is the group, whose cel vanishes with it, and 2 is
    // "hidden", which ends up at position 1 of the result. Numbering only the kept layers would
    // hand the group's pixel to "hidden".
    f.chunks.push_back(AseBuilder::raw_cel(1, 0, 0, 1, 1, rgba_bytes({{1, 1, 1, 255}})));
    f.chunks.push_back(AseBuilder::raw_cel(2, 0, 0, 1, 1, rgba_bytes({{2, 2, 2, 255}})));
    auto r = parse(b);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->layer_frames.size(), 2u);
    EXPECT_EQ(r->layer_frames[1].first.name, "hidden");
    EXPECT_FALSE(r->layer_frames[1].first.visible);
    EXPECT_TRUE(r->layer_frames[0].first.visible);
    EXPECT_FALSE(r->layer_frames[0].second[0]);
    EXPECT_EQ(pixel(*r->layer_frames[1].second[0], 0, 0), (P{2, 2, 2, 255}));
}

TEST(AseReader, OldAndNewPaletteChunks) {
    using Pk = AseBuilder::Packet;
    // The lambda returns a value, and ASSERT macros work only in functions returning void. It
    // therefore uses EXPECT and guards the dereference with its own if.
    auto palette_of = [](std::vector<QByteArray> chunks) {
        AseBuilder b;
        auto& f = b.frame();
        f.chunks = std::move(chunks);
        auto r = parse(b);
        EXPECT_TRUE(r) << r.error.toStdString();
        QStringList out;
        if (r)
            for (const auto& e : r->palette_list) out << e.color;
        return out;
    };
    // Chunk type 0x0011 stores colours from 0 to 63, which are multiplied by 4: 63 gives 252 (fc)
    // and 32 gives 128 (80). The packet skips two indices, and skipped ones do not appear in the
    // list.
    EXPECT_EQ(palette_of({AseBuilder::old_palette(0x0011, {Pk{2, {{63, 0, 32}}}})}), QStringList{"#fc0080"});
    // Once a new palette chunk has been read, an old one after it changes nothing.
    EXPECT_EQ(palette_of({AseBuilder::palette(0, {{1, 2, 3, 255, {}}}), AseBuilder::old_palette(0x0004, {Pk{0, {{9, 9, 9}}}})}),
              QStringList{"#010203"});
    // In the other order the two are merged: the old chunk sets 0 to 15, then the new one replaces
    // only 0 to 3, leaving 4 to 15 as they were.
    std::vector<std::array<int, 3>> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back({i, i, i});
    QStringList want;
    for (int i = 0; i < 4; ++i) want << "#ffffff";
    for (int i = 4; i < 16; ++i) want << QStringLiteral("#%1%1%1").arg(i, 2, 16, QLatin1Char('0'));
    EXPECT_EQ(palette_of({AseBuilder::old_palette(0x0004, {Pk{0, sixteen}}),
                          AseBuilder::palette(0, {{255, 255, 255, 255, {}}, {255, 255, 255, 255, {}},
                                                  {255, 255, 255, 255, {"named"}}, {255, 255, 255, 255, {}}})}),
              want);
}

QString hex(int r, int g, int b) { return QString::asprintf("#%02x%02x%02x", r, g, b); }

// Four million colours in the old palette chunk of an 8 x 8 file: every one
// is read, so the file reads to its end as before, but the parse holds only
// the 256 a pixel can index and the list the caller keeps.
TEST(AseReader, AHugeOldPaletteChunkHoldsOnlyWhatIsKept) {
    for (const int type : {0x0004, 0x0011}) {
        SCOPED_TRACE(type);
        const int s = type == 0x0011 ? 4 : 1;
        // The 0x0011 colours are multiplied by 4 and held at 255, so 44 becomes 176 and 64 already
        // gives 255.
        const auto scaled = [s](int v) { return std::min(255, v * s); };
        const QByteArray file = huge_old_palette_ase(type, 16000);
        // The second argument limits the length of the palette list, not the number of entries a
        // pixel may refer to; the picture below uses indices far past 45.
        auto r = parse_ase_file(file, 45);
        ASSERT_TRUE(r) << r.error.toStdString();
        ASSERT_EQ(r->palette_list.size(), 45);
        for (int k = 0; k < 45; ++k) {
            EXPECT_EQ(r->palette_list[k].color, hex(scaled(k), 0, scaled(255 - k))) << k;
            EXPECT_EQ(r->palette_list[k].name, r->palette_list[k].color) << k;
        }
        auto pic = r->picture(0, 0);
        ASSERT_TRUE(pic && *pic);
        for (int i = 0; i < 64; ++i) {
            // The 64 pixels sample the palette in steps of four, from index 1 to index 253.
            const int v = 4 * i + 1;
            EXPECT_EQ(pixel(**pic, i % 8, i / 8), (P{uint8_t(scaled(v)), 0, uint8_t(scaled(255 - v)), 255})) << i;
        }
        // Cut inside the colours, the chunk still ends the file early.
        auto cut = parse_ase_file(file.left(file.size() / 2), 45);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error, QStringLiteral("Asepriteファイルが途中で終わっています"));
    }
}

// With a limit the palette list is the start of the whole list, wherever
// its colours lie and whichever chunk set them last.
TEST(AseReader, ALimitedPaletteListIsTheStartOfTheWholeList) {
    // Neighbouring entries differ in colour, so a list that starts one place off would not match.
    // With alpha 0 the same helper makes entries that clear an index.
    const auto entries = [](int n, int alpha) {
        std::vector<AseBuilder::Entry> es;
        for (int i = 0; i < n; ++i) es.push_back({i, 255 - i, i / 2, alpha, {}});
        return es;
    };
    const struct {
        const char* name;
        std::vector<QByteArray> chunks;
    } cases[] = {
        {"old chunk past 255", {AseBuilder::old_palette_packets(0x0004, 3)}},
        {"cleared below 256, colours above", {AseBuilder::palette(0, entries(300, 0)), AseBuilder::palette(300, entries(100, 255))}},
        {"a later chunk below the held ones", {AseBuilder::palette(1000, entries(100, 255)), AseBuilder::palette(0, entries(10, 255))}},
        {"a later chunk clears below 256", {AseBuilder::old_palette_packets(0x0011, 2), AseBuilder::palette(0, entries(250, 0))}},
        {"recoloured past 255", {AseBuilder::palette(256, entries(60, 255)), AseBuilder::palette(260, entries(3, 7))}},
        {"far indices", {AseBuilder::palette(4000000000u, entries(50, 255)), AseBuilder::palette(70000, entries(20, 255))}},
    };
    for (const auto& c : cases) {
        AseBuilder b;
        auto& f = b.frame();
        f.chunks.push_back(AseBuilder::layer("x"));
        for (const QByteArray& chunk : c.chunks) f.chunks.push_back(chunk);
        const QByteArray file = b.build();
        auto whole = parse_ase_bytes(file);
        ASSERT_TRUE(whole) << c.name << ": " << whole.error.toStdString();
        // Having more than 45 colours makes sure that the limit of 45 really cuts something off.
        ASSERT_GT(whole->palette_list.size(), 45) << c.name;
        // 0 must give an empty list. 300 is longer than some of the lists, such as the 100 colours
        // left in the second case, and mid() then returns what there is.
        for (int limit : {0, 1, 45, 300}) {
            auto kept = parse_ase_file(file, limit);
            ASSERT_TRUE(kept) << c.name;
            EXPECT_EQ(kept->palette_list, whole->palette_list.mid(0, limit)) << c.name << " " << limit;
        }
    }
}

// A colour depth that is no pixel format of the file is a damaged header,
// not an indexed file.
TEST(AseReader, AColourDepthOtherThan8Or16Or32IsADamagedFile) {
    for (const int depth : {0, 1, 4, 15, 24, 64, 65535}) {
        AseBuilder b;
        b.depth = depth;
        b.frame().chunks.push_back(AseBuilder::layer("x"));
        auto r = parse(b);
        ASSERT_FALSE(r) << depth;
        EXPECT_EQ(r.error, QStringLiteral("Asepriteファイルが壊れています: 色深度が %1 です (8, 16, 32 のいずれか)").arg(depth));
        // The file entry point must refuse the header as well, even with a limit that cuts
        // nothing.
        EXPECT_FALSE(parse_ase_file(b.build(), INT_MAX)) << depth;
    }
    for (const int depth : {8, 16, 32}) {
        AseBuilder b;
        b.depth = depth;
        b.frame().chunks.push_back(AseBuilder::layer("x"));
        EXPECT_TRUE(parse(b)) << depth;
    }
}

TEST(AseReader, PaletteEntryReadPastItsChunk) {
    // First and last index 0 with no room in the chunk: the entry comes
    // from the 6 bytes after it, and the next chunk still starts after it.
    ByteBuilder body(false);
    // Count 1, first index 0, last index 0 and eight reserved bytes: the body ends where the entry
    // should begin.
    body.u32(1).u32(0).u32(0).zeros(8);
    QByteArray pal = AseBuilder::chunk(0x2019, body.b);
    QByteArray layer = AseBuilder::layer("after");  // its bytes are read as the entry
    AseBuilder b;
    auto& f = b.frame();
    f.chunks = {pal, layer};
    auto r = parse(b);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->layer_frames.size(), 1u);
    EXPECT_EQ(r->layer_frames[0].first.name, "after");
    // Entry bytes: size 1a 00 | 00 00 -> flags 0x001a, r g b a = 00 00 04 20.
    ASSERT_EQ(r->palette_list.size(), 1);
    // Blue and alpha come from the layer chunk's type, 0x2004, stored as 04 20. Since that alpha
    // is not 0, the entry stays in the list.
    EXPECT_EQ(r->palette_list[0].color, "#000004");

    AseBuilder end;
    end.frame().chunks = {pal};
    EXPECT_FALSE(parse(end));  // the file ends where the entry would be
}

TEST(AseReader, TagsAndNames) {
    AseBuilder b;
    auto& f = b.frame();
    f.chunks.push_back(AseBuilder::layer(QByteArray("bad\xff name")));
    // The second tag ends before it starts and is still listed.
    f.chunks.push_back(AseBuilder::tags({{0, 5, 255, 8, 0, "run"}, {3, 1, 0, 0, 0, "歩き"}}));
    auto r = parse(b);
    ASSERT_TRUE(r);
    // The byte ff cannot occur in UTF-8 and becomes one replacement character; the rest of the
    // name survives.
    EXPECT_EQ(r->layer_frames[0].first.name, QStringLiteral("bad") + QChar(0xFFFD) + QStringLiteral(" name"));
    ASSERT_EQ(r->tags.size(), 2u);
    EXPECT_EQ(r->tags[0].color, "#ff0800");
    EXPECT_EQ(r->tags[0].to, 5);  // not compared with the frame count
    EXPECT_EQ(r->tags[1].name, QStringLiteral("歩き"));
}

TEST(AseReader, StringRunningPastTheEndGivesWhatRemains) {
    AseBuilder b;
    auto& f = b.frame();
    QByteArray layer = AseBuilder::layer("abcdef");
    f.chunks.push_back(layer);
    QByteArray file = b.build();
    // The stored length still says 6, but only three bytes remain. A string is cut short here,
    // whereas a palette entry past the end fails the file.
    file.chop(3);  // the name's last bytes are gone
    auto r = parse_ase_bytes(file);
    ASSERT_TRUE(r) << r.error.toStdString();
    EXPECT_EQ(r->layer_frames[0].first.name, "abc");
}

TEST(AseReader, ZeroSizeChunkEndsTheFrame) {
    AseBuilder b;
    auto& f = b.frame();
    f.chunks.push_back(AseBuilder::layer("kept"));
    // The type bytes are those of a layer chunk, so taking this chunk for a real one could add a
    // second layer.
    f.chunks.push_back(QByteArray::fromHex("00000000 0420"));  // size 0
    QByteArray file = b.build();
    // Claim four billion chunks: a reader that re-read the same chunk would spin.
    file[128 + 12] = char(0xff);
    file[128 + 13] = char(0xff);
    file[128 + 14] = char(0xff);
    file[128 + 15] = char(0xff);
    auto r = parse_ase_bytes(file);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->layer_frames.size(), 1u);
}

// A canvas with a side of 0 is a damaged file, whatever its layers hold;
// a small canvas is read.
TEST(AseReader, ACanvasSideOfZeroIsADamagedFile) {
    const struct {
        int W, H;
        bool ok;
    } cases[] = {{0, 0, false}, {0, 16, false}, {16, 0, false}, {16, 16, true}, {1, 1, true}};
    for (const auto& c : cases) {
        AseBuilder b;
        b.W = c.W;
        b.H = c.H;
        b.frame().chunks.push_back(AseBuilder::layer("x"));
        auto r = parse(b);
        // An ASSERT, because the lines after it read the error text, which belongs to a refused
        // file only.
        ASSERT_EQ(bool(r), c.ok) << c.W << " x " << c.H;
        if (c.ok) continue;
        EXPECT_EQ(r.error, QStringLiteral("Asepriteファイルが壊れています: 画像サイズが %1 x %2 です (幅と高さは 1 以上)")
                               .arg(c.W)
                               .arg(c.H));
        EXPECT_FALSE(parse_ase_file(b.build(), INT_MAX));
    }
}

TEST(AseReader, BudgetsRefuseHugeDeclaredSizes) {
    AseBuilder frames;
    frames.frames_in_header = 10001;
    AseBuilder side;
    side.W = 16385;
    // With no frames declared the file would otherwise parse, so the width alone must cause the
    // refusal.
    side.frames_in_header = 0;
    AseBuilder cel;
    auto& f = cel.frame();
    f.chunks.push_back(AseBuilder::layer("x"));
    // The cel claims 20000 x 20000 pixels, 1.6 billion bytes at depth 32, backed by a stream of
    // four.
    f.chunks.push_back(AseBuilder::compressed_cel(0, 0, 0, 20000, 20000, AseBuilder::zlib("tiny")));
    AseBuilder result;  // 16384 x 16384 images in 3 frames: 3 GiB
    result.W = result.H = 16384;
    auto& r0 = result.frame();
    r0.chunks.push_back(AseBuilder::layer("x"));
    r0.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, 1, 1, QByteArray(4, 'a')));
    result.frame().chunks.push_back(AseBuilder::linked_cel(0, 0, 0, 0));
    result.frame().chunks.push_back(AseBuilder::linked_cel(0, 0, 0, 0));
    for (const AseBuilder* b : {&frames, &side, &cel, &result}) {
        auto r = parse(*b);
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.error.isEmpty());
    }
}

}  // namespace
