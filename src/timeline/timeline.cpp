#include "timeline/timeline.h"

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

Timeline::Timeline(Canvas* canvas_, MainWindow* main_window_, QWidget* parent)
    : QWidget(parent), canvas(canvas_), main_window(main_window_) {
    ts_widget = new TimelineWidget(canvas, this);
    frame_label = new QLabel(QStringLiteral("1 / 1"), this);
    frame_label->hide();
    fps_spin = new QSpinBox(this);
    fps_spin->setRange(1, 60);
    fps_spin->setValue(12);
    fps_spin->hide();
    timer = new QTimer(this);
}

void Timeline::_set_hold_val(int v) { _hold_val = v; }

void Timeline::_refresh() {
    if (!canvas) return;
    frame_label->setText(QStringLiteral("%1 / %2").arg(canvas->current_frame + 1).arg(canvas->frames.size()));
    ts_widget->_thumb_cache.erase(canvas->current_frame);
    ts_widget->update();
    if (canvas->main_window && canvas->main_window->layer_panel)
        canvas->main_window->layer_panel->refresh_cell_thumbs();
}

void Timeline::refresh_current_thumb() {
    if (!canvas) return;
    const int fi = canvas->current_frame;
    ts_widget->_thumb_cache.erase(fi);
    if (canvas->canvas_view)
        canvas->canvas_view->_onion_tint_cache.erase_if([fi](auto& e) { return e.first.frame == fi; });
    canvas->_composite_cache.erase(fi);
    _refresh();
    if (canvas->main_window && canvas->main_window->layer_panel)
        canvas->main_window->layer_panel->refresh_cell_thumbs();
}
