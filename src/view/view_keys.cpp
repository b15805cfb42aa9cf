// The view's own keys: zoom, Escape, and the Space view mode, which also
// aborts a gesture under way.
#include <QKeyEvent>

#include <algorithm>

#include "document/canvas.h"
#include "view/canvas_view.h"
#include "view/eyedroppers.h"

void CanvasView::keyPressEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    const int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    if ((key == Qt::Key_Plus || key == Qt::Key_Equal) && mods == Qt::NoModifier) {
        _zoom = std::min(_zoom * 2.0, 32.0);
        update();
        return;
    }
    if (key == Qt::Key_Minus && mods == Qt::NoModifier) {
        _zoom = std::max(_zoom * 0.5, 0.05);
        update();
        return;
    }
    if (key == Qt::Key_Escape && canvas) {
        if (cancel_replace_wait()) return;
        if (canvas->tool == TOOL_SPLINE && !canvas->spline_pts.isEmpty()) {
            canvas->spline_pts = {};
            canvas->spline_drawing = false;
            canvas->update();
            return;
        }
    }
    if (key == Qt::Key_Space) {
        _space_held = true;
        if (canvas && canvas->drawing) _abort_gesture_for_space();
        if (ctrl && shift) reset_view();
        _update_space_cursor(mods);
        update();
        return;
    }
    if (key == Qt::Key_Control || key == Qt::Key_Shift) {
        if (_space_held && !_view_drag_active) _update_space_cursor(mods);
        return;
    }
    if (_space_held) return;
    QWidget::keyPressEvent(e);
}

bool CanvasView::cancel_replace_wait() {
    if (!canvas || !canvas->_replace_eyedrop_waiting) return false;
    end_replace_wait(*canvas, main_window.data(), std::nullopt);
    setCursor(Qt::BlankCursor);
    setToolTip(QString());
    return true;
}

void CanvasView::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    const int key = e->key();
    if (key == Qt::Key_Space) {
        _space_held = false;
        _view_drag_active = false;
        if (canvas) {
            canvas->drawing = false;
            canvas->shift_line_active = false;
        }
        setCursor(Qt::BlankCursor);
        update();
        return;
    }
    if (key == Qt::Key_Control || key == Qt::Key_Shift) {
        if (_space_held && !_view_drag_active) _update_space_cursor(e->modifiers());
        return;
    }
    if (_space_held) return;
    QWidget::keyReleaseEvent(e);
}

void CanvasView::_update_space_cursor(Qt::KeyboardModifiers mods) {
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    if (ctrl && shift)
        setCursor(Qt::ArrowCursor);
    else if (ctrl)
        setCursor(Qt::SizeVerCursor);
    else if (shift)
        setCursor(Qt::SizeHorCursor);
    else
        setCursor(Qt::OpenHandCursor);
}

// Space in the middle of a gesture ends it with nothing left open. A gesture
// that has recorded an undo snapshot (a stroke, a move) is taken back with
// that snapshot. One that has recorded none (a selection drag) is only
// cancelled: undoing then would take back the artist's previous change. A
// Ctrl transform of the selection is put back from its own backups.
void CanvasView::_abort_gesture_for_space() {
    Canvas& c = *canvas;
    c.drawing = false;
    c.shift_line_active = false;
    c.ctrl_smart_active = false;
    c.ctrl_snap_active = false;
    c.alt_smart_active = false;
    c._ctrl_snap_press_pos.reset();
    c._dark_mask = cv::Mat();
    // The open stroke is dropped without drawing, so no later release adds
    // a span to it.
    c._stroke_pts.clear();
    c._stroke_backup.reset();
    c._stroke_layer_idx = -1;
    c._stroke_bg_cache_needed = false;
    c._shadow_pen_backup.reset();
    c._pp_expanded.reset();
    c._pp_backup.reset();
    _paint_bg_cache.reset();
    const bool pushed = _press_mark && *_press_mark != _undo_mark();
    _press_mark.reset();
    if (c._sel_xform || c._rect_ctrl_move || c._lasso_ctrl_move) {
        // A Ctrl transform of the selection goes back to where it began. Its
        // only snapshot is the one taken when the press lifted a kept mask;
        // undoing that would drop the selection, so the pieces stay lifted.
        c._cancel_sel_xform();
        c.update();
    } else if (pushed) {
        c.undo();
    } else {
        // A lasso path of the cancelled drag would otherwise still be shown
        // and, for the eraser's lasso, still be applied by a later release.
        c.lasso_pts.clear();
        c.update();
    }
}
