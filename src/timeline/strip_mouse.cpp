// Presses on the strip: frames, ranges, the layer focus, tags and the
// context menus; and what a following drag needs.
#include <QMouseEvent>

#include "app/constants.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

// Sorts a press by where it lands, testing the tag row first, then the thumbnail row, the label
// column and the frame cells; each area returns before the next is tried. Left presses act at once
// and, outside the thumbnail row, may also record the start of a drag, leaving its active flag
// false. Cell presses also maintain _sel_frames and _sel_anchor, which Shift presses extend from.
// _focus_cell_by_row turns a row into a layer selection.
void TimelineWidget::mousePressEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    const double x = pos.x(), y = pos.y();
    const int fi = _frame_at_x(x);
    const int ri = _row_at_y(y);
    // The bands stay at the top of the visible part, so they are tested relative to it, while rows
    // are looked up by the plain widget y.
    const double band_y = y - _band_top();
    const Qt::MouseButton button = e->button();
    const QPoint global = e->globalPosition().toPoint();

    if (_is_in_tag_row(band_y)) {
        Timeline* tl = _find_timeline();
        if (!tl || fi < 0) return;
        const std::optional<TagId> tid = tl->tag_id_at_frame(fi);
        if (button == Qt::LeftButton && tid) {
            tl->activate_tag(*tid);
            _tag_drag_tid = tid;
            _tag_drag_active = false;
            _tag_drag_start_x = x;
        } else if (button == Qt::LeftButton) {
            tl->add_tag_from_selection();
        } else if (button == Qt::RightButton) {
            _show_tag_menu(tid, fi, global);
        }
        return;
    }

    if (_is_in_thumb_row(band_y)) {
        if (fi < 0) return;
        if (button == Qt::LeftButton) {
            canvas->go_to_frame(fi);
            if (Timeline* tl = _find_timeline()) tl->_refresh();
            update();
        } else if (button == Qt::RightButton) {
            _show_frame_menu(fi, global);
        }
        return;
    }

    if (fi < 0 && !_is_in_label_col(x)) return;

    if (button == Qt::LeftButton) {
        // A label press starts a row drag, so the frame side is pinned to 0.
        if (_is_in_label_col(x) && ri >= 0) {
            _focus_cell_by_row(ri);
            _drag_start_pos = pos;
            _drag_start_fi = 0;
            _drag_start_ri = ri;
            _drag_active = false;
            _drag_ghost_fi = 0;
            _drag_ghost_ri = ri;
            return;
        }
        if (fi >= 0) {
            if (e->modifiers() & Qt::ShiftModifier) {
                // With the anchor at 5, a Shift press on 2 selects 2..5, and another on 7 then
                // selects 5..7, because the anchor stays put.
                const int anchor = _sel_anchor >= 0 ? _sel_anchor : canvas->current_frame;
                const int lo = std::min(anchor, fi), hi = std::max(anchor, fi);
                _sel_frames.clear();
                for (int k = lo; k <= hi; ++k) _sel_frames.append(k);
                _sel_anchor = anchor;
                update();
            } else {
                _sel_frames = QList<int>();
                _sel_anchor = fi;
                // The row's cell first: the refresh keeps the current cell's
                // row in view, so the strip stays still under the press.
                if (ri >= 0) _focus_cell_by_row(ri, true);
                canvas->go_to_frame(fi);
                if (Timeline* tl = _find_timeline()) tl->_refresh();
                update();
            }
        }
        _drag_start_pos = pos;
        _drag_start_fi = fi >= 0 ? fi : 0;
        _drag_start_ri = ri;
        _drag_active = false;
        _drag_ghost_fi = _drag_start_fi;
        _drag_ghost_ri = ri;
        // A plain press has just emptied the selection, so this becomes true only after a Shift
        // press on a frame.
        _drag_is_sel_move = !_sel_frames.isEmpty() && fi >= 0 && _sel_frames.contains(fi);
        return;
    }

    if (button == Qt::RightButton) {
        if (_is_in_label_col(x)) _show_cell_menu(ri, global);
        else if (fi >= 0) _show_frame_menu(fi, global);
    }
}

void TimelineWidget::_focus_cell_by_row(int ri, bool keep_layer_kind) {
    // A local list, so the row reference below stays valid even if the tool switch changes the
    // cells.
    const std::vector<Row> rows = _cell_rows();
    if (ri < 0 || ri >= static_cast<int>(rows.size())) return;
    Timeline* tl = _find_timeline();
    if (!tl || !tl->main_window) return;
    MainWindow* mw = tl->main_window;
    LayerPanel* lp = mw->layer_panel;
    if (!lp) return;
    const Row& row = rows[static_cast<size_t>(ri)];
    if (row.is_rough) {
        // Pressing the rough row while its layer is already current toggles it instead of
        // selecting it again.
        if (canvas->current_layer == LAYER_ROUGH) lp->_toggle_rough();
        else lp->select_layer(LAYER_ROUGH);
        update();
        return;
    }
    int target = row.line;
    // Keeps the kind of layer across cells: from one cell's colour layer, a press on another row
    // selects that row's colour layer. Coming from the rough layer, the line layer is used.
    if (keep_layer_kind) {
        const int cur = canvas->current_layer;
        if (cur != LAYER_ROUGH) {
            const CellInfo& owner = canvas->_cell_for_layer(cur);
            if (cur == owner.line) target = row.line;
            else if (cur == owner.color) target = row.color;
            else if (cur == owner.shadow) target = row.shadow;
        }
    } else {
        mw->_set_tool(TOOL_PEN, false);
    }
    // The tool switch may have run a lot; the row is looked up again.
    if (ri >= static_cast<int>(canvas->cells.size())) return;
    lp->select_layer(target);
    update();
}
