// The selection on a 4096 x 4096 document of three cells in cell mode "all":
// a rectangle cut of half the canvas and its commit, one move step and one
// rotation step of a floating select-all, and an automatic-selection click
// (press and release) inside one of the squares.
//
// Every cell layer holds art: cell A's line layer a grid of closed squares
// 1024 pixels apart, the other line layers and every colour layer scattered
// strokes, every fill layer paint in half the squares. Argument 0 of the cut
// and the commit leaves cells B and C with line art only.
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "document/canvas.h"

namespace {

constexpr int N = 4096;

void strokes(QImage& img, int n, quint32 seed, const QColor& col) {
    QRandomGenerator rng(seed);
    QPainter p(&img);
    p.setPen(QPen(col, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int i = 0; i < n; ++i) {
        const QPointF a(rng.bounded(N), rng.bounded(N));
        p.drawLine(a, a + QPointF(rng.bounded(200) - 100, rng.bounded(200) - 100));
    }
}

std::unique_ptr<Canvas> make_doc(bool every_layer = true) {
    auto c = std::make_unique<Canvas>(N, N);
    c->_add_cell();
    c->_add_cell();
    c->cell_mode = QStringLiteral("all");
    Frame& f = c->current_layers();
    quint32 seed = 7;
    for (size_t k = 0; k < c->cells.size(); ++k) {
        const CellInfo& cell = c->cells[k];
        QImage line = c->_blank_layer();
        if (k == 0) {
            QPainter p(&line);
            p.setPen(QPen(Qt::black, 3));
            for (int v = 2; v < N; v += 1024) {
                p.drawLine(v, 0, v, N);
                p.drawLine(0, v, N, v);
            }
        } else {
            strokes(line, 400, seed++, Qt::black);
        }
        f[cell.line] = line;
        if (!every_layer && k > 0) continue;
        QImage color = c->_blank_layer();
        strokes(color, 300, seed++, QColor(30, 60, 220));
        f[cell.color] = color;
        QImage fill = c->_blank_layer();
        {
            QPainter p(&fill);
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if ((sx + sy + static_cast<int>(k)) % 2 == 0)
                        p.fillRect(sx * 1024, sy * 1024, 1024, 1024, QColor(240, 180, 120));
        }
        f[cell.shadow] = fill;
    }
    c->current_layer = c->cells[0].line;
    return c;
}

void BM_RectCutHalf(benchmark::State& st) {
    auto c = make_doc(st.range(0) != 0);
    for (auto _ : st) {
        c->_cut_rect(QRect(0, 0, N, N / 2));
        st.PauseTiming();
        c->_commit_sel();
        c->packer().wait_all();  // the snapshots pack on worker threads
        st.ResumeTiming();
    }
}

void BM_CommitRectCutHalf(benchmark::State& st) {
    auto c = make_doc(st.range(0) != 0);
    for (auto _ : st) {
        st.PauseTiming();
        c->_cut_rect(QRect(0, 0, N, N / 2));
        c->packer().wait_all();
        st.ResumeTiming();
        c->_commit_sel();
    }
}

void BM_MoveStepSelectAll(benchmark::State& st) {
    auto c = make_doc();
    c->select_all();
    c->_recut_by_mask(c->auto_sel_mask);
    c->last_point = QPointF(100, 100);
    int i = 0;
    for (auto _ : st) {
        c->_sel_drag_step(QPoint(100 + (i++ % 2 ? 0 : 3), 100), false);
        benchmark::DoNotOptimize(c->sel_origin);
    }
    c->packer().wait_all();
}

void BM_RotateStepSelectAll(benchmark::State& st) {
    auto c = make_doc();
    c->select_all();
    const QPoint press(N / 2 + 1000, N / 2);
    c->_start_sel_xform(press, Qt::ControlModifier | Qt::ShiftModifier);
    int i = 0;
    for (auto _ : st) {
        // Between about 20 and 40 degrees, a new angle every step.
        const int dy = 360 + (i++ % 20) * 20;
        c->_apply_sel_xform_rotate(QPoint(N / 2 + 1000, N / 2 + dy));
        benchmark::DoNotOptimize(c->sel_origin);
    }
    c->packer().wait_all();
}

void BM_AutoSelectClick(benchmark::State& st) {
    auto c = make_doc();
    c->set_tool(TOOL_AUTO_SEL);
    for (auto _ : st) {
        // Press (flood and cut) and release (commit and cut again).
        c->_press(QPoint(1500, 1500), Qt::NoModifier);
        c->_release(QPoint(1500, 1500), Qt::NoModifier);
        st.PauseTiming();
        c->_commit_sel();
        c->packer().wait_all();
        st.ResumeTiming();
    }
}

void BM_AutoSelectFlood(benchmark::State& st) {
    auto c = make_doc();
    if (st.range(0) == 0) c->current_layers()[c->cells[0].line] = c->_blank_layer();  // nothing encloses
    for (auto _ : st) benchmark::DoNotOptimize(c->_auto_sel_flood(1500, 1500).data);
}

}  // namespace

// The machines are shared: "min" of the repetitions is the least disturbed
// figure (run with --benchmark_repetitions=N).
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define SEL_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", least)
SEL_BENCH(BM_RectCutHalf)->Arg(1)->Arg(0);
SEL_BENCH(BM_CommitRectCutHalf)->Arg(1)->Arg(0);
SEL_BENCH(BM_MoveStepSelectAll);
SEL_BENCH(BM_RotateStepSelectAll);
SEL_BENCH(BM_AutoSelectClick);
SEL_BENCH(BM_AutoSelectFlood)->Arg(1)->Arg(0);
