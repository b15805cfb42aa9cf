/*
 * Searches rows of premultiplied pixels for one straight colour and overwrites the matches. Both
 * the search and the replacement first ask row_holds about a row: one pass without branches
 * settles rows that have an opaque match or no translucent pixel, and only the rest are
 * unpremultiplied pixel by pixel. The replacement then tests each pixel of a row that holds a
 * match, and leaves other rows unwritten.
 */
#include "raster/color_replace.h"

#include "app/premul_tables.h"

namespace {

// Compared in straight colour as the whole layer's conversion gives it.
inline bool semi_matches(QRgb px, QRgb src_rgb) {
    return (to_straight(px, premul_tables()) & 0x00ffffffu) == (src_rgb & 0x00ffffffu);
}

// A pixel with alpha 1 to 254 needs unpremultiplying before it is compared;
// opaque pixels compare as they are, transparent ones never match.
inline bool row_holds(const QRgb* row, int width, QRgb src_rgb) {
    const QRgb opaque = 0xff000000u | (src_rgb & 0x00ffffffu);
    unsigned hit = 0, semi = 0;
    for (int x = 0; x < width; ++x) {
        const QRgb px = row[x];
        hit |= px == opaque;
        // Alpha 0 wraps round to 0xffffffff and alpha 255 gives 254, so this single unsigned test
        // passes exactly 1 to 254.
        semi |= ((px >> 24) - 1u) < 254u;
    }
    if (hit) return true;
    if (!semi) return false;
    for (int x = 0; x < width; ++x) {
        const QRgb px = row[x];
        if (((px >> 24) - 1u) < 254u && semi_matches(px, src_rgb)) return true;
    }
    return false;
}

}  // namespace

bool rows_hold_color(const uchar* data, qsizetype bpl, int width, int rows, QRgb src_rgb) {
    for (int y = 0; y < rows; ++y)
        if (row_holds(reinterpret_cast<const QRgb*>(data + y * bpl), width, src_rgb)) return true;
    return false;
}

bool layer_holds_color(const QImage& layer, QRgb src_rgb, int y0, int y1) {
    // The range is not clipped to the layer, so y0 and y1 must lie within its height.
    if (layer.isNull() || layer.depth() != 32 || y1 <= y0) return false;
    return rows_hold_color(layer.constScanLine(y0), layer.bytesPerLine(), layer.width(), y1 - y0,
                           src_rgb);
}

qint64 replace_color_rows(uchar* data, qsizetype bpl, int w, int rows, QRgb src_rgb, QRgb dst) {
    const QRgb opaque = 0xff000000u | (src_rgb & 0x00ffffffu);
    const QRgb out = to_premul(dst, premul_tables());
    qint64 n = 0;
    for (int y = 0; y < rows; ++y) {
        auto* row = reinterpret_cast<QRgb*>(data + y * bpl);
        if (!row_holds(row, w, src_rgb)) continue;
        for (int x = 0; x < w; ++x) {
            const QRgb px = row[x];
            if (px == opaque || (((px >> 24) - 1u) < 254u && semi_matches(px, src_rgb))) {
                row[x] = out;
                ++n;
            }
        }
    }
    return n;
}
