#include "raster/straight_pixels.h"

const UnpremultiplyTable& unpremultiply_table() {
    static const UnpremultiplyTable table = [] {
        // Row a holds every stored value c at alpha a; the conversion works
        // per channel and per pixel, so one image gives the whole table.
        QImage pm(256, 256, QImage::Format_ARGB32_Premultiplied);
        for (int a = 0; a < 256; ++a) {
            auto* row = reinterpret_cast<QRgb*>(pm.scanLine(a));
            for (int c = 0; c < 256; ++c) row[c] = qRgba(c, c, c, a);
        }
        const QImage st = pm.convertToFormat(QImage::Format_ARGB32);
        UnpremultiplyTable t{};
        for (int a = 0; a < 256; ++a) {
            const auto* row = reinterpret_cast<const QRgb*>(st.constScanLine(a));
            for (int c = 0; c < 256; ++c) t[a][c] = static_cast<uint8_t>(qRed(row[c]));
        }
        return t;
    }();
    return table;
}

StraightPixels::StraightPixels(const QImage& img) {
    switch (img.format()) {
    case QImage::Format_ARGB32:
        img_ = img;
        break;
    case QImage::Format_ARGB32_Premultiplied:
        img_ = img;
        table_ = &unpremultiply_table();
        break;
    default:
        img_ = img.convertToFormat(QImage::Format_ARGB32);
        break;
    }
    w_ = img_.width();
    h_ = img_.height();
    bits_ = img_.constBits();
    bpl_ = img_.bytesPerLine();
}
