// The tool dispatch: every press, move and release on the canvas runs the
// first matching row of an ordered chain over the tool, the Shift, Ctrl and
// Alt keys and the mode flags a press leaves behind.
#include "document/canvas.h"
#include "mainwindow/main_window.h"

namespace {

bool has_alt(Qt::KeyboardModifiers m) { return (m & Qt::AltModifier) != 0; }

bool is_pen_or_colour(const ToolId& t) { return t == TOOL_PEN || t == TOOL_COLOR_PEN; }

bool is_pen(const ToolId& t) {
    return t == TOOL_PEN || t == TOOL_COLOR_PEN || t == TOOL_ROUGH_PEN || t == TOOL_SHADOW_PEN;
}

bool is_curve(const ToolId& t) { return t == TOOL_CURVE || t == TOOL_SCURVE; }

bool is_selection_press_tool(const ToolId& t) {
    return t == TOOL_LASSO || t == TOOL_LASSO_FILL || t == TOOL_ENCLOSED_FILL ||
           t == TOOL_AUTO_SEL || t == TOOL_RECT || t == TOOL_ELLIPSE || t == TOOL_MOVE ||
           t == TOOL_ROTATE;
}

}  // namespace

void Canvas::_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    // A press with the eraser held on E counts as using it: letting E go
    // returns to the previous tool.
    if (tool == TOOL_ERASER && main_window && main_window->_eraser_hold_prev_tool)
        main_window->_eraser_hold_used = true;
    if (tool == TOOL_PAN) return;
    if (_is_locked()) return;
    _smooth_buf.clear();
    drag_start = pos;
    last_point = QPointF(pos);

    const bool shift = _has_shift(modifiers);
    const bool ctrl = _has_ctrl(modifiers);
    const bool alt = has_alt(modifiers);
    const bool pen_or_colour = is_pen_or_colour(tool);

    // A pen or eraser gesture belongs to the frame and layer it starts on.
    if (is_pen(tool) || tool == TOOL_ERASER) {
        _gesture_frame = current_frame;
        _gesture_layer = current_layer;
    }

    if (shift && ctrl && (pen_or_colour || tool == TOOL_SHADOW_PEN)) return;  // row 1
    if (ctrl && alt && pen_or_colour) return _smart_trace_press(true);         // row 2
    if (ctrl && pen_or_colour) return _ctrl_snap_press(pos);                   // row 3
    if (alt && tool == TOOL_SHADOW_PEN) return _eyedropper(pos);               // row 4
    if (alt && pen_or_colour) return _smart_trace_press(false);                // row 5
    if (is_pen(tool)) return _pen_press(pos, modifiers);                       // row 6
    if (tool == TOOL_ERASER) return _eraser_press(pos, modifiers);             // row 7
    if (is_curve(tool)) return _curve_press(pos, modifiers);                   // row 8
    if (tool == TOOL_SPLINE) return _spline_press(pos, modifiers);             // row 9
    // Rows 10 to 12: the fill tool's press takes its Ctrl+Alt (alternate
    // cells, with its undo step and refresh) and Alt (eyedropper) rows itself.
    if (tool == TOOL_FILL) return _fill_tool_press(pos, modifiers);
    if (is_selection_press_tool(tool)) return _sel_press(pos, modifiers);  // rows 13 to 18
}

void Canvas::_move(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    if (!drawing && !is_curve(tool) && tool != TOOL_SPLINE) return;

    // A command changed the frame or the current cell under a held button
    // without ending the gesture: end it now, so nothing lands elsewhere.
    if (drawing && (is_pen(tool) || tool == TOOL_ERASER) &&
        (_gesture_frame != current_frame || _gesture_layer != current_layer)) {
        _end_open_stroke();
        return;
    }

    if (shift_line_active) {  // row 1
        shift_line_end = QPointF(pos);
        update();
        return;
    }
    if (ctrl_snap_active) return _ctrl_snap_move(pos);                   // row 2
    if (ctrl_smart_active) return _ctrl_smart_move(pos, modifiers);      // row 3
    if (alt_smart_active) return _alt_smart_move(pos);                   // row 4
    if (tool == TOOL_ERASER && _has_ctrl(lasso_modifiers) && !lasso_pts.isEmpty()) {  // row 5
        lasso_pts.append(QPointF(pos));
        update();
        return;
    }
    if (is_pen(tool) || tool == TOOL_ERASER) return _freehand_move(pos);  // row 6
    if (is_curve(tool)) return _curve_drag(pos);                          // row 9
    // Rows 7, 8 and 10 to 13: rectangle, lasso-type tools, ellipse,
    // auto-select, move and rotate; the spline ignores moves.
    if (is_selection_press_tool(tool)) _sel_move(pos, modifiers);
}

void Canvas::_release(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    const bool was_drawing = drawing;

    // 1. This release takes the pending end snap over; an Alt press since
    // the last release cancels it. The Ctrl+Alt trace's block of the snap
    // lasts for this release only.
    bool pending_snap = ctrl_snap_end_pending;
    ctrl_snap_end_pending = false;
    if (_ctrl_alt_was_pressed || _dbg_alt) pending_snap = false;
    _ctrl_alt_was_pressed = false;
    const bool ctrlalt_trace = ctrlalt_smart_active;
    ctrlalt_smart_active = false;

    // A gesture whose frame or cell went away under it ends without its
    // release drawing anything there.
    if (was_drawing && (is_pen(tool) || tool == TOOL_ERASER) &&
        (_gesture_frame != current_frame || _gesture_layer != current_layer)) {
        _end_open_stroke();
        if (is_pen(tool) || tool == TOOL_ERASER) last_pen_pos = QPointF(pos);
        return;
    }

    // 2. The pixel-perfect stroke keeps what its last redraw left.
    _pp_expanded.reset();
    _pp_backup.reset();
    _pp_live = PixelPerfectStroke();

    // 3. The open stroke's last span reaches the release point.
    if (_stroke_layer_idx >= 0) {
        if (!_stroke_pts.isEmpty()) {
            _stroke_pts.append(QPointF(pos));
            _stroke_draw_last_segment();
        }
        _stroke_end();
    }

    // 4. The Shift line.
    if (_shift_line_release(pos)) {
        _gesture_frame = _gesture_layer = -1;
        return;
    }

    // 5, 6.
    if (is_pen(tool) || tool == TOOL_ERASER) last_pen_pos = QPointF(pos);
    if (tool == TOOL_SHADOW_PEN) _shadow_pen_backup.reset();

    // 7. Curves commit when all their points are placed.
    if (is_curve(tool)) return _curve_release(pos, modifiers);

    // 8. The Ctrl-snapped stroke's end joint.
    if (ctrl_snap_active) {
        _ctrl_snap_release(pos);
        _gesture_frame = _gesture_layer = -1;
        return;
    }

    // 9, 10. The pending end snap.
    if (pending_snap && is_pen_or_colour(tool) && !_dbg_alt && !ctrlalt_trace) _pending_end_snap(pos);
    _snap_pending_mask = cv::Mat();

    // 11. The Ctrl+Alt trace ends; the release goes on to step 15.
    if (ctrl_smart_active) {
        ctrl_smart_active = false;
        _dark_mask = cv::Mat();
        _alt_stop_mask = cv::Mat();
        drawing = false;
    }

    // 12. The Alt trace ends.
    if (alt_smart_active) {
        alt_smart_active = false;
        _dark_mask = cv::Mat();
        _alt_stop_mask = cv::Mat();
        drawing = false;
        _gesture_frame = _gesture_layer = -1;
        _refresh_after_drawing();
        return;
    }

    // 13.
    drawing = false;
    _gesture_frame = _gesture_layer = -1;

    // 14. Rows 1 to 4 and 8 belong to the selection; each row is keyed by
    // its own tool, so asking the selection first keeps the order.
    bool ran = _sel_release(pos, modifiers, was_drawing);
    if (!ran) {
        if (tool == TOOL_LASSO_FILL) {  // row 5
            _lasso_fill_release(pos, modifiers);
            ran = true;
        } else if (tool == TOOL_ENCLOSED_FILL) {  // row 6
            _enclosed_fill_release(pos, modifiers);
            ran = true;
        } else if (tool == TOOL_ERASER && _has_ctrl(lasso_modifiers) && !lasso_pts.isEmpty()) {  // row 7
            _eraser_lasso_release();
            ran = true;
        }
    }

    // 15. A plain freehand stroke (and the Ctrl+Alt trace) ends here.
    if (!ran && was_drawing && (is_pen(tool) || tool == TOOL_ERASER)) _refresh_after_drawing();
}
