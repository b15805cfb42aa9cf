// The palette readers and writers: GIMP palette text as other programs
// write it, the export's exact text, the Aseprite palette reader on whole,
// damaged and hostile files, palette images, the colour counts and the
// hue-lightness order.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "formats/palette_ase.h"
#include "formats/palette_colors.h"
#include "formats/palette_gpl.h"
#include "formats/palette_image.h"

namespace {

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(FK_TESTS_DIR "/formats/palette_fixtures/") + QString::fromUtf8(name));
    // This does not stop the test: a missing fixture is reported here and then read as empty data.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

PaletteEntry E(const char* name, const char* hex) { return {QString::fromUtf8(name), QString::fromUtf8(hex)}; }

// A limit past every colour these files list.
constexpr int ALL = 1 << 20;

// ---- GIMP palette text ----

TEST(GplPalette, ReadsFilesAsOtherProgramsWriteThem) {
    struct Case {
        const char* file;
        Palette expected;
    };
    const Case cases[] = {
        {"with_columns.gpl", {E("Black", "#000000"), E("White", "#ffffff"), E("Deep sea blue", "#0c2238")}},
        {"without_columns.gpl", {E("Bright red", "#ff0000"), E("#0080ff", "#0080ff")}},
        {"crlf.gpl", {E("one two", "#010203"), E("tab name", "#040506")}},  // a tab is a control character
        {"bom.gpl", {E("Orange", "#c86432")}},
        {"bom_no_header.gpl", {E("first", "#070809")}},
        // Out of range, overflowing, short and wordy lines are skipped; signs
        // and Unicode digits are numbers.
        {"bad_lines.gpl", {E("signed", "#050007"), E("fullwidth", "#010203")}},
        {"export_golden.gpl",
         {E("赤", "#ff0000"), E("#4488cc", "#4488cc"), E("#004000", "#004000"), E("空 色 x", "#0a6464"),
          E("赤", "#ff0000")}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_gpl_palette(fixture(c.file)), c.expected) << c.file;
}

TEST(GplPalette, HeaderOnlyAndEmptyGiveNothing) {
    EXPECT_TRUE(parse_gpl_palette("GIMP Palette\nName: x\nColumns: 3\n# c\n\n").isEmpty());
    EXPECT_TRUE(parse_gpl_palette("").isEmpty());
    EXPECT_TRUE(parse_gpl_palette("\xff\xfe\x00garbage").isEmpty());
}

TEST(GplPalette, ExportIsExactlyTheGoldenText) {
    // The tab in the fourth name is written as a space, and the repeated last colour keeps its own
    // line instead of being merged with the first.
    const Palette p = {E("赤", "#ff0000"), E("#4488cc", "#4488cc"), E("", "#004000"), E("空 色\tx", "#0a6464"),
                       E("赤", "#ff0000")};
    EXPECT_EQ(gpl_palette_text(p), fixture("export_golden.gpl"));
    // An empty palette still gets the full header, so the result is a valid palette file.
    EXPECT_EQ(gpl_palette_text({}), QByteArray("GIMP Palette\nName: WorkPalette\nColumns: 9\n#\n"));
}

// A name with a line break must not become a colour line of its own, in
// our reader or any other.
TEST(GplPalette, ControlCharactersInNamesBecomeSpacesBothWays) {
    // stored is the name handed to the writer, read the name expected back after one round trip.
    const struct {
        const char* name;
        QString stored;
        QString read;
    } cases[] = {
        {"line feed", QStringLiteral("line1\n10 20 30 injected"), QStringLiteral("line1 10 20 30 injected")},
        {"carriage return", QStringLiteral("a\r\n1 2 3 b"), QStringLiteral("a  1 2 3 b")},
        {"tab and others", QStringLiteral("x\ty\x01z\x7f\u0085w"), QStringLiteral("x y z  w")},
        {"line separators", QStringLiteral("p\u2028q\u2029r"), QStringLiteral("p q r")},
        {"leading break", QStringLiteral("\n5 5 5 x"), QStringLiteral("5 5 5 x")},
    };
    for (const auto& c : cases) {
        // The second entry shows that the awkward name neither swallowed the next line nor added
        // one. Each control character becomes one space, so "\r\n" gives two, and a space left at
        // the front of the name is trimmed when it is read.
        const QByteArray text = gpl_palette_text({{c.stored, "#0a1b2c"}, E("next", "#ffffff")});
        EXPECT_EQ(text.count('\n'), 6) << c.name;  // four header lines and two colour lines
        EXPECT_FALSE(text.contains('\r')) << c.name;
        EXPECT_EQ(parse_gpl_palette(text), (Palette{{c.read, "#0a1b2c"}, E("next", "#ffffff")})) << c.name;
        // A file written elsewhere with the same characters inside a name.
        const QByteArray foreign = "GIMP Palette\n10 27 44 " + c.stored.toUtf8().replace('\n', ' ').replace('\r', ' ') + "\n";
        // Only the line breaks were replaced in this text, so tabs and other control characters
        // reach the reader raw and it has to clean them itself.
        const Palette back = parse_gpl_palette(foreign);
        ASSERT_EQ(back.size(), 1) << c.name;
        for (QChar ch : back[0].name) EXPECT_NE(ch.category(), QChar::Other_Control) << c.name;
    }
}

// ---- Aseprite palette ----

struct Le {
    // The bytes built so far. The methods append to them and return the object, so fields can be
    // chained in file order.
    QByteArray b;
    Le& u8(int v) { b.append(char(v)); return *this; }
    // Low byte first: 0xF1FA is appended as FA F1. u32 builds on this and puts its low half first.
    Le& u16(int v) { return u8(v & 255).u8((v >> 8) & 255); }
    Le& u32(uint32_t v) { return u16(int(v & 0xffff)).u16(int(v >> 16)); }
    Le& raw(const QByteArray& s) { b.append(s); return *this; }
    Le& zeros(int n) { b.append(QByteArray(n, '\0')); return *this; }
};

// The size field counts the chunk's own header too, four bytes of size and two of type, hence the
// 6.
QByteArray chunk(int type, const QByteArray& body) {
    return Le().u32(uint32_t(body.size() + 6)).u16(type).raw(body).b;
}

// The header is 16 bytes, counted in the size: size at offset 0, magic at 4, a 16-bit chunk count
// at 6, the duration at 8 and a 32-bit chunk count at 12. Tests below patch these offsets
// directly.
QByteArray frame(const QList<QByteArray>& chunks) {
    QByteArray body;
    for (const auto& c : chunks) body += c;
    return Le().u32(uint32_t(body.size() + 16)).u16(0xF1FA).u16(int(chunks.size())).u16(100).zeros(2).u32(0).raw(body).b;
}

// The file header is 4 + 2 + 2 + 120 = 128 bytes, so the first frame starts at offset 128. The
// magic is at offset 4 and the frame count at 6.
QByteArray ase_file(const QList<QByteArray>& frames) {
    QByteArray body;
    for (const auto& f : frames) body += f;
    Le h;
    h.u32(uint32_t(128 + body.size())).u16(0xA5E0).u16(int(frames.size())).zeros(120);
    return h.raw(body).b;
}

struct Entry {
    int r, g, b, a;
    // No value means the entry's name flag is clear. An empty byte array is different: the flag is
    // set and a name of length 0 follows.
    std::optional<QByteArray> name;
};
// entries must not be empty, because the last index is written as size() - 1 and would wrap
// around.
QByteArray palette_chunk(const std::vector<Entry>& entries, int declared = -1) {
    Le c;
    c.u32(uint32_t(declared < 0 ? int(entries.size()) : declared)).u32(0).u32(uint32_t(entries.size() - 1)).zeros(8);
    for (const Entry& e : entries) {
        c.u16(e.name ? 1 : 0).u8(e.r).u8(e.g).u8(e.b).u8(e.a);
        if (e.name) c.u16(int(e.name->size())).raw(*e.name);
    }
    return chunk(0x2019, c.b);
}

// Writes a single packet that skips no entries. count_byte is separate from the colours so that a
// test can store 0 for 256, or a count that differs from what follows.
QByteArray old_palette_chunk(const std::vector<std::array<int, 3>>& colors, int count_byte) {
    Le c;
    c.u16(1).u8(0).u8(count_byte);
    for (auto& rgb : colors) c.u8(rgb[0]).u8(rgb[1]).u8(rgb[2]);
    return chunk(0x0004, c.b);
}

TEST(AsePalette, NamedUnnamedAndTransparentEntries) {
    // The first chunk is of another type and has to be stepped over by its size. Of the four
    // entries, the one with alpha 0 is dropped while alpha 1 is kept, and an entry with an empty
    // name or none is named after its colour.
    const QByteArray f = ase_file({frame({chunk(0x2004, QByteArray(10, 'x')),
                                          palette_chunk({{255, 0, 0, 255, QByteArray("Red")},
                                                         {0, 0, 255, 0, QByteArray("hidden")},
                                                         {1, 2, 3, 255, QByteArray()},
                                                         {4, 5, 6, 1, std::nullopt}})})});
    EXPECT_EQ(read_aseprite_palette_bytes(f, ALL),
              (Palette{E("Red", "#ff0000"), E("#010203", "#010203"), E("#040506", "#040506")}));
}

TEST(AsePalette, OldChunkFirstThenPaletteChunkThenStop) {
    const QByteArray f = ase_file({frame({old_palette_chunk({{0, 0, 0}}, 1),
                                          palette_chunk({{0, 0, 0, 255, std::nullopt}, {9, 9, 9, 255, std::nullopt}})}),
                                   frame({palette_chunk({{7, 7, 7, 255, std::nullopt}})})});
    // Both chunks of the first frame count, and black stays in twice because duplicates are kept.
    // The second frame's #070707 is missing, since reading stops after the frame that held a
    // palette chunk.
    EXPECT_EQ(read_aseprite_palette_bytes(f, ALL),
              (Palette{E("#000000", "#000000"), E("#000000", "#000000"), E("#090909", "#090909")}));
}

TEST(AsePalette, OldChunkCountZeroMeans256) {
    std::vector<std::array<int, 3>> colors;
    for (int i = 0; i < 256; ++i) colors.push_back({i, 0, 0});
    const Palette p = read_aseprite_palette_bytes(ase_file({frame({old_palette_chunk(colors, 0)})}), ALL);
    ASSERT_EQ(p.size(), 256);
    EXPECT_EQ(p[255].color, QStringLiteral("#ff0000"));
}

TEST(AsePalette, DamagedFilesKeepWhatWasRead) {
    QByteArray cut = ase_file({frame({palette_chunk({{1, 1, 1, 255, std::nullopt}, {2, 2, 2, 255, QByteArray("long name")}})})});
    // The name has nine letters, so four remain, while the size fields still claim the full
    // length. The first entry is complete; whether the second one is kept is left open by the
    // check below.
    cut.chop(5);  // inside the second entry's name
    const Palette p = read_aseprite_palette_bytes(cut, ALL);
    ASSERT_GE(p.size(), 1);
    EXPECT_EQ(p[0].color, QStringLiteral("#010101"));

    // One byte short of the 128-byte file header.
    EXPECT_TRUE(read_aseprite_palette_bytes(QByteArray(127, '\0'), ALL).isEmpty());
    EXPECT_TRUE(read_aseprite_palette_bytes("not an aseprite file at all", ALL).isEmpty());
    QByteArray bad_magic = ase_file({frame({palette_chunk({{1, 1, 1, 255, std::nullopt}})})});
    bad_magic[4] = 0;
    EXPECT_TRUE(read_aseprite_palette_bytes(bad_magic, ALL).isEmpty());
}

TEST(AsePalette, ZeroAndTinySizesEndReading) {
    // Frames and chunks whose sizes never move the position: each must end.
    const QByteArray zero_chunk = Le().u32(0).u16(0x2004).b;
    // A chunk of size 0 would leave the position where it is, and with the counts patched below a
    // reader that trusted them would go round billions of times.
    QByteArray f = ase_file({frame({zero_chunk})});
    f[128 + 6] = char(0xFF);  // 65535 chunks
    f[128 + 7] = char(0xFF);
    f[128 + 12] = char(0xFF);  // ... read as 0xFFFFFFFF
    f[128 + 13] = char(0xFF);
    f[128 + 14] = char(0xFF);
    f[128 + 15] = char(0xFF);
    EXPECT_TRUE(read_aseprite_palette_bytes(f, ALL).isEmpty());

    // The same for frames: the header now claims 65535 of them and the first has size 0.
    QByteArray zero_frame = ase_file({frame({})});
    zero_frame[6] = char(0xFF);
    zero_frame[7] = char(0xFF);
    zero_frame[128] = zero_frame[129] = zero_frame[130] = zero_frame[131] = 0;
    EXPECT_TRUE(read_aseprite_palette_bytes(zero_frame, ALL).isEmpty());

    // Size 3 is less than the chunk's own 6-byte header, so it cannot be a real chunk either.
    const QByteArray tiny_chunk = Le().u32(3).u16(0x2019).b;
    EXPECT_TRUE(read_aseprite_palette_bytes(ase_file({frame({tiny_chunk})}), ALL).isEmpty());
}

TEST(AsePalette, ChunkIsReadOnlyToItsFrameEnd) {
    // The frame holds the chunk header and one colour; the chunk claims two.
    // The second colour's bytes lie in what the file calls the next frame.
    QByteArray chunk_bytes = old_palette_chunk({{1, 2, 3}, {4, 5, 6}}, 2);
    QByteArray f = ase_file({frame({chunk_bytes})});
    // Frame header, chunk header, the packet fields (2 + 1 + 1 bytes) and one colour make 29
    // bytes.
    const int frame_size = 16 + 6 + 4 + 3;
    f[128] = char(frame_size);
    f[129] = f[130] = f[131] = 0;
    EXPECT_EQ(read_aseprite_palette_bytes(f, ALL), (Palette{E("#010203", "#010203")}));
}

// ---- Palette images and colour counts ----

TEST(PaletteImage, SizesAndTiles) {
    // The counts stand for a single colour, one full row, one colour past a full row, and five
    // full rows.
    for (int n : {1, 9, 10, 45}) {
        Palette p;
        for (int i = 0; i < n; ++i) p.push_back({QString(), palette_hex(10 + i, 200, 255 - i)});
        const QImage img = palette_image(p);
        // Nine tiles of 24 pixels make 216, and (n + 8) / 9 rounds the rows up: 10 colours need 2
        // rows, 48 pixels high.
        EXPECT_EQ(img.size(), QSize(216, 24 * ((n + 8) / 9))) << n;
        EXPECT_EQ(img.format(), QImage::Format_ARGB32);
        // Runs past n to the end of the last row, where unused tiles must be opaque black.
        for (int i = 0; i < ((n + 8) / 9) * 9; ++i) {
            const QRgb want = i < n ? qRgb(10 + i, 200, 255 - i) : qRgb(0, 0, 0);
            const int x = 24 * (i % 9), y = 24 * (i / 9);
            EXPECT_EQ(img.pixel(x, y), want) << n << " " << i;
            // With the opposite corner also matching, the tile fills its 24 pixels without a
            // border or gap.
            EXPECT_EQ(img.pixel(x + 23, y + 23), want) << n << " " << i;
        }
    }
}

TEST(PaletteImage, PngOpensInImageMagickWithTheSwatchColours) {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"), {QStringLiteral("/usr/bin")});
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    const Palette p = {E("a", "#ff0000"), E("b", "#12ab34"), E("c", "#0000ff")};
    const auto png = palette_image_png(p);
    ASSERT_TRUE(png) << png.error.toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*png);
    // Closing flushes the data, so the other process finds a complete file.
    f.close();
    struct Probe {
        int x, y;
        const char* want;
    };
    // With 24-pixel tiles, x = 5, 30 and 60 fall in tiles 0, 1 and 2. x = 100 falls in tile 4,
    // which has no colour and is black.
    for (const Probe& pr : {Probe{5, 5, "#FF0000"}, Probe{30, 10, "#12AB34"}, Probe{60, 20, "#0000FF"},
                            Probe{100, 10, "#000000"}}) {
        QProcess proc;
        proc.start(convert, {path, QStringLiteral("-crop"), QStringLiteral("1x1+%1+%2").arg(pr.x).arg(pr.y),
                             QStringLiteral("-format"), QStringLiteral("%[hex:u.p{0,0}]"), QStringLiteral("info:")});
        ASSERT_TRUE(proc.waitForFinished(30000));
        // want + 1 skips the '#', and startsWith allows for alpha digits after the colour.
        EXPECT_TRUE(QString::fromUtf8(proc.readAllStandardOutput()).startsWith(QString::fromUtf8(pr.want + 1)))
            << pr.x << "," << pr.y;
    }
}

TEST(PaletteImage, ColoursByCountIgnoringAlpha) {
    QImage img(4, 3, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    img.setPixel(0, 0, qRgba(255, 0, 0, 1));    // alpha 1 counts
    img.setPixel(1, 0, qRgba(255, 0, 0, 255));  // and sums with the opaque one
    img.setPixel(2, 0, qRgba(0, 255, 0, 255));
    img.setPixel(0, 1, qRgba(0, 0, 255, 255));
    img.setPixel(1, 1, qRgba(0, 0, 255, 255));
    img.setPixel(2, 1, qRgba(0, 0, 255, 255));
    // Most frequent first: blue has 3 pixels, red 2 and green 1. The six fully transparent pixels
    // are not counted.
    EXPECT_EQ(palette_from_image(img, 45),
              (Palette{E("#0000ff", "#0000ff"), E("#ff0000", "#ff0000"), E("#00ff00", "#00ff00")}));
    EXPECT_EQ(palette_from_image(img, 1).size(), 1);
    QImage clear(3, 3, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_TRUE(palette_from_image(clear, 45).isEmpty());
}

TEST(DistinctColors, FirstSightingOrderWithinLayerByBlueGreenRed) {
    QImage a(3, 1, QImage::Format_ARGB32);
    a.setPixel(0, 0, qRgba(9, 0, 2, 255));
    a.setPixel(1, 0, qRgba(1, 0, 1, 11));   // alpha 11 counts
    a.setPixel(2, 0, qRgba(5, 5, 5, 10));   // alpha 10 does not
    QImage b(2, 1, QImage::Format_ARGB32);
    b.setPixel(0, 0, qRgba(9, 0, 2, 40));   // seen already, only alpha differs
    b.setPixel(1, 0, qRgba(0, 0, 0, 255));
    DistinctColors d;
    EXPECT_TRUE(d.add_layer(a, 10));
    EXPECT_TRUE(d.add_layer(b, 10));
    // Within a layer the order goes by blue, then green, then red, not by position: 0x010001 has
    // blue 1 and comes before 0x090002 with blue 2, although its pixel is further right. The
    // second layer adds only black, at the end, even though black would sort first.
    EXPECT_EQ(d.colors(), (std::vector<Rgb24>{0x010001, 0x090002, 0x000000}));

    // Long runs are passed over in blocks: a change anywhere inside one,
    // and at a row's last pixel, is still seen.
    QImage runs(37, 2, QImage::Format_ARGB32);
    runs.fill(Qt::transparent);
    runs.setPixel(29, 0, qRgba(1, 2, 3, 255));
    for (int x = 30; x < 37; ++x) runs.setPixel(x, 0, qRgba(4, 5, 6, 255));
    // Differs from the rest of its row only in the last pixel, and a width of 37 doesn't divide
    // into even blocks, so the leftover pixels of a row must be looked at too.
    runs.setPixel(36, 1, qRgba(7, 8, 9, 255));
    DistinctColors r;
    EXPECT_TRUE(r.add_layer(runs, 10));
    EXPECT_EQ(r.colors(), (std::vector<Rgb24>{0x010203, 0x040506, 0x070809}));
    QImage clear(40, 3, QImage::Format_ARGB32);
    clear.fill(qRgba(200, 0, 0, 10));
    // Alpha 10 only equals the threshold and has to exceed it, so nothing in this layer counts and
    // the call returns false.
    EXPECT_FALSE(r.add_layer(clear, 10));
}

// ---- Hue-lightness order ----

TEST(HueLum, SortsChromaticByHueThenGreysLightToDark) {
    Palette p;
    for (const char* h : {"#ffffff", "#000000", "#ff0000", "#0000ff", "#808080", "#ff8000", "#ff4203", "#ff0008"})
        p.push_back({QString::fromUtf8(h), QString::fromUtf8(h)});
    sort_palette_hue_lum(p);
    QStringList got;
    for (auto& e : p) got << e.color;
    // #ff0008 has a hue of about 358 degrees yet stands with the reds at the front, so the hue
    // circle has to wrap around. #ff4203 comes before pure red because it is lighter.
    EXPECT_EQ(got.join(u' '), QStringLiteral("#ff4203 #ff0000 #ff0008 #ff8000 #0000ff #ffffff #808080 #000000"));
}

TEST(HueLum, GreyThresholdAndBuckets) {
    struct Case {
        const char* hex;
        int grey, bucket;
    };
    // These values fit grey meaning an HSL saturation below 0.08: #928080 has 18 / 236 = 0.076,
    // #938080 has 19 / 235 = 0.081, and #1b1717, with 4 / 50, sits on the limit and is chromatic.
    // The buckets fit the hue divided by 30, rounded, modulo 12: #ff4203 is at 15 degrees, and its
    // 0.5 goes to the even 0, while #ff0008 rounds to 12 and wraps to 0.
    const Case cases[] = {
        {"#928080", 1, 0}, {"#938080", 0, 0}, {"#1b1717", 0, 0}, {"#c9c9d1", 0, 8},
        {"#ff4203", 0, 0}, {"#ff0008", 0, 0}, {"#404048", 1, 8}, {"#000000", 1, 0},
    };
    for (const Case& c : cases) {
        const QColor q(QString::fromUtf8(c.hex));
        const HueLumKey k = key_hue_lum(q.red(), q.green(), q.blue());
        EXPECT_EQ(k.grey, c.grey) << c.hex;
        // The bucket is checked for greys as well: #404048 is grey but still has bucket 8 from its
        // blue hue.
        EXPECT_EQ(k.bucket, c.bucket) << c.hex;
    }
}

}  // namespace
