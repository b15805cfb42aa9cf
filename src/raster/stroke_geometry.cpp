/*
 * Smooths freehand pen input and turns control points into dense polylines. The stabiliser takes
 * one position at a time and keeps its history only in the caller's buffer, so points must arrive
 * in drawing order. The two curve builders share the same steps: knots spaced by centripetal_t,
 * then points evaluated by pyramid between the two middle knots. They differ in which end of a
 * span they leave out, so their outputs are joined differently.
 */
#include "raster/stroke_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

double dist(const QPointF& a, const QPointF& b) {
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return std::sqrt(dx * dx + dy * dy);
}

// Knot of the centripetal parametrisation (exponent 0.5); coincident points
// still advance so that no interval is empty.
double centripetal_t(const QPointF& a, const QPointF& b, double ta) {
    const double d = dist(a, b);
    return d > 0 ? ta + std::sqrt(d) : ta + 0.0001;
}

QPointF interp(const QPointF& a, const QPointF& b, double ta, double tb, double tc) {
    // Guards the division when two knots nearly coincide. Outside ta..tb the formula extrapolates,
    // which pyramid relies on.
    if (std::abs(tb - ta) < 1e-10) return a;
    const double f = (tc - ta) / (tb - ta);
    return QPointF(a.x() * (1.0 - f) + b.x() * f, a.y() * (1.0 - f) + b.y() * f);
}

// One point of the Barry-Goldman pyramid at parameter t.
QPointF pyramid(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3,
                double t0, double t1, double t2, double t3, double t) {
    // For t between t1 and t2, a1 runs on past p1 and a3 reaches back before p2. At t1 both a1 and
    // a2 equal p1, so the curve passes through p1; likewise through p2 at t2.
    const QPointF a1 = interp(p0, p1, t0, t1, t);
    const QPointF a2 = interp(p1, p2, t1, t2, t);
    const QPointF a3 = interp(p2, p3, t2, t3, t);
    const QPointF b1 = interp(a1, a2, t0, t2, t);
    const QPointF b2 = interp(a2, a3, t1, t3, t);
    return interp(b1, b2, t1, t2, t);
}

}  // namespace

int stabiliser_window(int level) {
    const double t = (level - 6) / 14.0;
    // Level 7 gives floor(5.07) = 5 points, level 20 gives 32.
    return static_cast<int>(std::floor(3 + 29 * t));
}

QPointF stabilise_point(QList<QPointF>& buf, const QPointF& pos, int level) {
    if (level <= 0) {
        buf.clear();
        return pos;
    }
    if (buf.isEmpty()) {
        buf = {pos};
        return pos;
    }
    if (level <= 6) {
        const double alpha = 1.0 - 0.12 * level;
        // After a drop from a weighted level in mid-drag, this is the newest raw point. At level 5
        // alpha is 0.4, so going from x = 10 towards 20 gives 14.
        const QPointF prev = buf.last();
        const QPointF out(prev.x() + alpha * (pos.x() - prev.x()),
                          prev.y() + alpha * (pos.y() - prev.y()));
        buf = {out};
        return out;
    }
    const int size = stabiliser_window(level);
    buf.append(pos);
    // Drops the oldest points, several at once if the level was lowered during the drag.
    if (buf.size() > size) buf.remove(0, buf.size() - size);
    const qsizetype n = buf.size();
    double sw = 0, sx = 0, sy = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Dividing by n - 1 keeps the newest weight at e^3, about 20 times the oldest, for any
        // window length. With two points the result lies about 95% of the way to the new one.
        const double w = n == 1 ? 1.0 : std::exp(3.0 * static_cast<double>(i) / static_cast<double>(n - 1));
        sw += w;
        sx += w * buf[i].x();
        sy += w * buf[i].y();
    }
    return QPointF(sx / sw, sy / sw);
}

int stroke_span_steps(double seg_len) {
    return std::max(4, std::min(32, static_cast<int>(std::floor(seg_len / 2))));
}

std::vector<QPointF> stroke_span_points(const QPointF& p0, const QPointF& p1, const QPointF& p2,
                                        const QPointF& p3) {
    const double t0 = 0.0;
    const double t1 = centripetal_t(p0, p1, t0);
    const double t2 = centripetal_t(p1, p2, t1);
    const double t3 = centripetal_t(p2, p3, t2);
    const int steps = stroke_span_steps(dist(p1, p2));
    std::vector<QPointF> out;
    out.reserve(static_cast<size_t>(steps) + 1);
    // Starts at 1 because p1 is already the start of the drawn line.
    for (int s = 1; s <= steps; ++s) {
        const double t = t1 + (t2 - t1) * s / steps;
        out.push_back(pyramid(p0, p1, p2, p3, t0, t1, t2, t3, t));
    }
    // The last sample reaches p2 only up to rounding; this makes the end exact.
    out.push_back(p2);
    return out;
}

int spline_span_steps(double seg_len) {
    // Truncation toward zero of a non-negative quotient.
    return std::max(8, std::min(64, static_cast<int>(seg_len / 3)));
}

std::vector<QPointF> catmull_rom_polyline(const std::vector<QPointF>& pts,
                                          const std::vector<bool>& straight) {
    const size_t n = pts.size();
    if (n < 2) return pts;
    auto flag = [&](size_t i) { return i < straight.size() && straight[i]; };
    // Q[0] and Q[n + 1] repeat the end points and are never straight.
    std::vector<QPointF> q;
    std::vector<bool> g;
    q.reserve(n + 2);
    g.reserve(n + 2);
    q.push_back(pts.front());
    g.push_back(false);
    for (size_t k = 0; k < n; ++k) {
        q.push_back(pts[k]);
        g.push_back(flag(k));
    }
    q.push_back(pts.back());
    g.push_back(false);

    std::vector<QPointF> out;
    // k indexes the padded list, so k - 1 and k + 2 stay within it even for the first and last
    // spans.
    for (size_t k = 1; k + 1 <= n; ++k) {
        const QPointF& p0 = q[k - 1];
        const QPointF& p1 = q[k];
        const QPointF& p2 = q[k + 1];
        const QPointF& p3 = q[k + 2];
        // One flagged end is enough. Only p1 is emitted, since the next span or the final point
        // completes the straight line.
        if (g[k] || g[k + 1]) {
            out.push_back(p1);
            continue;
        }
        const double t0 = 0.0;
        const double t1 = centripetal_t(p0, p1, t0);
        const double t2 = centripetal_t(p1, p2, t1);
        const double t3 = centripetal_t(p2, p3, t2);
        const int steps = spline_span_steps(dist(p1, p2));
        // Stops short of p2, which the next span emits as its own first point, so joints aren't
        // doubled.
        for (int s = 0; s < steps; ++s) {
            const double t = t1 + (t2 - t1) * s / steps;
            out.push_back(pyramid(p0, p1, p2, p3, t0, t1, t2, t3, t));
        }
    }
    out.push_back(pts.back());
    return out;
}
