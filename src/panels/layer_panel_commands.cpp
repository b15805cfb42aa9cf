// Inserting, deleting and moving cells, and clearing the current cell or
// every cell of the current frame.
#include <algorithm>

#include "app/cell_names.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

void rebuild_timeline_rows(Timeline* tl) {
    if (tl) tl->_rebuild_cell_rows();
}

// The blend mode of every cell, by position ("normal" when it has none).
std::vector<QString> modes_by_position(const Canvas& c) {
    std::vector<QString> out;
    for (const CellInfo& ci : c.cells) {
        const auto it = c.cell_blend_modes.find(ci.name);
        out.push_back(it != c.cell_blend_modes.end() ? it->second : QStringLiteral("normal"));
    }
    return out;
}

// Letters every cell by its position and gives each its own mode under
// the new name: one entry per cell, none under a name no cell bears.
void reletter_with_modes(Canvas& c, const std::vector<QString>& modes) {
    std::map<QString, QString> table;
    for (size_t i = 0; i < c.cells.size(); ++i) {
        c.cells[i].name = cell_name(static_cast<int>(i));
        table[c.cells[i].name] = modes[i];
    }
    c.cell_blend_modes = std::move(table);
}

template <class T>
void move_item(std::vector<T>& v, int src, int dst) {
    T item = std::move(v[static_cast<size_t>(src)]);
    v.erase(v.begin() + src);
    v.insert(v.begin() + dst, std::move(item));
}

void drop_strip_thumbs(Canvas& c) {
    if (!c.timeline || !c.timeline->ts_widget) return;
    c.timeline->ts_widget->_thumb_cache.clear();
    c.timeline->ts_widget->_cell_thumb_cache.clear();
}

}  // namespace

void LayerPanel::_add_cell_at(int insert_idx) {
    const int before = static_cast<int>(canvas->cells.size());
    canvas->_add_cell();
    if (insert_idx < before) {
        const int at = std::max(0, insert_idx);
        std::vector<QString> modes = modes_by_position(*canvas);
        modes.back() = QStringLiteral("normal");
        move_item(canvas->cells, before, at);
        move_item(modes, before, at);
        reletter_with_modes(*canvas, modes);
    }
    canvas->_invalidate_all_composite_cache();
    _rebuild_rows();
    rebuild_timeline_rows(canvas->timeline.data());
}

void LayerPanel::_reorder_cells(int src, int dst) {
    const int n = static_cast<int>(canvas->cells.size());
    if (src < 0 || src >= n || dst < 0 || dst >= n) return;
    const std::vector<QString> before = modes_by_position(*canvas);
    std::vector<QString> modes = before;
    move_item(canvas->cells, src, dst);
    move_item(modes, src, dst);
    reletter_with_modes(*canvas, modes);
    canvas->_invalidate_all_composite_cache();
    const int cur = canvas->current_layer;
    _rebuild_rows();
    rebuild_timeline_rows(canvas->timeline.data());
    _select(cur);
}

void LayerPanel::_delete_cell_row(CellRow* row_widget) {
    if (canvas->cells.size() <= 1) return;
    const int idx = static_cast<int>(cell_rows.indexOf(row_widget));
    if (idx < 0) return;
    canvas->_end_open_stroke();
    // The document commits a floating selection before it blanks the
    // cell's slots, then snapshots every frame.
    canvas->_remove_cell(idx);
    _rebuild_rows(false);
    rebuild_timeline_rows(canvas->timeline.data());
    drop_strip_thumbs(*canvas);
    if (canvas->timeline && canvas->timeline->ts_widget) canvas->timeline->ts_widget->update();
    const int safe_idx = std::min(idx, static_cast<int>(canvas->cells.size()) - 1);
    _on_select(canvas->cells[static_cast<size_t>(safe_idx)].line);
    canvas->go_to_frame(canvas->current_frame);
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void LayerPanel::_clear_current_cell() {
    if (canvas->cells.empty()) return;
    canvas->_end_open_stroke();
    // A floating piece lands in its layers first, so the snapshot holds it
    // and the clear does not leave it floating over the cleared cell.
    canvas->_commit_sel();
    const CellInfo cell = canvas->_cell_for_layer(canvas->current_layer);
    canvas->_push_undo();
    for (int fi = 0; fi < canvas->frames.size(); ++fi)
        if (fi != canvas->current_frame) canvas->_push_undo_frame(fi);
    const QImage blank = canvas->_blank_layer();
    for (int fi = 0; fi < canvas->frames.size(); ++fi)
        for (int li : {cell.line, cell.color, cell.shadow})
            if (canvas->frames.has_layer(fi, li)) canvas->frames.set_layer(fi, li, blank);
    canvas->_invalidate_all_composite_cache();
    if (canvas->canvas_view) canvas->canvas_view->_onion_tint_cache.clear();
    drop_strip_thumbs(*canvas);
    if (canvas->timeline) canvas->timeline->refresh_current_thumb();
    canvas->update();
}

void LayerPanel::_clear_all_cells() {
    if (canvas->cells.empty()) return;
    const bool yes = prompt().question(
        this, QStringLiteral("全クリア確認"),
        QStringLiteral("現在フレームの全セル（黒線・色線・塗り）をクリアします。\nラフは保持されます。よろしいですか？"));
    if (!yes) return;
    canvas->_end_open_stroke();
    canvas->_commit_sel();
    canvas->_push_undo();
    const int fi = canvas->current_frame;
    const QImage blank = canvas->_blank_layer();
    for (const CellInfo& ci : canvas->cells)
        for (int li : {ci.line, ci.color, ci.shadow})
            if (canvas->frames.has_layer(fi, li)) canvas->frames.set_layer(fi, li, blank);
    canvas->_drop_layer_pictures();
    if (canvas->timeline) canvas->timeline->refresh_current_thumb();
    canvas->update();
}
