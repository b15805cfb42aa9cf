/*
 * Writes small animations into temporary directories and reads them back through giflib's own
 * reader, the project's parse_gif_bytes and, where it is installed, ImageMagick. slurp reports a
 * file's raw structure, so placement, delay and disposal are checked apart from the composed
 * pixels. Pixel comparisons go through as_gif_sees, since partial alpha doesn't survive the
 * format. A GifWriter is driven in the order open, add_frame for each picture, finish; the failure
 * tests break that order, or the disk, and then check that the earlier file at the path is
 * unchanged.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>

#include "format_test_support.h"
#include "formats/gif_reader.h"
#include "formats/gif_writer.h"

namespace {

// What giflib's own reader finds in a file, image by image.
struct ReadImage {
    int left, top, w, h;
    // delay is in hundredths of a second, as GIF stores it, while the writer is given
    // milliseconds. transparent is a palette index, or -1 when the image has none.
    int delay, disposal, transparent;
    // Colour tables have power-of-two sizes, so this can be larger than the number of colours
    // drawn.
    int colours;
};
struct ReadGif {
    bool ok = false;
    int W = 0, H = 0;
    bool loops_forever = false;
    std::vector<ReadImage> images;
};

ReadGif slurp(const QString& path) {
    ReadGif out;
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.toLocal8Bit().constData(), &err);
    if (!g) return out;
    if (DGifSlurp(g) != GIF_OK) {
        // A failed slurp still leaves the handle open, so it has to be closed on this path too.
        DGifCloseFile(g, &err);
        return out;
    }
    out.ok = true;
    out.W = g->SWidth;
    out.H = g->SHeight;
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& s = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        // The result can be ignored: giflib first resets the block to delay 0 and no transparency,
        // so an image without a control block shows up as wrong values in the caller's checks.
        DGifSavedExtensionToGCB(g, i, &gcb);
        // The loop extension is stored as two neighbouring blocks: the application name, then the
        // bytes 1, 0, 0, where 1 is the sub-block id and the two zeros are a repeat count of 0,
        // meaning forever. Stopping at e + 1 keeps the pair in range, also with no blocks at all.
        for (int e = 0; e + 1 < s.ExtensionBlockCount; ++e) {
            const ExtensionBlock& a = s.ExtensionBlocks[e];
            const ExtensionBlock& b = s.ExtensionBlocks[e + 1];
            if (a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
                std::memcmp(a.Bytes, "NETSCAPE2.0", 11) == 0 && b.ByteCount == 3 && b.Bytes[0] == 1 &&
                b.Bytes[1] == 0 && b.Bytes[2] == 0)
                out.loops_forever = true;
        }
        // An image's local colour table takes precedence over the file's global one, and a file
        // may have neither.
        const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
        out.images.push_back({s.ImageDesc.Left, s.ImageDesc.Top, s.ImageDesc.Width, s.ImageDesc.Height,
                              gcb.DelayTime, gcb.DisposalMode, gcb.TransparentColor, map ? map->ColorCount : 0});
    }
    // Closing frees the saved images and their colour maps, so everything needed has been copied
    // into out by now.
    DGifCloseFile(g, &err);
    return out;
}

// frames must not be empty, as its first picture sets the canvas size, and ms needs an entry for
// each frame. The first failing call ends the sequence and its status is returned, so finish is
// not called after a failed frame.
Status write_gif(const QString& path, const std::vector<RgbaImage>& frames, const std::vector<int>& ms) {
    GifWriter w;
    Status s = w.open(path, frames.front().w, frames.front().h);
    for (size_t i = 0; s && i < frames.size(); ++i) s = w.add_frame(frames[i], ms[i]);
    if (s) s = w.finish();
    return s;
}

// What a GIF can hold of a picture: fully transparent pixels become
// transparent black, every other pixel its colour, opaque.
RgbaImage as_gif_sees(const RgbaImage& in) {
    RgbaImage out = in;
    uint8_t* p = out.data();
    // Only alpha 0 clears a pixel: 10 20 30 40 becomes 10 20 30 ff, while ff 00 00 00 becomes four
    // zeros.
    for (qsizetype i = 0; i < out.bytes.size(); i += 4)
        if (p[i + 3] == 0)
            std::memset(p + i, 0, 4);
        else
            p[i + 3] = 255;
    return out;
}

// A soft radial gradient with shading: thousands of colours.
RgbaImage soft_gradient(int w, int h) {
    RgbaImage img = RgbaImage::blank(w, h);
    uint8_t* p = img.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            const double dx = x - w * 0.4, dy = y - h * 0.45;
            // Dividing by the longer side keeps r small at any size: for 160x120 the centre is
            // (64, 54) and r reaches about 0.72 in the far corner.
            const double r = std::sqrt(dx * dx + dy * dy) / std::max(w, h);
            p[0] = uint8_t(std::clamp(230.0 - 160.0 * r + 0.05 * x, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(90.0 + 120.0 * (double(y) / h) - 40.0 * r, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(60.0 + 150.0 * (double(x) / w), 0.0, 255.0));
            p[3] = 255;
        }
    return img;
}

// Both images must have the same size and hold at least one pixel. Alpha is left out of the error.
double psnr(const RgbaImage& a, const RgbaImage& b) {
    double se = 0;
    qsizetype n = 0;
    for (qsizetype i = 0; i < a.bytes.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) {
            // The cast to uint8_t keeps a byte above 127 from counting as negative when bytes
            // holds signed char.
            const double d = double(uint8_t(a.bytes[i + c])) - double(uint8_t(b.bytes[i + c]));
            se += d * d;
        }
    const double mse = se / double(n);
    // Identical images would divide by zero, so they get a fixed 99, high enough to pass a
    // "greater than" check.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(GifDelayClock, RunningTotalStaysWithinFiveMsAndNoDelayIsBelowTwo) {
    struct Case {
        int ms;
        int frames;
        // May be shorter than frames; later delays are then held only to the minimum and the drift
        // limit.
        std::vector<int> first;  // the first delays expected
    };
    // The expected delays are differences between rounded running totals. For 83 ms the totals
    // round to 8, 17, 25 and 33 hundredths, giving 8, 9, 8, 8. For 249 ms the fifth total is
    // 124.5, which rounds to the even 124, so that delay is 24 after four of 25.
    const Case cases[] = {
        {83, 12, {8, 9, 8, 8}},     // 12 fps: 83, 166, 249, 332 ms
        {249, 6, {25, 25, 25, 25, 24}},  // 12 fps, hold 3
        {41, 24, {4, 4, 4, 4, 4, 5}},
        {125, 8, {12, 13, 13, 12}},  // halves round to even, carried
        {1000, 3, {100, 100, 100}},
        {33, 30, {3, 4, 3}},
    };
    for (const Case& c : cases) {
        // The clock carries its total from call to call, so each case needs a fresh one.
        GifDelayClock clock;
        int64_t ms = 0, cs = 0;
        for (int i = 0; i < c.frames; ++i) {
            const int d = clock.next(c.ms);
            ms += c.ms;
            cs += d;
            if (size_t(i) < c.first.size()) {
                EXPECT_EQ(d, c.first[size_t(i)]) << c.ms << " ms, frame " << i;
            }
            EXPECT_GE(d, 2);
            // Both totals are compared in milliseconds. Rounding a total to a hundredth is off by
            // at most half of one, 5 ms, and the limit would be passed if errors added up from
            // frame to frame.
            EXPECT_LE(std::abs(cs * 10 - ms), 5) << c.ms << " ms, frame " << i;
        }
    }
    // At 60 fps (16 ms) the minimum of 2 wins over the running total.
    GifDelayClock fast;
    // Five frames last 80 ms but get 10 hundredths, 100 ms, so the drift limit above can't be
    // asked of this rate.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fast.next(16), 2);
}

TEST(GifWriter, WritesALoopingGif89aWithCroppedFramesDisposalAndTransparency) {
    QTemporaryDir dir;
    const QString path = dir.filePath("anim.gif");
    std::vector<RgbaImage> frames;
    // The drawn block covers x 3 to 6 and y 2 to 4, so the cropped image should be 4x3 at (3, 2).
    RgbaImage a = RgbaImage::blank(9, 7);
    for (int y = 2; y < 5; ++y)
        for (int x = 3; x < 7; ++x) std::memcpy(a.data() + (y * 9 + x) * 4, "\xff\x00\x00\xff", 4);
    std::memcpy(a.data() + (4 * 9 + 4) * 4, "\x00\x00\x00\x00", 4);  // a hole inside
    std::memcpy(a.data() + (2 * 9 + 3) * 4, "\x10\x20\x30\x40", 4);  // partly transparent
    frames.push_back(a);
    frames.push_back(RgbaImage::blank(9, 7));  // nothing drawn
    frames.push_back(pattern(9, 7, 3));
    ASSERT_TRUE(write_gif(path, frames, {83, 166, 83})) << "write";

    const QByteArray bytes = read_file(path);
    EXPECT_TRUE(bytes.startsWith("GIF89a"));
    const ReadGif g = slurp(path);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.W, 9);
    EXPECT_EQ(g.H, 7);
    EXPECT_TRUE(g.loops_forever);
    ASSERT_EQ(g.images.size(), 3u);
    EXPECT_EQ(g.images[0].left, 3);
    EXPECT_EQ(g.images[0].top, 2);
    EXPECT_EQ(g.images[0].w, 4);
    EXPECT_EQ(g.images[0].h, 3);
    EXPECT_EQ(g.images[0].colours, 4);  // red, the hole, the partly transparent colour, padding
    // A frame with nothing drawn still needs an image to carry its delay, and the smallest one is
    // a single pixel.
    EXPECT_EQ(g.images[1].w, 1);
    EXPECT_EQ(g.images[1].h, 1);
    for (const ReadImage& im : g.images) {
        // Each image has to be cleared before the next. Otherwise the red block of the first frame
        // would show through the empty second one.
        EXPECT_EQ(im.disposal, DISPOSE_BACKGROUND);
        EXPECT_GE(im.transparent, 0);
    }
    EXPECT_EQ(g.images[0].delay, 8);
    // The delay clock carries on between frames: 83 + 166 = 249 ms rounds to 25 hundredths, less
    // the 8 already spent.
    EXPECT_EQ(g.images[1].delay, 17);
    EXPECT_EQ(g.images[2].delay, 8);

    // Our reader composes every image over the cleared screen.
    const Result<GifReadResult> back = parse_gif_bytes(bytes);
    ASSERT_TRUE(back) << back.error.toStdString();
    ASSERT_EQ(back->frames_rgba.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(back->frames_rgba[i], as_gif_sees(frames[i])) << i;

    // And so does ImageMagick.
    const QString im = imagemagick("identify");
    if (im.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    const ToolRun id = run_tool(im, {"-format", "%T %D %w %h %g|", path});
    ASSERT_EQ(id.code, 0) << id.err.toStdString();
    // For each image: delay, disposal, its own cropped size, then the canvas size with the image's
    // offset.
    EXPECT_EQ(QString::fromUtf8(id.out),
              "8 Background 4 3 9x7+3+2|17 Background 1 1 9x7+0+0|8 Background 9 7 9x7+0+0|");
    const ToolRun verbose = run_tool(im, {"-verbose", path + "[0]"});
    EXPECT_TRUE(verbose.out.contains("Iterations: 0")) << verbose.out.toStdString();
    // Coalescing composes each image onto the full canvas, so the output is three frames of 63
    // RGBA pixels, 756 bytes.
    const ToolRun raw = run_tool(imagemagick("convert"), {path, "-coalesce", "-depth", "8", "rgba:-"});
    ASSERT_EQ(raw.code, 0);
    ASSERT_EQ(raw.out.size(), 3 * 9 * 7 * 4);
    for (int i = 0; i < 3; ++i) {
        const RgbaImage want = as_gif_sees(frames[size_t(i)]);
        for (int p = 0; p < 9 * 7; ++p) {
            const uint8_t* got = reinterpret_cast<const uint8_t*>(raw.out.constData()) + (i * 63 + p) * 4;
            const uint8_t* exp = want.data() + p * 4;
            ASSERT_EQ(got[3], exp[3]) << "frame " << i << " pixel " << p;
            // The colour beneath a fully transparent pixel is invisible, so the tool may output
            // anything there.
            if (exp[3]) {
                ASSERT_EQ(std::memcmp(got, exp, 3), 0) << "frame " << i << " pixel " << p;
            }
        }
    }
}

TEST(GifWriter, KeepsUpTo256ColoursExactlyAndReducesRicherFrames) {
    struct Case {
        int opaque_colours;
        bool with_clear;
        bool exact;
    };
    // Transparency takes one of the 256 palette entries: 255 colours and a clear one fit exactly,
    // 256 and a clear one do not.
    const Case cases[] = {{256, false, true}, {255, true, true}, {256, true, false}, {4000, false, false}};
    for (const Case& c : cases) {
        RgbaImage img = RgbaImage::blank(100, 41);
        uint8_t* p = img.data();
        for (int i = 0; i < 100 * 40; ++i, p += 4) {
            // Green and blue together spell out k (k >> 4 and k & 15), so each k below 4096 gives
            // a different colour; k = 255 gives 15 and 15. The 4000 pixels show 4000 colours once
            // each.
            const int k = i % c.opaque_colours;
            p[0] = uint8_t(k * 7);
            p[1] = uint8_t(k >> 4);
            p[2] = uint8_t(k & 15);
            p[3] = 255;
        }
        // The last row in a colour used already, with a transparent stretch
        // inside the opaque bounds when asked.
        for (int x = 0; x < 100; ++x, p += 4)
            if (!c.with_clear || x == 0 || x == 99) std::memcpy(p, img.data(), 4);
        const Result<GifIndexedFrame> r = gif_index_frame(img);
        ASSERT_TRUE(r);
        const GifIndexedFrame& f = *r;
        EXPECT_EQ(f.exact, c.exact) << c.opaque_colours << " " << c.with_clear;
        EXPECT_EQ(f.transparent >= 0, c.with_clear) << c.opaque_colours << " " << c.with_clear;
        EXPECT_EQ(f.palette.size(), 256u * 3);
        if (c.exact) {
            // Every pixel maps back to its own colour.
            const uint8_t* s = img.data();
            // Indices and image pixels can be walked in step because the drawn area spans the
            // whole 100x41 image, so cropping takes nothing away.
            for (size_t i = 0; i < f.indices.size(); ++i, s += 4) {
                const int ix = f.indices[i];
                if (s[3] == 0) {
                    ASSERT_EQ(ix, f.transparent);
                } else {
                    ASSERT_EQ(std::memcmp(&f.palette[size_t(ix) * 3], s, 3), 0) << i;
                }
            }
        }
    }

    // A soft gradient is reduced, and reduced well.
    QTemporaryDir dir;
    const RgbaImage grad = soft_gradient(160, 120);
    GifWriter w;
    ASSERT_TRUE(w.open(dir.filePath("g.gif"), 160, 120));
    ASSERT_TRUE(w.add_frame(grad, 100));
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(w.frames_reduced(), 1);
    const Result<GifReadResult> back = parse_gif_bytes(read_file(dir.filePath("g.gif")));
    ASSERT_TRUE(back);
    // 38 dB is a mean squared error of about 10, or some 3 levels per channel.
    EXPECT_GT(psnr(back->frames_rgba[0], grad), 38.0);
}

TEST(GifWriter, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.gif");
    ASSERT_TRUE(write_file(path, "old"));
    {
        // Dropped before finish: nothing changes.
        GifWriter w;
        ASSERT_TRUE(w.open(path, 4, 4));
        ASSERT_TRUE(w.add_frame(solid(4, 4, 1, 2, 3, 255), 100));
    }
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.gif"});

    // One writer goes through all the refused calls, so a failed open must leave it able to open a
    // good path afterwards.
    GifWriter w;
    EXPECT_FALSE(w.finish());                                     // never opened
    EXPECT_FALSE(w.open(dir.filePath("no/such/dir/a.gif"), 4, 4));  // folder missing
    EXPECT_FALSE(w.open(path, 0, 4));
    ASSERT_TRUE(w.open(path, 4, 4));
    EXPECT_FALSE(w.add_frame(solid(5, 4, 0, 0, 0, 255), 100));  // wrong size
    EXPECT_FALSE(w.finish());                                    // no frame
    EXPECT_EQ(read_file(path), "old");

    // A disk that fills up in the middle of the file (a file size limit
    // stands in for it): the write fails and reports it.
    Status s;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        s = w.open(path, 200, 200);
        // Output may be buffered, so the failure can surface in a later add_frame or in finish.
        // The loop stops at the first bad status and keeps it for the checks below.
        for (int i = 0; s && i < 20; ++i) s = w.add_frame(pattern(200, 200, i), 100);
        if (s) s = w.finish();
    }
    EXPECT_FALSE(s);
    // Only the start is compared, as the rest of the message may depend on the system.
    EXPECT_TRUE(s.error.startsWith("GIFを書き込めません: " + path)) << s.error.toStdString();
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.gif"});
}

TEST(GifWriter, NewFilesGetTheUsualPermissions) {
    QTemporaryDir dir;
    // The umask belongs to the whole process. It is put back before the first ASSERT, which would
    // return early and leave it changed for other tests.
    const mode_t old = umask(022);
    const QString path = dir.filePath("p.gif");
    const Status s = write_gif(path, {solid(2, 2, 9, 9, 9, 255)}, {100});
    umask(old);
    ASSERT_TRUE(s);
    struct stat st {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    // 0666 without the umask's 022 gives 0644. A temporary file kept private to its owner and
    // merely renamed would show 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
