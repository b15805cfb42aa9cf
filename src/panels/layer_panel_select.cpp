// Choosing the layer to draw on, the rough layer's tool rule, and moving
// from cell to cell by keyboard.
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

// Changes the current layer and keeps the tool and the scroll position in step with it.
// `_on_select` notes the layer and tool when the rough layer is entered, has `_select` store the
// new layer and mark it in the panel, then switches the tool if the rough layer was entered or
// left. Scrolling the list waits for the next event-loop turn. The keyboard moves work out a
// target cell, keep the kind of layer in use, and end in the same path.
bool restorable(const ToolId& t) {
    return t == TOOL_PEN || t == TOOL_COLOR_PEN || t == TOOL_FILL || t == TOOL_LASSO_FILL ||
           t == TOOL_ENCLOSED_FILL || t == TOOL_ERASER;
}

bool owned_by_a_cell(const Canvas& c, int li) {
    for (const CellInfo& ci : c.cells)
        if (ci.owns(li)) return true;
    return false;
}

}  // namespace

void LayerPanel::select_layer(int idx) { _on_select(idx); }

void LayerPanel::_select(int layer_idx) {
    // Stored before `show_current_layer`, which reads the current layer back from the canvas.
    canvas->current_layer = layer_idx;
    show_current_layer();
    canvas->update();
    if (canvas->canvas_view) canvas->canvas_view->setFocus();
}

void LayerPanel::show_current_layer() {
    const int cur = canvas->current_layer;
    for (CellRow* row : cell_rows) {
        row->set_active_layer(cur);
        const CellInfo* ci = row->cell_info();
        row->set_active_cell(ci && ci->owns(cur));
    }
    const bool rough = cur == LAYER_ROUGH;
    rough_btn->setChecked(rough);
    rough_btn->setStyleSheet(rough ? _rough_on : _rough_off);
    if (Timeline* tl = canvas->timeline.data(); tl && tl->ts_widget) {
        tl->ts_widget->update();
        tl->_show_current_row(tl->_ts_scroll->verticalScrollBar()->value());
    }
    // New rows have their places only once the layout has run.
    if (_current_row_queued) return;
    // Several changes within one turn share a single scroll. The callback lowers the flag before
    // it scrolls, so a later change can queue another.
    _current_row_queued = true;
    QTimer::singleShot(0, this, [this] {
        _current_row_queued = false;
        _show_current_row();
    });
}

void LayerPanel::_show_current_row() {
    // The rows a rebuild put in take their places, and the list its height,
    // now rather than in the events still queued.
    _cell_layout->activate();
    QEvent settle(QEvent::LayoutRequest);
    // Sent rather than posted, so it is handled before the next line reads the scroll bar's
    // maximum.
    QCoreApplication::sendEvent(_scroll, &settle);
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Empty means no rebuild is pending and the position stays; true goes to the end, false to the
    // top. Reset afterwards so that a plain selection doesn't jump the list again.
    if (_rebuilt_to_end) bar->setValue(*_rebuilt_to_end ? bar->maximum() : 0);
    _rebuilt_to_end.reset();
    for (CellRow* row : cell_rows) {
        const CellInfo* ci = row->cell_info();
        if (ci && ci->owns(canvas->current_layer)) {
            // Zero margins scroll no further than the row needs. When no cell owns the current
            // layer, as with the rough layer, the loop ends without reaching this.
            _scroll->ensureWidgetVisible(row, 0, 0);
            return;
        }
    }
}

void LayerPanel::_on_select(int layer_idx) {
    // Noted only on the way in, and before `_select` overwrites the current layer. Choosing the
    // rough layer again would otherwise replace the remembered pair with the rough layer and its
    // pen.
    if (layer_idx == LAYER_ROUGH && canvas->current_layer != LAYER_ROUGH) {
        _pre_rough_layer = canvas->current_layer;
        _pre_rough_tool = canvas->tool;
    }
    _select(layer_idx);
    if (!canvas->canvas_view) return;
    auto* mw = qobject_cast<MainWindow*>(canvas->canvas_view->window());
    if (!mw) return;
    if (layer_idx == LAYER_ROUGH) {
        // The tool follows the layer only after `_select` has run, and only when the view sits in
        // a `MainWindow`; without one, the layer changes and the tool stays.
        mw->_set_tool(TOOL_ROUGH_PEN, false);
    } else if (canvas->tool == TOOL_ROUGH_PEN) {
        // Reached only while the rough pen is still held, so a tool picked meanwhile on the rough
        // layer is kept. Entering with the eraser brings the eraser back; a tool outside the
        // `restorable` list, or none remembered, gives the pen.
        ToolId t = _pre_rough_tool.value_or(TOOL_PEN);
        if (!restorable(t)) t = TOOL_PEN;
        mw->_set_tool(t, false);
    }
}

void LayerPanel::_toggle_rough() {
    if (canvas->current_layer == LAYER_ROUGH) {
        // The remembered layer only while a cell still owns it: its cell
        // may have been deleted or merged away meanwhile.
        if (_pre_rough_layer && *_pre_rough_layer != LAYER_ROUGH &&
            owned_by_a_cell(*canvas, *_pre_rough_layer))
            _on_select(*_pre_rough_layer);
        else
            _on_select(canvas->cells.empty() ? LAYER_LINE : canvas->cells.front().line);
    } else {
        _on_select(LAYER_ROUGH);
    }
}

void LayerPanel::_select_cell_and_refresh(int layer_idx) {
    _on_select(layer_idx);
    if (canvas->timeline && canvas->timeline->ts_widget) canvas->timeline->ts_widget->update();
    canvas->update();
    if (canvas->canvas_view) canvas->canvas_view->setFocus();
}

LayerKind LayerPanel::_cur_layer_kind() const {
    const int cur = canvas->current_layer;
    for (const CellInfo& ci : canvas->cells) {
        if (ci.line == cur) return LayerKind::line;
        if (ci.color == cur) return LayerKind::color;
        if (ci.shadow == cur) return LayerKind::shadow;
    }
    // A current layer that no cell holds counts as line, so a keyboard move from there lands on a
    // line layer.
    return LayerKind::line;
}

int LayerPanel::_layer_of_kind(const CellInfo& ci, LayerKind kind) { return layer_of(ci, kind); }

namespace {
// Position of the first cell that holds the current layer, or -1.
int current_cell_pos(const Canvas& c) {
    for (size_t i = 0; i < c.cells.size(); ++i)
        if (c.cells[i].owns(c.current_layer)) return static_cast<int>(i);
    return -1;
}
}  // namespace

void LayerPanel::select_cell_above() {
    const int n = static_cast<int>(canvas->cells.size());
    if (n == 0) return;
    const LayerKind kind = _cur_layer_kind();
    const int i = current_cell_pos(*canvas);
    // No wrap at the top: from position 0 the target is -1 and nothing happens. With no current
    // cell, the last one is taken, so of three cells position 2.
    int target = i < 0 ? n - 1 : i - 1;
    if (target < 0) return;
    _select_cell_and_refresh(_layer_of_kind(canvas->cells[static_cast<size_t>(target)], kind));
}

void LayerPanel::select_cell_below() {
    const int n = static_cast<int>(canvas->cells.size());
    if (n == 0) return;
    const LayerKind kind = _cur_layer_kind();
    const int i = current_cell_pos(*canvas);
    // The mirror of `select_cell_above`: with no current cell it starts at position 0, and from
    // position 2 of three the target 3 is past the end, so the selection stays.
    int target = i < 0 ? 0 : i + 1;
    if (target >= n) return;
    _select_cell_and_refresh(_layer_of_kind(canvas->cells[static_cast<size_t>(target)], kind));
}

void LayerPanel::select_cell_top() {
    if (canvas->cells.empty()) return;
    _select_cell_and_refresh(_layer_of_kind(canvas->cells.front(), _cur_layer_kind()));
}

void LayerPanel::select_cell_bottom() {
    if (canvas->cells.empty()) return;
    _select_cell_and_refresh(_layer_of_kind(canvas->cells.back(), _cur_layer_kind()));
}
