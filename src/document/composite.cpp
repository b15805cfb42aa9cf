// The frame composite of the document.
#include "document/canvas.h"
#include "document/frame_composite.h"

// Builds two kinds of flattened picture. The frame composite gathers cells, blend modes,
// visibility and hidden colours into parameters, then hands them to compose_frame with the cached
// colour mask. The visible composite instead paints the current frame's layers one by one over
// white, without blend modes or colour masking.
CompositeParams Canvas::_composite_params() {
    CompositeParams prm;
    prm.W = W;
    prm.H = H;
    prm.cells.reserve(cells.size());
    for (const CellInfo& c : cells)
        prm.cells.push_back({c.color, c.shadow, c.line, _get_cell_composition_mode(c)});
    prm.layer_visible = layer_visible;
    prm.hidden_colors = color_pen_hidden_colors;
    prm.blank = _blank_layer();
    return prm;
}

QImage Canvas::_composite(const Frame& frame_layers) {
    // This overload calls the mask while gathering layers on the calling thread, so the pool's
    // workers never touch the mask cache.
    return compose_frame(
        _composite_params(), frame_layers,
        [this](const QImage& img) { return _apply_color_pen_mask(img); }, work_pool());
}

// A cell with no stored mode, or with an unrecognised one, is drawn source over.
QPainter::CompositionMode Canvas::_get_cell_composition_mode(const CellInfo& ci) const {
    auto it = cell_blend_modes.find(ci.name);
    if (it == cell_blend_modes.end()) return QPainter::CompositionMode_SourceOver;
    if (it->second == QLatin1String("multiply")) return QPainter::CompositionMode_Multiply;
    if (it->second == QLatin1String("add")) return QPainter::CompositionMode_Plus;
    if (it->second == QLatin1String("overlay")) return QPainter::CompositionMode_Overlay;
    return QPainter::CompositionMode_SourceOver;
}

// Listed bottom to top: later cells cover earlier ones and the rough layer comes last, whereas
// compose_frame puts the first cell on top and the rough layer underneath.
std::vector<int> Canvas::_layer_draw_order() const {
    std::vector<int> order;
    for (const CellInfo& c : cells) order.insert(order.end(), {c.shadow, c.color, c.line});
    order.push_back(LAYER_ROUGH);
    return order;
}

QImage Canvas::_build_visible_composite(bool exclude_rough) {
    QImage out(W, H, LAYER_FORMAT);
    out.fill(Qt::white);
    QPainter p(&out);
    const Frame& layers = current_layers();
    for (int li : _layer_draw_order()) {
        if (li >= layers.size() || !is_layer_visible(li)) continue;
        if (exclude_rough && li == LAYER_ROUGH) continue;
        p.drawImage(0, 0, layers[li]);
    }
    return out;
}
