#pragma once
// Geometry of the freehand pens and of splines: the stroke stabiliser, the
// centripetal Catmull-Rom span of an incremental stroke, and the spline
// path through control points. Pure functions, no images.
#include <QList>
#include <QPointF>

#include <vector>

// The stroke stabiliser. `buf` is the caller's memory of the drag (emptied
// at each press). Level 0 or below: the buffer is emptied and `pos` is
// returned. The first point after an empty buffer comes back unchanged.
// Levels 1..6: exponential moving average of the outputs with
// alpha = 1 - 0.12 * level (the buffer holds the last output). Levels
// above 6: weighted mean of the last buf_size raw points (the buffer holds
// them), weights e^(3 i / (n - 1)), oldest weighing 1.
QPointF stabilise_point(QList<QPointF>& buf, const QPointF& pos, int level);

// Window of the weighted levels: floor(3 + 29 * (level - 6) / 14).
int stabiliser_window(int level);

// Sub-steps of a stroke span with chord `seg_len`: one per 2 px, 4 to 32.
int stroke_span_steps(double seg_len);

// The points of the span from p1 to p2 of a centripetal Catmull-Rom spline
// with neighbours p0 and p3, in drawing order: the `steps` pyramid points
// followed by p2 itself. The span is drawn as lines from p1 through them.
std::vector<QPointF> stroke_span_points(const QPointF& p0, const QPointF& p1, const QPointF& p2,
                                        const QPointF& p3);

// Sub-steps of a curved spline span with chord `seg_len`: one per 3 px,
// 8 to 64.
int spline_span_steps(double seg_len);

// The polyline of the spline through `pts`; `straight[i]` makes point i a
// corner whose two spans are straight. Fewer than two points give the
// points themselves. Ends exactly on the last point.
std::vector<QPointF> catmull_rom_polyline(const std::vector<QPointF>& pts,
                                          const std::vector<bool>& straight);
