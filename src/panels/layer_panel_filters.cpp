// Visibility by layer kind and by colour-pen colour, the rough layer's
// visibility, solo dimming and the H key.
#include <QPushButton>

#include "document/canvas.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"

// Carries a visibility choice to the places that must agree on it: the canvas's per-layer flags,
// the buttons in the cell rows and the panel's own toggles. The handlers write the flags through
// `set_layer_visible`, then drop the cached composites and repaint. The colour pen adds a set of
// hidden colours, which the colour-kind toggle and the per-colour toggles both rewrite. Solo
// dimming leaves the flags alone.
void LayerPanel::_toggle_all_layer_vis(LayerKind layer_key, bool checked, const QString& style_on,
                                       const QString& style_off) {
    QPushButton* btn = layer_key == LayerKind::line    ? _all_line_vis_btn
                       : layer_key == LayerKind::color ? _all_color_vis_btn
                                                       : _all_shadow_vis_btn;
    btn->setStyleSheet(checked ? style_on : style_off);
    for (const CellInfo& ci : canvas->cells) set_layer_visible(*canvas, layer_of(ci, layer_key), checked);
    for (CellRow* row : cell_rows) {
        const CellInfo* ci = row->cell_info();
        if (!ci) continue;
        // The row's buttons are keyed by layer index; `value` gives null for a layer without one,
        // and that row is passed over.
        if (QPushButton* b = row->_vis_btns.value(layer_of(*ci, layer_key))) {
            b->setChecked(checked);
            b->setStyleSheet(CellRow::_vis_style(checked));
        }
    }
    if (layer_key == LayerKind::color) {
        for (QPushButton* b : _color_pen_vis_btns) b->setChecked(checked);
        // Emptied first, so the set ends up holding either nothing or exactly the listed pen
        // colours, whatever single toggles left in it.
        canvas->color_pen_hidden_colors.clear();
        if (!checked)
            for (const ColorPenEntry& e : COLOR_PEN_COLORS_LP()) canvas->color_pen_hidden_colors.insert(e.hex);
    }
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void LayerPanel::_toggle_color_pen_vis(const QString& hex_color, bool checked) {
    if (checked)
        canvas->color_pen_hidden_colors.remove(hex_color);
    else
        canvas->color_pen_hidden_colors.insert(hex_color);
    // Read from the buttons, so the clicked one must already hold its new state. With one colour
    // of several off, `all_on` is false and `any_on` true: the main toggle shows off while the
    // colour layers stay visible.
    bool all_on = true, any_on = false;
    for (QPushButton* b : _color_pen_vis_btns) {
        all_on = all_on && b->isChecked();
        any_on = any_on || b->isChecked();
    }
    _all_color_vis_btn->setChecked(all_on);
    _all_color_vis_btn->setStyleSheet(all_on ? _vis_tog_on : _vis_tog_off);
    for (const CellInfo& ci : canvas->cells) set_layer_visible(*canvas, ci.color, any_on);
    for (CellRow* row : cell_rows) {
        const CellInfo* ci = row->cell_info();
        if (!ci) continue;
        if (QPushButton* b = row->_vis_btns.value(ci->color)) {
            b->setChecked(any_on);
            b->setStyleSheet(CellRow::_vis_style(any_on));
        }
    }
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void LayerPanel::_rough_vis_toggled() {
    const bool on = rough_vis->isChecked();
    rough_vis->setStyleSheet(CellRow::_vis_style(on));
    set_layer_visible(*canvas, LAYER_ROUGH, on);
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void LayerPanel::_toggle_solo_dim() {
    canvas->solo_cell_dim = _solo_btn->isChecked();
    // The view dims while it paints; only the stroke background depends on it.
    canvas->_base_layer_cache = false;
    canvas->update();
}

void LayerPanel::toggle_current_layer_visibility() {
    if (canvas->current_layer == LAYER_ROUGH) {
        // The button is flipped first because `_rough_vis_toggled` takes the new state from it.
        rough_vis->setChecked(!rough_vis->isChecked());
        _rough_vis_toggled();
        return;
    }
    for (CellRow* row : cell_rows) {
        if (row->_vis_btns.contains(canvas->current_layer)) {
            row->toggle_current_vis();
            return;
        }
    }
}
