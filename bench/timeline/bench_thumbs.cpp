// The thumbnails' figure: the refresh after a stroke at 4096 x 4096 with
// three cells, on the interface thread: the timeline's refresh, the cell
// panel's thumbnails and the strip's paint of what the timeline shows (the
// stroked frame's thumbnail and its cell's, both area-averaged afresh).
#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "app/layer_image.h"
#include "bench_units.h"
#include "document/canvas.h"
#include "panels/layer_panel.h"
#include "synthetic_art.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

namespace {

QImage art(int n, QColor color, int width, double share, unsigned seed) {
    QImage img = make_blank_layer(n, n);
    std::mt19937 rng(seed);
    synthetic_strokes(img, rng, color, width, share);
    return img;
}

// 4096 x 4096, three cells, 24 frames (as many as the strip shows at 1600
// wide): every cell's black line, colour line and fill drawn in every
// frame, from two variants; a cell panel and a shown timeline.
struct ThumbScene {
    static constexpr int N = 4096, FRAMES = 24, CELLS = 3;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<Timeline> timeline;
    std::unique_ptr<LayerPanel> panel;

    ThumbScene() {
        canvas = std::make_unique<Canvas>(N, N, QColor(Qt::white));
        Canvas& c = *canvas;
        while (static_cast<int>(c.cells.size()) < CELLS) c._add_cell();
        std::vector<QImage> line, color, fill;
        for (unsigned v = 0; v < 2; ++v) {
            line.push_back(art(N, Qt::black, 3, 0.03, 10 + v));
            color.push_back(art(N, QColor(0, 0, 255), 2, 0.005, 20 + v));
            fill.push_back(art(N, QColor(240, 180, 120), 40, 0.4, 30 + v));
        }
        for (int fi = 0; fi < FRAMES; ++fi) {
            if (fi > 0) c.frames.append(c._blank_frame());
            Frame fr = c._blank_frame();
            for (size_t k = 0; k < c.cells.size(); ++k) {
                const CellInfo& cell = c.cells[k];
                fr[cell.line] = line[(fi + k) % 2];
                fr[cell.color] = color[(fi / 2 + k) % 2];
                fr[cell.shadow] = fill[(fi / 3 + k) % 2];
            }
            c.frames.set_layers(fi, fr);
        }
        c.frame_hold = QList<int>(FRAMES, 1);
        c.undo_stack.resize(static_cast<size_t>(FRAMES));
        c.redo_stack.resize(static_cast<size_t>(FRAMES));
        timeline = std::make_unique<Timeline>(canvas.get(), nullptr);
        c.timeline = timeline.get();
        panel = std::make_unique<LayerPanel>(canvas.get());
        c.layer_panel = panel.get();
        c.go_to_frame(0);
        timeline->_rebuild_cell_rows();
        timeline->resize(1600, 420);
        timeline->show();
        QCoreApplication::processEvents();
        c._finish_prefetch();
        c.frames.wait_idle();
        QCoreApplication::processEvents();
    }
    ~ThumbScene() {
        canvas->timeline = nullptr;
        canvas->layer_panel = nullptr;
        panel.reset();
        timeline.reset();
    }
};

// What the scroll area shows of the strip.
QRect visible_part(Timeline& tl) {
    QWidget* vp = tl._ts_scroll->viewport();
    const QPoint at = tl.ts_widget->mapFrom(vp, QPoint(0, 0));
    return QRect(at, vp->size()).intersected(tl.ts_widget->rect());
}

// A dab into cell A's black line (outside the timing: the write detaches
// the layer), then what the end of a stroke runs on the interface thread:
// the timeline's refresh with the cell panel's (the main window's refresh
// calls both) and the strip's next paint.
void BM_ThumbRefreshAfterStroke(benchmark::State& state) {
    ThumbScene s;
    Canvas& c = *s.canvas;
    Timeline& tl = *s.timeline;
    TimelineWidget& ts = *tl.ts_widget;
    const QRect part = visible_part(tl);
    QImage target(part.size(), QImage::Format_ARGB32_Premultiplied);
    ts.render(&target, QPoint(), QRegion(part));
    c.current_layer = c.cells[0].line;
    int k = 0;
    double panel = 0, strip = 0, worst = 0;
    const int frames0 = ts.thumbs_built(), cells0 = ts.cell_thumbs_built();
    for (auto _ : state) {
        {
            QPainter p(&c.active_layer());
            p.fillRect(QRect(100 + (k++ % 50) * 20, 100, 8, 8), Qt::black);
        }
        double a = 0, b = 0;
        const double t = seconds_of([&] {
            a = seconds_of([&] {
                tl.refresh_current_thumb();
                s.panel->refresh_cell_thumbs();
            });
            b = seconds_of([&] { ts.render(&target, QPoint(), QRegion(part)); });
        });
        panel += a;
        strip += b;
        worst = std::max(worst, t);
        state.SetIterationTime(t);
    }
    const double n = double(state.iterations());
    state.counters["refresh_units"] = units(panel / n);
    state.counters["strip_units"] = units(strip / n);
    state.counters["max_units"] = units(worst);
    state.counters["frames_built"] = double(ts.thumbs_built() - frames0) / n;
    state.counters["cells_built"] = double(ts.cell_thumbs_built() - cells0) / n;
}
BENCHMARK(BM_ThumbRefreshAfterStroke)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

