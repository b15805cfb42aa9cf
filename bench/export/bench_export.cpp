// Exports of a 100-frame, 3-cell project at 1920 x 1080 (line art over about
// 3 % of each cell, a colour line over about 0.5 %, flat fills over about
// 40 %; frames away from the current one parked, as in a session), written
// as whole-frame PNG sequences; and the still export of one 4096 x 4096
// frame, composed, encoded and written; the layered PSD of one 4096 x 4096
// frame of 10 cells; the Aseprite file of the 100-frame project, with the
// memory it takes above the document's.
#include "synthetic_art.h"
#include <benchmark/benchmark.h>

#include "bench_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "app/parallel.h"
#include "export/ase_export.h"
#include "export/export_composite.h"
#include "export/layer_rgba.h"
#include "export/png_sequence.h"
#include "export/psd_export.h"
#include "export/still_export_dialog.h"
#include "formats/file_io.h"
#include "mainwindow/main_window.h"

namespace {

// Satisfies the Progress interface without showing anything. was_canceled() answers false on every
// call, so an export polling it is not cut short and each iteration does the same work.
struct NoCancel : Progress {
    void set_value(int) override {}
    void set_label(const QString&) override {}
    bool was_canceled() override { return false; }
};

// Paints three flat ellipses, each 2/5 of the image wide and high, at positions drawn from rng.
// Where they overlap, the later colour covers the earlier one.
void fills(QImage& img, std::mt19937& rng) {
    static const QColor colors[] = {QColor("#f2c9a0"), QColor("#4a6fa5"), QColor("#d94f4f")};
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    // The ranges keep each ellipse inside the image: a corner starts at half the size at most and
    // the ellipse adds 2/5. At a width of 1920 that is 960 + 768 = 1728.
    std::uniform_int_distribution<int> jx(0, img.width() / 2), jy(0, img.height() / 2);
    for (const QColor& c : colors) {
        p.setBrush(c);
        p.drawEllipse(jx(rng), jy(rng), img.width() * 2 / 5, img.height() * 2 / 5);
    }
}

// Builds the document that each benchmark here exports and hands its ownership to the caller, so a
// Canvas reference taken from it is valid only while the returned window lives. The cell loop
// starts at 1 because the new document already has its first cell.
std::unique_ptr<MainWindow> project(int w, int h, int cells, int frames) {
    auto mw = std::make_unique<MainWindow>(w, h, 12, QColor(Qt::white));
    Canvas& c = *mw->canvas;
    for (int i = 1; i < cells; ++i) c._add_cell();
    // The frame list, the holds and the undo stacks each get one entry per added frame, so the
    // same frame index fits all three.
    while (c.frames.size() < frames) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
    // The fixed seed gives the same random sequence on each call, which keeps sizes and times
    // comparable between runs.
    std::mt19937 rng(11);
    for (int fi = 0; fi < frames; ++fi)
        for (const CellInfo& ci : c.cells) {
            // These are local QImage values. The art is drawn into them and reaches the document
            // only through the set_layer calls below.
            QImage line = c.frames.layer(fi, ci.line), col = c.frames.layer(fi, ci.color),
                   fill = c.frames.layer(fi, ci.shadow);
            synthetic_strokes(line, rng, Qt::black, 3, 0.03);
            synthetic_strokes(col, rng, QColor("#cc3333"), 2, 0.005);
            fills(fill, rng);
            c.frames.set_layer(fi, ci.line, line);
            c.frames.set_layer(fi, ci.color, col);
            c.frames.set_layer(fi, ci.shadow, fill);
        }
    // The focus is put on frame 0 before parking, since the frames to park are those away from the
    // current one. Waiting for idle last keeps leftover background work out of the clocks started
    // by the callers.
    c.frames.set_focus(0);
    c.frames.park_outside_window();
    c.frames.wait_idle();
    return mw;
}

// Adds up the files directly inside the folder, without descending into subfolders. An empty or
// missing folder gives 0.
qint64 folder_bytes(const QString& path) {
    qint64 n = 0;
    for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files)) n += f.size();
    return n;
}

// Zero bytes means that ffmpeg gave no result. The caller tests for this before it divides by
// either field.
struct FfmpegPngs {
    qint64 bytes = 0;
    double seconds = 0;
};
// `ffmpeg -f image2` writing every frame's picture (straight alpha, as the
// export's files hold it) from a raw file written first.
FfmpegPngs ffmpeg_pngs(Canvas& c, const std::vector<CellInfo>& cells) {
    // The folder and everything in it are deleted when this goes out of scope, so the output has
    // to be measured before the return.
    QTemporaryDir dir;
    const QString raw = dir.filePath("frames.bgra");
    {
        // The enclosing block closes the file, which flushes its buffered bytes before ffmpeg
        // opens it.
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly)) return {};
        const CompositeParams prm = export_params(c, cells);
        for (int fi = 0; fi < c.frames.size(); ++fi) {
            // Format_ARGB32 holds straight alpha, and on a little-endian machine its bytes lie in
            // memory as B, G, R, A, which is what the bgra pixel format in the command expects.
            const QImage img = compose_export(prm, c.frames.snapshot(fi)).convertToFormat(QImage::Format_ARGB32);
            // Exactly width * 4 bytes go out per row, because rawvideo has no headers or padding.
            // A 1920 x 1080 picture takes 8,294,400 bytes, so 100 frames need about 791 MiB of
            // temporary space.
            for (int y = 0; y < img.height(); ++y) f.write(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4);
        }
    }
    // ffmpeg does not create the output folder itself.
    QDir().mkpath(dir.filePath("out"));
    // The four values fill %1 to %4, while %05d stays in the text as ffmpeg's own file number
    // pattern.
    const std::string cmd = QStringLiteral("ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s %1x%2 -i '%3' -f image2 '%4/%05d.png'")
                                .arg(c.W).arg(c.H).arg(raw, dir.filePath("out")).toStdString();
    const auto t0 = std::chrono::steady_clock::now();
    // The clock covers starting the process, reading the raw file, encoding and writing. A nonzero
    // result, as when ffmpeg is not installed, returns the empty struct.
    if (std::system(cmd.c_str()) != 0) return {};
    FfmpegPngs r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.bytes = folder_bytes(dir.filePath("out"));
    return r;
}

void BM_PngSequence_100x3_1080p(benchmark::State& st) {
    const auto mw = project(1920, 1080, 3, 100);
    Canvas& c = *mw->canvas;
    PngSequencePlan plan;
    plan.base = "output";
    plan.streams = png_streams(PngExportMode::comp, c.cells, {});
    for (int i = 0; i < c.frames.size(); ++i) plan.frames.push_back(i);
    NoCancel progress;
    int saved = 0;
    int whole_peak = 0;
    qint64 bytes = 0;
    double ours = 0;
    for (auto _ : st) {
        // A fresh folder per iteration keeps earlier files out of the byte count. Creating and
        // deleting it falls within the benchmark's own time, so the separate clock below surrounds
        // the export call alone.
        QTemporaryDir dir;
        plan.folder = dir.path();
        // Restarts the peak so that the value read after the export belongs to this iteration. The
        // counter shows the last one.
        c.frames.reset_peak_whole();
        const auto t0 = std::chrono::steady_clock::now();
        const PngSequenceResult r = write_png_sequence(c, plan, progress);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        saved = r.saved;
        whole_peak = c.frames.peak_whole_frames();
        bytes = folder_bytes(dir.path());
    }
    st.counters["files"] = saved;
    st.counters["peak_whole_frames"] = whole_peak;
    st.counters["files_MiB"] = double(bytes) / (1 << 20);
    // ffmpeg's image2 writer on the same pictures, read from a raw file.
    const FfmpegPngs ff = ffmpeg_pngs(c, plan.streams.front().cells);
    st.counters["ffmpeg_MiB"] = double(ff.bytes) / (1 << 20);
    st.counters["ffmpeg_s"] = ff.seconds;
    // Both ratios are left out when ffmpeg gave nothing. The time ratio uses the mean of our runs:
    // 6 s over 3 iterations is 2 s, and against 4 s for ffmpeg it gives 0.5, so below 1 means ours
    // is faster.
    if (ff.bytes > 0) {
        st.counters["size_vs_ffmpeg"] = double(bytes) / double(ff.bytes);
        st.counters["time_vs_ffmpeg"] = ours / double(st.iterations()) / ff.seconds;
    }
}
BENCHMARK(BM_PngSequence_100x3_1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StillPng_4096(benchmark::State& st) {
    const auto mw = project(4096, 4096, 3, 1);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    qint64 bytes = 0;
    for (auto _ : st) {
        const QByteArray png = encode_still(c, "PNG", Qt::white, 92);
        // The span only borrows the bytes of png, which must stay alive and unchanged until the
        // write returns.
        const std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(png.constData()),
                                             static_cast<size_t>(png.size()));
        benchmark::DoNotOptimize(write_file_atomically(dir.path() + "/still.png", {piece}).is_ok());
        bytes = png.size();
    }
    st.counters["file_KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_StillPng_4096)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_StillJpeg_4096(benchmark::State& st) {
    const auto mw = project(4096, 4096, 3, 1);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    for (auto _ : st) {
        const QByteArray jpg = encode_still(c, "JPEG", Qt::white, 92);
        const std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(jpg.constData()),
                                             static_cast<size_t>(jpg.size()));
        benchmark::DoNotOptimize(write_file_atomically(dir.path() + "/still.jpg", {piece}).is_ok());
    }
}
BENCHMARK(BM_StillJpeg_4096)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// CPU seconds of every thread of the process so far.
double process_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time are summed, whole seconds and microseconds apart: 2 s + 500000 us and 1
    // s + 250000 us give 3.75. Child processes are not included.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_Psd_4096_10cells(benchmark::State& st) {
    const auto mw = project(4096, 4096, 10, 1);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    const QString path = dir.path() + "/frame.psd";
    double cpu = 0;
    for (auto _ : st) {
        const double t0 = process_cpu_s();
        // psd_layers_of runs inside the measured call, so gathering the layers counts towards the
        // export's time.
        const Status s = _write_psd(path, c.W, c.H, psd_layers_of(c));
        if (!s) st.SkipWithError(s.error.toStdString().c_str());
        cpu += process_cpu_s() - t0;
    }
    // All threads' CPU time per export: compares runs under different loads.
    st.counters["all_cpu_s"] = cpu / double(st.iterations());
    st.counters["file_MiB"] = double(QFile(path).size()) / (1 << 20);
}
BENCHMARK(BM_Psd_4096_10cells)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The bytes of the export's cels compressed by zlib at level 6: every cel
// the file holds (the layers of the cells, bottom first), each distinct
// image compressed once, on the workers.
qint64 zlib6_cel_bytes(const Canvas& c) {
    std::vector<StoredLayer> cels;
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        const FrameSnapshot frame = c.frames.snapshot(fi);
        // A layer counts as a cel when its index lies within the frame and it has either an image
        // in memory or a parked copy. Empty layers are skipped.
        for (const CellInfo& ci : c.cells)
            for (int li : {ci.shadow, ci.color, ci.line})
                if (li >= 0 && li < static_cast<int>(frame.size()) &&
                    (!frame[static_cast<size_t>(li)].image.isNull() || frame[static_cast<size_t>(li)].parked))
                    cels.push_back(frame[static_cast<size_t>(li)]);
    }
    // Maps each image identity to its job number. Cels with identities A, B, A give jobs {0, 1}
    // and job_of {0, 1, 0}.
    std::map<ContentId, size_t> first;
    std::vector<size_t> job_of(cels.size());
    std::vector<size_t> jobs;
    for (size_t i = 0; i < cels.size(); ++i) {
        // emplace leaves an existing entry alone. For a new identity, jobs.size() is the position
        // that the push_back below fills.
        auto [it, added] = first.emplace(cels[i].identity, jobs.size());
        if (added) jobs.push_back(i);
        job_of[i] = it->second;
    }
    std::vector<qint64> size(jobs.size());
    // Each job writes only its own size[k], so the workers need no lock. The bound is given W * H
    // * 8 bytes per job, about 15.8 MiB at 1920 x 1080, and 1 GiB in total.
    parallel_for(jobs.size(), [&](size_t k) {
        const RgbaImage img = stored_layer_to_rgba(cels[jobs[k]], c.W, c.H);
        // compressBound is the largest size zlib can need for this input, so the output fits. len
        // goes in as the capacity and comes back as the compressed length.
        uLongf len = compressBound(static_cast<uLong>(img.bytes.size()));
        std::vector<Bytef> out(len);
        compress2(out.data(), &len, reinterpret_cast<const Bytef*>(img.data()), static_cast<uLong>(img.bytes.size()), 6);
        size[k] = static_cast<qint64>(len);
    }, ParallelBound::memory(qint64(c.W) * c.H * 8, qint64(1) << 30));
    qint64 total = 0;
    // Repeats are added each time they occur: with A at 10 bytes and B at 4, the cels A, B, A
    // total 24.
    for (size_t i = 0; i < cels.size(); ++i) total += size[job_of[i]];
    return total;
}

void BM_Aseprite_100x3_1080p(benchmark::State& st) {
    const auto mw = project(1920, 1080, 3, 100);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    const QString path = dir.path() + "/anim.aseprite";
    int64_t peak = 0;
    int whole_peak = 0;
    double cpu = 0;
    for (auto _ : st) {
        // The preparation is untimed. Background work must finish and the peak be reset before the
        // resident size is read, or earlier memory use would be charged to the export.
        st.PauseTiming();
        c.frames.wait_idle();
        reset_peak();
        const int64_t before = status_bytes("VmRSS");
        c.frames.reset_peak_whole();
        st.ResumeTiming();
        const double t0 = process_cpu_s();
        const Status s = write_document_ase(c, path, 12);
        if (!s) st.SkipWithError(s.error.toStdString().c_str());
        cpu += process_cpu_s() - t0;
        // The extra memory is the high-water mark less the size at the start: 960 MiB after
        // starting at 900 counts as 60. The largest iteration is kept.
        peak = std::max(peak, status_bytes("VmHWM") - before);
        whole_peak = std::max(whole_peak, c.frames.peak_whole_frames());
    }
    st.counters["all_cpu_s"] = cpu / double(st.iterations());
    st.counters["peak_extra_MiB"] = double(peak) / (1 << 20);
    st.counters["peak_whole_frames"] = whole_peak;
    st.counters["parked_MiB"] = double(c.frames.parked_bytes()) / (1 << 20);
    st.counters["file_MiB"] = double(QFile(path).size()) / (1 << 20);
    // Computed after the loop and after the other measurements are taken, so this compression adds
    // nothing to them.
    const double zlib6 = double(zlib6_cel_bytes(c)) / (1 << 20);
    st.counters["zlib6_cels_MiB"] = zlib6;
    // Below 1 means the whole file is smaller than its cels at zlib level 6 with repeats counted
    // in full. Without any cels the ratio is reported as 0.
    st.counters["file_vs_zlib6"] = zlib6 > 0 ? double(QFile(path).size()) / (1 << 20) / zlib6 : 0;
}
BENCHMARK(BM_Aseprite_100x3_1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
