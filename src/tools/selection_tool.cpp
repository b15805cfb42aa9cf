// Switching the tool, Return, and clearing the current layer.
#include "document/canvas.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"

namespace {

bool is_brush_tool(const ToolId& t) {
    return t == TOOL_PEN || t == TOOL_COLOR_PEN || t == TOOL_ROUGH_PEN || t == TOOL_ERASER ||
           t == TOOL_FILL || t == TOOL_LASSO_FILL || t == TOOL_ENCLOSED_FILL || t == TOOL_SPLINE ||
           t == TOOL_SHADOW_PEN || t == TOOL_CURVE || t == TOOL_SCURVE;
}

bool is_selection_tool(const ToolId& t) {
    return t == TOOL_AUTO_SEL || t == TOOL_LASSO || t == TOOL_RECT || t == TOOL_ELLIPSE;
}

}  // namespace

void Canvas::set_tool(const ToolId& new_tool) {
    // A stroke still open under a held button is finished first, so nothing
    // of it is drawn with the next tool's state.
    _end_open_stroke();

    const bool floating = sel_origin.has_value() || !sel_pixmap_layers.empty();
    if (is_brush_tool(new_tool) || is_selection_tool(new_tool)) {
        if (floating) {
            // The pixels go back; the mask and its outline stay and confine
            // the new tool's drawing.
            const cv::Mat kept_mask = auto_sel_mask.empty() ? cv::Mat() : auto_sel_mask.clone();
            const std::optional<QRect> kept_rect = sel_rect;
            _commit_sel();
            auto_sel_mask = kept_mask;
            sel_rect = kept_rect;
        }
    } else if (new_tool == TOOL_MOVE) {
        if (mask_any(auto_sel_mask) && !sel_origin) {
            _push_undo();
            _recut_by_mask(auto_sel_mask);
        }
    } else if (new_tool == TOOL_PAN) {
        _commit_sel();
    }
    // TOOL_ROTATE and anything else: the selection stays as it is.

    if (tool == TOOL_SPLINE && new_tool != TOOL_SPLINE && !spline_pts.isEmpty()) _spline_commit();
    tool = new_tool;

    lasso_pts.clear();
    last_pen_pos.reset();
    drawing = false;
    shift_line_active = false;
    shift_line_start.reset();
    shift_line_end.reset();
    ctrl_smart_active = false;
    alt_smart_active = false;
    _smart_from_start = false;
    ctrlalt_smart_active = false;
    ctrl_snap_active = false;
    _ctrl_snap_press_pos.reset();
    ctrl_snap_end_pending = false;
    _dark_mask = cv::Mat();
    _smart_drawing = false;
    _smart_prev_on_line = true;
    update();
}

void Canvas::confirm_selection() {
    if (!spline_pts.isEmpty())
        _spline_commit();
    else
        _commit_sel();
    update();
}

void Canvas::clear() {
    _commit_sel();
    _push_undo();
    // Every pixel transparent: the shared blank is exactly that.
    active_layer() = _blank_layer();
    _base_layer_cache = false;
    if (timeline) timeline->refresh_current_thumb();
    update();
}
