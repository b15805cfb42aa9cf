#include "timeline/timeline_widget.h"

TimelineWidget::TimelineWidget(Canvas* canvas_, QWidget* parent)
    : QWidget(parent), canvas(canvas_) {}
