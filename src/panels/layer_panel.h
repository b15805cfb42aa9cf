#pragma once
// The cell and layer panel at the right of the view: one row per cell, the
// rough layer's row, visibility toggles by layer kind and by colour-pen
// colour, and the clear buttons. Every choice of the layer to draw on ends
// in `select_layer` or `_on_select`.
//
// Sections name the file that defines them.
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "document/records.h"
#include "panels/cell_row.h"

class Canvas;
class CellRow;
class ThumbBuilder;
class QFrame;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class LayerPanel : public QWidget {
    Q_OBJECT
public:
    // ---- Construction: panels/layer_panel.cpp ----
    explicit LayerPanel(Canvas* canvas, QWidget* parent = nullptr);
    ~LayerPanel() override;

    // (name, hex, button text colour) of the colour-pen toggles.
    struct ColorPenEntry {
        QString name, hex, text;
    };
    static const std::vector<ColorPenEntry>& COLOR_PEN_COLORS_LP();
    // "#ffffff" below a luma of 160, else "#000000".
    static QString color_pen_text_color(const QString& hex);
    static QString color_pen_style(const QString& hex, const QString& text);

    Canvas* canvas;
    QPushButton* _solo_btn = nullptr;
    QPushButton* _clear_btn = nullptr;
    QPushButton* _cell_clear_btn = nullptr;
    QPushButton* _all_clear_btn = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _cell_container = nullptr;
    QVBoxLayout* _cell_layout = nullptr;
    QPushButton* rough_btn = nullptr;
    QString _rough_off, _rough_on;
    QPushButton* rough_vis = nullptr;
    QPushButton* _all_line_vis_btn = nullptr;
    QPushButton* _all_color_vis_btn = nullptr;
    QPushButton* _all_shadow_vis_btn = nullptr;
    QString _vis_tog_on, _vis_tog_off;
    QMap<QString, QPushButton*> _color_pen_vis_btns;  // hex -> toggle
    QList<CellRow*> cell_rows;

    // ---- Row list: panels/layer_panel.cpp ----
    void _rebuild_rows(bool scroll_to_end = false);
    // Every row's thumbnail shows the current frame afterwards; rows whose
    // cell did not change since their last picture keep it.
    void refresh_cell_thumbs();
    // How often refresh_cell_thumbs ran (each visits every row).
    int cell_thumb_refreshes() const { return _cell_thumb_refreshes; }
    // The rows' thumbnails by content, shared by every row.
    CellThumbMemo thumb_memo;
    // Waits until the pictures ordered are made and shown (tests).
    void wait_thumbs();
    void _update_delete_btns();
    // Rows let go by rebuilds that are not destroyed yet: they wait until
    // no drag, menu or dialog is running (a rebuild often runs inside a
    // handler of one of them, and such a loop may still be on its stack).
    int discarded_rows() const { return static_cast<int>(_discarded.size()); }
    void _reap_rows();

    // ---- Layer selection and navigation: panels/layer_panel_select.cpp ----
    void select_layer(int idx);
    void _on_select(int layer_idx);
    void _select(int layer_idx);
    void _toggle_rough();
    void _select_cell_and_refresh(int layer_idx);
    LayerKind _cur_layer_kind() const;
    static int _layer_of_kind(const CellInfo& ci, LayerKind kind);
    void select_cell_above();
    void select_cell_below();
    void select_cell_top();
    void select_cell_bottom();
    std::optional<int> _pre_rough_layer;
    std::optional<ToolId> _pre_rough_tool;
    // The one place every change of the current layer ends in, by any path
    // (a selection here, in the strip or by a tool; cells added, deleted,
    // moved, merged or split; open and the imports): the rows and the rough
    // button mark the current layer, the strip repaints, and the strip and
    // this list scroll, by the least amount, so the current row is whole in
    // view (the list once its rows are laid out).
    void show_current_layer();
    // The list's part of it, one event-loop turn later.
    void _show_current_row();

    // ---- Visibility, solo, colour-pen filters: panels/layer_panel_filters.cpp ----
    void _toggle_all_layer_vis(LayerKind layer_key, bool checked, const QString& style_on,
                               const QString& style_off);
    void _toggle_color_pen_vis(const QString& hex_color, bool checked);
    void _rough_vis_toggled();
    void _toggle_solo_dim();
    void toggle_current_layer_visibility();

    // ---- Cell commands and clears: panels/layer_panel_commands.cpp ----
    void _add_cell_at(int insert_idx);
    void _delete_cell_row(CellRow* row_widget);
    void _reorder_cells(int src, int dst);
    void _clear_current_cell();
    void _clear_all_cells();
    void _refresh_color_del_buttons() {}

private:
    void _build_header();
    void _build_rough_row();
    void _build_vis_row();
    QFrame* _separator();
    void _schedule_reap();
    void _thumbs_follow_current();
    // Brings every row's picture up to the current frame and orders the
    // ones it lacks from the workers, in one order that replaces the last;
    // when made, each goes into the memo and to every row that still wants
    // it.
    void _order_row_thumbs();
    std::vector<QPointer<CellRow>> _discarded;
    bool _reap_scheduled = false;
    bool _current_row_queued = false;
    // Where a rebuild put the list (its end when true) before the current
    // row is brought into view, until that runs.
    std::optional<bool> _rebuilt_to_end;
    int _cell_thumb_refreshes = 0;
    ThumbBuilder* _thumb_builder = nullptr;  // a child: results come back through the event loop
};

// The per-layer lists, padded with their defaults before the write, so a
// write never goes past their end.
void set_layer_visible(Canvas& c, int li, bool visible);
void set_layer_opacity(Canvas& c, int li, double opacity);
