#pragma once
// Frames whose every layer is a picture of its own, as an artist's are: a
// few synthetic pictures per layer kind (black line about 3 %, colour line
// 0.5 %, a fill), each frame's copy marked with a disc of its own, so no
// two layers of the document share their content. Cell A's black line also
// carries a square of a magenta no control of the window shows, MARK_STEP
// pixels further right in each frame, near enough to the canvas centre to
// show in a view at 100 %: a script reads the frame a window shows from it.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <random>
#include <vector>

#include "app/layer_image.h"
#include "document/canvas.h"
#include "synthetic_art.h"

namespace distinct_frames {

inline constexpr int POOL = 3;
inline constexpr int MARK_SIZE = 24, MARK_STEP = 10;
inline const QColor MARK_COLOR(250, 0, 230);

// Top-left corner of frame `fi`'s magenta square on a w x h canvas.
inline QPoint mark_at(int w, int h, int fi) { return QPoint(w / 2 - 300 + fi * MARK_STEP, h / 2 - MARK_SIZE / 2); }

// `base` with a disc of `color` where the seed of frame `fi`, layer `li` puts it.
inline QImage marked(const QImage& base, QColor color, int fi, int li) {
    QImage img = base.copy();
    std::mt19937 rng(static_cast<unsigned>(fi * 7919 + li * 104729 + 5));
    std::uniform_int_distribution<int> x(0, img.width() - 1), y(0, img.height() - 1);
    const int r = std::max(4, img.width() / 32);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPoint(x(rng), y(rng)), r, r);
    return img;
}

// Gives `c` (its cells already added) `frames` frames of distinct layers,
// one hold each. Frames are stored one at a time, so the frame storage packs
// each away as it is set and the document never holds them all whole.
inline void build(Canvas& c, int frames) {
    const int w = c.W, h = c.H;
    std::mt19937 rng(7);
    std::vector<QImage> lines, colors, fills;
    for (int i = 0; i < POOL; ++i) {
        QImage l = make_blank_layer(w, h), col = make_blank_layer(w, h), f = make_blank_layer(w, h);
        synthetic_strokes(l, rng, Qt::black, 3, 0.03);
        synthetic_strokes(col, rng, QColor(0, 0, 255), 2, 0.005);
        QPainter p(&f);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(40 * i, 120, 230));
        p.drawEllipse(QPointF(w * (0.3 + 0.1 * i), h * 0.5), w * 0.36, h * 0.36);
        p.end();
        lines.push_back(l);
        colors.push_back(col);
        fills.push_back(f);
    }
    for (int fi = 0; fi < frames; ++fi) {
        if (fi >= c.frames.size()) c.frames.append(c._blank_frame());
        Frame fr = c._blank_frame();
        for (size_t k = 0; k < c.cells.size(); ++k) {
            const CellInfo& cell = c.cells[k];
            const size_t at = static_cast<size_t>(fi) + k;
            fr[cell.line] = marked(lines[at % POOL], Qt::black, fi, cell.line);
            fr[cell.color] = marked(colors[(at / 2) % POOL], QColor(0, 0, 255), fi, cell.color);
            fr[cell.shadow] = marked(fills[(at / 3) % POOL], QColor::fromHsv(300, 90, 200), fi, cell.shadow);
        }
        {
            QPainter p(&fr[c.cells[0].line]);
            p.fillRect(QRect(mark_at(w, h, fi), QSize(MARK_SIZE, MARK_SIZE)), MARK_COLOR);
        }
        c.frames.set_layers(fi, fr);
    }
    c.frame_hold = QList<int>(frames, 1);
    c.undo_stack.resize(static_cast<size_t>(frames));
    c.redo_stack.resize(static_cast<size_t>(frames));
}

}  // namespace distinct_frames
