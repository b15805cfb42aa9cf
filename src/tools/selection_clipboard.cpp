// Delete, copy and paste of the selection through the document's own
// clipboard (the desktop's clipboard is never used).
#include <QPainter>

#include "document/canvas.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"

void Canvas::delete_selection() {
    if (sel_pixmap && sel_origin) {
        // The cut already took the pixels out of the layers: dropping the
        // pieces deletes them. The snapshot holds the layers without them.
        _push_undo();
        sel_pixmap.reset();
        sel_origin.reset();
        sel_rect.reset();
        lasso_pts.clear();
        sel_pixmap_layers.clear();
        auto_sel_mask = cv::Mat();
        if (timeline) timeline->refresh_current_thumb();
        update();
        return;
    }
    if (!sel_rect) return;
    _push_undo();
    Frame& f = current_layers();
    const bool by_mask = mask_any(auto_sel_mask) && auto_sel_mask.rows == H && auto_sel_mask.cols == W;
    const QRect box = by_mask ? mask_bbox(auto_sel_mask) : (*sel_rect & QRect(0, 0, W, H));
    std::vector<QImage*> layer_refs;
    for (int li : target_layers())
        if (!same_buffer(f[li], _blank_image)) layer_refs.push_back(&f[li]);
    if (!box.isEmpty()) {
        if (by_mask) {
            // Every masked pixel cleared in all four channels.
            std::vector<LiftJob> jobs;
            for (QImage* layer : layer_refs) jobs.push_back(LiftJob{layer, QImage(), false, false});
            lift_layers(jobs, box, auto_sel_mask);
        } else {
            for (QImage* layer : layer_refs) {
                if (layer->format() != LAYER_FORMAT) *layer = layer->convertToFormat(LAYER_FORMAT);
                QPainter p(layer);
                p.setCompositionMode(QPainter::CompositionMode_Clear);
                p.fillRect(box, Qt::transparent);
            }
        }
    }
    sel_rect.reset();
    auto_sel_mask = cv::Mat();
    _base_layer_cache = false;
    if (timeline) timeline->refresh_current_thumb();
    update();
}

void Canvas::copy_selection() {
    if (!sel_pixmap) return;
    // Pieces of their own size: a piece may be a view into a whole old
    // layer, which the clipboard must not keep alive. Transparent pieces
    // stay shared.
    auto own = [this](const QImage& img) { return _is_transparent_piece(img) ? img : img.copy(); };
    clipboard_pixmap = own(*sel_pixmap);
    clipboard_origin = sel_origin;
    clipboard_pixmap_layers.clear();
    for (auto& [li, piece] : sel_pixmap_layers) clipboard_pixmap_layers.insert_or_assign(li, own(piece));
}

void Canvas::paste() {
    if (!clipboard_pixmap) return;
    _commit_sel();
    _push_undo();
    sel_pixmap = *clipboard_pixmap;
    const QPoint base = clipboard_origin.value_or(QPoint(0, 0));
    sel_origin = base + QPoint(10, 10);
    sel_pixmap_layers = clipboard_pixmap_layers;
    sel_rect = QRect(*sel_origin, sel_pixmap->size());
    update();
}
