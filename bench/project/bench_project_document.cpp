// Saving the document as a project and opening it again, as the commands
// do, against zstd on the same layer bytes in the same run:
//
//   BM_SaveDocument/side:4096/frames:60   60 frames of 3 cells at 4096 x 4096
//   BM_SaveDocument/side:1080/frames:200  200 frames of 3 cells at 1920 x 1080
//   BM_OpenDocument/...                   the file the save wrote
//   BM_OpenLongProject/frames:N           a project of N small frames
//   BM_SavePaddedDocument                 frames added after a cell was removed
//
// Each cell of each frame has line art over about 3.7 % of the canvas, a
// colour line over about 0.65 % and fills over about 40 %; the rough layer
// is drawn in every tenth frame (the content of measure_frame_storage).
// The frames away from the current one are packed, as in the program.
//
// "vs_zstd" is the time over that of `zstd -1 -T0` compressing the same
// layers' bytes (every non-blank layer, whole) from a file; for the open,
// over `zstd -d` of that output. "peak_extra_MiB" is the peak
// resident memory above what was in use before ("read_peak_extra_MiB" up
// to the end of the read, before the document makes the frames around the
// current one whole); "packed_MiB" what the opened document's packed frames
// hold.
#include <benchmark/benchmark.h>

#include "bench_memory.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/layer_image.h"
#include "app/parallel.h"
#include "document/canvas.h"
#include "project/project_document.h"
#include "project/project_file.h"
#include "synthetic_art.h"

namespace {

using Clock = std::chrono::steady_clock;


QSize canvas_of(int side) { return side == 1080 ? QSize(1920, 1080) : QSize(side, side); }

// The document of a size, built once per run (the largest takes a while).
Canvas& document(int side, int nframes) {
    static std::map<std::pair<int, int>, std::unique_ptr<Canvas>> docs;
    auto& slot = docs[{side, nframes}];
    if (slot) return *slot;
    docs.clear();  // one large document at a time
    auto& doc = docs[{side, nframes}];
    const QSize size = canvas_of(side);
    const int W = size.width(), H = size.height();
    doc = std::make_unique<Canvas>(W, H);
    Canvas& c = *doc;
    for (int i = 1; i < 3; ++i) c._add_cell();
    const int nl = c._required_frame_size();
    std::vector<int> kinds(static_cast<size_t>(nl), -1);  // 0 fill, 1 line, 2 colour line, 3 rough
    for (const CellInfo& ci : c.cells) {
        kinds[static_cast<size_t>(ci.shadow)] = 0;
        kinds[static_cast<size_t>(ci.line)] = 1;
        kinds[static_cast<size_t>(ci.color)] = 2;
    }
    for (int fi = 0; fi < nframes; ++fi) {
        if (fi > 0) {
            c.frames.append(c._blank_frame());
            c.frame_hold.append(1);
            c.undo_stack.emplace_back();
        }
        std::vector<QImage> layers(static_cast<size_t>(nl));
        parallel_for(c.work_pool(), nl, [&](int li) {
            int kind = kinds[static_cast<size_t>(li)];
            if (li == LAYER_ROUGH && fi % 10 == 0) kind = 3;
            if (kind < 0) return;
            QImage img = make_blank_layer(W, H);
            synthetic_layer(img, kind, fi, li);
            layers[static_cast<size_t>(li)] = img;
        });
        for (int li = 0; li < nl; ++li)
            if (!layers[static_cast<size_t>(li)].isNull()) c.frames.set_layer(fi, li, layers[static_cast<size_t>(li)]);
    }
    c.frames.park_outside_window();
    c.go_to_frame(0);
    c.frames.wait_idle();
    return c;
}

QTemporaryDir& bench_dir() {
    static QTemporaryDir dir;
    return dir;
}
QString saved_path(int side, int frames) {
    return bench_dir().filePath(QStringLiteral("doc_%1_%2.anime").arg(side).arg(frames));
}
QString zstd_path(int side, int frames) {
    return bench_dir().filePath(QStringLiteral("doc_%1_%2.zst").arg(side).arg(frames));
}

// Seconds `zstd -1 -T0` takes over the bytes of every non-blank layer,
// whole: the layers are written one after another into a file (at most
// about 2 GiB of them, the rest scaled from those), which zstd reads from
// the page cache; its output goes to `out` and `*scale` says how much of
// the layers it holds.
double zstd_compress_seconds(const Canvas& c, const QString& out, double* scale) {
    const QString in = out + QStringLiteral(".raw");
    const int W = c.W, H = c.H;
    const qint64 layer = qint64(W) * H * 4, cap = qint64(2) << 30;
    qint64 all = 0, written = 0;
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        std::vector<uchar> buf(static_cast<size_t>(layer));
        for (int fi = 0; fi < c.frames.size(); ++fi)
            for (const StoredLayer& l : c.frames.snapshot(fi)) {
                const bool blank = l.image.isNull() ? (l.parked->ready() && l.parked->blank())
                                                    : content_id(l.image) == content_id(c.frames.blank());
                if (blank) continue;
                all += layer;
                if (written + layer > cap) continue;
                if (l.image.isNull()) l.parked->read_rows(0, H, buf.data(), qsizetype(W) * 4);
                else std::memcpy(buf.data(), l.image.constBits(), size_t(layer));
                f.write(reinterpret_cast<const char*>(buf.data()), layer);
                written += layer;
            }
    }
    *scale = written ? double(all) / double(written) : 0;
    const std::string cmd = "zstd -1 -T0 -q -f '" + in.toStdString() + "' -o '" + out.toStdString() + "'";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    QFile::remove(in);
    return rc == 0 ? s * *scale : 0;
}

// How much of the layers the zstd file of a document holds (see above).
std::map<std::pair<int, int>, double> scale_of;

double zstd_decompress_seconds(const QString& in) {
    const std::string cmd = "zstd -d -q -c '" + in.toStdString() + "' > /dev/null";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return 0;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Opens the project at `path` into `c` as the open command does, and waits
// for the frame storage's work; the error text, or empty. `read_peak`, when
// given, gets the peak resident memory at the end of the read, before the
// document makes the frames around the current one whole.
QString open_into(Canvas& c, const QString& path, int64_t* read_peak = nullptr) {
    auto read = read_project_for(c, path);
    if (read_peak) *read_peak = std::max(*read_peak, status_bytes("VmHWM"));
    if (!read) return read.error;
    apply_project_to_document(c, std::move(read->data), std::move(read->frames));
    c.frames.wait_idle();
    return {};
}

// Opening a long project into the document, as the open command does:
// frames of 3 cells at 320 x 180, each with a short stroke on its first
// line layer and every other layer blank. The time per frame should not
// grow with the number of frames.
QString long_project_path(int frames) {
    const QString path = bench_dir().filePath(QStringLiteral("long_%1.anime").arg(frames));
    if (QFile::exists(path)) return path;
    constexpr int W = 320, H = 180;
    ProjectData d;
    d.W = W;
    d.H = H;
    d.cells = {ProjectCell{"A", std::nullopt, 2, 0, 1}, ProjectCell{"B", std::nullopt, 6, 4, 5},
               ProjectCell{"C", std::nullopt, 9, 7, 8}};
    d.frame_hold.assign(static_cast<size_t>(frames), 1);
    d.frame_lengths.assign(static_cast<size_t>(frames), 10);
    const QImage blank = make_blank_layer(W, H);
    d.frame_source = [&](size_t f) {
        std::vector<QImage> layers(10, blank);
        QImage line = make_blank_layer(W, H);
        QPainter p(&line);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(int(f % W), 10, W - 1 - int(f % W), H - 10);
        p.end();
        layers[2] = line;
        return layers;
    };
    if (!write_project_file(path, d)) return QString();
    return path;
}

void BM_OpenLongProject(benchmark::State& state) {
    const QString path = long_project_path(static_cast<int>(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("could not write the project");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Canvas>(64, 64);
        state.ResumeTiming();
        if (const QString e = open_into(*c, path); !e.isEmpty()) {
            state.SkipWithError(e.toStdString().c_str());
            break;
        }
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
    state.counters["per_frame"] =
        benchmark::Counter(double(state.range(0)) * state.iterations(), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void BM_SaveDocument(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0)), nframes = static_cast<int>(state.range(1));
    Canvas& c = document(side, nframes);
    const QString path = saved_path(side, nframes);
    reset_peak();
    const int64_t before = status_bytes("VmRSS");
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const Status st = write_project_file(path, project_from_document(c, Palette(), 24));
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!st) state.SkipWithError(st.error.toStdString().c_str());
    }
    state.counters["peak_extra_MiB"] = double(status_bytes("VmHWM") - before) / (1 << 20);
    state.counters["file_MiB"] = double(QFile(path).size()) / (1 << 20);
    double scale = 0;
    const double zstd = zstd_compress_seconds(c, zstd_path(side, nframes), &scale);
    scale_of[{side, nframes}] = scale;
    state.counters["zstd_s"] = zstd;
    state.counters["vs_zstd"] = zstd > 0 ? ours / double(state.iterations()) / zstd : 0;
}

void BM_OpenDocument(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0)), nframes = static_cast<int>(state.range(1));
    const QString path = saved_path(side, nframes);
    if (!QFile::exists(path)) {
        state.SkipWithError("run BM_SaveDocument first");
        return;
    }
    reset_peak();
    const int64_t before = status_bytes("VmRSS");
    double ours = 0;
    qint64 packed = 0;
    int64_t read_peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Canvas>(64, 64);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (const QString e = open_into(*c, path, &read_peak); !e.isEmpty()) {
            state.SkipWithError(e.toStdString().c_str());
            break;
        }
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        state.PauseTiming();
        packed = c->frames.parked_bytes();
        c.reset();
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["peak_extra_MiB"] = double(status_bytes("VmHWM") - before) / (1 << 20);
    state.counters["packed_MiB"] = double(packed) / (1 << 20);
    state.counters["read_peak_extra_MiB"] = double(read_peak - before) / (1 << 20);
    const double zstd = QFile::exists(zstd_path(side, nframes))
                            ? zstd_decompress_seconds(zstd_path(side, nframes)) * scale_of[{side, nframes}]
                            : 0;
    state.counters["zstd_d_s"] = zstd;
    state.counters["vs_zstd"] = zstd > 0 ? ours / double(state.iterations()) / zstd : 0;
}

// Saving a 4096 x 4096 document of one drawn frame whose second cell was
// removed, with 20 frames added after: the writer pads those to the first
// frame's layers. "file_KiB" is the size of what it wrote.
void BM_SavePaddedDocument(benchmark::State& state) {
    constexpr int kSide = 4096;
    Canvas c(kSide, kSide);
    c._add_cell();
    for (const CellInfo& ci : c.cells) {
        const int kinds[3][2] = {{ci.shadow, 0}, {ci.line, 1}, {ci.color, 2}};
        for (const auto& [li, kind] : kinds) {
            QImage img = make_blank_layer(kSide, kSide);
            synthetic_layer(img, kind, 0, li);
            c.frames.set_layer(0, li, img);
        }
    }
    c._remove_cell(1);
    for (int i = 0; i < 20; ++i) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
    c.frames.wait_idle();
    const QString path = bench_dir().filePath(QStringLiteral("padded.anime"));
    for (auto _ : state) {
        const Status st = write_project_file(path, project_from_document(c, Palette(), 24));
        if (!st) state.SkipWithError(st.error.toStdString().c_str());
    }
    state.counters["file_KiB"] = double(QFile(path).size()) / 1024;
}

}  // namespace

BENCHMARK(BM_SavePaddedDocument)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OpenLongProject)->ArgName("frames")->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SaveDocument)->ArgNames({"side", "frames"})->Args({1080, 200})->Args({4096, 60})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_OpenDocument)->ArgNames({"side", "frames"})->Args({1080, 200})->Args({4096, 60})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
