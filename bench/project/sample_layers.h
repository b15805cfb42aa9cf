#pragma once
// The layers of the project benchmarks at 1920 x 1080: flat fills and the
// synthetic line art, one layer of each kind.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <random>

#include "app/layer_image.h"
#include "synthetic_art.h"

namespace bench_layers {

inline constexpr int kW = 1920, kH = 1080;

// Flat fills over about 40 % of the canvas: a few ellipses and polygons.
inline void fills(QImage& img, std::mt19937& rng, int frame) {
    static const QColor colors[] = {QColor("#f2c9a0"), QColor("#4a6fa5"), QColor("#d94f4f"), QColor("#f7f2e8")};
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    std::uniform_int_distribution<int> jitter(-30, 30);
    const int dx = (frame * 7) % 200;
    for (int i = 0; i < 4; ++i) {
        p.setBrush(colors[i]);
        const int cx = 300 + i * 420 + dx + jitter(rng), cy = 540 + jitter(rng);
        if (i % 2) p.drawEllipse(QPoint(cx, cy), 260, 380);
        else p.drawPolygon(QPolygon({QPoint(cx - 240, cy - 400), QPoint(cx + 250, cy - 360),
                                     QPoint(cx + 200, cy + 420), QPoint(cx - 260, cy + 380)}));
    }
}

// Layer kinds: 0 fill, 1 line art, 2 colour line, 3 rough.
inline QImage sample_layer(int kind) {
    std::mt19937 rng(99);
    QImage img = make_blank_layer(kW, kH);
    if (kind == 0) fills(img, rng, 0);
    else if (kind == 1) synthetic_strokes(img, rng, Qt::black, 3, 0.03);
    else if (kind == 2) synthetic_strokes(img, rng, QColor("#c0392b"), 2, 0.005);
    else synthetic_strokes(img, rng, QColor(90, 90, 200, 120), 2, 0.002);
    return img;
}

}  // namespace bench_layers
