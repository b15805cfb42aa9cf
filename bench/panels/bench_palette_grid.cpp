// The palette panel's swatch grid with long palettes: the rebuild after the
// working palette was replaced, until the panel is laid out and painted in
// the left column as the main window shows it, and the memory the grid
// holds; and the open of a project whose palette is that long.
#include <QApplication>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "bench_memory.h"
#include "mainwindow/main_window.h"
#include "panels/color_palette_panel.h"
#include "project/project_document.h"
#include "project/project_file.h"

namespace {

// `n` entries of their own; `shift` makes a second list of other colours.
Palette long_palette(int n, int shift) {
    Palette p;
    p.reserve(n);
    for (int i = 0; i < n; ++i)
        p.push_back({QStringLiteral("色%1").arg(i), QStringLiteral("#%1").arg((i * 0x010305 + shift) & 0xffffff, 6, 16,
                                                                          QLatin1Char('0'))});
    return p;
}

// The panel in a scrolling column 280 px wide, as the main window's left
// dock holds it, on a screen 1000 px high.
struct Column {
    QScrollArea scroll;
    ColorPalettePanel* panel;
    Column() {
        panel = new ColorPalettePanel(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setWidget(panel);
        scroll.resize(280, 1000);
        scroll.show();
        QCoreApplication::processEvents();
    }
    // A rebuild and everything it sets going: the layout and the paint of
    // what is in view.
    void rebuild(const Palette& p) {
        panel->palette = p;
        panel->_build_grid();
        QCoreApplication::processEvents();
        scroll.repaint();
    }
};

void BM_BuildPaletteGrid(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Palette a = long_palette(n, 0), b = long_palette(n, 7);
    Column col;
    // The memory the first rebuild keeps and the most it holds meanwhile,
    // beyond the panel with its starting palette.
    reset_peak();
    const int64_t before = status_bytes("VmRSS");
    col.rebuild(a);
    const int64_t kept = status_bytes("VmRSS") - before;
    const int64_t peak = status_bytes("VmHWM") - before;
    bool flip = true;
    for (auto _ : state) {
        col.rebuild(flip ? b : a);
        flip = !flip;
    }
    state.counters["grid_MB"] = double(kept) / (1 << 20);
    state.counters["peak_MB"] = double(peak) / (1 << 20);
}
BENCHMARK(BM_BuildPaletteGrid)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

// A project of one small frame whose palette holds `n` entries, opened in
// a shown main window: reading, checking, the rebuild and the refreshes,
// until the window has handled what the open set going.
void BM_OpenProjectWithLongPalette(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("colours.anime"));
    {
        MainWindow source(64, 48, 12, QColor(Qt::white));
        ProjectData d = project_from_document(*source.canvas, long_palette(n, 0), 12);
        const Status st = write_project_file(path, d);
        if (!st) {
            state.SkipWithError(st.error.toUtf8().constData());
            return;
        }
    }
    MainWindow w(64, 48, 12, QColor(Qt::white));
    w.resize(1600, 1000);
    w.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        w._load_project(path);
        QCoreApplication::processEvents();
        w.repaint();
    }
    state.counters["entries"] = double(w.palette_panel->palette.size());
}
BENCHMARK(BM_OpenProjectWithLongPalette)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
