/*
 * Sorts a declared width and height into damaged, too large or acceptable, using 64-bit
 * comparisons without multiplying the sides.
 */
#include "formats/canvas_size.h"

#include "formats/budgets.h"

QString canvas_size_error(const QString& kind, int64_t w, int64_t h) {
    if (w < 1 || h < 1)
        return QStringLiteral("%1ファイルが壊れています: 画像サイズが %2 x %3 です (幅と高さは 1 以上)")
            .arg(kind)
            .arg(w)
            .arg(h);
    // A side of exactly 16384 passes; 0 x 20000 was already reported as damaged above.
    if (w > format_budget::MAX_SIDE || h > format_budget::MAX_SIDE)
        return QStringLiteral("%1の画像サイズが大きすぎます: %2 x %3 (上限 %4 x %4)")
            .arg(kind)
            .arg(w)
            .arg(h)
            .arg(format_budget::MAX_SIDE);
    return {};
}
