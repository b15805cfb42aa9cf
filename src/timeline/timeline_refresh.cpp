// Bringing the strip, its scroll area and the cell thumbnails up to date.
#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

// The room the panel keeps for its control row at the least: the row fits
// in it while the row needs no scroll bar of its own.
constexpr int CONTROLS_H = 56;
// Cell rows shown before the strip scrolls, where the window has the room.
constexpr int MOST_CELL_ROWS = 5;

}  // namespace

int Timeline::_controls_h() const {
    // The row as tall as it now is (it grows by its scroll bar in a narrow
    // panel), with the panel's margins above and below and the gap to the
    // strip.
    const QMargins m = layout() ? layout()->contentsMargins() : QMargins();
    const int gap = layout() ? layout()->spacing() : 0;
    const int row = _ctrl_row ? _ctrl_row->sizeHint().height() : 0;
    return std::max(CONTROLS_H, row + m.top() + m.bottom() + gap);
}

int Timeline::_ts_bar_h() const {
    return _ts_scroll->horizontalScrollBar()->sizeHint().height() + 2 * _ts_scroll->frameWidth();
}

int Timeline::_ts_room() const {
    using TW = TimelineWidget;
    const int most = TW::ROWS_TOP + MOST_CELL_ROWS * TW::CELL_H + TW::ROUGH_H + 22;
    const QWidget* view = main_window ? main_window->canvas_view.data() : nullptr;
    if (!view || !main_window->isVisible() || !view->isVisible() || !isVisible()) return most;
    // The view and this panel share what the window has besides its tool
    // bar rows and frames; every row the panel shows the view loses.
    const int shared = view->height() + height();
    const int half = (main_window->height() + 1) / 2;
    return std::min(most, shared - half - _controls_h());
}

int Timeline::_cell_rows_shown() const {
    using TW = TimelineWidget;
    const int n = static_cast<int>(canvas->cells.size());
    const int rows = (_ts_room() - TW::ROWS_TOP - _ts_bar_h()) / TW::CELL_H;
    return std::clamp(rows, 1, std::max(1, std::min(n, MOST_CELL_ROWS)));
}

void Timeline::_queue_ts_h() {
    if (_ts_h_queued) return;
    _ts_h_queued = true;
    QTimer::singleShot(0, this, [this] {
        _ts_h_queued = false;
        _update_ts_h();
    });
}

bool Timeline::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && main_window && watched == main_window->canvas_view) _queue_ts_h();
    // The strip's visible part changes its height after the heights are
    // set, once the layout has run: the current cell's row stays in it. The
    // scroll range follows the new height only after this event.
    if (event->type() == QEvent::Resize && _ts_scroll && watched == _ts_scroll->viewport()) {
        const auto* e = static_cast<QResizeEvent*>(event);
        if (e->size().height() != e->oldSize().height())
            QTimer::singleShot(0, this, [this] { _show_current_row(_ts_scroll->verticalScrollBar()->value()); });
    }
    return QWidget::eventFilter(watched, event);
}

void Timeline::_update_ts_h() {
    using TW = TimelineWidget;
    int h = TW::ROWS_TOP + 22;
    for (const TW::Row& r : ts_widget->_cell_rows()) h += ts_widget->_row_h(r);
    int area;
    const bool scrolls = h > _ts_room();
    if (ts_widget->_scrolls_rows != scrolls) {
        ts_widget->_scrolls_rows = scrolls;
        ts_widget->update_size();
    }
    if (scrolls) {
        // Whole cell rows only above the scroll bar: a row cut at the edge
        // reads as a row that is there.
        area = TW::ROWS_TOP + _cell_rows_shown() * TW::CELL_H + _ts_bar_h();
        _ts_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        area = h;
        _ts_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    _ts_scroll->setMinimumHeight(area);
    _ts_scroll->setMaximumHeight(area);
    const int total = area + _controls_h();
    setMinimumHeight(total);
    setMaximumHeight(total);
}

namespace {

// The whole-row stop at or below v.
int row_stop(int v) { return v / TimelineWidget::CELL_H * TimelineWidget::CELL_H; }

}  // namespace

void Timeline::_show_current_row(int from) {
    using TW = TimelineWidget;
    int ri = _current_cell_pos();
    const int cells = static_cast<int>(canvas->cells.size());
    if (ri < 0 && canvas->current_layer == LAYER_ROUGH) ri = cells;
    if (ri < 0) return;
    QScrollBar* bar = _ts_scroll->verticalScrollBar();
    // The rows show under the bands: a row is whole in view when it lies
    // between the bands' foot and the foot of the visible part.
    const int seen = _ts_scroll->viewport()->height() - TW::ROWS_TOP;
    const int top = ts_widget->_row_y(ri) - TW::ROWS_TOP;
    const int bottom = top + (ri < cells ? TW::CELL_H : TW::ROUGH_H);
    // The stops v that show it: top >= v and bottom <= v + seen, the
    // lowest rounded up to a whole row; from a stop, the nearest of them.
    const int hi = top;
    const int lo = std::min(hi, row_stop(std::max(0, bottom - seen) + TW::CELL_H - 1));
    const int v = std::clamp(row_stop(std::max(0, from)), lo, hi);
    bar->setValue(std::clamp(v, bar->minimum(), row_stop(bar->maximum())));
}

void Timeline::_on_rows_scrolled(int v) {
    QScrollBar* bar = _ts_scroll->verticalScrollBar();
    // A drag of the bar's handle or a page step lands between stops: the
    // nearest stop within the range instead.
    int stop = row_stop(v + TimelineWidget::CELL_H / 2);
    stop = std::min(stop, row_stop(bar->maximum()));
    if (stop != v) {
        bar->setValue(stop);
        return;
    }
    // The strip's pixels were moved with it, the bands too: they are
    // painted again at the top of the part in view.
    const QWidget* port = _ts_scroll->viewport();
    ts_widget->update(QRect(-ts_widget->x(), -ts_widget->y(), port->width(), port->height()));
}

void Timeline::_rebuild_cell_rows() {
    ts_widget->_thumb_cache.clear();
    ts_widget->_cell_thumb_cache.clear();
    ts_widget->update_size();
    _update_ts_h();
    ts_widget->update();
    // The cells changed: the current row (maybe a new one) comes into view.
    _show_current_row(_ts_scroll->verticalScrollBar()->value());
}

void Timeline::_refresh() {
    const int cur = canvas->current_frame;
    frame_label->setText(QStringLiteral("%1 / %2").arg(cur + 1).arg(canvas->frames.size()));
    ts_widget->invalidate_thumb(cur);
    ts_widget->update_size();
    _update_ts_h();
    ts_widget->update();
    // Across: the current frame in view; down, the strip stays where it is
    // unless the current row needs a move.
    const int scrolled = _ts_scroll->verticalScrollBar()->value();
    _ts_scroll->ensureVisible(ts_widget->_frame_x(cur), scrolled, ts_widget->_frame_w(cur), 0);
    _show_current_row(scrolled);
    if (main_window && main_window->layer_panel) main_window->layer_panel->refresh_cell_thumbs();
}

void Timeline::refresh_current_thumb() {
    const int cur = canvas->current_frame;
    ts_widget->invalidate_thumb(cur);
    if (canvas->canvas_view)
        canvas->canvas_view->_onion_tint_cache.erase_if([cur](const auto& e) { return e.first.frame == cur; });
    canvas->_composite_cache.erase(cur);
    // While playing, the strip and the counter are all that follow the
    // frame (as the navigation does then); the full refresh comes at stop.
    if (playing) {
        frame_label->setText(QStringLiteral("%1 / %2").arg(cur + 1).arg(canvas->frames.size()));
        ts_widget->update();
        return;
    }
    // The full refresh redraws the cell thumbnails; once is enough.
    _refresh();
}
