#pragma once
// Synthetic line art for the benchmarks: wandering strokes of `width` drawn
// until about `share` of the image is covered.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygon>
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
