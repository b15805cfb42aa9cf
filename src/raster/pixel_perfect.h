#pragma once
// Pixel-perfect one-pixel lines: rounded, gap-free dot chains without the
// inside dot of L-shaped corners, each pixel painted once.
#include <QColor>
#include <QPainter>
#include <QPoint>
#include <QPointF>

#include <vector>

// A position rounded to its pixel, halves to the even integer.
QPoint round_to_dot(const QPointF& p);

// Rounds the points, keeps each dot only at its first occurrence (over the
// whole list), then drops every dot c whose last kept predecessor p and next
// dot n make an L: (p.x == c.x && c.y == n.y) || (p.y == c.y && c.x == n.x).
// The first and last dots are always kept.
std::vector<QPoint> _pixel_perfect_filter(const std::vector<QPointF>& pts);
std::vector<QPoint> _pixel_perfect_filter(const std::vector<QPoint>& pts);

// Rounds the points and joins each to the next with a Bresenham line, so
// every dot is an 8-neighbour of the one before. Repeats are kept.
std::vector<QPoint> _pp_expand_pts(const std::vector<QPointF>& raw_pts);
std::vector<QPoint> _pp_expand_pts(const std::vector<QPoint>& raw_pts);

// Expands, filters and fills each dot as a 1 x 1 rectangle of `color` with
// the painter's own composition, transform and clipping. The caller begins
// and ends the painter.
void _draw_pixel_perfect(QPainter& painter, const std::vector<QPointF>& pts, const QColor& color);
void _draw_pixel_perfect(QPainter& painter, const std::vector<QPoint>& pts, const QColor& color);
