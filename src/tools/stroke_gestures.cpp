// The gestures of the four pens: the press, the freehand move, the Shift
// straight line, the pixel-perfect path, and ending a gesture early.
#include "document/canvas.h"
#include "raster/mask_region.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

// Sends a pen gesture down one of three routes: a pixel-perfect path, smoothed spans, or plain
// segments through _draw_line. The press picks the route and leaves its state open in
// _pp_expanded, _stroke_layer_idx or shift_line_active, and later moves follow whichever of these
// is set. A Shift line is only noted at the press and drawn at its release. Ending early clears
// all of this state, and a second call then finds nothing open and returns.
bool Canvas::_is_pixel_perfect() const {
    if (!pixel_perfect) return false;
    if (tool == TOOL_PEN) return brush_size <= 1;
    if (tool == TOOL_COLOR_PEN) return color_pen_size <= 1;
    return false;
}

// May be negative or past the last layer, so callers check the range before indexing.
int Canvas::_pen_layer_idx() const {
    const CellInfo& c = _cell_for_layer(current_layer);
    return tool == TOOL_PEN ? c.line : c.color;
}

QColor Canvas::_pen_colour() const { return tool == TOOL_PEN ? pen_color : color_pen_color; }

void Canvas::_refresh_after_drawing() {
    if (timeline) timeline->refresh_current_thumb();
    update();
}

void Canvas::_pp_draw(const QPointF& spos) {
    if (!_pp_expanded) return;
    // The document holds the dots and the backup; the stroke record also
    // keeps what the last redraw left, so a redraw restores only those dots.
    _pp_live.expanded.assign(_pp_expanded->begin(), _pp_expanded->end());
    _pp_live.backup = _pp_backup ? *_pp_backup : QImage();
    const int li = _pen_layer_idx();
    Frame& layers = current_layers();
    QImage* layer = li >= 0 && li < layers.size() ? &layers[li] : nullptr;
    if (_pp_diff_draw(_pp_live, layer, spos, _pen_colour())) _drop_layer_pictures();
    // Written back because the next call loads _pp_live from these two members; without this the
    // path so far would be lost.
    _pp_expanded = QList<QPoint>(_pp_live.expanded.begin(), _pp_live.expanded.end());
    _pp_backup = _pp_live.backup;
}

void Canvas::_pen_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    _push_undo();
    drawing = true;
    const bool shift_line_tool =
        tool == TOOL_PEN || tool == TOOL_COLOR_PEN || tool == TOOL_ROUGH_PEN;
    if (_has_shift(modifiers) && !_has_ctrl(modifiers) && shift_line_tool) {
        // Without an earlier stroke there is no start; the drag that follows
        // draws plain segments.
        if (!last_pen_pos) return;
        shift_line_active = true;
        shift_line_start = last_pen_pos;
        shift_line_end = QPointF(pos);
        // With a selection the release needs the layer as it was before the line, to put back what
        // falls outside the mask.
        if (_has_sel_mask())
            _shift_line_backup = active_layer();
        else
            _shift_line_backup.reset();
        update();
        return;
    }
    if (_is_pixel_perfect()) {
        const int li = _pen_layer_idx();
        // An empty list still counts as an open stroke; _pp_draw returns at once without it.
        _pp_expanded = QList<QPoint>();
        _pp_backup = li >= 0 && li < current_layers().size() ? current_layers()[li] : QImage();
        _pp_live = PixelPerfectStroke();
        _pp_draw(QPointF(pos));
        update();
        return;
    }
    if (tool == TOOL_PEN || tool == TOOL_COLOR_PEN) {
        _stroke_begin(QPointF(pos));
        // With one kept point this draws a dot, so a click without a drag leaves a mark.
        // _stroke_add then skips near points: a move by (2, 2) gives 8, below 9, while (3, 0)
        // gives 9 and is drawn.
        _stroke_draw_last_segment();
        update();
        return;
    }
    _draw_line(QPointF(pos), QPointF(pos));  // rough pen, shadow pen: a dot
    update();
}

void Canvas::_freehand_move(const QPoint& pos) {
    const bool pen_or_colour = tool == TOOL_PEN || tool == TOOL_COLOR_PEN;
    const bool pp = _is_pixel_perfect();
    QPointF sp(pos);
    if (!pp && (pen_or_colour || tool == TOOL_ROUGH_PEN)) sp = _smooth_point(QPointF(pos));
    if (pp && _pp_expanded) {
        _pp_draw(sp);
    } else if (pen_or_colour && _stroke_layer_idx >= 0) {
        _stroke_add(sp);
    } else {
        // Without a last point both ends are the same and the segment becomes a dot.
        _draw_line(last_point ? *last_point : sp, sp);
    }
    last_point = sp;
    update();
}

bool Canvas::_shift_line_release(const QPoint& pos) {
    if (!shift_line_active) return false;
    const QPointF end(pos);
    _draw_line(shift_line_start ? *shift_line_start : end, end);
    // The next Shift press starts here, so successive Shift lines join end to end.
    last_pen_pos = end;
    if (_shift_line_backup && _has_sel_mask() && current_layer >= 0 &&
        current_layer < current_layers().size()) {
        QImage& layer = current_layers()[current_layer];
        QImage backup = *_shift_line_backup;
        if (backup.format() != layer.format()) backup = backup.convertToFormat(layer.format());
        // The line is drawn unclipped and records no dirty rectangles, so the whole layer is
        // restored outside the mask.
        restore_outside_within(layer, backup, auto_sel_mask, layer.rect());
        _base_layer_cache = false;
    }
    _shift_line_backup.reset();
    shift_line_active = false;
    shift_line_start.reset();
    shift_line_end.reset();
    drawing = false;
    _refresh_after_drawing();
    return true;
}

void Canvas::_end_open_stroke() {
    const bool pen_tool = tool == TOOL_PEN || tool == TOOL_COLOR_PEN ||
                          tool == TOOL_ROUGH_PEN || tool == TOOL_SHADOW_PEN;
    const bool eraser_lasso = tool == TOOL_ERASER && _has_ctrl(lasso_modifiers) && !lasso_pts.isEmpty();
    const bool open = _stroke_layer_idx >= 0 || _pp_expanded || shift_line_active ||
                      ctrl_snap_active || ctrl_smart_active || alt_smart_active ||
                      ctrlalt_smart_active || (drawing && (pen_tool || tool == TOOL_ERASER));
    if (!open) return;
    // Read now, since _stroke_end and the resets below clear both values.
    const bool changed = drawing || _stroke_layer_idx >= 0;
    // What is drawn stays, confined to the selection as at a release; what
    // only a release would have drawn (the Shift line, the lasso erase, the
    // end joint) is dropped with the gesture.
    _pp_expanded.reset();
    _pp_backup.reset();
    _pp_live = PixelPerfectStroke();
    // Must run before _gesture_frame becomes -1, which _stroke_end takes to mean the current
    // frame. For a stroke begun on frame 4 with frame 5 now current, it would clip frame 5's
    // layer.
    if (_stroke_layer_idx >= 0) _stroke_end();
    shift_line_active = false;
    shift_line_start.reset();
    shift_line_end.reset();
    _shift_line_backup.reset();
    ctrl_snap_active = false;
    _ctrl_snap_press_pos.reset();
    ctrl_snap_end_pending = false;
    _snap_pending_mask = cv::Mat();
    ctrl_smart_active = false;
    alt_smart_active = false;
    ctrlalt_smart_active = false;
    _dark_mask = cv::Mat();
    _alt_stop_mask = cv::Mat();
    // Each shadow segment was already confined to the selection as it was drawn, so nothing needs
    // restoring from this backup.
    _shadow_pen_backup.reset();
    // _draw_line builds this region once and reuses it; after the reset the next erase reads the
    // selection anew.
    _eraser_mask_region.reset();
    if (eraser_lasso) lasso_pts.clear();
    drawing = false;
    _gesture_frame = -1;
    _gesture_layer = -1;
    if (changed) {
        _drop_layer_pictures();
        _refresh_after_drawing();
    }
}
