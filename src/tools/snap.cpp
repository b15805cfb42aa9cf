// Line snapping and smart trace: the line mask of the black line layers,
// the nearest line pixel, the snap connector and the traced runs.
#include <QPainter>

#include <algorithm>

#include "document/canvas.h"
#include "raster/line_snap.h"

namespace {

// Pen of the line-aware drawing: the colour pen's or the line pen's colour
// and width (pressure applied, at least 1), round caps and joins.
QPen snap_pen(const Canvas& c) {
    const bool colour = c.tool == TOOL_COLOR_PEN;
    const double size = colour ? c.color_pen_size : c.brush_size;
    return QPen(colour ? c.color_pen_color : c.pen_color,
                std::max(1.0, c._effective_pressure() * size), Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin);
}

double snap_pen_width(const Canvas& c) { return snap_pen(c).widthF(); }

// The layers the connector and the trace draw into: the current layer, or
// in cell mode "all" the pen kind's layer of every cell (hidden ones too).
std::vector<int> snap_targets(const Canvas& c) {
    std::vector<int> out;
    const int n = static_cast<int>(c.current_layers().size());
    if (c.cell_mode == QStringLiteral("all")) {
        const bool colour = c.tool == TOOL_COLOR_PEN;
        for (const CellInfo& cell : c.cells) {
            const int li = colour ? cell.color : cell.line;
            if (li >= 0 && li < n) out.push_back(li);
        }
    } else {
        out.push_back(c.current_layer);
    }
    return out;
}

// The current layer through active_layer (which pads a short frame), the
// others straight from the frame.
QImage& target_image(Canvas& c, int li) {
    return li == c.current_layer ? c.active_layer() : c.current_layers()[li];
}

// A line from a to b; the raster engine skips one of length zero, which is
// drawn as the pen's dot instead (a one-pixel run, a connector that starts
// on the line pixel).
void draw_seg(QPainter& p, const QPointF& a, const QPointF& b) {
    if (a == b)
        p.drawPoint(a);
    else
        p.drawLine(a, b);
}

}  // namespace

cv::Mat Canvas::_build_ctrl_mask() {
    if (!_ctrl_mask_cache.empty()) return _ctrl_mask_cache;
    const Frame& layers = current_layers();
    cv::Mat result = cv::Mat::zeros(H, W, CV_8UC1);
    auto add = [&](int li) {
        if (li < 0 || li >= layers.size() || !is_layer_visible(li)) return;
        const cv::Mat m = alpha_mask(layers[li]);
        if (m.size() == result.size()) cv::bitwise_or(result, m, result);
    };
    if (cell_mode == QStringLiteral("per_cell")) {
        add(_cell_for_layer(current_layer).line);
    } else {
        for (const CellInfo& cell : cells) add(cell.line);
    }
    _ctrl_mask_cache = result;
    return result;
}

std::optional<QPoint> Canvas::_find_nearest_black(const QPointF& pos, const cv::Mat& dark_mask,
                                                  int search_r) {
    return find_nearest_set(dark_mask, pos, search_r);
}

void Canvas::_draw_snap_connect(const std::optional<QPointF>& from_pos,
                                const std::optional<QPointF>& to_pos) {
    if (!from_pos || !to_pos) return;
    const QPen pen = snap_pen(*this);
    for (int li : snap_targets(*this)) {
        QPainter p(&target_image(*this, li));
        p.setPen(pen);
        draw_seg(p, *from_pos, *to_pos);
    }
    last_pen_pos = *to_pos;
}

cv::Mat Canvas::_build_stop_mask() const {
    if (_dark_mask.empty()) return cv::Mat();
    return stop_mask_for(_dark_mask, snap_pen_width(*this));
}

void Canvas::_smart_draw_segment(const QPoint& p1, const QPoint& p2, bool /*invert*/) {
    if (_dark_mask.empty()) return;
    // Both traces follow one rule; they differ by the state their presses set.
    TraceState state{_smart_drawing, _smart_prev_on_line};
    const auto runs = trace_runs(_dark_mask, _alt_stop_mask, p1, p2, state);
    _smart_drawing = state.drawing;
    _smart_prev_on_line = state.prev_on_stop;
    if (runs.empty()) return;
    const QPen pen = snap_pen(*this);
    for (int li : snap_targets(*this)) {
        QPainter p(&target_image(*this, li));
        p.setPen(pen);
        for (const auto& [a, b] : runs) draw_seg(p, a, b);
    }
    _base_layer_cache = false;
}
