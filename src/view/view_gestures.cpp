// Zoom, pan and rotate: the view drags, the wheel, the pixel-zoom steps.
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "view/canvas_view.h"
#include "view/window_links.h"

// The comparison is strict, so a zoom exactly between two steps takes the one listed earlier.
double CanvasView::nearest_zoom_step(double z) {
    double best = ZOOM_STEPS[0];
    for (double s : ZOOM_STEPS)
        if (std::abs(s - z) < std::abs(best - z)) best = s;  // the first wins a tie
    return best;
}

bool CanvasView::_pixel_zoom_on() const { return view_links::pixel_zoom_on(main_window.data()); }

void CanvasView::_snap_zoom_to_power2() {
    const double nearest = nearest_zoom_step(_zoom);
    if (nearest != _zoom) {
        _zoom = nearest;
        update();
    }
}

// Stores the view as it was at the press; _apply_view_drag works from these values, so repeated
// moves do not accumulate error.
void CanvasView::_start_view_drag(const QPointF& press_pos, const QString& mode) {
    _view_drag_active = true;
    _view_drag_start = press_pos;
    _view_drag_offset0 = _offset;
    _view_drag_zoom0 = _zoom;
    _view_drag_angle0 = _angle;
    _view_drag_mode = mode;
    setCursor(Qt::ClosedHandCursor);
}

void CanvasView::_apply_view_drag(const QPointF& pos) {
    const QPointF delta = pos - _view_drag_start;
    const QString mode = _view_drag_mode.value_or(QStringLiteral("pan"));
    if (mode == QLatin1String("zoom")) {
        // Dragging up enlarges: 100 pixels up gives exp(0.7), about twice the starting zoom.
        const double raw =
            std::max(0.05, std::min(32.0, _view_drag_zoom0 * std::exp(-0.007 * delta.y())));
        const double nz = _pixel_zoom_on() ? nearest_zoom_step(raw) : raw;
        const double cx = width() / 2.0;
        const double cy = height() / 2.0;
        // Keeps the pressed point in place. With offset 0 and the press 100 pixels right of the
        // centre, going from zoom 1 to 2 gives k = -1 and an x offset of -100.
        const double dx = _view_drag_start.x() - cx - _view_drag_offset0.x();
        const double dy = _view_drag_start.y() - cy - _view_drag_offset0.y();
        const double k = 1.0 - nz / _view_drag_zoom0;
        _zoom = nz;
        _offset = QPointF(_view_drag_offset0.x() + dx * k, _view_drag_offset0.y() + dy * k);
    } else if (mode == QLatin1String("rotate")) {
        // 100 pixels to the right add 40 to the starting angle.
        _angle = _view_drag_angle0 + 0.4 * delta.x();
    } else {
        _offset = _view_drag_offset0 + delta;
    }
}

void CanvasView::_end_view_drag() {
    _view_drag_active = false;
    if (_pixel_zoom_on() && _view_drag_mode == QStringLiteral("zoom")) _snap_zoom_to_power2();
    // Space may outlast the drag, in which case its cursor has to come back instead of the blank
    // one.
    if (_space_held)
        _update_space_cursor(keyboard_modifiers());
    else
        setCursor(Qt::BlankCursor);
    update();
}

// Abandons a drag without snapping the zoom, and also ends any stroke or straight line in progress
// on the canvas.
void CanvasView::_reset_view_drag_state() {
    if (!_space_held && !_view_drag_active) return;
    _space_held = false;
    _view_drag_active = false;
    if (canvas) {
        canvas->drawing = false;
        canvas->shift_line_active = false;
    }
    setCursor(Qt::BlankCursor);
    update();
}

void CanvasView::wheelEvent(QWheelEvent* e) {
    const int d = e->angleDelta().y();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Both searches rely on ZOOM_STEPS being in ascending order: zooming in stops at the first
    // larger step, zooming out keeps the last smaller one. The 1% margin stops a zoom that is
    // already almost on a step from choosing that step again.
    if (ctrl || _pixel_zoom_on()) {
        const double cur = _zoom;
        double step;
        if (d > 0) {
            step = ZOOM_STEPS[std::size(ZOOM_STEPS) - 1];
            for (double s : ZOOM_STEPS)
                if (s > cur * 1.01) {
                    step = s;
                    break;
                }
        } else {
            step = ZOOM_STEPS[0];
            for (double s : ZOOM_STEPS)
                if (s < cur * 0.99) step = s;
        }
        _zoom = step;
    } else {
        // The factors are not inverses: one notch in and one out from 1.0 ends at 0.99.
        const double factor = d > 0 ? 1.1 : 0.9;
        _zoom = std::max(0.1, std::min(16.0, _zoom * factor));
    }
    update();
    e->accept();
}
