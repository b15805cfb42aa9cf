// 4096 x 4096 figures of the raster algorithms. The line art is a wall
// image (opaque white, black lines) with about 3 % ink: a closed circle of
// a third of the canvas plus scattered strokes.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "app/layer_image.h"
#include "app/pixel_array.h"
#include "raster/dark_mask.h"
#include "raster/flood_fill.h"
#include "raster/pixel_perfect.h"
#include "raster/pp_stroke.h"

namespace {

constexpr int SIDE = 4096;
const QPoint CENTRE(SIDE / 2, SIDE / 2);
constexpr int RADIUS = 1330;  // pi r^2 is a third of the canvas

// gaps: short breaks in the circle that gap closing must bridge.
QImage make_line_art(bool gaps) {
    QImage img(SIDE, SIDE, LAYER_FORMAT);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 3));
    p.drawEllipse(CENTRE, RADIUS, RADIUS);
    std::mt19937 rng(42);
    p.setPen(QPen(Qt::black, 2));
    for (int i = 0; i < 2600; ++i) {
        const QPoint a(static_cast<int>(rng() % SIDE), static_cast<int>(rng() % SIDE));
        const double ang = (rng() % 6283) / 1000.0;
        const double len = 30 + rng() % 120;
        const QPoint b = a + QPoint(static_cast<int>(len * std::cos(ang)), static_cast<int>(len * std::sin(ang)));
        // Keep the middle of the circle clear so the click has room.
        if ((a - CENTRE).manhattanLength() < 200 || (b - CENTRE).manhattanLength() < 200) continue;
        p.drawLine(a, b);
    }
    if (gaps) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (int k = 0; k < 8; ++k) {
            const double ang = k * 0.785 + 0.3;
            const QPoint c = CENTRE + QPoint(static_cast<int>(RADIUS * std::cos(ang)), static_cast<int>(RADIUS * std::sin(ang)));
            p.drawEllipse(c, 3, 3);  // a 6-pixel break
        }
    }
    return img;
}

const QImage& line_art() {
    static const QImage img = make_line_art(false);
    return img;
}

const QImage& gapped_line_art() {
    static const QImage img = make_line_art(true);
    return img;
}

double ink_fraction(const QImage& art) {
    return cv::countNonZero(_build_dark_mask(art)) / double(SIDE) / SIDE;
}

double painted_fraction(const QImage& out) {
    std::vector<cv::Mat> ch;
    cv::split(image_view(out), ch);
    return cv::countNonZero(ch[3]) / double(SIDE) / SIDE;
}

void BM_build_dark_mask_from_arr(benchmark::State& state) {
    const BgraArray arr = _qimage_to_array(line_art());
    for (auto _ : state) {
        cv::Mat m = _build_dark_mask_from_arr(arr);
        benchmark::DoNotOptimize(m.data);
    }
    state.counters["ink"] = ink_fraction(line_art());
}
BENCHMARK(BM_build_dark_mask_from_arr)->Unit(benchmark::kMillisecond);

// The fill tool's plain click: the fill layer is both the layer painted and
// the paint that decides the mode.
void BM_flood_fill_plain(benchmark::State& state) {
    const QImage& art = line_art();
    const QImage layer = make_blank_layer(SIDE, SIDE);
    QImage out;
    for (auto _ : state) {
        out = flood_fill_composite(layer, art, CENTRE.x(), CENTRE.y(), QColor(220, 60, 40), 0, 0, 0, art, layer);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["filled"] = painted_fraction(out);
}
BENCHMARK(BM_flood_fill_plain)->Unit(benchmark::kMillisecond);

// The same click as the fill tool makes it: written into the layer in place,
// the layer being its own image as it is after the press's undo snapshot
// (put back outside the timing).
void BM_flood_fill_plain_in_place(benchmark::State& state) {
    const QImage& art = line_art();
    const QImage blank = make_blank_layer(SIDE, SIDE);
    QImage layer = blank.copy();
    for (auto _ : state) {
        state.PauseTiming();
        layer = blank.copy();
        state.ResumeTiming();
        flood_fill_layer(layer, art, CENTRE.x(), CENTRE.y(), QColor(220, 60, 40), 0, 0, 0, layer);
        benchmark::DoNotOptimize(layer.constBits());
    }
    state.counters["filled"] = painted_fraction(layer);
    // The same pixels as cv::floodFill's region on the wall mask.
    cv::Mat region = _build_dark_mask(art);
    cv::floodFill(region, cv::Point(CENTRE.x(), CENTRE.y()), cv::Scalar(1), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
    std::vector<cv::Mat> ch;
    cv::split(image_view(layer), ch);
    if (cv::countNonZero((region == 1) != (ch[3] != 0)) != 0) state.SkipWithError("differs from cv::floodFill");
}
BENCHMARK(BM_flood_fill_plain_in_place)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same click as OpenCV makes it, side by side with ours: the wall mask
// built from the line art, then cv::floodFill (4-connected) on it, which
// marks the open area around the click in the mask itself. No layer is
// written.
void BM_flood_fill_plain_cv_mask_and_flood(benchmark::State& state) {
    const QImage& art = line_art();
    int64_t area = 0;
    for (auto _ : state) {
        cv::Mat mask = _build_dark_mask(art);
        area = cv::floodFill(mask, cv::Point(CENTRE.x(), CENTRE.y()), cv::Scalar(1), nullptr, cv::Scalar(0),
                             cv::Scalar(0), 4);
        benchmark::DoNotOptimize(mask.data);
    }
    state.counters["filled"] = area / double(SIDE) / SIDE;
}
BENCHMARK(BM_flood_fill_plain_cv_mask_and_flood)->Unit(benchmark::kMillisecond)->UseRealTime();

// cv::floodFill alone on a wall mask built beforehand.
void BM_flood_fill_plain_cv_flood(benchmark::State& state) {
    const cv::Mat walls = _build_dark_mask(line_art());
    cv::Mat mask = walls.clone();
    int64_t area = 0;
    for (auto _ : state) {
        state.PauseTiming();
        walls.copyTo(mask);
        state.ResumeTiming();
        area = cv::floodFill(mask, cv::Point(CENTRE.x(), CENTRE.y()), cv::Scalar(1), nullptr, cv::Scalar(0),
                             cv::Scalar(0), 4);
        benchmark::DoNotOptimize(mask.data);
    }
    state.counters["filled"] = area / double(SIDE) / SIDE;
}
BENCHMARK(BM_flood_fill_plain_cv_flood)->Unit(benchmark::kMillisecond)->UseRealTime();

// A click on the region painted by the plain fill: the recolouring branch.
void BM_flood_fill_plain_recolour(benchmark::State& state) {
    const QImage& art = line_art();
    const QImage painted = flood_fill_composite(make_blank_layer(SIDE, SIDE), art, CENTRE.x(), CENTRE.y(),
                                                QColor(220, 60, 40), 0, 0, 0, art, make_blank_layer(SIDE, SIDE));
    QImage out;
    for (auto _ : state) {
        out = flood_fill_composite(painted, art, CENTRE.x(), CENTRE.y(), QColor(40, 60, 220), 0, 0, 0, art, painted);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["filled"] = painted_fraction(out);
}
BENCHMARK(BM_flood_fill_plain_recolour)->Unit(benchmark::kMillisecond);

void BM_flood_fill_gap5_dilate4(benchmark::State& state) {
    const QImage& art = gapped_line_art();
    const QImage layer = make_blank_layer(SIDE, SIDE);
    QImage out;
    for (auto _ : state) {
        out = flood_fill_composite(layer, art, CENTRE.x(), CENTRE.y(), QColor(220, 60, 40), 0, 5, 4, art, QImage());
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["filled"] = painted_fraction(out);
    state.counters["ink"] = ink_fraction(art);
}
BENCHMARK(BM_flood_fill_gap5_dilate4)->Unit(benchmark::kMillisecond);

// A wavy stroke sampled about a pixel apart, crossing itself now and then.
std::vector<QPointF> stroke_points(int n) {
    std::vector<QPointF> pts;
    pts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i * 0.9;
        pts.emplace_back(t * 0.7 + 40 * std::sin(t * 0.013), 500 + 300 * std::sin(t * 0.002) + 25 * std::cos(t * 0.031));
    }
    return pts;
}

void BM_pixel_perfect_filter(benchmark::State& state) {
    const std::vector<QPointF> pts = stroke_points(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<QPoint> out = _pixel_perfect_filter(pts);
        benchmark::DoNotOptimize(out.data());
    }
}
// 200,000 as well: the cost per point stays flat past the cache sizes.
BENCHMARK(BM_pixel_perfect_filter)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// One pointer event of a live pixel-perfect stroke on a full-size layer:
// the stroke runs a pixel per event along a long path, so the chain cycles
// from 3 to 101 dots and the commits are part of the average.
void BM_pp_diff_draw(benchmark::State& state) {
    QImage layer = line_art().copy();
    PixelPerfectStroke stroke;
    stroke.backup = layer;
    long long i = 0;
    auto pos = [](long long k) {
        const double t = static_cast<double>(k % 20000);
        return QPointF(100 + t * 0.19, 100 + 1800 + 1700 * std::sin(t * 0.0007));
    };
    for (; i < 99; ++i) _pp_diff_draw(stroke, &layer, pos(i), Qt::black);
    for (auto _ : state) {
        _pp_diff_draw(stroke, &layer, pos(i++), Qt::black);
        benchmark::DoNotOptimize(layer.constBits());
    }
    state.counters["dots"] = static_cast<double>(stroke.expanded.size());
}
BENCHMARK(BM_pp_diff_draw)->Unit(benchmark::kMicrosecond);

// The same with every event holding 100 dots: the chain is reset to the
// same 99 dots before each timed call (no commit).
void BM_pp_diff_draw_100_dots(benchmark::State& state) {
    QImage layer = line_art().copy();
    PixelPerfectStroke stroke;
    stroke.backup = layer;
    for (int k = 0; k < 99; ++k) _pp_diff_draw(stroke, &layer, QPointF(500 + k, 700 + k / 3), Qt::black);
    const std::vector<QPoint> dots = stroke.expanded;
    for (auto _ : state) {
        state.PauseTiming();
        stroke.expanded = dots;
        state.ResumeTiming();
        _pp_diff_draw(stroke, &layer, QPointF(599, 733), Qt::black);
        benchmark::DoNotOptimize(layer.constBits());
    }
    state.counters["dots"] = static_cast<double>(stroke.expanded.size());
}
BENCHMARK(BM_pp_diff_draw_100_dots)->Unit(benchmark::kMicrosecond);

}  // namespace
