// Why layers are kept premultiplied: painting and compositing in the layer
// format against the straight-alpha alternative, and the array round trip.
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "app/layer_image.h"
#include "app/pixel_array.h"

namespace {

// Runs the same stroke, compositing and conversion work on 4096 x 4096 layers in two pixel
// formats, so paired results compare directly. The format travels as the benchmark argument, cast
// back to QImage::Format in each body. Source layers are drawn before the timed loops.
constexpr int N = 4096;

QImage sparse_layer(QImage::Format fmt) {
    QImage img(N, N, fmt);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 3));
    // Every line passes through x = 2048 at mid-height: i = 199 runs from 3980 down to 116.
    for (int i = 0; i < 200; ++i) p.drawLine(i * 20, 0, N - i * 20, N);
    return img;
}

void BM_StrokeSegment(benchmark::State& st) {
    auto fmt = static_cast<QImage::Format>(st.range(0));
    QImage img = sparse_layer(fmt);
    QPen pen(QColor(20, 20, 20), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    int i = 0;
    for (auto _ : st) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(pen);
        // The modulo keeps x between 100 and 3129, inside the image however many iterations run.
        p.drawLine(QPointF(100 + i % 3000, 200), QPointF(130 + i % 3000, 215));
        ++i;
    }
}

void BM_CompositeTwoLayers(benchmark::State& st) {
    auto fmt = static_cast<QImage::Format>(st.range(0));
    QImage a = sparse_layer(fmt);
    QImage b = sparse_layer(fmt);
    // The target stays premultiplied for both arguments, so only the source format varies.
    QImage out(N, N, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        // Clearing is timed too, equally for both formats.
        out.fill(Qt::white);
        QPainter p(&out);
        p.drawImage(0, 0, a);
        p.drawImage(0, 0, b);
    }
}

void BM_ArrayRoundTrip(benchmark::State& st) {
    auto fmt = static_cast<QImage::Format>(st.range(0));
    QImage img = sparse_layer(fmt);
    for (auto _ : st) {
        BgraArray arr = _qimage_to_array(img);
        QImage back = _array_to_qimage(arr);
        benchmark::DoNotOptimize(back.constBits());
    }
}

const int PM = QImage::Format_ARGB32_Premultiplied;
const int STRAIGHT = QImage::Format_ARGB32;

BENCHMARK(BM_StrokeSegment)->Arg(PM)->Arg(STRAIGHT)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompositeTwoLayers)->Arg(PM)->Arg(STRAIGHT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayRoundTrip)->Arg(PM)->Arg(STRAIGHT)->Unit(benchmark::kMillisecond);

}  // namespace
