// One straight segment with the tool in use: the eraser's clipped clear on
// its targets, the shadow pen's fill confined to the selection, and the
// plain line of the other pens.
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "document/canvas.h"
#include "raster/mask_region.h"
#include "view/canvas_view.h"

double Canvas::_effective_pressure() const { return pen_pressure_enabled ? pressure : 1.0; }

void Canvas::_drop_layer_pictures() {
    _base_layer_cache = false;
    if (canvas_view) {
        if (canvas_view->_cell_pm_cache) canvas_view->_cell_pm_cache->clear();
        canvas_view->_paint_bg_cache.reset();
    }
}

namespace {

void draw_segment(QImage& layer, const QPen& pen, const QPointF& p1, const QPointF& p2,
                  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver,
                  const QRegion* clip = nullptr) {
    QPainter p(&layer);
    p.setCompositionMode(mode);
    if (clip) p.setClipRegion(*clip);
    p.setPen(pen);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The raster engine skips a line of length zero; the press of a pen
    // passes one for its first dot, which the pen's cap draws as a point.
    if (p1 == p2)
        p.drawPoint(p1);
    else
        p.drawLine(p1, p2);
}

// The pixels a segment of width `w` can reach.
QRect segment_bounds(const QPointF& p1, const QPointF& p2, double w) {
    const int grow = static_cast<int>(std::ceil(w / 2)) + 2;
    return QRectF(p1, p2).normalized().toAlignedRect().adjusted(-grow, -grow, grow, grow);
}

}  // namespace

void Canvas::_draw_line(const QPointF& p1, const QPointF& p2) {
    _drop_layer_pictures();
    const double p = _effective_pressure();
    Frame& layers = current_layers();

    if (tool == TOOL_ERASER) {
        const QPen pen(Qt::transparent, std::max(1.0, static_cast<double>(eraser_size)),
                       Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        const bool clipped = _has_sel_mask();
        if (clipped && !_eraser_mask_region) _eraser_mask_region = _mask_to_region(auto_sel_mask);
        for (int li : _eraser_targets()) {
            if (li < 0 || li >= layers.size()) continue;
            draw_segment(layers[li], pen, p1, p2, QPainter::CompositionMode_Clear,
                         clipped ? &*_eraser_mask_region : nullptr);
        }
        return;
    }

    QColor col = pen_color;
    double width = std::max(1.0, p * brush_size);
    if (tool == TOOL_ROUGH_PEN) {
        col = rough_pen_color;
        width = rough_pen_size;  // no pressure and no lower bound
    } else if (tool == TOOL_COLOR_PEN) {
        col = color_pen_color;
        width = std::max(1.0, p * color_pen_size);
    } else if (tool == TOOL_SHADOW_PEN) {
        col = fill_color;
        width = std::max(1.0, p * shadow_pen_size);
    }
    const QPen pen(col, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    if (tool == TOOL_SHADOW_PEN) {
        const int li = _cell_for_layer(current_layer).shadow;
        if (li < 0 || li >= layers.size()) return;
        if (!_has_sel_mask()) {
            _shadow_pen_backup.reset();
            draw_segment(layers[li], pen, p1, p2);
            return;
        }
        if (!_shadow_pen_backup) _shadow_pen_backup = layers[li];  // shallow; the draw detaches
        draw_segment(layers[li], pen, p1, p2);
        QImage backup = *_shadow_pen_backup;
        if (backup.format() != layers[li].format()) {
            backup = backup.convertToFormat(layers[li].format());
            _shadow_pen_backup = backup;
        }
        // Outside the mask the layer equals the backup everywhere but under
        // this segment, so the restore looks only there.
        restore_outside_within(layers[li], backup, auto_sel_mask, segment_bounds(p1, p2, width));
        return;
    }

    draw_segment(active_layer(), pen, p1, p2);
}
