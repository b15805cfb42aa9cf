#include "view/canvas_view.h"

#include "document/canvas.h"

CanvasView::CanvasView(Canvas* canvas_, QWidget* parent) : QWidget(parent), canvas(canvas_) {
    if (canvas) canvas->canvas_view = this;
}
