// The cell picker: selects the layer of the first cell painted under a
// point. It changes no pixels and records no undo step.
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"

namespace {

constexpr int HIT_ALPHA = 10;

int alpha_at(const QImage& img, int x, int y) {
    if (img.isNull() || x >= img.width() || y >= img.height()) return 0;
    // The alpha byte is the same premultiplied or not.
    if (img.format() == QImage::Format_ARGB32 || img.format() == QImage::Format_ARGB32_Premultiplied)
        return qAlpha(reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]);
    return img.pixelColor(x, y).alpha();
}

}  // namespace

void Canvas::_pick_cell_at(const QPoint& pos) {
    const int x = pos.x();
    const int y = pos.y();
    if (x < 0 || x >= W || y < 0 || y >= H) return;
    // The kind of layer to keep; with the rough layer current it is the fill.
    const CellInfo& owner = _cell_for_layer(current_layer);
    enum class Kind { line, color, shadow };
    const Kind kind = current_layer == owner.line    ? Kind::line
                      : current_layer == owner.color ? Kind::color
                                                     : Kind::shadow;
    const Frame& layers = current_layers();
    // The first cell in list order is the topmost; visibility plays no part.
    for (const CellInfo& c : cells) {
        bool hit = false;
        for (int li : {c.line, c.color, c.shadow}) {
            if (li < 0 || li >= layers.size()) continue;
            if (alpha_at(layers[li], x, y) > HIT_ALPHA) {
                hit = true;
                break;
            }
        }
        if (!hit) continue;
        const int target = kind == Kind::line ? c.line : kind == Kind::color ? c.color : c.shadow;
        if (target != current_layer && main_window && main_window->layer_panel)
            main_window->layer_panel->select_layer(target);
        return;
    }
}

