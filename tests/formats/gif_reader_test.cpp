#include <gif_lib.h>
#include <gtest/gtest.h>

#include "format_test_support.h"
#include "gif_builder.h"
#include "formats/gif_reader.h"

namespace {

using P = std::array<uint8_t, 4>;

TEST(GifReader, DisposalMethodsComposeWholeFrames) {
    const int W = 4, H = 3;
    // Frame 0: whole screen green. Frame 1: red 2x2 at (1,1), restore to
    // background afterwards. Frame 2: blue pixel at (0,0), restore previous
    // afterwards. Frame 3: nothing but a transparent pixel at (3,0).
    std::vector<GifFrameSpec> frames = {
        {0, 0, W, H, fill(W * H, 2), DISPOSE_DO_NOT, 10},
        {1, 1, 2, 2, fill(4, 1), DISPOSE_BACKGROUND, 10},
        {0, 0, 1, 1, fill(1, 3), DISPOSE_PREVIOUS, 10},
        {3, 0, 1, 1, fill(1, 0), DISPOSE_DO_NOT, 10, 0},
    };
    auto r = parse_gif_bytes(make_gif(W, H, frames));
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->frames_rgba.size(), 4u);
    EXPECT_EQ(r->W, W);
    EXPECT_EQ(r->H, H);
    const P green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
    for (const auto& f : r->frames_rgba) ASSERT_EQ(f.bytes.size(), W * H * 4);
    EXPECT_EQ(pixel(r->frames_rgba[0], 2, 2), green);
    EXPECT_EQ(pixel(r->frames_rgba[1], 1, 1), red);
    EXPECT_EQ(pixel(r->frames_rgba[1], 0, 0), green);
    // Frame 2: the red square was cleared to transparent.
    EXPECT_EQ(pixel(r->frames_rgba[2], 0, 0), blue);
    EXPECT_EQ(pixel(r->frames_rgba[2], 1, 1), clear);
    EXPECT_EQ(pixel(r->frames_rgba[2], 3, 2), green);
    // Frame 3: the blue pixel was undone; the transparent pixel shows what lies under it.
    EXPECT_EQ(pixel(r->frames_rgba[3], 0, 0), green);
    EXPECT_EQ(pixel(r->frames_rgba[3], 3, 0), green);
    EXPECT_EQ(pixel(r->frames_rgba[3], 2, 1), clear);
}

// Each picture is handed out with the rectangle it may differ in from the
// one before: every other pixel is the one before's. Restoring the picture
// before a partial image ("restore to previous") puts back what lay under
// that image only, also where it overlapped an image kept from earlier.
TEST(GifReader, ChangedRectanglesHoldEveryChangedPixel) {
    const int W = 9, H = 7;
    std::vector<uint8_t> mixed(12);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t(i % 3 == 0 ? 0 : 3);
    const GifColorType white{255, 255, 255}, grey{128, 128, 128};
    std::vector<GifFrameSpec> frames = {
        {0, 0, W, H, fill(W * H, 2), DISPOSE_DO_NOT, 10},
        {1, 1, 3, 2, fill(6, 1), DISPOSE_DO_NOT, 10},
        {2, 2, 2, 2, fill(4, 3), DISPOSE_PREVIOUS, 10},
        {8, 6, 1, 1, fill(1, 1), DISPOSE_PREVIOUS, 10},
        {5, 0, 4, 3, mixed, DISPOSE_BACKGROUND, 10, 0, true},
        {0, 5, 2, 2, {0, 1, 1, 0}, DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR, false, {white, grey}},
        {0, 0, 1, 1, fill(1, 2), DISPOSE_DO_NOT, 10},  // green on green: the same picture again
    };
    std::vector<RgbaImage> seen;
    std::vector<QRect> changed;
    auto info = parse_gif_stream(make_gif(W, H, frames), int64_t(1) << 30, [&](const RgbaImage& f, const QRect& r) {
        seen.push_back(RgbaImage{f.w, f.h, QByteArray(f.bytes.constData(), f.bytes.size())});
        changed.push_back(r);
        return QString();
    });
    ASSERT_TRUE(info) << info.error.toStdString();
    ASSERT_EQ(seen.size(), frames.size());
    EXPECT_EQ(changed[0], QRect(0, 0, W, H));
    for (size_t f = 1; f < seen.size(); ++f) {
        EXPECT_TRUE(QRect(0, 0, W, H).contains(changed[f]) || changed[f].isEmpty()) << f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!changed[f].contains(x, y))
                    EXPECT_EQ(pixel(seen[f], x, y), pixel(seen[f - 1], x, y)) << f << " at " << x << "," << y;
    }
    const P green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0},
        w{255, 255, 255, 255}, g{128, 128, 128, 255};
    EXPECT_EQ(pixel(seen[2], 2, 2), blue);
    // The blue square is undone: red where it lay over red, green below that.
    EXPECT_EQ(pixel(seen[3], 2, 2), red);
    EXPECT_EQ(pixel(seen[3], 3, 2), red);
    EXPECT_EQ(pixel(seen[3], 2, 3), green);
    EXPECT_EQ(pixel(seen[3], 3, 3), green);
    EXPECT_EQ(pixel(seen[3], 8, 6), red);
    // Two restores in a row, then an interlaced image with transparent pixels.
    EXPECT_EQ(pixel(seen[4], 8, 6), green);
    EXPECT_EQ(pixel(seen[4], 5, 0), green);
    EXPECT_EQ(pixel(seen[4], 6, 0), blue);
    // Its rectangle is cleared; the image of its own colour table is drawn.
    EXPECT_EQ(pixel(seen[5], 5, 0), clear);
    EXPECT_EQ(pixel(seen[5], 8, 2), clear);
    EXPECT_EQ(pixel(seen[5], 4, 0), green);
    EXPECT_EQ(pixel(seen[5], 0, 5), w);
    EXPECT_EQ(pixel(seen[5], 1, 5), g);
    EXPECT_EQ(seen[6], seen[5]);
    // The whole-file reader gives the same pictures.
    auto whole = parse_gif_bytes(make_gif(W, H, frames));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frames_rgba, seen);
}

TEST(GifReader, PartialAndInterlacedFramesGiveFullImages) {
    std::vector<uint8_t> idx(5 * 11);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i / 5 % 4);  // row y has index y % 4
    auto r = parse_gif_bytes(make_gif(9, 12, {{2, 1, 5, 11, idx, DISPOSAL_UNSPECIFIED, 10, NO_TRANSPARENT_COLOR, true}}));
    ASSERT_TRUE(r) << r.error.toStdString();
    const RgbaImage& f = r->frames_rgba[0];
    EXPECT_EQ(pixel(f, 0, 0), (P{0, 0, 0, 0}));
    for (int y = 0; y < 11; ++y) {
        const GifColorType c = GIF_PALETTE[y % 4];
        EXPECT_EQ(pixel(f, 4, y + 1), (P{c.Red, c.Green, c.Blue, 255})) << y;
    }
}

TEST(GifReader, ImageLargerThanTheScreenIsClipped) {
    QByteArray g = make_gif(20, 20, {{15, 15, 5, 5, fill(25, 1)}, {0, 0, 2, 2, fill(4, 3)}});
    // Shrink the logical screen to 17 x 16 after encoding.
    g[6] = 17;
    g[7] = 0;
    g[8] = 16;
    g[9] = 0;
    auto r = parse_gif_bytes(g);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->frames_rgba.size(), 2u);
    EXPECT_EQ(r->W, 17);
    EXPECT_EQ(r->frames_rgba[0].bytes.size(), 17 * 16 * 4);
    EXPECT_EQ(pixel(r->frames_rgba[0], 16, 15), (P{255, 0, 0, 255}));
    EXPECT_EQ(pixel(r->frames_rgba[1], 1, 1), (P{0, 0, 255, 255}));
}

TEST(GifReader, FrameRateFromMeanDuration) {
    struct Case {
        const char* name;
        std::vector<int> delays_cs;  // -1: no control block
        int fps;
    };
    const Case cases[] = {
        {"one frame without duration", {-1}, 10},
        {"all zero", {0, 0}, 1000},
        {"100 100 40 mean 80", {10, 10, 4}, 12},
        {"60 ms", {6}, 17},
        {"400 ms", {40}, 2},
        {"2000 ms", {200}, 1},
    };
    for (const auto& c : cases) {
        std::vector<GifFrameSpec> frames;
        for (int d : c.delays_cs) frames.push_back({0, 0, 1, 1, fill(1, 1), DISPOSAL_UNSPECIFIED, d});
        auto r = parse_gif_bytes(make_gif(1, 1, frames));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->fps, c.fps) << c.name;
        EXPECT_EQ(r->frames_rgba.size(), c.delays_cs.size()) << c.name;
    }
}

TEST(GifReader, TruncatedAndDamagedFiles) {
    QByteArray g = make_gif(6, 4, {{0, 0, 6, 4, fill(24, 1)}, {0, 0, 6, 4, fill(24, 2)}});
    const QByteArray one = make_gif(6, 4, {{0, 0, 6, 4, fill(24, 1)}});
    ASSERT_EQ(g.left(one.size() - 1), one.left(one.size() - 1));
    // Cut inside the second frame's data or its descriptor, before it, or
    // where the trailer should be: an animation cut short is refused, not
    // read as if it ended there.
    const int cuts[] = {int(g.size()) - 6, int(one.size()) + 12, int(one.size()) - 1, int(g.size()) - 1};
    for (int cut : cuts) {
        auto r = parse_gif_bytes(g.left(cut));
        ASSERT_FALSE(r) << cut;
        EXPECT_EQ(r.error, QStringLiteral("GIFファイルが途中で終わっています")) << cut;
    }
    EXPECT_TRUE(parse_gif_bytes(g));
    // Cut before the first frame is complete.
    auto cut_early = parse_gif_bytes(g.left(40));
    ASSERT_FALSE(cut_early);
    EXPECT_EQ(cut_early.error, QStringLiteral("GIFからフレームを読み込めませんでした"));
    EXPECT_FALSE(_parse_gif(QStringLiteral("/nonexistent/a.gif")));
}

// The codec's failures reach the user in our words, not giflib's English.
TEST(GifReader, CodecErrorsAreOurOwnMessages) {
    QByteArray g = make_gif(6, 4, {{0, 0, 6, 4, fill(24, 1)}, {0, 0, 6, 4, fill(24, 2)}});
    QByteArray bad_record = g;
    bad_record[bad_record.size() - 1] = 'x';  // after both frames: the whole read fails
    QByteArray no_colours = make_gif(2, 2, {{0, 0, 2, 2, fill(4, 1)}});
    no_colours[10] = char(uint8_t(no_colours[10]) & 0x7F);  // no global table, none of the frame's own
    no_colours.remove(13, 4 * 3);
    struct Case {
        const char* name;
        QByteArray file;
        QString error;
    } cases[] = {
        {"not a GIF", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"), QStringLiteral("GIFシグネチャが不正です")},
        {"signature only", QByteArray("GIF89a"), QStringLiteral("GIFファイルが途中で終わっています")},
        {"empty file", QByteArray(), QStringLiteral("GIFファイルが途中で終わっています")},
        {"bad record byte", bad_record, QStringLiteral("GIFのブロックの種類が不正です")},
        {"no colour table", no_colours, QStringLiteral("GIFにカラーテーブルがありません")},
    };
    for (const auto& c : cases) {
        auto r = parse_gif_bytes(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

// A screen with a side of 0 cannot come from a drawing program; small
// screens are read.
TEST(GifReader, ScreensWithASideOfZeroAreDamagedFiles) {
    const QByteArray g = make_gif(6, 4, {{0, 0, 1, 1, fill(1, 1)}});
    for (int side : {6, 8}) {
        QByteArray z = g;
        z[side] = 0;
        z[side + 1] = 0;
        auto r = parse_gif_bytes(z);
        ASSERT_FALSE(r) << side;
        EXPECT_EQ(r.error, side == 6 ? QStringLiteral("GIFファイルが壊れています: 画像サイズが 0 x 4 です (幅と高さは 1 以上)")
                                     : QStringLiteral("GIFファイルが壊れています: 画像サイズが 6 x 0 です (幅と高さは 1 以上)"));
    }
    auto tiny = parse_gif_bytes(make_gif(1, 1, {{0, 0, 1, 1, fill(1, 2)}}));
    ASSERT_TRUE(tiny) << tiny.error.toStdString();
    EXPECT_EQ(tiny->W, 1);
}

TEST(GifReader, BudgetsRefuseHugeScreensAndFrameCounts) {
    QByteArray g = make_gif(2, 2, {{0, 0, 1, 1, fill(1, 1)}});
    QByteArray huge = g;
    huge[6] = char(0x01);
    huge[7] = char(0x41);  // 16641 wide
    EXPECT_FALSE(parse_gif_bytes(huge));
    // 16384 x 16384 screen: two frames would pass 2 GiB.
    QByteArray big = make_gif(2, 2, {{0, 0, 1, 1, fill(1, 1)}, {0, 0, 1, 1, fill(1, 2)}, {0, 0, 1, 1, fill(1, 2)}});
    big[6] = 0;
    big[7] = 0x40;
    big[8] = 0;
    big[9] = 0x40;
    auto r = parse_gif_bytes(big);
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.isEmpty());
}

// ImageMagick makes GIFs with mixed disposal methods, offsets and
// transparency; our frames must match its -coalesce output.
TEST(GifReader, MatchesImageMagickCoalesce) {
    const QString convert = imagemagick("convert");
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    const QString gif = dir.filePath("mixed.gif");
    const QStringList args = {
        "-size", "24x18", "xc:none", "-fill", "red", "-draw", "rectangle 2,2 20,14",
        "-set", "delay", "10", "-set", "dispose", "None",
        "(", "-size", "8x6", "xc:blue", "-set", "page", "24x18+3+4", "-set", "dispose", "Background",
        "-set", "delay", "20", ")",
        "(", "-size", "10x10", "xc:none", "-fill", "lime", "-draw", "rectangle 0,0 4,9",
        "-set", "page", "24x18+12+6", "-set", "dispose", "Previous", "-set", "delay", "5", ")",
        "(", "-size", "6x6", "xc:yellow", "-set", "page", "24x18+16+1", "-set", "dispose", "None",
        "-set", "delay", "10", ")",
        "(", "-size", "5x5", "xc:none", "-fill", "white", "-draw", "point 2,2",
        "-set", "page", "24x18+0+0", "-set", "dispose", "Background", "-set", "delay", "10", ")",
        "-loop", "0", gif};
    ToolRun make = run_tool(convert, args);
    ASSERT_EQ(make.code, 0) << make.err.toStdString();
    ToolRun co = run_tool(convert, {gif, "-coalesce", "+adjoin", "-depth", "8", "RGBA:" + dir.filePath("f%d.rgba")});
    ASSERT_EQ(co.code, 0) << co.err.toStdString();
    auto r = _parse_gif(gif);
    ASSERT_TRUE(r) << r.error.toStdString();
    ASSERT_EQ(r->frames_rgba.size(), 5u);
    for (size_t i = 0; i < r->frames_rgba.size(); ++i) {
        QByteArray im = read_file(dir.filePath(QStringLiteral("f%1.rgba").arg(i)));
        const RgbaImage& ours = r->frames_rgba[i];
        ASSERT_EQ(im.size(), ours.bytes.size()) << i;
        int diffs = 0;
        for (qsizetype k = 0; k < im.size(); k += 4) {
            const bool im_clear = uint8_t(im[k + 3]) == 0;
            if (im_clear != (uint8_t(ours.bytes[k + 3]) == 0) || (!im_clear && im.mid(k, 4) != ours.bytes.mid(k, 4)))
                ++diffs;
        }
        EXPECT_EQ(diffs, 0) << "frame " << i;
    }
}

}  // namespace
