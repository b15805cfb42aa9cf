/*
 * Samples a quadratic Bezier curve that passes through its middle point, and builds the S-curve
 * from two of these.
 */
#include "raster/curves.h"

#include <algorithm>

#include "app/numeric.h"

std::vector<QPoint> _curve_through_3pts(const QPoint& p0, const QPoint& p1, const QPoint& p2,
                                        int steps) {
    // A zero step count would divide by zero; one step gives the two ends.
    steps = std::max(steps, 1);
    const double x0 = p0.x(), y0 = p0.y();
    const double x2 = p2.x(), y2 = p2.y();
    // The control point that puts the curve through p1 at t = 0.5.
    const double cx = 2.0 * p1.x() - 0.5 * (x0 + x2);
    const double cy = 2.0 * p1.y() - 0.5 * (y0 + y2);
    std::vector<QPoint> out;
    out.reserve(static_cast<size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        // An odd step count has no sample at t = 0.5, so p1 itself may then be missing from the
        // list.
        const double t = static_cast<double>(i) / steps;
        const double u = 1.0 - t;
        // With x0 = 0, p1.x() = 10 and x2 = 4, cx is 18, and t = 0.5 gives 0 + 9 + 1 = 10.
        const double x = u * u * x0 + 2.0 * u * t * cx + t * t * x2;
        const double y = u * u * y0 + 2.0 * u * t * cy + t * t * y2;
        out.emplace_back(round_half_even(x), round_half_even(y));
    }
    return out;
}

std::vector<QPoint> _scurve_through_4pts(const QPoint& p0, const QPoint& p1, const QPoint& p2,
                                         const QPoint& p3, int steps) {
    // Floor division rounds negative sums down too: -3 gives -2, not -1.
    const QPoint m(floor_div(p1.x() + p2.x(), 2), floor_div(p1.y() + p2.y(), 2));
    const int h = std::max(floor_div(steps, 2), 1);
    std::vector<QPoint> out = _curve_through_3pts(p0, p1, m, h);
    const std::vector<QPoint> second = _curve_through_3pts(m, p2, p3, h);
    // The first list already ends with m, so the second joins from its next point.
    out.insert(out.end(), second.begin() + 1, second.end());
    return out;
}
