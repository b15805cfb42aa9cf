#include "raster/line_raster.h"

#include <algorithm>
#include <cstdlib>

std::vector<QPoint> _bresenham_interp(int x0, int y0, int x1, int y1) {
    // 64-bit error terms: 2 * err stays exact for any pair of int positions.
    const long long dx = std::llabs(static_cast<long long>(x1) - x0);
    const long long dy = std::llabs(static_cast<long long>(y1) - y0);
    const int sx = x1 > x0 ? 1 : -1;
    const int sy = y1 > y0 ? 1 : -1;
    long long err = dx - dy;
    std::vector<QPoint> out;
    out.reserve(static_cast<size_t>(std::max(dx, dy)) + 1);
    for (;;) {
        out.emplace_back(x0, y0);
        if (x0 == x1 && y0 == y1) break;
        const long long e2 = 2 * err;
        // Strict tests are the tie-break; both may step (a diagonal move).
        if (e2 > -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y0 += sy;
        }
    }
    return out;
}

std::vector<QPoint> _line_pixels(const QPoint& p1, const QPoint& p2) {
    return _bresenham_interp(p1.x(), p1.y(), p2.x(), p2.y());
}
