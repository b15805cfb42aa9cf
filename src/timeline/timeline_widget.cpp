#include "timeline/timeline_widget.h"

#include "document/canvas.h"

TimelineWidget::TimelineWidget(Canvas* canvas_, QWidget* parent)
    : QWidget(parent), canvas(canvas_) {}

int TimelineWidget::_frame_x(int fi) const {
    int x = 0;
    for (int i = 0; i < fi; ++i) x += canvas ? canvas->hold_of(i) * FRAME_W : FRAME_W;
    return x;
}

int TimelineWidget::_frame_w(int fi) const { return (canvas ? canvas->hold_of(fi) : 1) * FRAME_W; }

void TimelineWidget::update_size() {
    _cell_rows.clear();
    if (canvas)
        for (const CellInfo& c : canvas->cells) _cell_rows.push_back({c.name, false});
    _cell_rows.push_back({QStringLiteral("ラフ"), true});
    _thumb_cache.clear();
    int h = TAG_H + HEADER_H + THUMB_H;
    for (const Row& r : _cell_rows) h += _row_h(r);
    const int n = canvas ? canvas->frames.size() : 0;
    setFixedSize(std::max(FRAME_W, _frame_x(n)), h);
}

void TimelineWidget::invalidate_thumb(int fi) {
    _thumb_cache.erase(fi);
    std::erase_if(_cell_thumb_cache, [fi](const auto& e) { return e.first.first == fi; });
}
