#pragma once
// The area mean of a picture worked out the slow, plain way, for tests to
// hold the fast one to: every small pixel sums every source pixel it meets,
// weighted by the area they share, and divides by its own area (half to
// even). Areas are measured in units of 1/tw by 1/th of a source pixel, so
// every sum is a whole number.
#include <QImage>
#include <algorithm>
#include <cstdint>

#include "app/layer_image.h"

inline QImage area_mean_reference(const QImage& src_in, int tw, int th) {
    const QImage src = src_in.convertToFormat(LAYER_FORMAT);
    const int64_t w = src.width(), h = src.height();
    QImage out(tw, th, LAYER_FORMAT);
    auto overlap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
        return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    for (int i = 0; i < th; ++i) {
        for (int j = 0; j < tw; ++j) {
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t y = i * h / th; y < h && y * th < (i + 1) * h; ++y) {
                const int64_t oy = overlap(y * th, (y + 1) * th, i * h, (i + 1) * h);
                const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(static_cast<int>(y)));
                for (int64_t x = j * w / tw; x < w && x * tw < (j + 1) * w; ++x) {
                    const uint64_t a = uint64_t(oy * overlap(x * tw, (x + 1) * tw, j * w, (j + 1) * w));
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
