// Repaints of the canvas view painted offscreen into a 1600 x 1000 image:
// a stroke segment with the onion skin on, the brush cursor hovering, a
// full repaint after a frame change, and a marching-ants tick.
#include <QApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "bench_units.h"
#include "app/cell_names.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "view/canvas_view.h"

namespace {

constexpr int VIEW_W = 1600, VIEW_H = 1000;

// Line art, colour lines and flat fills of one frame of a cell, and a rough
// sketch: what a frame of a real project holds, scaled to the canvas.
QImage art_layer(int w, int h, int kind, quint32 seed) {
    QImage img = make_blank_layer(w, h);
    QRandomGenerator rng(seed);
    QPainter p(&img);
    const double s = w / 1024.0;
    auto pt = [&] { return QPointF(rng.bounded(w), rng.bounded(h)); };
    if (kind == 0) {  // black line: long strokes
        p.setPen(QPen(Qt::black, 3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (int i = 0; i < 60; ++i) {
            QPointF a = pt();
            for (int k = 0; k < 12; ++k) {
                const QPointF b = a + QPointF(rng.bounded(80.0) - 40, rng.bounded(80.0) - 40) * s;
                p.drawLine(a, b);
                a = b;
            }
        }
    } else if (kind == 1) {  // fill: large flat areas
        for (int i = 0; i < 25; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromHsv(rng.bounded(360), 120, 230));
            const QPointF c = pt();
            p.drawEllipse(c, (40 + rng.bounded(120)) * s, (40 + rng.bounded(120)) * s);
        }
    } else if (kind == 2) {  // colour line: a few coloured strokes
        p.setPen(QPen(QColor(0, 0, 255), 2 * s));
        for (int i = 0; i < 30; ++i) p.drawLine(pt(), pt());
    } else {  // rough
        p.setPen(QPen(QColor(200, 100, 100, 180), 5 * s));
        for (int i = 0; i < 40; ++i) p.drawLine(pt(), pt());
    }
    return img;
}

struct Scene {
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<CanvasView> view;
    QImage target{VIEW_W, VIEW_H, QImage::Format_ARGB32_Premultiplied};

    Scene(int size, int frames) {
        canvas = std::make_unique<Canvas>(size, size, QColor(Qt::white));
        Canvas& c = *canvas;
        c._add_cell();
        c._add_cell();
        while (c.frames.size() < frames) c.frames.append(c._blank_frame());
        c.frame_hold = QList<int>(frames, 1);
        c.undo_stack.resize(static_cast<size_t>(frames));
        c.redo_stack.resize(static_cast<size_t>(frames));
        for (int fi = 0; fi < frames; ++fi) {
            Frame fr = c.frames.layers(fi);
            quint32 seed = 1000u * fi;
            for (const CellInfo& cell : c.cells) {
                fr[cell.line] = art_layer(size, size, 0, ++seed);
                fr[cell.shadow] = art_layer(size, size, 1, ++seed);
                fr[cell.color] = art_layer(size, size, 2, ++seed);
            }
            fr[LAYER_ROUGH] = art_layer(size, size, 3, ++seed);
            c.frames.set_layers(fi, fr);
        }
        view = std::make_unique<CanvasView>(canvas.get());
        // Through the document, so that its frame storage knows the focus.
        c.go_to_frame(frames > 1 ? 1 : 0);
        settle();
        view->resize(VIEW_W, VIEW_H);
        view->keyboard_modifiers = [] { return Qt::NoModifier; };
        target.fill(0);
    }
    ~Scene() { view.reset(); }

    // Deferred work of the document (neighbour prefetch, frame storage) done.
    void settle() {
        QCoreApplication::processEvents();
        canvas->_finish_prefetch();
        canvas->frames.wait_idle();
        QCoreApplication::processEvents();
    }

    void paint(const QRegion& region) {
        view->render(&target, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
    }
    void paint_all() { paint(QRegion(view->rect())); }
    void fit() { view->_zoom = std::min(VIEW_W, VIEW_H) / static_cast<double>(canvas->W); }
};

QRect square(const QPointF& c, int r) {
    return QRect(static_cast<int>(c.x() - r), static_cast<int>(c.y() - r), 2 * r, 2 * r);
}

// One stroke segment drawn by the stroke engine, then the repaint of the
// stroke rectangle the view asks for (pen size 3, zoom 1, onion skin on).
void BM_StrokeSegment(benchmark::State& state) {
    Scene s(static_cast<int>(state.range(0)), 3);
    Canvas& c = *s.canvas;
    s.paint_all();
    c.tool = TOOL_PEN;
    c.current_layer = c.cells[0].line;
    c.drawing = true;
    QPointF cp(c.W / 2.0 - 500, c.H / 2.0 - 300);
    c._stroke_begin(cp);
    int step = 0;
    for (auto _ : state) {
        // Across the visible area in rows, 5 px a step.
        cp += QPointF((step / 160) % 2 ? -5 : 5, step % 160 == 159 ? 12 : 0);
        ++step;
        c._stroke_add(cp);
        c.last_point = cp;
        const QPointF sp = s.view->_transform().map(cp);
        const int r = std::max(8, static_cast<int>(c.brush_size * s.view->_zoom) + 4);
        const QRegion region(square(sp, r).united(square(s.view->_transform().map(*c.last_point), r)));
        state.SetIterationTime(seconds_of([&] { s.paint(region); }));
    }
    c._stroke_end();
    c.drawing = false;
}
BENCHMARK(BM_StrokeSegment)->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The brush cursor moving over the canvas: the hover rectangles only.
void BM_Hover(benchmark::State& state) {
    Scene s(static_cast<int>(state.range(0)), 3);
    s.paint_all();
    QPointF at(300, 300), prev(-999, -999);
    const int r = std::max(32, static_cast<int>(s.canvas->brush_size * s.view->_zoom / 2) + 4);
    int step = 0;
    for (auto _ : state) {
        at += QPointF(step++ % 200 < 100 ? 5 : -5, 1);
        QRect rect = square(at, r);
        if (prev.x() > -900) rect = rect.united(square(prev, r));
        s.view->_cursor_pos = at;
        state.SetIterationTime(seconds_of([&] { s.paint(QRegion(rect)); }));
        prev = at;
    }
}
BENCHMARK(BM_Hover)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A frame change after the frame left was edited: the new frame's cells and
// the neighbour just left are built for the visible part. Arg 1: the whole
// canvas fitted into the view.
void BM_FrameChange(benchmark::State& state) {
    Scene s(4096, 4);
    Canvas& c = *s.canvas;
    if (state.range(0)) s.fit();
    s.paint_all();
    int to = 2;
    for (auto _ : state) {
        // An edit of the frame being left, as a stroke would leave it.
        QImage& line = c.current_layers()[c.cells[0].line];
        {
            QPainter p(&line);
            p.fillRect(QRect(c.W / 2, c.H / 2, 6, 6), Qt::black);
        }
        c._invalidate_wall_cache();
        c._composite_cache.erase(c.current_frame);
        c.go_to_frame(to);
        state.SetIterationTime(seconds_of([&] { s.paint_all(); }));
        to = to == 2 ? 1 : 2;
        // The deferred neighbour prefetch runs between frame changes, as it
        // does at a human pace of stepping.
        s.settle();
    }
}
BENCHMARK(BM_FrameChange)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One 80 ms tick of the marching ants around a select-by-colour mask of
// about 100,000 edge pixels. Arg 1: the whole canvas fitted into the view.
void BM_AntsTick(benchmark::State& state) {
    Scene s(4096, 3);
    Canvas& c = *s.canvas;
    if (state.range(0)) s.fit();
    cv::Mat mask(c.H, c.W, CV_8UC1, cv::Scalar(0));
    cv::RNG rng(5);
    for (int i = 0; i < 1040; ++i)
        cv::circle(mask, cv::Point(rng.uniform(0, c.W), rng.uniform(0, c.H)), rng.uniform(8, 30),
                   cv::Scalar(MASK_ON), cv::FILLED);
    c.auto_sel_mask = mask;
    c.sel_rect = QRect(0, 0, c.W, c.H);
    c.tool = TOOL_AUTO_SEL;
    s.paint_all();  // the edge mask is made here, once
    for (auto _ : state) {
        s.view->_on_march_tick();
        state.SetIterationTime(seconds_of([&] { s.paint_all(); }));
    }
    cv::Mat inner;
    cv::erode(mask, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1),
              1, cv::BORDER_CONSTANT, cv::Scalar(0));
    state.counters["edge_px"] = cv::countNonZero(mask & ~inner);
}
BENCHMARK(BM_AntsTick)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A repaint of the whole view with nothing changed (an expose).
void BM_Expose(benchmark::State& state) {
    Scene s(4096, 3);
    if (state.range(0)) s.fit();
    s.paint_all();
    for (auto _ : state) state.SetIterationTime(seconds_of([&] { s.paint_all(); }));
}
BENCHMARK(BM_Expose)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
