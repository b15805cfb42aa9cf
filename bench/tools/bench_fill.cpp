// The fills on 4096 x 4096 line art: a black grid of 45 x 45 closed cells
// (about 2,000 regions), and for the alternate fill black enclosures split
// into about 2,000 areas by colour lines, one of them thick enough for the
// largest growth radius.
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "app/constants.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "raster/fill_regions.h"

namespace {

constexpr int N = 4096;
constexpr int CELL = 91;  // grid pitch; lines 3 pixels wide

QImage blank() {
    QImage img(N, N, LAYER_FORMAT);
    img.fill(Qt::transparent);
    return img;
}

void grid(QImage& img, const QColor& color, int pitch) {
    QPainter p(&img);
    for (int v = 0; v < N; v += pitch) {
        p.fillRect(QRect(v, 0, 3, N), color);
        p.fillRect(QRect(0, v, N, 3), color);
    }
}

// Black grid; every other cell of the fill layer painted, so the layer is
// real paint rather than a blank.
std::unique_ptr<Canvas> grid_canvas() {
    auto c = std::make_unique<Canvas>(N, N);
    QImage line = blank();
    grid(line, Qt::black, CELL);
    QImage fill = blank();
    {
        QPainter p(&fill);
        for (int cy = 0; cy * CELL < N; ++cy)
            for (int cx = (cy % 2); cx * CELL < N; cx += 2)
                p.fillRect(QRect(cx * CELL + 3, cy * CELL + 3, CELL - 3, CELL - 3), QColor(200, 120, 90));
    }
    c->current_layers()[LAYER_LINE] = line;
    c->current_layers()[LAYER_SHADOW] = fill;
    c->current_layer = LAYER_SHADOW;
    c->fill_color = QColor(40, 160, 220);
    return c;
}

// Black enclosures of 4 x 4 areas split by colour lines, and one colour
// band 61 pixels wide.
std::unique_ptr<Canvas> area_canvas() {
    auto c = std::make_unique<Canvas>(N, N);
    QImage line = blank();
    grid(line, Qt::black, 4 * CELL);
    QImage color = blank();
    grid(color, QColor(0, 0, 255), CELL);
    {
        QPainter p(&color);
        p.fillRect(QRect(2000, 0, 61, N), QColor(0, 0, 255));
    }
    c->current_layers()[LAYER_LINE] = line;
    c->current_layers()[LAYER_COLOR] = color;
    c->current_layer = LAYER_SHADOW;
    c->fill_color = QColor(40, 160, 220);
    return c;
}

// Puts the fill layer back as a layer of its own, as it is after the
// press's undo snapshot, outside the timing.
void reset_fill(benchmark::State& st, Canvas& c, const QImage& orig) {
    st.PauseTiming();
    c.current_layers()[LAYER_SHADOW] = orig.copy();
    c._invalidate_wall_cache();
    st.ResumeTiming();
}

// An unpainted cell in the middle of the grid.
const QPoint UNPAINTED(22 * CELL + 45, 21 * CELL + 45);

void BM_PlainFillColdWalls(benchmark::State& st) {
    auto c = grid_canvas();
    const QImage orig = c->current_layers()[LAYER_SHADOW];
    for (auto _ : st) {
        reset_fill(st, *c, orig);
        c->_fill_walls(UNPAINTED, false);
    }
}

void BM_PlainFillCachedWalls(benchmark::State& st) {
    auto c = grid_canvas();
    const QImage orig = c->current_layers()[LAYER_SHADOW];
    for (auto _ : st) {
        reset_fill(st, *c, orig);
        st.PauseTiming();
        c->_build_wall_pm(true, false);
        st.ResumeTiming();
        c->_fill_walls(UNPAINTED, false);
    }
}

// The whole press as the user makes it, undo snapshot included.
void BM_PlainFillPress(benchmark::State& st) {
    auto c = grid_canvas();
    const QImage orig = c->current_layers()[LAYER_SHADOW];
    for (auto _ : st) {
        reset_fill(st, *c, orig);
        c->_fill_tool_press(UNPAINTED, Qt::NoModifier);
    }
}

void BM_GapCloseUnpainted(benchmark::State& st) {
    auto c = grid_canvas();
    c->fill_gap_close_px = 5;
    const QImage orig = c->current_layers()[LAYER_SHADOW];
    for (auto _ : st) {
        reset_fill(st, *c, orig);
        c->_fill_gap_unpainted(UNPAINTED);
    }
}

void BM_LassoFillCtrl(benchmark::State& st) {
    auto c = grid_canvas();
    // A round path of 720 points around the whole canvas.
    const double r = N * 0.75;
    for (int i = 0; i < 720; ++i) {
        const double a = i * M_PI / 360.0;
        c->lasso_pts.append(QPointF(std::floor(N / 2 + r * std::cos(a)), std::floor(N / 2 + r * std::sin(a))));
    }
    const QImage orig = c->current_layers()[LAYER_SHADOW];
    for (auto _ : st) {
        reset_fill(st, *c, orig);
        c->_lasso_fill_apply(Qt::ControlModifier);
    }
}

void BM_AlternateCells(benchmark::State& st) {
    auto c = area_canvas();
    const QImage orig = c->current_layers()[LAYER_SHADOW];
    st.counters["radius"] = radius_for_color_lines(
        alpha_above_mask(c->current_layers()[LAYER_COLOR], 10, N, N));
    for (auto _ : st) {
        reset_fill(st, *c, orig);
        c->_fill_alternate_cells(QPoint(45, 45));
    }
}

}  // namespace

BENCHMARK(BM_PlainFillColdWalls)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fraction of a millisecond each, against a 64 MiB reset outside the
// timing: a fixed count keeps the run short.
BENCHMARK(BM_PlainFillCachedWalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_PlainFillPress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GapCloseUnpainted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LassoFillCtrl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlternateCells)->Unit(benchmark::kMillisecond)->UseRealTime();
