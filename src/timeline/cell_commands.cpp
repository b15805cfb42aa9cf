// The cell buttons of the timeline: add above or below, merge down, flatten
// the lines into the fill, delete. Each works on the current cell, found
// afresh every time; every refusal is silent.
#include <QPainter>
#include <algorithm>

#include "document/canvas.h"
#include "app/parallel.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

// Frames flattened at once: only their three layers are whole.
constexpr int FLATTEN_BATCH = 8;

// The fill with the colour line and then the black line drawn over it, each
// at its layer opacity.
QImage flatten_into_fill(const QImage& fill, const QImage& color, double color_opacity, const QImage& line,
                         double line_opacity) {
    QImage out = to_layer_format(fill);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!color.isNull()) {
        p.setOpacity(color_opacity);
        p.drawImage(0, 0, color);
    }
    if (!line.isNull()) {
        p.setOpacity(line_opacity);
        p.drawImage(0, 0, line);
    }
    p.end();
    return out;
}

}  // namespace

int Timeline::_current_cell_pos() const {
    const int cur = canvas->current_layer;
    for (size_t i = 0; i < canvas->cells.size(); ++i)
        if (canvas->cells[i].owns(cur)) return static_cast<int>(i);
    return -1;
}

namespace {

// A new empty cell at position `pos`, made current. The panel adds it: it
// re-letters and re-keys the blend modes and rebuilds its own rows and the
// strip's, so both show the new cell at once.
void add_cell_at(Timeline& tl, LayerPanel& lp, int pos) {
    Canvas& c = *tl.canvas;
    lp._add_cell_at(pos);
    const int at = std::min(pos, static_cast<int>(c.cells.size()) - 1);
    lp._on_select(c.cells[static_cast<size_t>(at)].line);
    lp.refresh_cell_thumbs();
    c.update();
}

}  // namespace

void Timeline::_add_cell_above_from_timeline() {
    LayerPanel* lp = main_window ? main_window->layer_panel.data() : nullptr;
    if (!lp) return;
    _begin_frame_command();
    add_cell_at(*this, *lp, std::max(0, _current_cell_pos()));
}

void Timeline::_add_cell_below_from_timeline() {
    LayerPanel* lp = main_window ? main_window->layer_panel.data() : nullptr;
    if (!lp) return;
    _begin_frame_command();
    const int p = _current_cell_pos();
    add_cell_at(*this, *lp, p < 0 ? static_cast<int>(canvas->cells.size()) : p + 1);
}

void Timeline::_merge_cell_down_from_timeline() {
    LayerPanel* lp = main_window ? main_window->layer_panel.data() : nullptr;
    if (!lp || canvas->cells.size() <= 1) return;
    const int p = _current_cell_pos();
    if (p < 0 || p >= static_cast<int>(canvas->cells.size()) - 1) return;
    _begin_frame_command();
    // The document merges, re-letters the cells by position and re-keys
    // their blend modes: the one path that every removal of a cell takes.
    if (!canvas->_merge_cell_down(p)) return;
    _show_changed_cells(*lp, p);
}

void Timeline::_show_changed_cells(LayerPanel& lp, int pos) {
    // The panel's rows first: the selection below highlights them, and a
    // row left over from a cell that went would choose its freed layers.
    lp._rebuild_rows(false);
    _rebuild_cell_rows();
    const int at = std::clamp(pos, 0, static_cast<int>(canvas->cells.size()) - 1);
    lp._on_select(canvas->cells[static_cast<size_t>(at)].line);
    canvas->_composite_cache.clear();
    ts_widget->update();
    for (int fi = 0; fi < canvas->frames.size(); ++fi) ts_widget->invalidate_thumb(fi);
    _refresh();  // redraws the cell thumbnails too
    canvas->update();
}

void Timeline::_merge_layers_to_shadow_from_timeline() {
    LayerPanel* lp = main_window ? main_window->layer_panel.data() : nullptr;
    if (!lp) return;
    const int pos = _current_cell_pos();
    if (pos < 0) return;
    // A floating piece goes back into its layers first, so it is flattened
    // with them instead of landing later on emptied lines.
    _begin_frame_command();
    const CellInfo cell = canvas->cells[static_cast<size_t>(pos)];
    const int L = cell.line, C = cell.color, F = cell.shadow;
    canvas->_push_undo_all_frames();
    const double c_op = canvas->opacity_of(C), l_op = canvas->opacity_of(L);
    const QImage blank = canvas->_blank_layer();
    const int nf = canvas->frames.size();
    struct Work {
        QImage fill, color, line;
    };
    std::vector<Work> batch;
    for (int start = 0; start < nf; start += FLATTEN_BATCH) {
        const int n = std::min(FLATTEN_BATCH, nf - start);
        batch.assign(static_cast<size_t>(n), Work{});
        for (int k = 0; k < n; ++k) {
            const int fi = start + k;
            Work& w = batch[static_cast<size_t>(k)];
            w.fill = canvas->frames.has_layer(fi, F) ? canvas->frames.layer(fi, F) : blank;
            if (canvas->frames.has_layer(fi, C)) w.color = canvas->frames.layer(fi, C);
            if (canvas->frames.has_layer(fi, L)) w.line = canvas->frames.layer(fi, L);
        }
        parallel_for(canvas->work_pool(), n, [&](int k) {
            Work& w = batch[static_cast<size_t>(k)];
            w.fill = flatten_into_fill(w.fill, w.color, c_op, w.line, l_op);
        });
        for (int k = 0; k < n; ++k) {
            const int fi = start + k;
            canvas->_pad_frame(fi);
            canvas->frames.set_layer(fi, F, batch[static_cast<size_t>(k)].fill);
            canvas->frames.set_layer(fi, L, blank);
            canvas->frames.set_layer(fi, C, blank);
        }
    }
    canvas->_composite_cache.clear();
    canvas->_base_layer_cache = false;
    if (canvas->canvas_view) canvas->canvas_view->_onion_tint_cache.clear();
    for (int fi = 0; fi < nf; ++fi) ts_widget->invalidate_thumb(fi);
    _refresh();
    canvas->update();
}

void Timeline::_delete_current_cell_from_timeline() {
    LayerPanel* lp = main_window ? main_window->layer_panel.data() : nullptr;
    if (!lp || canvas->cells.size() <= 1) return;
    const int p = _current_cell_pos();
    if (p < 0) return;
    _begin_frame_command();
    // The panel deletes it, as its own delete button does: the document
    // removes the cell, then both row lists are rebuilt and the neighbour's
    // black line is chosen.
    for (CellRow* row : lp->cell_rows) {
        const CellInfo* ci = row->cell_info();
        if (ci && ci->owns(canvas->current_layer)) {
            lp->_delete_cell_row(row);
            break;
        }
    }
}
