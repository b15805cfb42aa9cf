// Flattening a frame.
#include "document/canvas.h"

QImage Canvas::_composite(const Frame& frame_layers) {
    Q_UNUSED(frame_layers);
    QImage out(W, H, LAYER_FORMAT);
    out.fill(0);
    return out;
}

QPainter::CompositionMode Canvas::_get_cell_composition_mode(const CellInfo& ci) const {
    auto it = cell_blend_modes.find(ci.name);
    if (it == cell_blend_modes.end()) return QPainter::CompositionMode_SourceOver;
    if (it->second == QLatin1String("multiply")) return QPainter::CompositionMode_Multiply;
    if (it->second == QLatin1String("add")) return QPainter::CompositionMode_Plus;
    if (it->second == QLatin1String("overlay")) return QPainter::CompositionMode_Overlay;
    return QPainter::CompositionMode_SourceOver;
}

std::vector<int> Canvas::_layer_draw_order() const { return {}; }
QImage Canvas::_build_visible_composite(bool) { return QImage(); }
