// A cell row's label editing, thumbnail press and drag-and-drop.
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"

namespace {

bool is_fill_family(const ToolId& t) {
    return t == TOOL_FILL || t == TOOL_LASSO_FILL || t == TOOL_ENCLOSED_FILL || t == TOOL_SHADOW_PEN;
}

// More digits than any cell list can have a position for.
constexpr int MAX_PAYLOAD_DIGITS = 6;

}  // namespace

// ---- Label editing ----

void CellRow::_start_label_edit() {
    if (_discarded) return;
    _label_edit->setText(_label_lbl->text());
    _label_lbl->hide();
    _label_edit->show();
    _label_edit->selectAll();
    _label_edit->setFocus();
    _editing = true;
}

void CellRow::_finish_label_edit() {
    // Return, then the focus leaving the hidden editor, both report a
    // finish: only the first one stores.
    if (!_editing || _discarded) return;
    _editing = false;
    QString text = _label_edit->text().trimmed();
    if (text.isEmpty()) text = _label_lbl->text();
    if (CellInfo* ci = cell_info()) ci->label = text;
    _label_lbl->setText(text);
    {
        const QSignalBlocker block(_label_edit);
        _label_edit->hide();
    }
    _label_lbl->show();
}

void CellRow::discard() {
    _discarded = true;
    _editing = false;
    // Hiding the row takes the focus from an open editor, which would
    // report a finish: a discarded row stores nothing.
    _label_edit->blockSignals(true);
}

bool CellRow::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == _label_edit && ev->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Escape) {
        // Hiding the focused editor would report a finish and store the
        // typed text; Esc keeps the old label.
        _editing = false;
        {
            const QSignalBlocker block(_label_edit);
            _label_edit->hide();
        }
        _label_lbl->show();
        return true;
    }
    if (obj == _label_lbl && ev->type() == QEvent::MouseButtonDblClick) {
        _start_label_edit();
        return true;
    }
    return QWidget::eventFilter(obj, ev);
}

// ---- Thumbnail press ----

void CellRow::_switch_to_this_cell() {
    const CellInfo* ci = cell_info();
    if (!ci || _discarded || !_layer_panel) return;
    const LayerKind kind = _layer_panel->_cur_layer_kind();
    const int target = layer_of(*ci, kind);
    if (on_select) on_select(target);
    MainWindow* mw = _find_main_window();
    if (!mw) return;
    switch (kind) {
        case LayerKind::line: mw->_set_tool(TOOL_PEN, false); break;
        case LayerKind::color: mw->_set_tool(TOOL_COLOR_PEN, false); break;
        case LayerKind::shadow: {
            const ToolId t = is_fill_family(canvas->tool) ? canvas->tool : TOOL_FILL;
            mw->_set_tool(t, false);
            break;
        }
    }
}

void CellRow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        _drag_start = e->position().toPoint();
        if (_thumb_lbl->geometry().contains(*_drag_start)) _switch_to_this_cell();
    }
    QWidget::mousePressEvent(e);
}

// ---- Drag and drop ----

QByteArray CellRow::drag_payload(int pos) { return QByteArray::number(pos); }

std::optional<int> CellRow::parse_payload(const QByteArray& data, int count) {
    if (data.isEmpty() || data.size() > MAX_PAYLOAD_DIGITS) return std::nullopt;
    if (data.size() > 1 && data[0] == '0') return std::nullopt;
    int v = 0;
    for (char ch : data) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    if (v >= count) return std::nullopt;
    return v;
}

void CellRow::mouseMoveEvent(QMouseEvent* e) {
    if (_drag_start && !_discarded && (e->buttons() & Qt::LeftButton) &&
        (e->position().toPoint() - *_drag_start).manhattanLength() > 8) {
        int pos = _layer_panel ? static_cast<int>(_layer_panel->cell_rows.indexOf(this)) : 0;
        if (pos < 0) pos = 0;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setData(MIME, drag_payload(pos));
        drag->setMimeData(data);
        // The drop runs inside this call and rebuilds every row, this one
        // included; the panel keeps discarded rows until no drag runs.
        ++_drags_running;
        if (run_drag)
            run_drag(drag);
        else
            drag->exec(Qt::MoveAction);
        --_drags_running;
        _drag_start.reset();
    }
    QWidget::mouseMoveEvent(e);
}

std::optional<int> CellRow::_accepted_source(const QDropEvent* e) const {
    if (!_layer_panel || _discarded || !e->mimeData() || !e->mimeData()->hasFormat(MIME))
        return std::nullopt;
    QObject* src = drop_source ? drop_source(e) : e->source();
    const auto* row = qobject_cast<const CellRow*>(src);
    if (!row || row->_layer_panel != _layer_panel || row->discarded()) return std::nullopt;
    const int pos = static_cast<int>(_layer_panel->cell_rows.indexOf(const_cast<CellRow*>(row)));
    if (pos < 0) return std::nullopt;
    const auto named = parse_payload(e->mimeData()->data(MIME), static_cast<int>(_layer_panel->cell_rows.size()));
    if (!named || *named != pos) return std::nullopt;
    return pos;
}

void CellRow::dragEnterEvent(QDragEnterEvent* e) {
    if (!_accepted_source(e)) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    set_highlighted(true);
}

void CellRow::dragLeaveEvent(QDragLeaveEvent*) { set_highlighted(false); }

void CellRow::dropEvent(QDropEvent* e) {
    set_highlighted(false);
    const auto src = _accepted_source(e);
    const int dst = _layer_panel ? static_cast<int>(_layer_panel->cell_rows.indexOf(this)) : -1;
    if (!src || dst < 0) {
        e->ignore();
        return;
    }
    if (*src != dst && on_reorder) on_reorder(*src, dst);
    // Still valid: the rebuild lets this row go but does not destroy it.
    e->acceptProposedAction();
}
