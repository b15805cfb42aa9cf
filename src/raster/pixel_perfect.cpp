#include "raster/pixel_perfect.h"

#include <cstdint>
#include <unordered_set>

#include "app/numeric.h"
#include "raster/line_raster.h"

QPoint round_to_dot(const QPointF& p) { return QPoint(round_half_even(p.x()), round_half_even(p.y())); }

namespace {

QPoint dot_of(const QPointF& p) { return round_to_dot(p); }
QPoint dot_of(const QPoint& p) { return p; }

uint64_t dot_key(const QPoint& d) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(d.x())) << 32) |
           static_cast<uint32_t>(d.y());
}

bool is_l_corner(const QPoint& p, const QPoint& c, const QPoint& n) {
    return (p.x() == c.x() && c.y() == n.y()) || (p.y() == c.y() && c.x() == n.x());
}

template <class Pt>
std::vector<QPoint> filter(const std::vector<Pt>& pts) {
    std::vector<QPoint> dots;
    dots.reserve(pts.size());
    std::unordered_set<uint64_t> seen;
    seen.reserve(pts.size());
    for (const Pt& p : pts) {
        const QPoint d = dot_of(p);
        if (seen.insert(dot_key(d)).second) dots.push_back(d);
    }
    if (dots.size() < 3) return dots;
    std::vector<QPoint> out;
    out.reserve(dots.size());
    out.push_back(dots.front());
    for (size_t i = 1; i + 1 < dots.size(); ++i) {
        // Compared with the last dot kept, not the one before in the list: a
        // dropped corner must not make its successor look like one too.
        if (!is_l_corner(out.back(), dots[i], dots[i + 1])) out.push_back(dots[i]);
    }
    out.push_back(dots.back());
    return out;
}

template <class Pt>
std::vector<QPoint> expand(const std::vector<Pt>& pts) {
    std::vector<QPoint> out;
    if (pts.empty()) return out;
    QPoint prev = dot_of(pts.front());
    out.push_back(prev);
    for (size_t i = 1; i < pts.size(); ++i) {
        const QPoint cur = dot_of(pts[i]);
        if (cur != prev) {
            const std::vector<QPoint> line = _bresenham_interp(prev.x(), prev.y(), cur.x(), cur.y());
            out.insert(out.end(), line.begin() + 1, line.end());
        }
        prev = cur;
    }
    return out;
}

void fill_dots(QPainter& painter, const std::vector<QPoint>& dots, const QColor& color) {
    for (const QPoint& d : dots) painter.fillRect(QRect(d.x(), d.y(), 1, 1), color);
}

}  // namespace

std::vector<QPoint> _pixel_perfect_filter(const std::vector<QPointF>& pts) { return filter(pts); }
std::vector<QPoint> _pixel_perfect_filter(const std::vector<QPoint>& pts) { return filter(pts); }

std::vector<QPoint> _pp_expand_pts(const std::vector<QPointF>& raw_pts) { return expand(raw_pts); }
std::vector<QPoint> _pp_expand_pts(const std::vector<QPoint>& raw_pts) { return expand(raw_pts); }

void _draw_pixel_perfect(QPainter& painter, const std::vector<QPointF>& pts, const QColor& color) {
    fill_dots(painter, _pixel_perfect_filter(_pp_expand_pts(pts)), color);
}

void _draw_pixel_perfect(QPainter& painter, const std::vector<QPoint>& pts, const QColor& color) {
    fill_dots(painter, _pixel_perfect_filter(_pp_expand_pts(pts)), color);
}
