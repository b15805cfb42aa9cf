#pragma once
// Putting pixels into layers: a filled polygon into a copy, and an array
// written back into the same layer.
#include <QColor>
#include <QImage>
#include <QPoint>

#include <vector>

#include "app/pixel_array.h"

// A copy of `pixmap` (in the layer format) with the polygon through `points`
// filled in `fill_color`: odd-even rule, no outline, no antialiasing,
// source-over, clipped to the image. Fewer than three points fill nothing.
QImage lasso_fill(const QImage& pixmap, const std::vector<QPoint>& points, const QColor& fill_color);

// Replaces the pixels of `dst_pixmap` inside the array's extent by the
// array's (straight alpha, stored as the layer stores it), transparent ones
// included, keeping the image object. An array that is not CV_8UC4 changes
// nothing.
void _overwrite_pixmap(QImage& dst_pixmap, const BgraArray& src_arr);
