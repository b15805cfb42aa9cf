// Confining finished drawing to the selection mask.
#include "document/canvas.h"
#include "raster/mask_region.h"

bool Canvas::_has_sel_mask() const { return mask_has_any(auto_sel_mask); }

QRegion Canvas::_mask_to_region(const cv::Mat& mask) const { return mask_to_region(mask); }

void Canvas::_apply_draw_mask(int layer_idx, const std::optional<QImage>& backup) {
    if (!_has_sel_mask()) return;
    Frame& layers = current_layers();
    if (layer_idx < 0 || layer_idx >= layers.size()) return;
    // A new image holding the drawing inside the mask and the backup (or
    // nothing) outside it; the stored words are copied as they are, so
    // untouched pixels keep their exact colour and alpha.
    QImage result = layers[layer_idx];
    if (result.format() != LAYER_FORMAT) result = result.convertToFormat(LAYER_FORMAT);
    QImage before;
    if (backup && !backup->isNull())
        before = backup->format() == result.format() ? *backup : backup->convertToFormat(result.format());
    if (before.isNull() || before.size() != result.size()) {
        before = QImage(result.size(), result.format());
        before.fill(Qt::transparent);
    }
    restore_outside_within(result, before, auto_sel_mask, result.rect());
    layers[layer_idx] = result;
}
