// The canvas eyedropper: the fill colour from what the frame shows at a
// point, over white. It changes no pixels and records no undo step.
#include <QPainter>

#include "document/canvas.h"

void Canvas::_eyedropper(const QPoint& pos) {
    const int x = pos.x();
    const int y = pos.y();
    if (x < 0 || x >= W || y < 0 || y >= H) return;
    const QImage comp = _composite(current_layers());
    // The frame as seen over white, at the one pixel asked for: source-over
    // works pixel by pixel, so a one-pixel white image gives the same value.
    QImage over_white(1, 1, QImage::Format_ARGB32_Premultiplied);
    over_white.fill(Qt::white);
    {
        QPainter p(&over_white);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(QPoint(0, 0), comp, QRect(x, y, 1, 1));
    }
    QColor color = over_white.pixelColor(0, 0);
    color.setAlpha(255);
    fill_color = color;
    if (_eyedropper_callback) _eyedropper_callback(color);
}
