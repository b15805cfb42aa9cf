#pragma once
// Documents for the benchmarks: canvases of sparse line art.
#include <QPainter>
#include <QRandomGenerator>
#include <memory>
#include <time.h>

#include "document/canvas.h"

// Draws `n` short strokes of 3 px in random places: sparse line art.
inline void scribble(QImage& img, int n, quint32 seed, const QColor& col = Qt::black) {
    QRandomGenerator rng(seed);
    QPainter p(&img);
    p.setPen(QPen(col, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const int w = img.width(), h = img.height();
    for (int i = 0; i < n; ++i) {
        QPointF a(rng.bounded(w), rng.bounded(h));
        QPointF b = a + QPointF(rng.bounded(200) - 100, rng.bounded(200) - 100);
        p.drawLine(a, b);
    }
}

// A document of w x h with `cells` cells (3 x cells + 1 layers) in `frames`
// frames, every layer holding its own sparse line art.
inline std::unique_ptr<Canvas> line_art_doc(int w, int h, int cells, int frames, int strokes = 150) {
    auto c = std::make_unique<Canvas>(w, h);
    for (int i = 1; i < cells; ++i) c->_add_cell();
    while (c->frames.size() < frames) {
        c->frames.append(c->_blank_frame());
        c->frame_hold.append(1);
        c->undo_stack.emplace_back();
    }
    quint32 seed = 1;
    for (int fi = 0; fi < c->frames.size(); ++fi)
        for (int li = 0; li < c->frames.layer_count(fi); ++li) {
            QImage img = c->frames.layer(fi, li);
            scribble(img, strokes, seed++);
            c->frames.set_layer(fi, li, img);
        }
    return c;
}

// A document of `frames` frames whose layers are drawn from a pool of
// `distinct` line-art images (frame fi, layer li takes image (fi + li) mod
// distinct), so long documents fit in memory while every frame differs.
inline std::unique_ptr<Canvas> pooled_doc(int w, int h, int cells, int frames, int distinct,
                                          int strokes = 150) {
    auto c = std::make_unique<Canvas>(w, h);
    for (int i = 1; i < cells; ++i) c->_add_cell();
    std::vector<QImage> pool;
    for (int i = 0; i < distinct; ++i) {
        QImage img = c->_blank_layer();
        scribble(img, strokes, 1000 + i, i % 3 ? Qt::black : QColor(40, 90, 200));
        pool.push_back(img);
    }
    while (c->frames.size() < frames) {
        c->frames.append(c->_blank_frame());
        c->frame_hold.append(1);
        c->undo_stack.emplace_back();
    }
    for (int fi = 0; fi < c->frames.size(); ++fi)
        for (int li = 0; li < c->frames.layer_count(fi); ++li)
            c->frames.set_layer(fi, li, pool[static_cast<size_t>((fi + li) % distinct)]);
    return c;
}

// CPU time of the calling thread, in seconds: what the user-interface thread
// itself spent, apart from time it lost to other processes.
inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
