#pragma once
// Point lists of the curve tools: a quadratic curve through three points and
// an S-curve through four, sampled at fixed steps and rounded half to even.
// Callers join consecutive points with line segments (repeats are kept,
// gaps are not filled).
#include <QPoint>

#include <vector>

// steps + 1 points from p0 through p1 (at the middle step) to p2. A steps
// value below 1 is taken as 1.
std::vector<QPoint> _curve_through_3pts(const QPoint& p0, const QPoint& p1, const QPoint& p2,
                                        int steps = 64);

// Two such curves joined at the floor midpoint m of p1 and p2: p0, p1, m
// and m, p2, p3 with steps / 2 (rounded down, at least 1) steps each;
// 2 * (steps / 2) + 1 points, m once.
std::vector<QPoint> _scurve_through_4pts(const QPoint& p0, const QPoint& p1, const QPoint& p2,
                                         const QPoint& p3, int steps = 80);
