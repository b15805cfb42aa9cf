// Area-averaged scaling against the plain sum over shared areas, and the
// tint a thin line leaves.
#include <gtest/gtest.h>

#include <QPainter>
#include <random>

#include "app/layer_image.h"
#include "common/area_mean.h"
#include "raster/area_scale.h"

namespace {

// Random premultiplied pixels: a third transparent, a third opaque, the
// rest partly transparent.
QImage random_picture(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kind(0, 2), byte(0, 255);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int k = kind(rng);
            row[x] = qRgba(byte(rng), byte(rng), byte(rng), k == 0 ? 0 : k == 1 ? 255 : byte(rng));
        }
    }
    return img.convertToFormat(LAYER_FORMAT);
}

bool same(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4)) return false;
    return true;
}

struct ScaleCase {
    int w, h, tw, th;
};

class AreaScaled : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AreaScaled, IsTheMeanOverSharedAreas) {
    const ScaleCase k = GetParam();
    const QImage img = random_picture(k.w, k.h, static_cast<unsigned>(k.w * 31 + k.h));
    const QImage want = area_mean_reference(img, k.tw, k.th);
    EXPECT_TRUE(same(area_scaled(img, k.tw, k.th), want));
    // Drawn a band at a time into the scratch: the same pixels.
    const QImage banded = area_scaled(k.w, k.h, k.tw, k.th, [&](int y0, int n, QImage& scratch) {
        for (int r = 0; r < n; ++r) std::memcpy(scratch.scanLine(r), img.constScanLine(y0 + r), size_t(k.w) * 4);
        return scratch;
    });
    EXPECT_TRUE(same(banded, want));
}

// Whole steps, uneven steps, odd and tall sizes, a row or column of one,
// no scaling, scaling up, and up along one axis while down along the other.
INSTANTIATE_TEST_SUITE_P(Sizes, AreaScaled,
                         ::testing::Values(ScaleCase{854, 480, 60, 33}, ScaleCase{480, 854, 21, 38},
                                           ScaleCase{640, 640, 50, 50}, ScaleCase{97, 61, 50, 31},
                                           ScaleCase{1001, 37, 50, 1}, ScaleCase{3, 900, 1, 38},
                                           ScaleCase{64, 64, 64, 64}, ScaleCase{3, 2, 7, 5},
                                           ScaleCase{32, 32, 50, 50}, ScaleCase{20, 300, 50, 30},
                                           ScaleCase{300, 20, 30, 50}),
                         [](const auto& info) {
                             const ScaleCase& k = info.param;
                             return std::to_string(k.w) + "x" + std::to_string(k.h) + "_to_" + std::to_string(k.tw) +
                                    "x" + std::to_string(k.th);
                         });

TEST(AreaScale, ThinLineLeavesItsTint) {
    // One column of 4096 on transparent, into 60 columns: 60 / 4096 of the
    // small column is line.
    const int x = 1000, j = x * 60 / 4096;
    for (QColor col : {QColor(Qt::black), QColor(Qt::red)}) {
        QImage img = make_blank_layer(4096, 4096);
        QPainter(&img).fillRect(QRect(x, 0, 1, 4096), col);
        const QImage t = area_scaled(img, 60, 60);
        for (int i : {0, 30, 59}) {
            const QRgb p = reinterpret_cast<const QRgb*>(t.constScanLine(i))[j];
            EXPECT_EQ(qAlpha(p), 4);  // 255 * 60 / 4096 = 3.7
            // Its own colour, only thinner: no dark fringe.
            EXPECT_EQ(QColor::fromRgba(qUnpremultiply(p)).rgb(), col.rgb());
            EXPECT_EQ(reinterpret_cast<const QRgb*>(t.constScanLine(i))[j + 1], 0u);
        }
        // Over white the same line is a light grey (or pink) line.
        QImage on_white(4096, 4096, LAYER_FORMAT);
        on_white.fill(Qt::white);
        QPainter(&on_white).fillRect(QRect(x, 0, 1, 4096), col);
        const QRgb w = area_scaled(on_white, 60, 60).pixel(j, 30);
        EXPECT_EQ(qGreen(w), 251);
        EXPECT_EQ(area_scaled(on_white, 60, 60).pixel(j + 1, 30), qRgb(255, 255, 255));
    }
}

// Scaled up, pixel art keeps its edges: a 1 px line on a 32 x 32 picture
// gives only the line's colour and the paper's, each pixel a whole
// source pixel.
TEST(AreaScale, ScalingUpTakesThePixelUnderEach) {
    QImage img(32, 32, LAYER_FORMAT);
    img.fill(Qt::white);
    QPainter(&img).fillRect(QRect(7, 0, 1, 32), QColor(200, 0, 0));
    const QImage t = area_scaled(img, 50, 50);
    int line = 0;
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j) {
            const QRgb p = t.pixel(j, i);
            ASSERT_TRUE(p == qRgb(255, 255, 255) || p == qRgb(200, 0, 0)) << j << "," << i;
            line += p != qRgb(255, 255, 255);
            EXPECT_EQ(p, img.pixel((2 * j + 1) * 32 / 100, (2 * i + 1) * 32 / 100)) << j << "," << i;
        }
    EXPECT_TRUE(line > 0 && line % 50 == 0) << line;  // whole small columns, never blended
}

TEST(AreaScale, FitSizes) {
    struct Case {
        int w, h, bw, bh, tw, th;
    };
    for (const Case& k : {Case{854, 480, 60, 50, 60, 33}, Case{854, 480, 50, 38, 50, 28},
                          Case{480, 854, 50, 38, 21, 38}, Case{64, 64, 60, 42, 42, 42},
                          Case{4096, 4096, 60, 50, 50, 50}, Case{4096, 64, 60, 50, 60, 1}}) {
        EXPECT_EQ(area_fit_size(k.w, k.h, k.bw, k.bh), QSize(k.tw, k.th)) << k.w << "x" << k.h;
    }
}

}  // namespace
