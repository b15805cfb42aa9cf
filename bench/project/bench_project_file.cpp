// Saving and opening a project of 100 frames, 3 cells (10 layers) at
// 1920 x 1080. Each cell of each frame has line art over about 3 % of the
// canvas, a colour line over about 0.5 % and fills over about 40 % in a few
// flat colours; the rough layer is mostly blank. Besides the time, each run
// reports the file size and the peak memory above what was in use before.
#include "peak_memory.h"
#include "project/sample_layers.h"
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <fstream>
#include <random>
#include <string>

#include "app/layer_image.h"
#include "app/parallel.h"
#include "project/layer_png.h"
#include "project/project_file.h"

namespace {

using namespace bench_layers;
constexpr int kFrames = 100;

ProjectData make_project() {
    ProjectData d;
    d.W = kW;
    d.H = kH;
    d.cells = {ProjectCell{"A", std::nullopt, 2, 0, 1}, ProjectCell{"B", QStringLiteral("セル2"), 6, 4, 5},
               ProjectCell{"C", QStringLiteral("セル3"), 9, 7, 8}};
    d.fps = 24;
    d.frames.resize(kFrames);
    d.frame_hold.assign(kFrames, 2);
    parallel_for(kFrames, [&](size_t f) {
        std::mt19937 rng(static_cast<unsigned>(f) * 7919u + 1);
        std::vector<QImage> layers(10);
        for (auto& l : layers) l = make_blank_layer(kW, kH);
        for (const auto& c : d.cells) {
            fills(layers[c.shadow], rng, static_cast<int>(f));
            synthetic_strokes(layers[c.line], rng, Qt::black, 3, 0.03);
            synthetic_strokes(layers[c.color], rng, QColor("#c0392b"), 2, 0.005);
        }
        synthetic_strokes(layers[3], rng, QColor(90, 90, 200, 120), 2, 0.002);
        d.frames[f] = std::move(layers);
    });
    d.palette = std::vector<ProjectPaletteEntry>{{"black", "#000000"}, {"skin", "#f2c9a0"}};
    d.cell_blend_modes = std::vector<std::pair<QString, QString>>{};
    d.layer_opacity = std::vector<double>(10, 1.0);
    d.layer_visible = std::vector<bool>(10, true);
    return d;
}

int64_t project_bytes(const ProjectData& d) {
    int64_t n = 0;
    for (const auto& f : d.frames)
        for (const auto& l : f) n += l.sizeInBytes();
    return n;
}

QTemporaryDir& bench_dir() {
    static QTemporaryDir dir;
    return dir;
}
QString bench_path() { return bench_dir().filePath(QStringLiteral("bench.anime")); }

void BM_SaveProject(benchmark::State& state) {
    ProjectData d = make_project();
    reset_peak();
    const int64_t before = status_bytes("VmRSS");
    for (auto _ : state) {
        Status st = write_project_file(bench_path(), d);
        if (!st) state.SkipWithError(st.error.toStdString().c_str());
    }
    state.counters["peak_extra_MiB"] = double(status_bytes("VmHWM") - before) / (1 << 20);
    state.counters["project_MiB"] = double(project_bytes(d)) / (1 << 20);
    state.counters["file_MiB"] = double(QFile(bench_path()).size()) / (1 << 20);
}

void BM_OpenProject(benchmark::State& state) {
    if (!QFile::exists(bench_path())) {
        ProjectData d = make_project();
        if (!write_project_file(bench_path(), d)) state.SkipWithError("could not write the project");
    }
    int64_t loaded = 0;
    reset_peak();
    const int64_t before = status_bytes("VmRSS");
    for (auto _ : state) {
        auto r = read_project_file(bench_path(), QSize(kW, kH));
        if (!r) {
            state.SkipWithError(r.error.toStdString().c_str());
            break;
        }
        loaded = project_bytes(*r);
        benchmark::DoNotOptimize(r->frames.data());
        state.PauseTiming();
        r = Result<ProjectData>::fail(QString());  // freed outside the timing
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["peak_extra_MiB"] = double(status_bytes("VmHWM") - before) / (1 << 20);
    state.counters["project_MiB"] = double(loaded) / (1 << 20);
    state.counters["file_MiB"] = double(QFile(bench_path()).size()) / (1 << 20);
}

// One layer of each kind on one thread: with the core count these give the
// whole save and open, whatever else the machine is doing.
void BM_EncodeLayer(benchmark::State& state) {
    const QImage img = sample_layer(static_cast<int>(state.range(0)));
    qsizetype size = 0;
    for (auto _ : state) {
        QByteArray png = encode_layer_png(img);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_KiB"] = double(size) / 1024;
}

void BM_DecodeLayer(benchmark::State& state) {
    const std::vector<QByteArray> png{encode_layer_png(sample_layer(static_cast<int>(state.range(0))))};
    for (auto _ : state) {
        auto r = decode_layers_png(png, QSize(kW, kH), [](size_t) { return QString(); });
        benchmark::DoNotOptimize(r->data());
    }
}

}  // namespace

// Layer kinds: 0 fill, 1 line art, 2 colour line, 3 rough.
BENCHMARK(BM_EncodeLayer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLayer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
