// Holding the next-frame key as an artist does, with every thumbnail still
// to be made: 60 frames at 4096 x 4096 with 3 cells whose every layer is a
// picture of its own (distinct_frames.h), the strip (the timeline at 1600 x
// 420), the cell panel and the view present, and a step every 33 ms (30 a
// second, the key repeat) from the first frame to the last. Each step times
// what the interface thread does before the window shows the new frame:
// go_next, the cell panel's thumbnails, the view's paint, the strip's paint
// of what it shows and the panel's paint. The rest of the 33 ms runs events
// (queued results, the prefetch timer) while the workers go on; the longest
// such event run is reported too, as interface-thread time a key waits
// behind. Figures in memcpy units: mean and worst per step, the first step
// and the worst after it, and each part's mean and worst.
#include <QApplication>
#include <QScrollArea>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "bench_memory.h"
#include "bench_units.h"
#include "distinct_frames.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

// The strip and the panel laid out as shown but painted only when the
// benchmark renders them: every paint of theirs is a timed one, and none
// makes a thumbnail before the first step.
struct OwnPaints : QObject {
    std::vector<QWidget*> roots;
    bool ours = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (ours || e->type() != QEvent::Paint || !o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        for (QWidget* r : roots)
            if (w == r || r->isAncestorOf(w)) return true;
        return false;
    }
};

struct HoldScene {
    static constexpr int N = 4096, FRAMES = 60, CELLS = 3;
    static constexpr int VIEW_W = 1600, VIEW_H = 1000, PANEL_W = 320, PANEL_H = 560;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<CanvasView> view;
    std::unique_ptr<Timeline> timeline;
    std::unique_ptr<LayerPanel> panel;
    OwnPaints loop_paints;
    QImage view_target{VIEW_W, VIEW_H, QImage::Format_ARGB32_Premultiplied};
    QImage panel_target{PANEL_W, PANEL_H, QImage::Format_ARGB32_Premultiplied};

    HoldScene() {
        qApp->installEventFilter(&loop_paints);
        canvas = std::make_unique<Canvas>(N, N, QColor(Qt::white));
        Canvas& c = *canvas;
        while (static_cast<int>(c.cells.size()) < CELLS) c._add_cell();
        distinct_frames::build(c, FRAMES);
        view = std::make_unique<CanvasView>(canvas.get());
        timeline = std::make_unique<Timeline>(canvas.get(), nullptr);
        c.timeline = timeline.get();
        panel = std::make_unique<LayerPanel>(canvas.get());
        c.layer_panel = panel.get();
        loop_paints.roots = {timeline.get(), panel.get()};
        c.go_to_frame(0);
        timeline->_rebuild_cell_rows();
        view->resize(VIEW_W, VIEW_H);
        view->keyboard_modifiers = [] { return Qt::NoModifier; };
        for (QWidget* w : {static_cast<QWidget*>(timeline.get()), static_cast<QWidget*>(panel.get())})
            w->setAttribute(Qt::WA_DontShowOnScreen);
        timeline->resize(1600, 420);
        timeline->show();
        panel->resize(PANEL_W, PANEL_H);
        panel->show();
        QCoreApplication::processEvents();
        c._finish_prefetch();
        c.frames.wait_idle();
        QCoreApplication::processEvents();
    }
    ~HoldScene() {
        qApp->removeEventFilter(&loop_paints);
        canvas->timeline = nullptr;
        canvas->layer_panel = nullptr;
        panel.reset();
        timeline.reset();
        view.reset();
    }

    // What the scroll area shows of the strip.
    QRect strip_part() const {
        QWidget* vp = timeline->_ts_scroll->viewport();
        const QPoint at = timeline->ts_widget->mapFrom(vp, QPoint(0, 0));
        return QRect(at, vp->size()).intersected(timeline->ts_widget->rect());
    }
};

// Sum and largest of one figure over the steps.
struct Figure {
    double sum = 0, max = 0;
    void add(double t) {
        sum += t;
        max = std::max(max, t);
    }
};

void BM_HoldStepThumbs(benchmark::State& state) {
    HoldScene s;
    Timeline& tl = *s.timeline;
    TimelineWidget& ts = *tl.ts_widget;
    const int frames0 = ts.thumbs_built(), cells0 = ts.cell_thumbs_built();
    QImage strip_target;
    // The view has shown the first frame before the key goes down, as after
    // an open; the strip and the panel have made nothing yet.
    s.view->render(&s.view_target, QPoint(), QRegion(s.view->rect()));
    Figure total, later, step, view, strip, panel, events;
    double first = -1;
    reset_peak();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        double a = 0, b = 0, c = 0, d = 0;
        s.loop_paints.ours = true;
        const double t = seconds_of([&] {
            a = seconds_of([&] { tl.go_next(); });
            d = seconds_of([&] { s.panel->refresh_cell_thumbs(); });
            b = seconds_of([&] { s.view->render(&s.view_target, QPoint(), QRegion(s.view->rect())); });
            c = seconds_of([&] {
                const QRect part = s.strip_part();
                if (strip_target.size() != part.size())
                    strip_target = QImage(part.size(), QImage::Format_ARGB32_Premultiplied);
                ts.render(&strip_target, QPoint(), QRegion(part));
            });
            d += seconds_of([&] { s.panel->render(&s.panel_target, QPoint(), QRegion(s.panel->rect())); });
        });
        s.loop_paints.ours = false;
        if (first < 0) first = t;
        else later.add(t);
        total.add(t);
        step.add(a);
        view.add(b);
        strip.add(c);
        panel.add(d);
        state.SetIterationTime(t);
        // The rest of the 33 ms, as between key repeats: events and the workers.
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(33)) {
            events.add(seconds_of([] { QCoreApplication::processEvents(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const double n = double(state.iterations());
    state.counters["mean_units"] = units(total.sum / n);
    state.counters["max_units"] = units(total.max);
    state.counters["first_units"] = units(first);
    state.counters["max_later_units"] = units(later.max);  // worst step after the first
    state.counters["mean_step_units"] = units(step.sum / n);
    state.counters["max_step_units"] = units(step.max);
    state.counters["mean_view_units"] = units(view.sum / n);
    state.counters["max_view_units"] = units(view.max);
    state.counters["mean_strip_units"] = units(strip.sum / n);
    state.counters["max_strip_units"] = units(strip.max);
    state.counters["mean_panel_units"] = units(panel.sum / n);
    state.counters["max_panel_units"] = units(panel.max);
    state.counters["max_events_units"] = units(events.max);
    state.counters["built_before"] = frames0 + cells0;  // strip thumbnails made before the first step
    state.counters["frames_built"] = ts.thumbs_built() - frames0;
    state.counters["cells_built"] = ts.cell_thumbs_built() - cells0;
    state.counters["last_frame"] = s.canvas->current_frame + 1;
    state.counters["peak_gb"] = double(status_bytes("VmHWM")) / 1e9;
}
BENCHMARK(BM_HoldStepThumbs)->Iterations(HoldScene::FRAMES - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A pen stroke begun right after a step, in the same scene: the step and
// what the window paints with it, 40 ms later the press, then a move every
// 8 ms for 400 ms with the events between them run as the window runs them
// (the thumbnails' pause after the step ends during the stroke), then the
// release. Each iteration steps once more, onto a frame not drawn on yet.
// Interface-thread time in memcpy units: per move (the first, which may copy
// the layer the undo snapshot still packs, apart), the events between moves
// and the release; `slow_moves` counts the moves after the first that took
// half a unit or more (a copy of a 4096 x 4096 layer is one).
void BM_StrokeAfterStep(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    HoldScene s;
    Timeline& tl = *s.timeline;
    TimelineWidget& ts = *tl.ts_widget;
    Canvas& c = *s.canvas;
    c.tool = TOOL_PEN;
    c.brush_size = 5;
    c.onion_skin = false;
    c.smooth_level = 0;
    c.current_layer = c.cells[0].line;
    QImage strip_target;
    auto run_until = [](Clock::time_point until, Figure* events) {
        while (Clock::now() < until) {
            const double t = seconds_of([] { QCoreApplication::processEvents(); });
            if (events) events->add(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    Figure first, later, events, release;
    int slow = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.loop_paints.ours = true;
        tl.go_next();
        s.panel->refresh_cell_thumbs();
        s.view->render(&s.view_target, QPoint(), QRegion(s.view->rect()));
        const QRect part = s.strip_part();
        if (strip_target.size() != part.size()) strip_target = QImage(part.size(), QImage::Format_ARGB32_Premultiplied);
        ts.render(&strip_target, QPoint(), QRegion(part));
        s.panel->render(&s.panel_target, QPoint(), QRegion(s.panel->rect()));
        s.loop_paints.ours = false;
        run_until(t0 + std::chrono::milliseconds(40), nullptr);
        double stroke = 0;
        const int N = HoldScene::N;
        auto at = [&](int i) { return QPoint(300 + 6 * i, N / 2 + static_cast<int>(900 * std::sin(i * 0.05))); };
        stroke += seconds_of([&] { c._press(at(0)); });
        for (int i = 1; i <= 50; ++i) {
            const auto due = t0 + std::chrono::milliseconds(40 + 8 * i);
            Figure between;
            run_until(due, &between);
            events.sum += between.sum;
            events.max = std::max(events.max, between.max);
            stroke += between.sum;
            const double m = seconds_of([&] { c._move(at(i)); });
            stroke += m;
            if (i == 1) {
                first.add(m);
            } else {
                later.add(m);
                if (units(m) >= 0.5) ++slow;
            }
        }
        const double r = seconds_of([&] { c._release(at(50)); });
        release.add(r);
        stroke += r;
        state.SetIterationTime(stroke);
        // The thumbnails of the stroke, and the undo packing, before the next step.
        s.timeline->ts_widget->wait_thumbs();
        s.panel->wait_thumbs();
        c.packer().wait_all();
        c.frames.wait_idle();
        QCoreApplication::processEvents();
    }
    const double n = double(state.iterations());
    state.counters["mean_first_move_units"] = units(first.sum / n);
    state.counters["max_first_move_units"] = units(first.max);
    state.counters["mean_move_units"] = units(later.sum / (n * 49));
    state.counters["max_move_units"] = units(later.max);
    state.counters["slow_moves"] = slow;
    state.counters["max_events_units"] = units(events.max);
    state.counters["mean_release_units"] = units(release.sum / n);
}
BENCHMARK(BM_StrokeAfterStep)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
