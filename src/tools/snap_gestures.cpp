// The pen gestures against existing line art: the Ctrl-snapped stroke, the
// pending end snap, and the Alt and Ctrl+Alt smart traces.
#include "document/canvas.h"

namespace {

// Canvas points handed to the trace have their coordinates truncated.
QPoint truncated(const QPointF& p) { return QPoint(static_cast<int>(p.x()), static_cast<int>(p.y())); }

}  // namespace

void Canvas::_ctrl_snap_press(const QPoint& pos) {
    _push_undo();
    _dark_mask = _build_ctrl_mask();
    ctrl_snap_active = true;
    _ctrl_snap_press_pos = QPointF(pos);
    drawing = true;
    if (_is_pixel_perfect()) {
        const int li = _pen_layer_idx();
        auto pen_layer = [&]() {
            return li >= 0 && li < current_layers().size() ? current_layers()[li] : QImage();
        };
        _pp_expanded = QList<QPoint>();
        _pp_backup = pen_layer();
        _pp_live = PixelPerfectStroke();
        if (const auto hit = _find_nearest_black(pos, _dark_mask, 15)) {
            _draw_snap_connect(QPointF(pos), QPointF(*hit));
            // The stroke starts on the line pixel, over the connector.
            _pp_backup = pen_layer();
            _pp_expanded = QList<QPoint>{*hit};
        }
    } else {
        if (_dbg_ctrl) {
            if (const auto hit = _find_nearest_black(pos, _dark_mask, 15))
                _draw_snap_connect(QPointF(pos), QPointF(*hit));
        }
        _stroke_begin(QPointF(pos));
    }
    last_point = QPointF(pos);
}

void Canvas::_ctrl_snap_move(const QPoint& pos) {
    const bool pp = _is_pixel_perfect();
    const QPointF sp = pp ? QPointF(pos) : _smooth_point(QPointF(pos));
    if (pp && _pp_expanded)
        _pp_draw(sp);
    else
        _stroke_add(sp);
    last_point = QPointF(pos);
    update();
}

void Canvas::_ctrl_snap_release(const QPoint& pos) {
    std::optional<QPoint> hit;
    if (!_dark_mask.empty()) hit = _find_nearest_black(pos, _dark_mask, 7);
    if (hit)
        _draw_snap_connect(QPointF(pos), QPointF(*hit));
    else
        last_pen_pos = QPointF(pos);
    ctrl_snap_active = false;
    _ctrl_snap_press_pos.reset();
    _dark_mask = cv::Mat();
    drawing = false;
    _refresh_after_drawing();
}

void Canvas::_pending_end_snap(const QPoint& pos) {
    const cv::Mat mask = _snap_pending_mask.empty() ? _build_ctrl_mask() : _snap_pending_mask;
    if (const auto hit = _find_nearest_black(pos, mask, 7)) _draw_snap_connect(QPointF(pos), QPointF(*hit));
    _refresh_after_drawing();
}

void Canvas::_smart_trace_press(bool ctrl_alt) {
    _push_undo();
    if (ctrl_alt) {
        ctrlalt_smart_active = true;
        ctrl_smart_active = true;
    } else {
        alt_smart_active = true;
    }
    _smart_from_start = true;
    drawing = true;
    _dark_mask = _build_ctrl_mask();
    _alt_stop_mask = _build_stop_mask();
    // The Alt trace draws from the start up to the first line; the Ctrl+Alt
    // trace starts drawing beyond the first line it enters.
    _smart_drawing = !ctrl_alt;
    _smart_prev_on_line = ctrl_alt;
}

void Canvas::_ctrl_smart_move(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    const QPointF from = last_point ? *last_point : QPointF(pos);
    if (_has_ctrl(modifiers)) {
        _smart_draw_segment(truncated(from), pos, false);
    } else {
        // Ctrl went up: the rest of the gesture is a plain stroke. The trace
        // is over, so it no longer blocks the end snap of this release.
        ctrl_smart_active = false;
        ctrlalt_smart_active = false;
        _dark_mask = cv::Mat();
        _alt_stop_mask = cv::Mat();
        _draw_line(from, QPointF(pos));
    }
    last_point = QPointF(pos);
    update();
}

void Canvas::_alt_smart_move(const QPoint& pos) {
    const QPointF from = last_point ? *last_point : QPointF(pos);
    _smart_draw_segment(truncated(from), pos, true);
    last_point = QPointF(pos);
    update();
}
