#pragma once
// The palette panel, the lower half of the left dock: the fill-tool buttons
// with the fill-colour swatch, the region fills' gap closing and dilation,
// the shadow pen's width, and the working palette as a grid of swatches
// with its presets, import, export, sorting and extraction.
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/constants.h"
#include "app/palette_presets.h"

class Canvas;
class PaletteGrid;
class QLabel;
class QPushButton;
class QSlider;

class ColorPalettePanel : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;
    ColorPalettePanel(std::function<void(const QColor&)> on_color_pick, Callback on_fill_tool,
                      Callback on_pick_fill_color, Callback on_fill_eval_toggle,
                      Callback on_rough_tool, Callback on_lasso_fill_tool,
                      Callback on_enclosed_fill_tool, Callback on_shadow_pen_tool,
                      Callback on_replace_fill_color, Canvas* canvas, QWidget* parent = nullptr);

    // One import takes at most this many colours from a file, and an
    // extraction keeps at most this many.
    static constexpr int MAX_COLORS = 45;

    std::function<void(const QColor&)> on_color_pick;
    Callback on_fill_tool, on_pick_fill_color, on_fill_eval_toggle, on_rough_tool,
        on_lasso_fill_tool, on_enclosed_fill_tool, on_shadow_pen_tool, on_replace_fill_color;
    Canvas* _canvas;
    // The working palette: a list of its own, never the preset it started as.
    // Whoever replaces or edits it calls _build_grid afterwards.
    Palette palette = ANIME_PALETTE;
    // The selected swatch, -1 for none; may stand past the end of `palette`.
    int _selected_idx = -1;

    // ---- Construction and tool buttons ----
    QPushButton* _fill_btn = nullptr;
    QPushButton* _lasso_fill_btn = nullptr;
    QPushButton* _enclosed_fill_btn = nullptr;
    QPushButton* _fill_color_btn = nullptr;
    QPushButton* _shadow_pen_btn = nullptr;
    QPushButton* _preset_btn = nullptr;
    QPushButton* _import_btn = nullptr;
    QPushButton* _out_btn = nullptr;
    QPushButton* _sort_btn = nullptr;
    QPushButton* _extract_btn = nullptr;
    // The palette area: every swatch, painted by the one widget.
    PaletteGrid* _grid = nullptr;

    void set_fill_active(bool active, std::optional<ToolId> tool = std::nullopt);
    // Shows `color` (opaque) on the fill-colour swatch; writes nothing else.
    void update_fill_color(const QColor& color);

    // ---- Fill-tool and shadow-pen settings ----
    QSlider* _gap_slider = nullptr;
    QLabel* _gap_lbl = nullptr;
    QLabel* _gap_val_lbl = nullptr;
    QPushButton* _gap_reset_btn = nullptr;
    QList<QPushButton*> _dilate_btns;
    QList<QPushButton*> _sp_size_btns;
    int _fill_dilate_px = 0;
    QSlider* _shadow_pen_slider = nullptr;
    QLabel* _shadow_pen_val_lbl = nullptr;

    void _on_gap_changed(int v);
    void _gap_reset();
    void _on_dilate_btn(int val);
    void _on_sp_size(int v);

    // ---- Grid and selection ----
    void _build_grid();
    void _update_selected_mark();
    // Selects entry `idx` and reports `hex` to on_color_pick.
    void _on_click(const QString& hex, int idx);
    // One step through the grid (dx, dy in -1 .. 1), wrapping within the
    // row and the column; nothing with an empty palette.
    void move_selection(int dx, int dy);
    // The context menu of swatch `idx`, shown below the swatch.
    void _palette_ctx(int idx);

    // ---- Presets ----
    void _show_preset_menu();
    void _load_preset(const QString& name, bool replace = true);
    void _apply_preset(const QString& name) { _load_preset(name, true); }

    // ---- Import and export ----
    void _import_palette_from_file();
    // The palette of an Aseprite file; empty when it holds none or cannot
    // be read.
    static Palette _read_aseprite_palette(const QString& path);
    void _export_palette();
    void _export_gpl(const QString& path);
    void _export_palette_png(const QString& path);

    // ---- Sorting and extraction ----
    void _sort_palette(const QString& mode = QStringLiteral("hue_lum"));
    void _extract_palette_from_frames();

private:
    void _press_swatch(int idx, const QString& hex, bool ctrl);
};
