#pragma once
// Small helpers shared by the fill tools' files.
#include <QImage>
#include <QPoint>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <optional>

class Canvas;

// Paint counts as present above this alpha; walls take any alpha above 0.
inline constexpr int FILL_PAINTED_ALPHA = 10;

// A recorded pointer point as whole canvas pixels (toward zero, as the
// points were recorded from whole pixels). Far-off points are bounded so the
// polygon rasteriser's fixed-point arithmetic cannot overflow; no pointer
// reaches that far.
inline int canvas_coord(double v) {
    constexpr double LIMIT = 1 << 20;
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -LIMIT, LIMIT));
}
inline QPoint canvas_point(const QPointF& p) { return QPoint(canvas_coord(p.x()), canvas_coord(p.y())); }

// Global index of the fill layer of the current cell; the current frame is
// padded first so the index is valid.
int fill_layer_index(Canvas& c);

// A copy of the layer for the selection clip (`_apply_draw_mask`), when a
// selection mask has pixels; none otherwise.
std::optional<QImage> selection_backup(Canvas& c, int layer_idx);

// The end of a fill that may have changed pixels: thumbnail, then repaint.
void finish_fill(Canvas& c);
