// The tool options panel: the project-wide line recolour and a size slider drag.
#include <QCoreApplication>
#include <QSlider>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>

#include "common/synthetic_art.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/brush_size_panel.h"
#include "panels/brush_size_panel_recolor.h"

namespace {

// `frames` frames of `cells` cells, every line layer holding strokes (5 %
// of the picture, some of them antialiased), parked as a long project is.
// The drawings come round every twelve layers; with `distinct` every layer
// is a copy of its own (the same pixels, a content of its own).
std::unique_ptr<MainWindow> window_with_lines(int w, int h, int cells, int frames, bool distinct = false) {
    auto mw = std::make_unique<MainWindow>(w, h, 12, QColor(Qt::white));
    Canvas& c = *mw->canvas;
    for (int i = 1; i < cells; ++i) c._add_cell();
    while (c.frames.size() < frames) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
    // A dozen different drawings, reused round the frames.
    std::mt19937 rng(11);
    std::vector<QImage> art;
    for (int i = 0; i < 12; ++i) {
        QImage img = c._blank_layer();
        synthetic_strokes(img, rng, Qt::black, 3, 0.05);
        art.push_back(img);
    }
    int k = 0;
    for (int fi = 0; fi < c.frames.size(); ++fi)
        for (const CellInfo& cell : c.cells) {
            const QImage& img = art[static_cast<size_t>(k++ % 12)];
            c.frames.set_layer(fi, cell.line, distinct ? img.copy() : img);
        }
    c.frames.park_outside_window();
    c.frames.wait_idle();
    return mw;
}

void settle(Canvas& c) {
    c.packer().wait_all();
    c.frames.wait_idle();
}

// 100 frames of six cells at 1920 x 1080: every line layer is recoloured;
// black and red in turn. Timed until the pass returns (the frames it made
// whole are packed again on the packing threads meanwhile and after).
void line_recolour(benchmark::State& st, bool distinct) {
    auto mw = window_with_lines(1920, 1080, 6, 100, distinct);
    bool red = true;
    int changed = 0;
    for (auto _ : st) {
        changed = recolor_all_line_layers(*mw->canvas, red ? QColor("#ff0000") : QColor(Qt::black));
        red = !red;
        st.PauseTiming();
        settle(*mw->canvas);
        st.ResumeTiming();
    }
    st.counters["frames_changed"] = changed;
}

void BM_LineRecolour_100x6_1080p(benchmark::State& st) { line_recolour(st, false); }
BENCHMARK(BM_LineRecolour_100x6_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The same with no drawing shared between layers.
void BM_LineRecolour_100x6_1080p_Distinct(benchmark::State& st) { line_recolour(st, true); }
BENCHMARK(BM_LineRecolour_100x6_1080p_Distinct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The same, timed until every frame is packed again.
void BM_LineRecolour_100x6_1080p_UntilPacked(benchmark::State& st) {
    auto mw = window_with_lines(1920, 1080, 6, 100);
    bool red = true;
    for (auto _ : st) {
        recolor_all_line_layers(*mw->canvas, red ? QColor("#ff0000") : QColor(Qt::black));
        red = !red;
        mw->canvas->frames.park_outside_window();
        settle(*mw->canvas);
    }
}
BENCHMARK(BM_LineRecolour_100x6_1080p_UntilPacked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The row work alone on one thread: a 1920 x 1080 line layer checked and
// recoloured.
void BM_LineRows_1080p(benchmark::State& st) {
    QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    std::mt19937 rng(3);
    synthetic_strokes(img, rng, Qt::black, 3, 0.05);
    const LineRecolor to[] = {LineRecolor(QColor("#ff0000")), LineRecolor(QColor(Qt::black))};
    int k = 0;
    for (auto _ : st) {
        k ^= 1;
        benchmark::DoNotOptimize(rows_need_recolor(img.constBits(), img.bytesPerLine(), 1920, 1080, to[k]));
        recolor_line_rows(img.bits(), img.bytesPerLine(), 1920, 1080, to[k]);
    }
}
BENCHMARK(BM_LineRows_1080p)->Unit(benchmark::kMillisecond);

// One step of dragging the line pen's size slider in a shown window, its
// repaint included.
void BM_SizeSliderStep(benchmark::State& st) {
    auto mw = std::make_unique<MainWindow>(1920, 1080, 12, QColor(Qt::white));
    mw->show();
    QCoreApplication::processEvents();
    mw->_set_tool(TOOL_PEN);
    QSlider* s = mw->brush_panel->_sections.at(QStringLiteral("brush_size")).slider;
    int v = 3;
    for (auto _ : st) {
        v = v % 50 + 1;
        s->setValue(v);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_SizeSliderStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
