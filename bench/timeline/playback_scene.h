/*
 * Builds the whole scene in the constructor: a pool of pictures is drawn once, frames are filled
 * from it, then the view and timeline are attached to the canvas and left at frame 0. Callers then
 * drive the timeline, call paint_all for a repaint into one reused image, and call settle to let
 * pending work finish between steps.
 */
#pragma once
// Documents for the timeline's figures: W x H, three cells, N frames whose
// layers come from a small pool of synthetic art (black line about 3 %,
// colour line 0.5 %, fill 40 % of the canvas), combined differently in
// every frame, with a timeline and a view that paints offscreen.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <random>
#include <vector>

#include "app/layer_image.h"
#include "document/canvas.h"
#include "synthetic_art.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

struct PlaybackScene {
    static constexpr int VIEW_W = 1600, VIEW_H = 1000;
    static constexpr int POOL = 6;

    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<CanvasView> view;
    std::unique_ptr<Timeline> timeline;
    QImage target{VIEW_W, VIEW_H, QImage::Format_ARGB32_Premultiplied};

    PlaybackScene(int w, int h, int frames) {
        canvas = std::make_unique<Canvas>(w, h, QColor(Qt::white));
        Canvas& c = *canvas;
        c._add_cell();
        c._add_cell();
        std::mt19937 rng(7);
        std::vector<QImage> lines, colors, fills;
        for (int i = 0; i < POOL; ++i) {
            QImage l = make_blank_layer(w, h), col = make_blank_layer(w, h), f = make_blank_layer(w, h);
            synthetic_strokes(l, rng, Qt::black, 3, 0.03);
            synthetic_strokes(col, rng, QColor(0, 0, 255), 2, 0.005);
            {
                // The inner block ends the painter before the image is copied into the pool.
                QPainter p(&f);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromHsv(40 * i, 120, 230));
                p.drawEllipse(QPointF(w * (0.3 + 0.07 * i), h * 0.5), w * 0.36, h * 0.36);
            }
            lines.push_back(l);
            colors.push_back(col);
            fills.push_back(f);
        }
        for (int fi = 0; fi < frames; ++fi) {
            if (fi > 0) c.frames.append(c._blank_frame());
            Frame fr = c._blank_frame();
            int k = fi;
            for (const CellInfo& cell : c.cells) {
                fr[cell.line] = lines[static_cast<size_t>(k % POOL)];
                fr[cell.color] = colors[static_cast<size_t>((k / 2) % POOL)];
                fr[cell.shadow] = fills[static_cast<size_t>((k / 3) % POOL)];
                k = k * 7 + 3;
            }
            c.frames.set_layers(fi, fr);
        }
        c.frame_hold = QList<int>(frames, 1);
        c.undo_stack.resize(static_cast<size_t>(frames));
        view = std::make_unique<CanvasView>(canvas.get());
        timeline = std::make_unique<Timeline>(canvas.get(), nullptr);
        c.timeline = timeline.get();
        c.go_to_frame(0);
        view->resize(VIEW_W, VIEW_H);
        view->keyboard_modifiers = [] { return Qt::NoModifier; };
        // Fits the whole canvas in the view: 4096 x 4096 gives min(0.39, 0.24), so height decides.
        view->_zoom = std::min(VIEW_W / double(w), VIEW_H / double(h));
        settle();
    }
    // Playback stops while everything still exists, and the canvas drops its raw pointer before
    // the timeline goes. The canvas, declared first, is destroyed last.
    ~PlaybackScene() {
        if (timeline->playing) timeline->stop_play();
        canvas->timeline = nullptr;
        timeline.reset();
        view.reset();
    }

    // The second event pass handles whatever was posted during the two waits.
    void settle() {
        QCoreApplication::processEvents();
        canvas->_finish_prefetch();
        canvas->frames.wait_idle();
        QCoreApplication::processEvents();
    }
    // Empty render flags leave out child widgets and the window background.
    void paint_all() { view->render(&target, QPoint(), QRegion(view->rect()), QWidget::RenderFlags()); }
};
