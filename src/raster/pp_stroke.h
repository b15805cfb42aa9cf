#pragma once
// The live stroke of the one-pixel pens in pixel-perfect mode: every event
// extends a chain of dots, filters the whole chain again and redraws it over
// the layer as it was before the stroke, so a dot that later becomes an
// L-corner disappears at once. Past 100 dots the drawing is committed into
// the backup and the chain restarts from its last 3 filtered dots.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>

#include <vector>

#include "app/content_id.h"

inline constexpr size_t PP_COMMIT_DOTS = 100;  // commit above this many
inline constexpr size_t PP_KEEP_DOTS = 3;

// The stroke state the document holds while such a stroke lasts (its
// `_pp_expanded` and `_pp_backup`), plus what the last redraw left on the
// layer, so the next one restores only those pixels instead of copying the
// whole backup.
struct PixelPerfectStroke {
    std::vector<QPoint> expanded;  // dots since the start or the last commit
    QImage backup;                 // the layer before them; never painted by the stroke

    std::vector<QPoint> drawn;  // dots the last redraw painted over the backup
    ContentId layer_key = 0;    // the layer's content_id right after that redraw
    ContentId backup_key = 0;   // the backup's content_id at that time
};

// Extends the stroke to `spos` (rounded half to even) with a Bresenham line
// from its last dot, filters the dots and redraws them in `col` (1 x 1
// rectangles, source-over, no antialiasing) over the backup into `*layer`.
// With no layer or no backup only the dots grow and false is returned;
// otherwise true (the caller then drops whatever shows the old layer and
// repaints). Any change of the layer or the backup made between calls
// outside this function is detected and answered with a full redraw.
bool _pp_diff_draw(PixelPerfectStroke& stroke, QImage* layer, const QPointF& spos, const QColor& col);
