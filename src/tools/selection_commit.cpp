// Committing the floating selection back into the current frame's layers.
#include <QPainter>

#include "document/canvas.h"
#include "timeline/timeline.h"

void Canvas::_commit_sel() {
    if (sel_origin) {
        Frame& layers = current_layers();
        const QPoint at = *sel_origin;
        auto draw = [&](int li, const QImage& piece) {
            if (li < 0 || li >= layers.size() || piece.isNull()) return;
            QPainter p(&layers[li]);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawImage(at, piece);
        };
        if (!sel_pixmap_layers.empty()) {
            for (auto& [li, piece] : sel_pixmap_layers) draw(li, piece);
        } else if (sel_pixmap) {
            draw(current_layer, *sel_pixmap);
        }
    }
    sel_pixmap.reset();
    sel_origin.reset();
    sel_rect.reset();
    lasso_pts.clear();
    sel_pixmap_layers.clear();
    auto_sel_mask = cv::Mat();
    _base_layer_cache = false;
    if (timeline) timeline->refresh_current_thumb();
}
