#pragma once
// The palette panel: the working palette, the fill-tool buttons and the fill
// settings. Only the palette list, its selection and the callbacks exist so
// far; the grid and the buttons are not built yet.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/constants.h"
#include "app/palette_presets.h"

class Canvas;

class ColorPalettePanel : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;
    ColorPalettePanel(std::function<void(const QColor&)> on_color_pick, Callback on_fill_tool,
                      Callback on_pick_fill_color, Callback on_fill_eval_toggle,
                      Callback on_rough_tool, Callback on_lasso_fill_tool,
                      Callback on_enclosed_fill_tool, Callback on_shadow_pen_tool,
                      Callback on_replace_fill_color, Canvas* canvas, QWidget* parent = nullptr);

    std::function<void(const QColor&)> on_color_pick;
    Callback on_fill_tool, on_pick_fill_color, on_fill_eval_toggle, on_rough_tool,
        on_lasso_fill_tool, on_enclosed_fill_tool, on_shadow_pen_tool, on_replace_fill_color;
    Canvas* _canvas;
    // The working palette: a list of its own, never the preset it started as.
    Palette palette = ANIME_PALETTE;
    int _selected_idx = -1;

    // Selects entry `idx` and reports its colour to on_color_pick.
    void _on_click(const QString& hex, int idx);
    // Nothing to check or restyle until the buttons and the swatch exist.
    void set_fill_active(bool active, std::optional<ToolId> tool = std::nullopt);
    void update_fill_color(const QColor& color);
};
