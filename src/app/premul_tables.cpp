/*
 * Tabulates both alpha conversions by running the toolkit's image conversion over two 256 x 256
 * probe images, one pixel for each pair of channel value and alpha. The finished tables sit behind
 * a const reference that callers share.
 */
#include "app/premul_tables.h"

#include <QImage>
#include <memory>

namespace {
std::unique_ptr<PremulTables> build() {
    auto t = std::make_unique<PremulTables>();
    // Pixel (v, a) holds channel value v at alpha a; one conversion each way.
    QImage pm(256, 256, QImage::Format_ARGB32_Premultiplied);
    QImage st(256, 256, QImage::Format_ARGB32);
    for (int a = 0; a < 256; ++a) {
        auto* prow = reinterpret_cast<QRgb*>(pm.scanLine(a));
        auto* srow = reinterpret_cast<QRgb*>(st.scanLine(a));
        for (int v = 0; v < 256; ++v) {
            // At alpha 100 the value 180 is stored as 100, so straight[100][180] equals
            // straight[100][100].
            const int pv = v <= a ? v : a;  // a premultiplied channel never exceeds alpha
            prow[v] = qRgba(pv, pv, pv, a);
            srow[v] = qRgba(v, v, v, a);
        }
    }
    const QImage to_st = pm.convertToFormat(QImage::Format_ARGB32);
    const QImage to_pm = st.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int a = 0; a < 256; ++a) {
        const auto* srow = reinterpret_cast<const QRgb*>(to_st.constScanLine(a));
        const auto* prow = reinterpret_cast<const QRgb*>(to_pm.constScanLine(a));
        for (int v = 0; v < 256; ++v) {
            // Red, green and blue were filled alike, so reading red gives the entry for any
            // channel.
            t->straight[a][v] = static_cast<unsigned char>(qRed(srow[v]));
            t->premul[a][v] = static_cast<unsigned char>(qRed(prow[v]));
        }
    }
    return t;
}
}  // namespace

const PremulTables& premul_tables() {
    static const std::unique_ptr<PremulTables> t = build();
    return *t;
}
