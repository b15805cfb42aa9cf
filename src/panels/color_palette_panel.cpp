#include "panels/color_palette_panel.h"

ColorPalettePanel::ColorPalettePanel(std::function<void(const QColor&)> on_color_pick_,
                                     Callback on_fill_tool_, Callback on_pick_fill_color_,
                                     Callback on_fill_eval_toggle_, Callback on_rough_tool_,
                                     Callback on_lasso_fill_tool_, Callback on_enclosed_fill_tool_,
                                     Callback on_shadow_pen_tool_, Callback on_replace_fill_color_,
                                     Canvas* canvas, QWidget* parent)
    : QWidget(parent),
      on_color_pick(std::move(on_color_pick_)),
      on_fill_tool(std::move(on_fill_tool_)),
      on_pick_fill_color(std::move(on_pick_fill_color_)),
      on_fill_eval_toggle(std::move(on_fill_eval_toggle_)),
      on_rough_tool(std::move(on_rough_tool_)),
      on_lasso_fill_tool(std::move(on_lasso_fill_tool_)),
      on_enclosed_fill_tool(std::move(on_enclosed_fill_tool_)),
      on_shadow_pen_tool(std::move(on_shadow_pen_tool_)),
      on_replace_fill_color(std::move(on_replace_fill_color_)),
      _canvas(canvas) {}

void ColorPalettePanel::_on_click(const QString& hex, int idx) {
    _selected_idx = idx;
    if (on_color_pick) on_color_pick(QColor(hex));
}

void ColorPalettePanel::set_fill_active(bool, std::optional<ToolId>) {}
void ColorPalettePanel::update_fill_color(const QColor&) {}
