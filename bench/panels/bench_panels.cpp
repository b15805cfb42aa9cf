// The cell panel: row thumbnails after a stroke and after a frame change,
// an opacity slider step with the view's repaint, and the two cell
// commands that touch every frame.
#include <QApplication>
#include <QPainter>
#include <QSlider>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "bench_units.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "raster/area_scale.h"
#include "synthetic_art.h"
#include "../../tests/common/scripted_prompt.h"  // answers the confirmation
#include "view/canvas_view.h"

namespace {

QImage art(int w, int h, QColor color, int width, double share, unsigned seed) {
    QImage img = make_blank_layer(w, h);
    std::mt19937 rng(seed);
    synthetic_strokes(img, rng, color, width, share);
    return img;
}

void settle(Canvas& c) {
    QCoreApplication::processEvents();
    c._finish_prefetch();
    c.frames.wait_idle();
    QCoreApplication::processEvents();
}

// A document of `cells` cells over `frames` frames whose layers share a few
// pictures (so that a long document fits in memory), with a panel.
struct Doc {
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<LayerPanel> panel;
    Doc(int w, int h, int cells, int frames, int variants = 2) {
        canvas = std::make_unique<Canvas>(w, h, QColor(Qt::white));
        Canvas& c = *canvas;
        while (static_cast<int>(c.cells.size()) < cells) c._add_cell();
        while (c.frames.size() < frames) c.frames.append(c._blank_frame());
        c.frame_hold = QList<int>(frames, 1);
        c.undo_stack.resize(static_cast<size_t>(frames));
        c.redo_stack.resize(static_cast<size_t>(frames));
        std::vector<QImage> line, color, fill;
        for (int v = 0; v < variants; ++v) {
            line.push_back(art(w, h, Qt::black, 3, 0.02, 10 + v));
            color.push_back(art(w, h, QColor(0, 0, 255), 2, 0.01, 20 + v));
            fill.push_back(art(w, h, QColor(240, 180, 120), 40, 0.3, 30 + v));
        }
        for (int fi = 0; fi < frames; ++fi) {
            Frame fr = c.frames.layers(fi);
            const size_t v = static_cast<size_t>(fi % variants);
            for (const CellInfo& ci : c.cells) {
                fr[ci.line] = line[v];
                fr[ci.color] = color[v];
                fr[ci.shadow] = fill[v];
            }
            c.frames.set_layers(fi, fr);
        }
        c.go_to_frame(0);
        settle(c);
        panel = std::make_unique<LayerPanel>(canvas.get());
        c.layer_panel = panel.get();
    }
    ~Doc() {
        panel.reset();
        canvas.reset();
    }
};

// A stroke into one cell, then the two or three refreshes that follow it
// (the timeline's refresh and the thumbnail refresh both ask).
void BM_RefreshCellThumbsAfterStroke(benchmark::State& state) {
    Doc d(4096, 4096, 10, 1);
    Canvas& c = *d.canvas;
    int step = 0;
    for (auto _ : state) {
        const CellInfo& ci = c.cells[static_cast<size_t>(step % 10)];
        {
            QPainter p(&c.current_layers()[ci.line]);  // detaches a shared picture: outside the timing
            p.fillRect(QRect(100 + step % 50, 100, 8, 8), Qt::black);
        }
        ++step;
        state.SetIterationTime(seconds_of([&] {
            d.panel->refresh_cell_thumbs();
            d.panel->refresh_cell_thumbs();
            d.panel->refresh_cell_thumbs();
        }));
    }
}
BENCHMARK(BM_RefreshCellThumbsAfterStroke)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A frame change: every row shows another picture (three refreshes).
void BM_RefreshCellThumbsAfterFrameChange(benchmark::State& state) {
    Doc d(4096, 4096, 10, 2);
    Canvas& c = *d.canvas;
    int to = 1;
    for (auto _ : state) {
        c.go_to_frame(to);
        to = 1 - to;
        state.SetIterationTime(seconds_of([&] {
            d.panel->refresh_cell_thumbs();
            d.panel->refresh_cell_thumbs();
            d.panel->refresh_cell_thumbs();
        }));
        settle(c);
    }
}
BENCHMARK(BM_RefreshCellThumbsAfterFrameChange)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The plain way for comparison: a canvas-sized composite per row, then
// averaged down.
void BM_RefreshCellThumbsReference(benchmark::State& state) {
    Doc d(4096, 4096, 10, 1);
    Canvas& c = *d.canvas;
    for (auto _ : state) {
        for (const CellInfo& ci : c.cells) {
            QImage full(c.W, c.H, LAYER_FORMAT);
            full.fill(Qt::white);
            {
                QPainter p(&full);
                for (int li : {ci.color, ci.shadow, ci.line}) p.drawImage(0, 0, c.frames.layer(0, li));
            }
            const QSize t = QSize(c.W, c.H).scaled(CellRow::THUMB_BOUND, Qt::KeepAspectRatio);
            benchmark::DoNotOptimize(area_scaled(full, t.width(), t.height()));
        }
    }
}
BENCHMARK(BM_RefreshCellThumbsReference)->Unit(benchmark::kMillisecond);

// One step of an opacity slider drag with the onion skin on, and the
// repaint of the whole view that follows it (1600 x 1000, zoom 1).
void BM_OpacitySliderStep(benchmark::State& state) {
    Doc d(4096, 4096, 3, 3);
    Canvas& c = *d.canvas;
    c.onion_skin = true;
    c.go_to_frame(1);
    settle(c);
    CanvasView view(&c);
    view.resize(1600, 1000);
    view.keyboard_modifiers = [] { return Qt::NoModifier; };
    QImage target(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] { view.render(&target, QPoint(), QRegion(view.rect()), QWidget::RenderFlags()); };
    paint();
    QSlider* slider = d.panel->cell_rows[1]->_opac_slider;
    int v = 0;
    double panel_s = 0;
    for (auto _ : state) {
        v = (v + 1) % 101;
        state.SetIterationTime(seconds_of([&] {
            panel_s += seconds_of([&] { slider->setValue(v); });
            paint();
        }));
    }
    // The panel's own share (the write and the cache drop), the rest is the view.
    state.counters["panel_us"] = benchmark::Counter(panel_s * 1e6 / state.iterations());
}
BENCHMARK(BM_OpacitySliderStep)->UseManualTime()->Unit(benchmark::kMillisecond);

// The two commands on 100 frames of 6 cells at 1920 x 1080, on the
// interface thread (the deferred prefetch and packing not included).
void BM_ClearAllCells(benchmark::State& state) {
    Doc d(1920, 1080, 6, 100, 4);
    Canvas& c = *d.canvas;
    auto answers = std::make_unique<ScriptedPrompt>();
    ScriptedPrompt* sp = answers.get();
    auto old = set_prompt(std::move(answers));
    for (auto _ : state) {
        state.PauseTiming();
        // Put the pictures back, as a fresh frame would have them.
        Frame fr = c.frames.layers(1);
        c.frames.set_layers(0, fr);
        settle(c);
        sp->questions.push_back(true);
        state.ResumeTiming();
        d.panel->_clear_all_cells();
    }
    set_prompt(std::move(old));
    state.counters["cleared"] = c.frames.layer(0, c.cells[0].line).cacheKey() == c._blank_layer().cacheKey();
}
BENCHMARK(BM_ClearAllCells)->Unit(benchmark::kMillisecond);

void BM_DeleteCell(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Doc d(1920, 1080, 6, 100, 4);
        state.ResumeTiming();
        d.panel->_delete_cell_row(d.panel->cell_rows[3]);
        state.PauseTiming();
        settle(*d.canvas);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteCell)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
