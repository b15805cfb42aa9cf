// The release of the lasso fill and of the enclosed fill. Both read the
// modifiers of their press (lasso_modifiers), never those of the release.
#include <vector>

#include "app/layer_image.h"
#include "document/canvas.h"
#include "raster/fill_regions.h"
#include "raster/flood_fill.h"
#include "raster/lasso_fill.h"
#include "timeline/timeline.h"
#include "tools/fill_support.h"

namespace {

// A drag of more than this many points is a path; fewer is a click.
constexpr int PATH_MIN_POINTS = 3;
// An enclosed-fill scribble whose polygon covers no more pixels is dropped.
constexpr int SCRIBBLE_MAX_PIXELS = 4;

}  // namespace

void Canvas::_lasso_fill_release(const QPoint& /*pos*/, Qt::KeyboardModifiers /*modifiers*/) {
    if (lasso_pts.size() > PATH_MIN_POINTS) {
        _push_undo();
        _lasso_fill_apply(lasso_modifiers);
        if (timeline) timeline->refresh_current_thumb();
    }
    lasso_pts.clear();
    update();
}

void Canvas::_lasso_fill_apply(Qt::KeyboardModifiers press_modifiers) {
    const bool shift = _has_shift(press_modifiers);
    const bool ctrl = _has_ctrl(press_modifiers);
    const bool alt = (press_modifiers & Qt::AltModifier) != 0;
    const cv::Mat poly = _build_poly_mask();
    const int idx = fill_layer_index(*this);
    const std::optional<QImage> backup = selection_backup(*this, idx);
    const cv::Mat painted = (shift || ctrl) ? _build_eval_alpha() : cv::Mat();
    const QRgb word = layer_word(fill_color);

    if (shift) {
        // Recolour the paint inside the path.
        write_masked(current_layers()[idx], poly & painted, word);
    } else if (ctrl || alt) {
        // Closed regions of the black lines: one label image, one table of
        // the labels that reach the border, one pass.
        const cv::Mat dark = _build_wall_dark(false, false);
        cv::Mat region = enclosed_open_mask(dark) & poly;
        if (ctrl) region.setTo(0, painted);
        write_masked(current_layers()[idx], region, word);
    } else {
        std::vector<QPoint> pts;
        pts.reserve(static_cast<size_t>(lasso_pts.size()));
        for (const QPointF& p : lasso_pts) pts.push_back(canvas_point(p));
        current_layers()[idx] = to_layer_format(lasso_fill(current_layers()[idx], pts, fill_color));
    }
    _base_layer_cache = false;
    _apply_draw_mask(idx, backup);
}

void Canvas::_enclosed_fill_release(const QPoint& /*pos*/, Qt::KeyboardModifiers /*modifiers*/) {
    if (lasso_pts.isEmpty()) {
        update();
        return;
    }
    const QPoint fill_point = canvas_point(lasso_pts.first());
    // The path only decides whether the gesture counts; the fill itself is
    // that of a click at the press point.
    if (lasso_pts.size() > PATH_MIN_POINTS &&
        cv::countNonZero(_build_poly_mask()) <= SCRIBBLE_MAX_PIXELS) {
        lasso_pts.clear();
        update();
        return;
    }
    _push_undo();
    _enclosed_fill_apply(fill_point, lasso_modifiers);
    if (timeline) timeline->refresh_current_thumb();
    lasso_pts.clear();
    update();
}

void Canvas::_enclosed_fill_apply(const QPoint& pos, Qt::KeyboardModifiers press_modifiers) {
    const int idx = fill_layer_index(*this);
    // Existing fill is part of the walls, so without a gap setting only
    // unpainted pixels are flooded.
    const QImage walls =
        _has_ctrl(press_modifiers) ? _build_wall_pm(false, true) : _build_wall_pm(true, true);
    const std::optional<QImage> backup = selection_backup(*this, idx);
    // In place; the snapshot and the backup keep their own content.
    if (!flood_fill_layer(current_layers()[idx], walls, pos.x(), pos.y(), fill_color, fill_expand_px,
                          fill_gap_close_px, fill_dilate_px))
        return;
    _base_layer_cache = false;
    _apply_draw_mask(idx, backup);
}
