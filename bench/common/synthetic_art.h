#pragma once
// Synthetic line art for the benchmarks: wandering strokes of `width` drawn
// until about `share` of the image is covered.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <random>

inline void synthetic_strokes(QImage& img, std::mt19937& rng, QColor color, int width,
                              double share) {
    const int w = img.width(), h = img.height();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    std::uniform_int_distribution<int> x(0, w - 1), y(0, h - 1), step(-40, 40);
    const double target = share * double(w) * h / width;  // stroke length in pixels
    double drawn = 0;
    while (drawn < target) {
        QPolygon line;
        QPoint pt(x(rng), y(rng));
        for (int i = 0; i < 60; ++i) {
            line << pt;
            QPoint next = pt + QPoint(step(rng), step(rng));
            drawn += std::hypot(next.x() - pt.x(), next.y() - pt.y());
            pt = next;
        }
        p.drawPolyline(line);
    }
}

// Flat fills over about 40 % of the canvas at any size: four shapes that
// move a little from frame to frame.
inline void moving_fills(QImage& img, std::mt19937& rng, int frame) {
    static const QColor colors[] = {QColor("#f2c9a0"), QColor("#4a6fa5"), QColor("#d94f4f"), QColor("#f7f2e8")};
    const double sx = img.width() / 1920.0, sy = img.height() / 1080.0;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    std::uniform_int_distribution<int> jitter(-30, 30);
    const int dx = (frame * 7) % 200;
    for (int i = 0; i < 4; ++i) {
        p.setBrush(colors[i]);
        const QPointF c((300 + i * 420 + dx + jitter(rng)) * sx, (540 + jitter(rng)) * sy);
        const double rx = 0.8 * sx, ry = 0.8 * sy;
        if (i % 2) {
            p.drawEllipse(c, 260 * rx, 380 * ry);
        } else {
            p.drawPolygon(QPolygonF({c + QPointF(-240 * rx, -400 * ry), c + QPointF(250 * rx, -360 * ry),
                                     c + QPointF(200 * rx, 420 * ry), c + QPointF(-260 * rx, 380 * ry)}));
        }
    }
}

// One layer of the frame storage's benchmark documents: kind 0 fills, 1
// line art over about 3.7 %, 2 a colour line over about 0.65 %, 3 a rough
// sketch; drawn into `img` (a blank layer) from the seed of frame `fi`,
// layer `li`.
inline void synthetic_layer(QImage& img, int kind, int fi, int li) {
    std::mt19937 rng(static_cast<unsigned>(fi * 7919 + li * 104729 + 1));
    const int W = img.width();
    if (kind == 0) moving_fills(img, rng, fi);
    else if (kind == 1) synthetic_strokes(img, rng, Qt::black, std::max(2, W / 640), 0.037);
    else if (kind == 2) synthetic_strokes(img, rng, QColor("#c0392b"), std::max(2, W / 960), 0.0065);
    else synthetic_strokes(img, rng, QColor(90, 90, 200, 120), 2, 0.002);
}
