#include "document/canvas.h"

QImage Canvas::_apply_color_pen_mask(const QImage& layer) { return layer; }
