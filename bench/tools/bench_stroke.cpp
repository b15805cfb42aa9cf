// The drawing engine's per-event costs on a 4096 x 4096 canvas with three
// cells: one pen span, one eraser segment over every cell, one shadow-pen
// segment under a selection, the clip region of a large mask and the end of
// a stroke clipped to a selection.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "app/cell_names.h"
#include "document/canvas.h"

namespace {

constexpr int N = 4096;

std::unique_ptr<Canvas> make_canvas(int cells) {
    auto c = std::make_unique<Canvas>(N, N);
    while (static_cast<int>(c->cells.size()) < cells) c->_add_cell();
    c->onion_skin = false;
    c->smooth_level = 0;
    // Some line art so no layer is a shared blank.
    for (const CellInfo& cell : c->cells) {
        for (int li : {cell.line, cell.color, cell.shadow}) {
            QPainter p(&c->current_layers()[li]);
            p.setPen(QPen(Qt::black, 3));
            for (int i = 0; i < 50; ++i) p.drawLine(i * 80, 0, N - i * 80, N);
        }
    }
    return c;
}

// Points 4 px apart along a wave, inside the canvas.
QPointF wave(long i) {
    const double x = 50 + std::fmod(i * 4.0, N - 100.0);
    const double y = N / 2.0 + 1500 * std::sin(i * 0.01);
    return QPointF(x, y);
}

cv::Mat half_mask() {
    cv::Mat m = cv::Mat::zeros(N, N, CV_8UC1);
    m(cv::Rect(0, 0, N / 2, N)).setTo(MASK_ON);
    return m;
}

void BM_PenSegment(benchmark::State& st) {
    auto c = make_canvas(3);
    c->brush_size = 5;
    c->pen_pressure_enabled = true;
    c->pressure = 1.0;
    c->_press(QPoint(50, N / 2));
    c->packer().wait_all();
    long i = 1;
    for (auto _ : st) c->_stroke_add(wave(i++));
    c->_release(wave(i).toPoint());
}
BENCHMARK(BM_PenSegment);

void BM_EraserSegmentAllCells(benchmark::State& st) {
    auto c = make_canvas(4);
    c->tool = TOOL_ERASER;
    c->cell_mode = QStringLiteral("all");
    c->_press(QPoint(50, N / 2));
    c->packer().wait_all();
    long i = 1;
    for (auto _ : st) {
        c->_draw_line(wave(i - 1), wave(i));
        ++i;
    }
}
BENCHMARK(BM_EraserSegmentAllCells);

void BM_ShadowPenSegmentWithSelection(benchmark::State& st) {
    auto c = make_canvas(3);
    c->tool = TOOL_SHADOW_PEN;
    c->current_layer = c->cells[0].shadow;
    c->auto_sel_mask = half_mask();
    c->_press(QPoint(50, N / 2));
    c->packer().wait_all();
    long i = 1;
    for (auto _ : st) {
        c->_draw_line(wave(i - 1), wave(i));
        ++i;
    }
}
BENCHMARK(BM_ShadowPenSegmentWithSelection);

// Rows of short runs, shifted row by row so no two rows merge.
cv::Mat many_runs_mask(long& runs) {
    cv::Mat m = cv::Mat::zeros(N, N, CV_8UC1);
    runs = 0;
    for (int y = 0; y < N; ++y) {
        uchar* row = m.ptr<uchar>(y);
        for (int x = y % 13; x + 6 < N && runs < 100000; x += 160) {
            std::fill(row + x, row + x + 6, MASK_ON);
            ++runs;
        }
    }
    return m;
}

void BM_MaskToRegion100kRuns(benchmark::State& st) {
    auto c = make_canvas(1);
    long runs = 0;
    const cv::Mat m = many_runs_mask(runs);
    for (auto _ : st) {
        QRegion r = c->_mask_to_region(m);
        benchmark::DoNotOptimize(r.rectCount());
    }
    st.counters["runs"] = static_cast<double>(runs);
}
BENCHMARK(BM_MaskToRegion100kRuns);

// A stroke across the whole canvas, then its end with the selection clip.
void BM_StrokeEndWithSelection(benchmark::State& st) {
    auto c = make_canvas(3);
    c->brush_size = 5;
    c->auto_sel_mask = half_mask();
    for (auto _ : st) {
        st.PauseTiming();
        c->_press(QPoint(10, 10));
        for (int k = 1; k < 1000; ++k) c->_stroke_add(QPointF(10 + k * 4, 10 + k * 4));
        c->packer().wait_all();  // the press's undo snapshot, packed in the background
        st.ResumeTiming();
        c->_stroke_end();
        st.PauseTiming();
        c->drawing = false;
        c->undo_stack[0].clear();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_StrokeEndWithSelection)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
