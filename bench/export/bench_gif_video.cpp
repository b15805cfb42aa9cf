// The animated GIF and video exports, each beside an outside tool run in the
// same process on the same pictures:
//  - GIF colour quality on one 854 x 480 frame of soft shading (thousands of
//    colours): PSNR of our GIF and of ImageMagick's convert of the same
//    frame, both decoded and compared with the source; and a frame of at
//    most 256 colours, which must come back exact.
//  - GIF of 100 frames at 854 x 480, of flat line art (the usual case, no
//    colour reduction) and of soft shading (every frame reduced).
//  - MP4 (H.264) and WebM (VP9) of 120 frames at 1920 x 1080 held 2 ticks
//    each, against the ffmpeg commands encoding the same 240 pictures from a
//    raw file on a RAM disk: wall time, luma SSIM (MP4) or PSNR (WebM)
//    against the pictures, size, and the export's peak memory above the
//    open document.
#include "synthetic_art.h"
#include <benchmark/benchmark.h>

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QRegularExpression>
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

// ---- Video: 120 frames at 1920 x 1080 held 2 ticks each, 24 fps ----

// The peak resident size of this process since the last reset, and its
// resident size now, in bytes.
qint64 status_bytes(const char* key) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ')[0].toLongLong() * 1024;
    return 0;
}
void reset_peak() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Luma SSIM or PSNR of `video` against the raw pictures, each converted to
// yuv420p with the colour matrix the video was made with, paired picture by
// picture (WebM's millisecond times would pair them by rounded times).
double luma_score(const QString& video, const QString& raw, int w, int h, int fps, bool bt709, bool ssim) {
    const QString ref = bt709 ? "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" : "format=yuv420p";
    QProcess ff;
    ff.start("ffmpeg", {"-v", "info", "-nostats", "-i", video, "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                        QStringLiteral("%1x%2").arg(w).arg(h), "-r", QString::number(fps), "-i", raw, "-lavfi",
                        QStringLiteral("[0:v]settb=1/%3,setpts=N[v];[1:v]%1,settb=1/%3,setpts=N[r];[v][r]%2").arg(ref, ssim ? "ssim" : "psnr").arg(fps), "-f", "null", "-"});
    ff.waitForFinished(1200000);
    const QString err = QString::fromUtf8(ff.readAllStandardError());
    const QRegularExpression re(ssim ? R"(SSIM Y:([0-9.]+))" : R"(PSNR y:([0-9.]+))");
    const QRegularExpressionMatch m = re.match(err);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

struct VideoCase {
    const char* ext;
    const char* code;
    QStringList ffmpeg_args;  // the encoder options of the command compared with
    bool ssim;                // else PSNR
};

void video_vs_ffmpeg(benchmark::State& st, const VideoCase& vc) {
    constexpr int kFrames = 120, kHold = 2, kFps = 24, W = 1920, H = 1080;
    auto mw = project(W, H, kFrames, false, kHold);
    Canvas& c = *mw->canvas;
    // The raw pictures for ffmpeg on a RAM disk, made before any clock.
    QTemporaryDir ram(QStringLiteral("/dev/shm/fk-bench-video-XXXXXX"));
    QTemporaryDir dir;
    const QString raw_path = ram.filePath("pictures.bgra");
    {
        const CompositeParams prm = export_params(c, true, Qt::white);
        QFile raw(raw_path);
        raw.open(QIODevice::WriteOnly);
        for (int fi = 0; fi < kFrames; ++fi) {
            // Opaque, so its bytes are B, G, R, A as they are.
            const QImage bgra = compose_export(prm, c.frames.snapshot(fi));
            for (int t = 0; t < kHold; ++t)
                for (int y = 0; y < H; ++y) raw.write(reinterpret_cast<const char*>(bgra.constScanLine(y)), W * 4);
        }
    }
    const QString ours_path = dir.filePath(QStringLiteral("ours.") + vc.ext);
    const QString theirs_path = dir.filePath(QStringLiteral("ffmpeg.") + vc.ext);
    NoCancel progress;
    double ours = 0, theirs = 0;
    qint64 peak = 0;
    int pictures = 0;
    for (auto _ : st) {
        const qint64 before = status_bytes("VmRSS:");
        reset_peak();
        auto t0 = Clock::now();
        {
            VideoFileWriter w;
            if (w.open(ours_path, vc.code, kFps, W, H)) pictures = write_video_animation(c, w, Qt::white, progress).pictures;
        }
        ours = seconds_since(t0);
        peak = std::max(peak, status_bytes("VmHWM:") - before);
        QProcess ff;
        t0 = Clock::now();
        ff.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                       QStringLiteral("%1x%2").arg(W).arg(H), "-r", QString::number(kFps), "-i",
                                       raw_path} +
                               vc.ffmpeg_args + QStringList{theirs_path});
        ff.waitForFinished(1200000);
        theirs = seconds_since(t0);
        st.SetIterationTime(ours);
    }
    const double ours_q = luma_score(ours_path, raw_path, W, H, kFps, true, vc.ssim);
    const double theirs_q = luma_score(theirs_path, raw_path, W, H, kFps, false, vc.ssim);
    const double ours_mb = double(QFile(ours_path).size()) / (1 << 20);
    const double theirs_mb = double(QFile(theirs_path).size()) / (1 << 20);
    st.counters["pictures"] = pictures;
    st.counters["ours_s"] = ours;
    st.counters["ffmpeg_s"] = theirs;
    st.counters["wall_ratio"] = theirs > 0 ? ours / theirs : 0;
    st.counters[vc.ssim ? "ssim_y_ours" : "psnr_y_ours"] = ours_q;
    st.counters[vc.ssim ? "ssim_y_ffmpeg" : "psnr_y_ffmpeg"] = theirs_q;
    st.counters["ours_MiB"] = ours_mb;
    st.counters["ffmpeg_MiB"] = theirs_mb;
    st.counters["size_ratio"] = theirs_mb > 0 ? ours_mb / theirs_mb : 0;
    st.counters["peak_MiB_above_document"] = double(peak) / (1 << 20);
    st.SetLabel(("ffmpeg " + vc.ffmpeg_args.join(' ')).toStdString());
}

void BM_Mp4_120Frames_Hold2_1080p_vs_ffmpeg(benchmark::State& st) {
    video_vs_ffmpeg(st, {"mp4", "mp4v", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"}, true});
}
BENCHMARK(BM_Mp4_120Frames_Hold2_1080p_vs_ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_WebM_120Frames_Hold2_1080p_vs_ffmpeg(benchmark::State& st) {
    video_vs_ffmpeg(st, {"webm", "VP90",
                         {"-c:v", "libvpx-vp9", "-row-mt", "1", "-tile-columns", "2", "-deadline", "good", "-cpu-used",
                          "5", "-crf", "32", "-b:v", "0", "-pix_fmt", "yuv420p"},
                         false});
}
BENCHMARK(BM_WebM_120Frames_Hold2_1080p_vs_ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
