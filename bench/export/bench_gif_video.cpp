// The animated GIF and video exports, each beside an outside tool run in the
// same process on the same pictures:
//  - GIF colour quality on one 854 x 480 frame of soft shading (thousands of
//    colours): PSNR of our GIF and of ImageMagick's convert of the same
//    frame, both decoded and compared with the source; and a frame of at
//    most 256 colours, which must come back exact.
//  - GIF of 100 frames at 854 x 480, of flat line art (the usual case, no
//    colour reduction) and of soft shading (every frame reduced).
//  - MP4 (mp4v) of 240 ticks at 1920 x 1080 (48 frames held 5 ticks),
//    against the ffmpeg command encoding the same 240 pictures with the same
//    codec and bit rate from a raw file.
#include "synthetic_art.h"
#include <benchmark/benchmark.h>

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "export/gif_export.h"
#include "formats/gif_reader.h"
#include "formats/gif_writer.h"
#include "mainwindow/main_window.h"
#include "video/video_export_dialog.h"
#include "video/video_writer.h"

namespace {

struct NoCancel : Progress {
    void set_value(int) override {}
    void set_label(const QString&) override {}
    bool was_canceled() override { return false; }
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Soft shading: a lit sphere over a sky gradient, drawn anti-aliased.
QImage soft_frame(int w, int h, int phase) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(240, 190, 150));
    p.fillRect(img.rect(), sky);
    const double cx = w * (0.35 + 0.3 * std::sin(phase * 0.07)), cy = h * 0.5, r = h * 0.35;
    QRadialGradient ball(cx - r * 0.4, cy - r * 0.4, r * 1.6);
    ball.setColorAt(0, QColor(255, 250, 220));
    ball.setColorAt(0.4, QColor(220, 90, 60));
    ball.setColorAt(1, QColor(40, 10, 30));
    p.setBrush(ball);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(cx, cy), r, r);
    return img;
}

RgbaImage rgba_of(const QImage& img) {
    const QImage s = img.convertToFormat(QImage::Format_RGBA8888);
    RgbaImage out = RgbaImage::blank(s.width(), s.height());
    for (int y = 0; y < s.height(); ++y)
        std::memcpy(out.data() + size_t(y) * size_t(s.width()) * 4, s.constScanLine(y), size_t(s.width()) * 4);
    return out;
}

double psnr(const RgbaImage& a, const RgbaImage& b) {
    if (a.bytes.size() != b.bytes.size()) return 0;
    double se = 0;
    qsizetype n = 0;
    for (qsizetype i = 0; i < a.bytes.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) {
            const double d = double(uint8_t(a.bytes[i + c])) - double(uint8_t(b.bytes[i + c]));
            se += d * d;
        }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

RgbaImage first_frame_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const Result<GifReadResult> r = parse_gif_bytes(f.readAll());
    return r && !r->frames_rgba.empty() ? r->frames_rgba.front() : RgbaImage{};
}

double write_one(const QString& path, const RgbaImage& img, float dither, bool* reduced = nullptr) {
    const Result<GifIndexedFrame> f = gif_index_frame(img, dither);
    if (reduced) *reduced = f && !f->exact;
    GifWriter w;
    if (!f || !w.open(path, img.w, img.h) || !w.add_indexed(*f, 100) || !w.finish()) return 0;
    return psnr(first_frame_of(path), img);
}

void BM_GifQuality_SoftShading_854x480(benchmark::State& st) {
    QTemporaryDir dir;
    const QImage src = soft_frame(854, 480, 0);
    const RgbaImage rgba = rgba_of(src);
    src.save(dir.filePath("src.png"));
    double ours = 0;
    bool reduced = false;
    for (auto _ : st) ours = write_one(dir.filePath("ours.gif"), rgba, 1.0f, &reduced);
    st.counters["psnr_ours"] = ours;
    st.counters["reduced"] = reduced;
    st.counters["psnr_ours_undithered"] = write_one(dir.filePath("flat.gif"), rgba, 0.0f);
    QProcess im;
    const auto t0 = Clock::now();
    im.start("/usr/bin/convert", {dir.filePath("src.png"), dir.filePath("im.gif")});
    im.waitForFinished(60000);
    st.counters["imagemagick_ms"] = seconds_since(t0) * 1000;
    st.counters["psnr_imagemagick"] = im.exitCode() == 0 ? psnr(first_frame_of(dir.filePath("im.gif")), rgba) : -1;

    // At most 256 colours: exact.
    QImage flat(854, 480, QImage::Format_ARGB32_Premultiplied);
    flat.fill(Qt::transparent);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        QPainter p(&flat);
        p.fillRect(QRect(int(rng() % 800), int(rng() % 440), 40, 30), QColor::fromRgb(rng() | 0xff000000u));
    }
    st.counters["flat_psnr_99_is_exact"] = write_one(dir.filePath("flat256.gif"), rgba_of(flat), 1.0f);
}
BENCHMARK(BM_GifQuality_SoftShading_854x480)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A project of `frames` frames with one cell: flat line art and fills
// (a few colours), or soft shading in the fill layer.
std::unique_ptr<MainWindow> project(int w, int h, int frames, bool soft, int hold = 1) {
    auto mw = std::make_unique<MainWindow>(w, h, 12, QColor(Qt::white));
    Canvas& c = *mw->canvas;
    while (c.frames.size() < frames) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(hold);
        c.undo_stack.emplace_back();
    }
    for (int fi = 0; fi < frames; ++fi) c.frame_hold[fi] = hold;
    std::mt19937 rng(5);
    const CellInfo ci = c.cells[0];
    for (int fi = 0; fi < frames; ++fi) {
        QImage line = c.frames.layer(fi, ci.line), fill = c.frames.layer(fi, ci.shadow);
        synthetic_strokes(line, rng, Qt::black, 3, 0.03);
        if (soft) {
            fill = soft_frame(w, h, fi);
        } else {
            QPainter p(&fill);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor("#f2c9a0"));
            p.drawEllipse(int(rng() % unsigned(w / 2)), int(rng() % unsigned(h / 2)), w * 2 / 5, h * 2 / 5);
        }
        c.frames.set_layer(fi, ci.line, line);
        c.frames.set_layer(fi, ci.shadow, fill);
    }
    c.frames.set_focus(0);
    c.frames.park_outside_window();
    c.frames.wait_idle();
    return mw;
}

void BM_Gif_100Frames_854x480(benchmark::State& st) {
    const bool soft = st.range(0) != 0;
    auto mw = project(854, 480, 100, soft);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    NoCancel progress;
    GifExportOutcome r;
    for (auto _ : st) r = write_gif_animation(c, dir.filePath("a.gif"), 12, progress);
    st.counters["frames"] = r.frames;
    st.counters["reduced"] = r.reduced;
    st.counters["ok"] = r.status.is_ok();
    st.counters["file_KiB"] = double(QFile(dir.filePath("a.gif")).size()) / 1024;
    st.SetLabel(soft ? "soft shading" : "flat art");
}
BENCHMARK(BM_Gif_100Frames_854x480)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Mp4_240Ticks_1080p_vs_ffmpeg(benchmark::State& st) {
    constexpr int kFrames = 48, kHold = 5, kFps = 12, W = 1920, H = 1080;
    auto mw = project(W, H, kFrames, false, kHold);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    NoCancel progress;
    // The same pictures for ffmpeg, made before its clock starts.
    std::vector<cv::Mat> pics;
    const ExportStack stack = ExportStack::of(c);
    const std::vector<int> order = whole_frame_order(c.cells);
    for (int fi = 0; fi < kFrames; ++fi)
        pics.push_back(video_frame(compose_export(stack, c.frames.snapshot(fi), order, Qt::white), cv::Size(W, H), Qt::white));
    // ffmpeg reads them as one raw file (in the page cache after writing).
    const QString raw_path = dir.filePath("pictures.bgr");
    {
        QFile raw(raw_path);
        raw.open(QIODevice::WriteOnly);
        for (const cv::Mat& m : pics)
            for (int t = 0; t < kHold; ++t)
                raw.write(reinterpret_cast<const char*>(m.data), qint64(m.total() * m.elemSize()));
    }
    pics.clear();
    double ours = 0, theirs = 0, theirs_1 = 0;
    int pictures = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        {
            VideoFileWriter w;
            if (w.open(dir.filePath("ours.mp4"), "mp4v", kFps, W, H))
                pictures = write_video_animation(c, w, Qt::white, progress).pictures;
        }
        ours = seconds_since(t0);
        // OpenCV's writer asks the mpeg4 encoder for fps x W x H bits a
        // second with a key frame every 12 pictures: the same here.
        auto ffmpeg = [&](const QStringList& threads) {
            QProcess ff;
            const auto t = Clock::now();
            ff.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                                           QStringLiteral("%1x%2").arg(W).arg(H), "-r", QString::number(kFps), "-i",
                                           raw_path, "-c:v", "mpeg4", "-b:v", QString::number(qint64(kFps) * W * H),
                                           "-g", "12", "-pix_fmt", "yuv420p"} +
                                   threads + QStringList{dir.filePath("ffmpeg.mp4")});
            ff.waitForFinished(600000);
            return seconds_since(t);
        };
        theirs_1 = ffmpeg({"-threads", "1"});
        t0 = Clock::now();
        ffmpeg({});
        theirs = seconds_since(t0);
        st.SetIterationTime(ours);
    }
    st.counters["pictures"] = pictures;
    st.counters["ours_s"] = ours;
    st.counters["ffmpeg_s"] = theirs;
    st.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    st.counters["ffmpeg_1thread_s"] = theirs_1;
    st.counters["ours_MiB"] = double(QFile(dir.filePath("ours.mp4")).size()) / (1 << 20);
    st.counters["ffmpeg_MiB"] = double(QFile(dir.filePath("ffmpeg.mp4")).size()) / (1 << 20);
}
BENCHMARK(BM_Mp4_240Ticks_1080p_vs_ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace
