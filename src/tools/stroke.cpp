// The incremental pen stroke: one centripetal Catmull-Rom span per kept
// point, drawn once into the stroke layer, and the stroke stabiliser.
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "document/canvas.h"
#include "raster/mask_region.h"
#include "raster/stroke_geometry.h"
#include "view/canvas_view.h"

namespace {

// Kept points are at least this far apart (tested on the squared distance).
constexpr double MIN_DIST_SQ = 9.0;

// Span rectangles kept for the clip at the end of a stroke.
constexpr size_t MAX_DIRTY_RECTS = 1 << 16;

}  // namespace

QImage Canvas::_build_stroke_bg_picture() {
    QImage pic(W, H, LAYER_FORMAT);
    pic.fill(bg_color ? *bg_color : QColor(Qt::white));
    const Frame& layers = current_layers();
    QPainter p(&pic);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Last cell first, so the first cell ends on top.
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
        for (int li : {it->color, it->shadow, it->line}) {
            if (li == _stroke_layer_idx || li < 0 || li >= layers.size() || !is_layer_visible(li))
                continue;
            if (li == it->color && !color_pen_hidden_colors.isEmpty())
                p.drawImage(0, 0, _apply_color_pen_mask(layers[li]));
            else
                p.drawImage(0, 0, layers[li]);
        }
    }
    p.end();
    return pic;
}

void Canvas::_stroke_begin(const QPointF& pos) {
    const CellInfo& cell = _cell_for_layer(current_layer);
    const int li = tool == TOOL_COLOR_PEN ? cell.color : cell.line;
    if (li < 0 || li >= current_layers().size()) {
        _stroke_layer_idx = -1;
        _stroke_backup.reset();
        _stroke_pts.clear();
        _stroke_bg_cache_needed = false;
        _stroke_dirty.clear();
        return;
    }
    _stroke_layer_idx = li;
    _gesture_frame = current_frame;
    _stroke_layer_key = content_id(current_layers()[li]);
    // A shallow copy: the first span detaches the layer, not the backup.
    if (_has_sel_mask())
        _stroke_backup = current_layers()[li];
    else
        _stroke_backup.reset();
    _stroke_pts = {pos};
    _stroke_dirty.clear();
    _base_layer_cache = false;
    _eraser_mask_region.reset();

    const bool floating = sel_origin.has_value() || !sel_pixmap_layers.empty();
    if (!light_table_enabled && !onion_skin && onion_line_mode == QStringLiteral("off") &&
        !floating && canvas_view) {
        canvas_view->_paint_bg_cache = _build_stroke_bg_picture();
        _stroke_bg_cache_needed = false;
    } else {
        _stroke_bg_cache_needed = true;
    }
}

void Canvas::_stroke_add(const QPointF& pos) {
    if (_stroke_pts.isEmpty()) return;
    const QPointF last = _stroke_pts.last();
    const double dx = pos.x() - last.x();
    const double dy = pos.y() - last.y();
    if (dx * dx + dy * dy < MIN_DIST_SQ) return;
    _stroke_pts.append(pos);
    _stroke_draw_last_segment();
}

void Canvas::_stroke_draw_last_segment() {
    if (_stroke_layer_idx < 0 || _stroke_layer_idx >= current_layers().size()) return;
    if (_stroke_pts.isEmpty()) return;
    _base_layer_cache = false;
    const bool colour = tool == TOOL_COLOR_PEN;
    const double size = colour ? color_pen_size : brush_size;
    const double pen_w = std::max(1.0, _effective_pressure() * size);
    const QColor col = colour ? color_pen_color : pen_color;

    const qsizetype n = _stroke_pts.size();
    QRectF bounds;
    QImage& layer = current_layers()[_stroke_layer_idx];
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(col, pen_w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (n == 1) {
        const QPointF& a = _stroke_pts[0];
        p.drawPoint(a);
        bounds = QRectF(a, a);
    } else if (n == 2) {
        const QPointF& a = _stroke_pts[0];
        const QPointF& b = _stroke_pts[1];
        p.drawLine(a, b);
        bounds = QRectF(a, b).normalized();
    } else {
        const QPointF& p0 = _stroke_pts[n - 3];
        const QPointF& p1 = _stroke_pts[n - 2];
        const QPointF& p2 = _stroke_pts[n - 1];
        // The end point repeated is the only end condition, so a span is
        // final when its end point arrives.
        const std::vector<QPointF> pts = stroke_span_points(p0, p1, p2, p2);
        QPointF prev = p1;
        double x0 = p1.x(), x1 = p1.x(), y0 = p1.y(), y1 = p1.y();
        for (const QPointF& c : pts) {
            p.drawLine(prev, c);
            prev = c;
            x0 = std::min(x0, c.x());
            x1 = std::max(x1, c.x());
            y0 = std::min(y0, c.y());
            y1 = std::max(y1, c.y());
        }
        // The pyramid ends on p2 to within rounding; the last line lands on
        // it exactly.
        p.drawLine(prev, p2);
        bounds = QRectF(QPointF(x0, y0), QPointF(x1, y1));
    }
    p.end();
    _stroke_layer_key = content_id(layer);
    const int grow = static_cast<int>(std::ceil(pen_w / 2)) + 2;
    const QRect touched = bounds.toAlignedRect().adjusted(-grow, -grow, grow, grow);
    // Consecutive spans overlap at their joints; a rectangle swallowed by
    // the last one is not kept, and a very long stroke folds its list into
    // one bounding box.
    if (!_stroke_dirty.empty() && _stroke_dirty.back().contains(touched)) return;
    if (_stroke_dirty.size() >= MAX_DIRTY_RECTS) {
        QRect all = touched;
        for (const QRect& r : _stroke_dirty) all = all.united(r);
        _stroke_dirty.assign(1, all);
        return;
    }
    _stroke_dirty.push_back(touched);
}

void Canvas::_stroke_end() {
    const int li = _stroke_layer_idx;
    if (_stroke_backup && _has_sel_mask() && li >= 0) {
        // The clip belongs to the stroke's own frame. Should the current frame
        // have changed without the stroke being ended first, the layer is
        // clipped where the stroke left it, and only when it still holds
        // exactly what the stroke drew; another frame's layer is never touched.
        const bool here = _gesture_frame < 0 || _gesture_frame == current_frame;
        auto clip = [&](QImage& layer) {
            QImage backup = *_stroke_backup;
            if (backup.format() != layer.format()) backup = backup.convertToFormat(layer.format());
            // Only the stroke's own spans changed the layer since the backup,
            // so the restore looks no further than what they can reach.
            for (const QRect& r : _stroke_dirty) restore_outside_within(layer, backup, auto_sel_mask, r);
        };
        if (here && li < current_layers().size()) {
            clip(current_layers()[li]);
        } else if (!here && frames.valid(_gesture_frame) && frames.has_layer(_gesture_frame, li)) {
            QImage layer = frames.layer(_gesture_frame, li);
            if (content_id(layer) == _stroke_layer_key) {
                clip(layer);
                frames.set_layer(_gesture_frame, li, layer);
            }
        }
    }
    _base_layer_cache = false;
    _stroke_pts.clear();
    _stroke_backup.reset();
    _stroke_layer_idx = -1;
    _stroke_layer_key = 0;
    _stroke_bg_cache_needed = false;
    _stroke_dirty.clear();
    if (canvas_view) canvas_view->_paint_bg_cache.reset();
}

QPointF Canvas::_smooth_point(const QPointF& pos) {
    return stabilise_point(_smooth_buf, pos, smooth_level);
}
