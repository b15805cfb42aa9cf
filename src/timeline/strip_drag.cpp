// Drags on the strip: the hover and the Shift range while the button is
// down, tag drops, frame swaps, block moves and cell-row swaps.
//
// Frame reorderings go through frame_sequence::permute, which moves the
// per-frame lists (layers, hold, undo and redo histories) as one and moves
// packed frames without unpacking them. Tags stay on their positions here:
// a frame dragged across a tag's edge must not split the tag into two runs
// (only the tag drop, through swap_tags, moves a tag with its frames). Every drop checks its indices
// against the document as it is at the release: commands run from keys
// while the button was held may have changed the frames or the cells.
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "document/canvas.h"
#include "document/frame_sequence.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

constexpr double DRAG_THRESHOLD = 6;
constexpr double VERTICAL_MIN = 4;

}  // namespace

void TimelineWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    const bool left = e->buttons() & Qt::LeftButton;

    if (left && _tag_drag_tid) {
        if (!_tag_drag_active && std::abs(pos.x() - _tag_drag_start_x) > DRAG_THRESHOLD) _tag_drag_active = true;
        if (_tag_drag_active) {
            const int fi = _frame_at_x(pos.x());
            std::optional<TagId> hover;
            Timeline* tl = _find_timeline();
            if (tl && fi >= 0) {
                const std::optional<TagId> t = tl->tag_id_at_frame(fi);
                if (t && t != _tag_drag_tid) hover = t;
            }
            _tag_drag_hover_tid = hover;
            update();
            return;
        }
    }

    if (left && _drag_start_pos) {
        const QPointF d = pos - *_drag_start_pos;
        if (!_drag_active && (std::abs(d.x()) > DRAG_THRESHOLD || std::abs(d.y()) > DRAG_THRESHOLD))
            _drag_active = true;
        if (_drag_active) {
            int nfi = _frame_at_x(pos.x());
            if (nfi < 0) nfi = pos.x() < LABEL_W ? 0 : std::max(0, canvas->frames.size() - 1);
            _drag_ghost_fi = nfi;
            const int last_row = static_cast<int>(canvas->cells.size());
            _drag_ghost_ri = std::min(std::max(_row_at_y(pos.y()), 0), last_row);
            update();
            return;
        }
        if (e->modifiers() & Qt::ShiftModifier) {
            const int fi = _frame_at_x(pos.x());
            if (fi >= 0) {
                const int anchor = _sel_anchor >= 0 ? _sel_anchor : canvas->current_frame;
                _sel_frames.clear();
                for (int k = std::min(anchor, fi); k <= std::max(anchor, fi); ++k) _sel_frames.append(k);
                update();
                return;
            }
        }
    }

    const int fi = _frame_at_x(pos.x());
    if (fi != _hover_frame) {
        const int old = _hover_frame;
        _hover_frame = fi;
        _update_column(old);
        _update_column(fi);
    }
}

void TimelineWidget::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    if (e->button() == Qt::LeftButton && _tag_drag_tid) {
        if (_tag_drag_active && _tag_drag_hover_tid)
            if (Timeline* tl = _find_timeline()) tl->swap_tags(*_tag_drag_tid, *_tag_drag_hover_tid);
        _tag_drag_tid.reset();
        _tag_drag_active = false;
        _tag_drag_hover_tid.reset();
        update();
        return;
    }
    if (e->button() == Qt::LeftButton && _drag_active && _drag_start_pos) {
        const int src_fi = _drag_start_fi, dst_fi = _drag_ghost_fi;
        const int src_ri = _drag_start_ri, dst_ri = _drag_ghost_ri;
        const double dx = std::abs(pos.x() - _drag_start_pos->x());
        const double dy = std::abs(pos.y() - _drag_start_pos->y());
        const bool from_label = _is_in_label_col(_drag_start_pos->x());
        // The release may run commands that re-arm or reset the drag.
        const bool sel_move = _drag_is_sel_move;
        _drag_active = false;
        _drag_start_pos.reset();
        _drag_is_sel_move = false;
        if (sel_move && !_sel_frames.isEmpty() && src_fi != dst_fi && dx >= dy) {
            _move_block(src_fi, dst_fi);
        } else if ((from_label && dy > VERTICAL_MIN) || (dy > dx && dy > VERTICAL_MIN)) {
            _swap_rows(src_ri, dst_ri);
        } else if (!from_label && dx >= dy && src_fi != dst_fi) {
            _swap_frames(src_fi, dst_fi);
        }
        update();
        return;
    }
    _drag_active = false;
    _drag_start_pos.reset();
    _drag_is_sel_move = false;
}

// ---- Reorderings ----

namespace {

// Commits what belongs to the current frame before frames move: a held
// stroke, a floating selection; stops playback.
void begin_reorder(Canvas& c, Timeline* tl) {
    if (tl) {
        tl->_begin_frame_command();
    } else {
        c._end_open_stroke();
        c._commit_sel();
    }
}

// Position-keyed pictures of every kind go; the frame at `cur` is entered
// afresh (its neighbours changed), which refreshes the timeline.
void finish_reorder(TimelineWidget& w, Canvas& c, Timeline* tl, int cur) {
    w._thumb_cache.clear();
    w._cell_thumb_cache.clear();
    if (c.canvas_view) c.canvas_view->_onion_tint_cache.clear();
    c._invalidate_all_composite_cache();
    const int n = c.frames.size();
    cur = std::clamp(cur, 0, std::max(0, n - 1));
    c.go_to_frame(cur);
    if (tl && tl != c.timeline) tl->_refresh();
    c.update();
    w.update();
}

}  // namespace

void TimelineWidget::_move_block(int src_fi, int dst_fi) {
    Canvas& c = *canvas;
    const int n = c.frames.size();
    QList<int> sel = _sel_frames;
    std::sort(sel.begin(), sel.end());
    sel.erase(std::unique(sel.begin(), sel.end()), sel.end());
    if (sel.isEmpty() || sel.front() < 0 || sel.back() >= n) return;
    const int k = static_cast<int>(sel.size());
    const int offset = std::clamp(dst_fi - src_fi, -sel.front(), n - 1 - sel.back());
    if (offset == 0) return;
    Timeline* tl = _find_timeline();
    begin_reorder(c, tl);
    if (c.frames.size() != n) return;  // the commit changed nothing of this, but a stopped playback may have
    std::vector<int> rest;
    rest.reserve(static_cast<size_t>(n - k));
    for (int i = 0, s = 0; i < n; ++i) {
        if (s < k && sel[s] == i) {
            ++s;
            continue;
        }
        rest.push_back(i);
    }
    const int insert_at = std::clamp(sel.front() + offset, 0, n - k);
    std::vector<int> order(rest.begin(), rest.begin() + insert_at);
    for (int i : sel) order.push_back(i);
    order.insert(order.end(), rest.begin() + insert_at, rest.end());
    const int cf = c.current_frame;
    if (!frame_sequence::permute(c, order, frame_sequence::Tags::stay)) return;
    _sel_frames.clear();
    for (int i = 0; i < k; ++i) _sel_frames.append(insert_at + i);
    _sel_anchor = insert_at;
    // A current frame inside the block goes with it; any other keeps its place.
    int cur = cf;
    if (const qsizetype at = sel.indexOf(cf); at >= 0) cur = insert_at + static_cast<int>(at);
    finish_reorder(*this, c, tl, cur);
}

void TimelineWidget::_swap_frames(int a, int b) {
    Canvas& c = *canvas;
    const int n = c.frames.size();
    if (a == b || a < 0 || b < 0 || a >= n || b >= n) return;
    Timeline* tl = _find_timeline();
    begin_reorder(c, tl);
    if (a >= c.frames.size() || b >= c.frames.size()) return;
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::swap(order[static_cast<size_t>(a)], order[static_cast<size_t>(b)]);
    const int cf = c.current_frame;
    if (!frame_sequence::permute(c, order, frame_sequence::Tags::stay)) return;
    const int cur = cf == a ? b : cf == b ? a : cf;
    finish_reorder(*this, c, tl, cur);
}

void TimelineWidget::_swap_rows(int a, int b) {
    Canvas& c = *canvas;
    const int cells = static_cast<int>(c.cells.size());
    // Rows below the cell count are cells; the rough row (== count) never moves.
    if (a == b || a < 0 || b < 0 || a >= cells || b >= cells) return;
    std::swap(c.cells[static_cast<size_t>(a)], c.cells[static_cast<size_t>(b)]);
    // The one path that letters cells by position and keeps each cell's
    // blend mode under its new name.
    c._reletter_cells();
    c._invalidate_all_composite_cache();
    Timeline* tl = _find_timeline();
    if (tl && tl->main_window && tl->main_window->layer_panel) {
        LayerPanel* lp = tl->main_window->layer_panel;
        lp->_rebuild_rows();
        lp->_select(c.current_layer);
    }
    _thumb_cache.clear();
    _cell_thumb_cache.clear();
    c.update();
    if (tl) tl->_refresh();
    update();
}
