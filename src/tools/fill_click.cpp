// The fill tool's press: every gesture happens at the click. Paint goes to
// the current cell's fill layer; walls come from the cells the cell mode
// names.
#include "app/cell_names.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "raster/fill_regions.h"
#include "raster/flood_fill.h"
#include "timeline/timeline.h"
#include "tools/fill_support.h"

int fill_layer_index(Canvas& c) {
    const int idx = c._cell_for_layer(c.current_layer).shadow;
    if (idx >= c.current_layers().size()) c._pad_frame(c.current_frame);
    return idx;
}

std::optional<QImage> selection_backup(Canvas& c, int layer_idx) {
    if (!c._has_sel_mask()) return std::nullopt;
    return c.current_layers()[layer_idx];  // shared; the fill's write detaches
}

void finish_fill(Canvas& c) {
    if (c.timeline) c.timeline->refresh_current_thumb();
    c.update();
}

void Canvas::_fill_tool_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    const bool alt = (modifiers & Qt::AltModifier) != 0;
    const bool shift = _has_shift(modifiers);
    const bool ctrl = _has_ctrl(modifiers);
    if (ctrl && alt) {
        _push_undo();
        _fill_alternate_cells(pos);
        finish_fill(*this);
        return;
    }
    if (alt) {
        _eyedropper(pos);
        return;
    }
    // The snapshot comes first, so a click that changes nothing is still an
    // undo step; it also empties the wall cache, so the walls below are built
    // from the layers as they are now.
    _push_undo();
    if (shift && ctrl)
        _fill_gap_unpainted(pos);
    else if (shift)
        _fill_clear_same_color(pos);
    else
        _fill_walls(pos, ctrl);
    finish_fill(*this);
}

void Canvas::_fill_gap_unpainted(const QPoint& pos) {
    const int idx = fill_layer_index(*this);
    const cv::Mat dark = _build_wall_dark(false, false);
    const RegionMask reg = gap_closed_area(dark, pos.x(), pos.y(), fill_gap_close_px);
    if (reg.empty()) return;
    // Only unpainted pixels take the colour; existing paint keeps its own.
    if (write_masked(current_layers()[idx], reg.mask, reg.box, layer_word(fill_color),
                     FILL_PAINTED_ALPHA) > 0)
        _base_layer_cache = false;
}

void Canvas::_fill_clear_same_color(const QPoint& pos) {
    if (pos.x() < 0 || pos.x() >= W || pos.y() < 0 || pos.y() >= H) return;
    const int idx = fill_layer_index(*this);
    QImage& layer = current_layers()[idx];
    const RegionMask reg = same_color_area(layer, pos.x(), pos.y());
    if (reg.empty()) return;
    if (write_masked(layer, reg.mask, reg.box, 0u) > 0) _base_layer_cache = false;
}

void Canvas::_fill_walls(const QPoint& pos, bool ctrl) {
    const int idx = fill_layer_index(*this);
    const std::optional<QImage> backup = selection_backup(*this, idx);
    // Ctrl: colour lines are no walls, existing fill is. Plain: black and
    // colour lines are walls and the existing fill decides the region.
    const QImage walls = ctrl ? _build_wall_pm(false, true) : _build_wall_pm(true, false);
    // Written in place: the press's undo snapshot holds its own copy or
    // packed data of this layer, and a shared layer is detached before the
    // first write. Plain, the layer itself is the paint that decides the
    // mode; it is passed as the same object, since a copy would share its
    // pixels and force a full detach.
    QImage& layer = current_layers()[idx];
    const bool written = ctrl ? flood_fill_layer(layer, walls, pos.x(), pos.y(), fill_color, fill_expand_px,
                                                 fill_gap_close_px, fill_dilate_px)
                              : flood_fill_layer(layer, walls, pos.x(), pos.y(), fill_color, fill_expand_px,
                                                 fill_gap_close_px, fill_dilate_px, layer);
    if (!written) return;
    _base_layer_cache = false;
    _apply_draw_mask(idx, backup);
}
