#pragma once
// Pixels of a straight line between two integer positions, both ends
// included: the all-octant integer Bresenham walk with one error term. Each
// entry is an 8-neighbour of the one before; a line and its reverse may
// differ in their middle pixels.
#include <QPoint>

#include <vector>

// From (x0, y0) to (x1, y1): max(|dx|, |dy|) + 1 dots.
std::vector<QPoint> _bresenham_interp(int x0, int y0, int x1, int y1);

// The same pixels in the same order, from p1 to p2.
std::vector<QPoint> _line_pixels(const QPoint& p1, const QPoint& p2);
