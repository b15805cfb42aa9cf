// Splines and curves: placing their points, the spline path, and drawing a
// finished spline or curve into the current layer in one go.
#include <QPainter>

#include <algorithm>

#include "document/canvas.h"
#include "raster/curves.h"
#include "raster/pixel_perfect.h"
#include "raster/stroke_geometry.h"
#include "timeline/timeline.h"

namespace {

// Points a curve tool places by presses; the release of the last press's
// drag gives one more.
int curve_points_needed(const ToolId& tool) { return tool == TOOL_SCURVE ? 3 : 2; }

}  // namespace

std::vector<QPointF> Canvas::_catmull_rom_path(const QList<SplinePoint>& pts, int /*steps*/) {
    // The sub-steps follow each span's length; the count argument is kept
    // for the callers only.
    std::vector<QPointF> p;
    // Runs parallel to `p`, one flag per point in the same order, so an index means the same point
    // in both.
    std::vector<bool> straight;
    p.reserve(static_cast<size_t>(pts.size()));
    for (const SplinePoint& sp : pts) {
        p.push_back(sp.pt);
        straight.push_back(sp.line);
    }
    return catmull_rom_polyline(p, straight);
}

// Reached from a tool switch or from Return. The undo step was already taken by the first press in
// `_spline_press`, so none is pushed here. With fewer than two points nothing is drawn, but the
// spline state is still reset.
void Canvas::_spline_commit() {
    if (spline_pts.size() >= 2) {
        std::vector<QPointF> path = _catmull_rom_path(spline_pts, 16);
        const bool pp = pixel_perfect && brush_size <= 1;
        QPen pen(pen_color, std::max(1.0, brush_size * _effective_pressure()), Qt::SolidLine,
                 Qt::RoundCap, Qt::RoundJoin);
        if (pp) pen = QPen(pen_color, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        std::optional<QImage> backup;
        // Taken before the painter opens: the copy shares its pixels until the painter's first
        // write detaches the layer, so it keeps the state from before the stroke for
        // `_apply_draw_mask`.
        if (_has_sel_mask()) backup = active_layer();
        {
            QPainter p(&active_layer());
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(pen);
            if (pp) {
                const std::vector<QPoint> dots = _pixel_perfect_filter(path);
                for (size_t i = 1; i < dots.size(); ++i) p.drawLine(dots[i - 1], dots[i]);
            } else {
                for (size_t i = 1; i < path.size(); ++i) p.drawLine(path[i - 1], path[i]);
            }
        }
        _apply_draw_mask(current_layer, backup);
        _drop_layer_pictures();
        if (timeline) timeline->refresh_current_thumb();
    }
    spline_pts.clear();
    spline_drawing = false;
    update();
}

// `end_pos` becomes the last point after the pressed ones: two presses plus the release make 3 for
// TOOL_CURVE, three plus the release make 4 for TOOL_SCURVE. Any other count leaves `poly` empty.
void Canvas::_curve_commit(const QPoint& end_pos) {
    std::vector<QPoint> pts;
    for (const QPointF& c : curve_pts) pts.push_back(c.toPoint());
    pts.push_back(end_pos);
    std::vector<QPoint> poly;
    if (tool == TOOL_CURVE && pts.size() == 3)
        poly = _curve_through_3pts(pts[0], pts[1], pts[2]);
    else if (tool == TOOL_SCURVE && pts.size() == 4)
        poly = _scurve_through_4pts(pts[0], pts[1], pts[2], pts[3]);
    // Without a path the layer stays untouched, yet the curve state is reset so that the next
    // press starts a new curve.
    if (poly.empty()) {
        curve_pts.clear();
        curve_drag_pos.reset();
        curve_drawing = false;
        update();
        return;
    }
    std::optional<QImage> backup;
    if (_has_sel_mask()) backup = active_layer();
    {
        QPainter p(&active_layer());
        p.setRenderHint(QPainter::Antialiasing, false);
        if (pixel_perfect && brush_size <= 1) {
            _draw_pixel_perfect(p, poly, pen_color);
        } else {
            // The width never falls below 1: a brush of 5 at pressure 0.1 gives 0.5, which is
            // raised to 1.
            p.setPen(QPen(pen_color, std::max(1.0, brush_size * _effective_pressure()),
                          Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            for (size_t i = 1; i < poly.size(); ++i) p.drawLine(poly[i - 1], poly[i]);
        }
    }
    _apply_draw_mask(current_layer, backup);
    _drop_layer_pictures();
    curve_pts.clear();
    curve_drag_pos.reset();
    curve_drawing = false;
    if (timeline) timeline->refresh_current_thumb();
    update();
}

namespace {

// A point placed with Ctrl moves to the nearest line pixel within 50 px.
QPoint snapped(Canvas& c, const QPoint& pos, bool ctrl) {
    // The line mask is only built when Ctrl is held; with no line pixel in range the point stays
    // where it was pressed.
    if (!ctrl) return pos;
    const std::optional<QPoint> hit = Canvas::_find_nearest_black(pos, c._build_ctrl_mask(), 50);
    return hit ? *hit : pos;
}

}  // namespace

void Canvas::_curve_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    // Only the first press pushes undo, so the whole curve is undone in one step.
    if (curve_pts.isEmpty()) {
        _push_undo();
        curve_drawing = true;
    }
    if (curve_pts.size() < curve_points_needed(tool))
        curve_pts.append(QPointF(snapped(*this, pos, _has_ctrl(modifiers))));
    update();
}

void Canvas::_curve_drag(const QPoint& pos) {
    if (curve_pts.size() != curve_points_needed(tool)) return;
    curve_drag_pos = QPointF(pos);
    update();
}

void Canvas::_curve_release(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    // Releases of the earlier presses end here. For TOOL_CURVE the first release finds one point
    // and returns; the second finds two and commits.
    if (curve_pts.size() != curve_points_needed(tool)) return;
    _curve_commit(snapped(*this, pos, _has_ctrl(modifiers)));
}

// Unlike a curve, a spline takes any number of points and a release does not finish it; it grows
// until `_spline_commit` runs.
void Canvas::_spline_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    if (spline_pts.isEmpty()) {
        _push_undo();
        spline_drawing = true;
    }
    SplinePoint sp;
    sp.pt = QPointF(snapped(*this, pos, _has_ctrl(modifiers)));
    // Shift is stored with the point and reaches the path builder as its `straight` flag.
    sp.line = _has_shift(modifiers);
    spline_pts.append(sp);
    update();
}
