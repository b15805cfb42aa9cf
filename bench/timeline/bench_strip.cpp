// The strip's figures: its paint right after a refresh (240 frames, 6
// cells, 4096 x 4096), a hover repaint on 1,000 frames, and holding the
// next-frame key on 100 frames at 4096 x 4096 with 3 cells (the step, the
// view's paint and the strip's paint together, on the interface thread).
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "bench_memory.h"
#include "bench_units.h"
#include "playback_scene.h"
#include "timeline/timeline_widget.h"

namespace {

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The timeline as the main window shows it: 1600 wide, offscreen.
void show_timeline(Timeline& tl) {
    tl.resize(1600, 420);
    tl.show();
    QCoreApplication::processEvents();
}

// What the scroll area shows of the strip.
QRect visible_part(Timeline& tl) {
    QWidget* vp = tl._ts_scroll->viewport();
    const QPoint at = tl.ts_widget->mapFrom(vp, QPoint(0, 0));
    return QRect(at, vp->size()).intersected(tl.ts_widget->rect());
}

// 4096 x 4096, six cells, 240 frames: each cell's black line and fill drawn
// in every frame from a pool of synthetic art, colour lines empty.
struct StripScene {
    static constexpr int N = 4096, FRAMES = 240, CELLS = 6, POOL = 3;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<Timeline> timeline;

    StripScene() {
        canvas = std::make_unique<Canvas>(N, N, QColor(Qt::white));
        Canvas& c = *canvas;
        while (static_cast<int>(c.cells.size()) < CELLS) c._add_cell();
        std::mt19937 rng(11);
        std::vector<QImage> lines, fills;
        for (int i = 0; i < POOL; ++i) {
            QImage l = make_blank_layer(N, N), f = make_blank_layer(N, N);
            synthetic_strokes(l, rng, Qt::black, 3, 0.02);
            QPainter p(&f);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromHsv(60 * i, 120, 230));
            p.drawEllipse(QPointF(N * (0.35 + 0.1 * i), N * 0.5), N * 0.3, N * 0.3);
            p.end();
            lines.push_back(l);
            fills.push_back(f);
        }
        for (int fi = 0; fi < FRAMES; ++fi) {
            if (fi > 0) c.frames.append(c._blank_frame());
            Frame fr = c._blank_frame();
            for (int k = 0; k < CELLS; ++k) {
                const CellInfo& cell = c.cells[static_cast<size_t>(k)];
                fr[cell.line] = lines[static_cast<size_t>((fi + k) % POOL)];
                fr[cell.shadow] = fills[static_cast<size_t>((fi / 2 + k) % POOL)];
            }
            c.frames.set_layers(fi, fr);
        }
        c.frame_hold = QList<int>(FRAMES, 1);
        c.undo_stack.resize(static_cast<size_t>(FRAMES));
        timeline = std::make_unique<Timeline>(canvas.get(), nullptr);
        c.timeline = timeline.get();
        c.go_to_frame(0);
        timeline->_rebuild_cell_rows();
        show_timeline(*timeline);
        QCoreApplication::processEvents();
        c._finish_prefetch();
        c.frames.wait_idle();
    }
    ~StripScene() {
        canvas->timeline = nullptr;
        timeline.reset();
    }
};

// A stroke's worth of change on the current frame, then the refresh every
// stroke ends with; timed: the strip's paint of what the timeline shows.
void BM_StripPaintAfterRefresh(benchmark::State& state) {
    StripScene s;
    Canvas& c = *s.canvas;
    Timeline& tl = *s.timeline;
    TimelineWidget& ts = *tl.ts_widget;
    const QRect part = visible_part(tl);
    QImage target(part.size(), QImage::Format_ARGB32_Premultiplied);
    ts.render(&target, QPoint(), QRegion(part));  // the thumbnails as they were before
    int k = 0;
    double refresh = 0, worst = 0;
    for (auto _ : state) {
        {
            QPainter p(&c.active_layer());
            p.fillRect(QRect(100 + (k++ % 50) * 20, 100, 8, 8), Qt::black);
        }
        refresh += seconds_of([&] { tl.refresh_current_thumb(); });
        const double t = seconds_of([&] { ts.render(&target, QPoint(), QRegion(part)); });
        worst = std::max(worst, t);
        state.SetIterationTime(t);
    }
    state.counters["refresh_units"] = units(refresh / double(state.iterations()));
    state.counters["max_units"] = units(worst);
    state.counters["frames_built"] = ts.thumbs_built();
    state.counters["visible_frames"] = part.width() / TimelineWidget::FRAME_W;
}
BENCHMARK(BM_StripPaintAfterRefresh)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first paint of the same strip with no thumbnail made yet (the
// document just opened): every visible frame sampled from parked layers.
void BM_StripPaintCold(benchmark::State& state) {
    StripScene s;
    Timeline& tl = *s.timeline;
    TimelineWidget& ts = *tl.ts_widget;
    const QRect part = visible_part(tl);
    QImage target(part.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto fresh = std::make_unique<TimelineWidget>(s.canvas.get());
        fresh->resize(ts.size());
        state.SetIterationTime(seconds_of([&] { fresh->render(&target, QPoint(), QRegion(part)); }));
    }
}
BENCHMARK(BM_StripPaintCold)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pointer moving from one frame column to the next on 1,000 frames:
// the move event and the repaint it asks for.
void BM_StripHover(benchmark::State& state) {
    PlaybackScene s(1920, 1080, 1000);
    Timeline& tl = *s.timeline;
    show_timeline(tl);
    TimelineWidget& ts = *tl.ts_widget;
    const QRect part = visible_part(tl);
    QImage target(part.size(), QImage::Format_ARGB32_Premultiplied);
    ts.render(&target, QPoint(), QRegion(part));
    QCoreApplication::processEvents();
    const double y = ts._row_y(1) + 10.5;
    PaintCounter counter;
    ts.installEventFilter(&counter);
    int i = 0;
    for (auto _ : state) {
        const double x = ts._frame_x(2 + (i++ % 16)) + 20.5;
        state.SetIterationTime(seconds_of([&] {
            QMouseEvent e(QEvent::MouseMove, QPointF(x, y), ts.mapToGlobal(QPointF(x, y)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&ts, &e);
            QCoreApplication::processEvents();
        }));
    }
    state.counters["paints"] = counter.paints;
}
BENCHMARK(BM_StripHover)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Holding the next-frame key: a step every 33 ms on 100 frames at 4096 x
// 4096 with 3 cells; each step times go_next with the refresh it runs, the
// view's paint and the strip's paint. The workers go on between steps as
// they would between key repeats. peak_gb is the peak resident memory over
// the steps.
void BM_HoldNextFrame(benchmark::State& state) {
    PlaybackScene s(4096, 4096, 100);
    Timeline& tl = *s.timeline;
    show_timeline(tl);
    TimelineWidget& ts = *tl.ts_widget;
    const QRect part = visible_part(tl);
    QImage target(part.size(), QImage::Format_ARGB32_Premultiplied);
    s.paint_all();
    ts.render(&target, QPoint(), QRegion(part));
    double worst = 0, step = 0, view = 0, strip = 0;
    double step_sum = 0, view_sum = 0;
    reset_peak();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        double a = 0, b = 0, c = 0;
        const double t = seconds_of([&] {
            a = seconds_of([&] { tl.go_next(); });
            b = seconds_of([&] { s.paint_all(); });
            c = seconds_of([&] { ts.render(&target, QPoint(), QRegion(visible_part(tl))); });
        });
        step_sum += a;
        view_sum += b;
        step = std::max(step, a);
        view = std::max(view, b);
        strip = std::max(strip, c);
        worst = std::max(worst, t);
        state.SetIterationTime(t);
        // The rest of the 33 ms: events (the prefetch timer) and the workers.
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(33)) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    state.counters["max_units"] = units(worst);
    state.counters["max_step_units"] = units(step);
    state.counters["max_view_units"] = units(view);
    state.counters["max_strip_units"] = units(strip);
    state.counters["mean_step_units"] = units(step_sum / double(state.iterations()));
    state.counters["mean_view_units"] = units(view_sum / double(state.iterations()));
    state.counters["peak_gb"] = double(status_bytes("VmHWM")) / 1e9;
}
BENCHMARK(BM_HoldNextFrame)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// The view's own paint after a step to the next frame, with the onion skin
// on, once the frame is whole and with no prefetch running: what the paint
// costs apart from waiting for the workers.
void BM_ViewPaintAfterStep(benchmark::State& state) {
    PlaybackScene s(4096, 4096, 100);
    Timeline& tl = *s.timeline;
    s.paint_all();
    double worst = 0;
    for (auto _ : state) {
        tl.go_next();
        s.canvas->frames.wait_idle();
        const double t = seconds_of([&] { s.paint_all(); });
        worst = std::max(worst, t);
        state.SetIterationTime(t);
    }
    state.counters["max_view_units"] = units(worst);
}
BENCHMARK(BM_ViewPaintAfterStep)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
