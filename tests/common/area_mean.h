#pragma once
// The area mean of a picture worked out the slow, plain way, for tests to
// hold the fast one to: every small pixel sums every source pixel it meets,
// weighted by the area they share, and divides by its own area (half to
// even). Areas are measured in units of 1/tw by 1/th of a source pixel, so
// every sum is a whole number.
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/layer_image.h"

// Along an axis where the small picture is the larger, each small pixel
// takes the source pixel its centre lies in instead.
inline QImage area_mean_reference(const QImage& src_in, int tw, int th) {
    const QImage src = src_in.convertToFormat(LAYER_FORMAT);
    const int64_t w = src.width(), h = src.height();
    QImage out(tw, th, LAYER_FORMAT);
    // The source pixels small pixel j of t meets along an axis of s, each
    // with its weight; the weights add up to s.
    auto taps = [](int64_t j, int64_t s, int64_t t) {
        std::vector<std::pair<int64_t, int64_t>> out;
        if (t > s) {
            out.push_back({(2 * j + 1) * s / (2 * t), s});
            return out;
        }
        for (int64_t x = j * s / t; x < s && x * t < (j + 1) * s; ++x)
            out.push_back({x, std::min((x + 1) * t, (j + 1) * s) - std::max(x * t, j * s)});
        return out;
    };
    for (int i = 0; i < th; ++i) {
        for (int j = 0; j < tw; ++j) {
            uint64_t sum[4] = {0, 0, 0, 0};
            for (auto [y, oy] : taps(i, h, th)) {
                const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(static_cast<int>(y)));
                for (auto [x, ox] : taps(j, w, tw)) {
                    const uint64_t a = uint64_t(oy * ox);
                    const QRgb p = row[x];
                    sum[0] += a * qBlue(p);
                    sum[1] += a * qGreen(p);
                    sum[2] += a * qRed(p);
                    sum[3] += a * qAlpha(p);
                }
            }
            const uint64_t d = uint64_t(w * h);
            int v[4];
            for (int k = 0; k < 4; ++k) {
                uint64_t q = sum[k] / d;
                const uint64_t r = sum[k] % d;
                if (2 * r > d || (2 * r == d && q % 2 == 1)) ++q;
                v[k] = static_cast<int>(q);
            }
            reinterpret_cast<QRgb*>(out.scanLine(i))[j] = qRgba(v[2], v[1], v[0], v[3]);
        }
    }
    return out;
}
