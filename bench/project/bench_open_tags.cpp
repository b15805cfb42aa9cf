// Opening a project that holds many tag definitions through the open
// command of the main window, from reading the file to the new title:
//
//   BM_OpenTagDefs/defs:N   N definitions (8-digit ids, as the timeline
//                           makes them) in a project of 12 frames of one
//                           cell at 64 x 64, the first 12 on its frames
//
// "per_def" is the time per definition, which should not grow with N; the
// file itself is small (about 23 bytes a definition).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/layer_image.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "project/project_file.h"

namespace {

constexpr int kW = 64, kH = 64, kFrames = 12;

QTemporaryDir& bench_dir() {
    static QTemporaryDir dir;
    return dir;
}

QString tag_defs_project(int defs) {
    const QString path = bench_dir().filePath(QStringLiteral("tags_%1.anime").arg(defs));
    if (QFile::exists(path)) return path;
    ProjectData d;
    d.W = kW;
    d.H = kH;
    d.cells = {ProjectCell{"A", std::nullopt, 2, 0, 1}};
    d.frame_hold.assign(kFrames, 1);
    d.frames.assign(kFrames, std::vector<QImage>(4, make_blank_layer(kW, kH)));
    d.frame_tag_defs.reserve(static_cast<size_t>(defs));
    for (int i = 0; i < defs; ++i) {
        const QString id = QStringLiteral("%1").arg(uint(i) * 2654435761u, 8, 16, QLatin1Char('0'));
        d.frame_tag_defs.emplace_back(id, ProjectTagDef{QStringLiteral("tag%1").arg(i + 1), QStringLiteral("#4477aa")});
        if (i < kFrames) d.frame_tag_map.emplace_back(id);
    }
    if (!write_project_file(path, d)) return {};
    return path;
}

void BM_OpenTagDefs(benchmark::State& state) {
    const int defs = static_cast<int>(state.range(0));
    const QString path = tag_defs_project(defs);
    if (path.isEmpty()) {
        state.SkipWithError("could not write the project");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<MainWindow>(kW, kH, 12, QColor(Qt::white));
        state.ResumeTiming();
        w->_load_project(path);
        state.PauseTiming();
        if (w->canvas->frame_tag_defs.size() != defs) state.SkipWithError("the open did not take the definitions");
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["per_def"] = benchmark::Counter(
        double(defs) * state.iterations(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["file_KiB"] = double(QFile(path).size()) / 1024;
}

}  // namespace

BENCHMARK(BM_OpenTagDefs)->ArgName("defs")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
