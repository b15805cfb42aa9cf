// Committing the floating selection back into the current frame's layers.
#include <QPainter>
#include <algorithm>

#include "document/canvas.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"

bool Canvas::_write_back_pieces(const std::vector<int>& clear_layers,
                                const std::vector<int>* write_only) {
    if (!sel_origin || sel_pixmap_layers.empty()) return false;
    const QPoint o = *sel_origin;
    // Pieces should share one size; the window covers each one's own box so
    // a piece of another size is still written where it floats.
    QRect all;
    std::vector<QImage> opaque;
    for (auto& [li, piece] : sel_pixmap_layers) {
        all |= QRect(o, piece.size());
        if (!_is_transparent_piece(piece)) opaque.push_back(piece);
    }
    const QRect win = all & QRect(0, 0, W, H);
    if (win.isEmpty()) return false;  // wholly off the canvas: nothing lands
    if (opaque.empty()) return false;  // no piece holds a pixel: nothing would change

    Frame& layers = current_layers();
    auto writes = [&](int li) {
        return !write_only || std::find(write_only->begin(), write_only->end(), li) != write_only->end();
    };
    std::vector<int> order = clear_layers;
    for (auto& [li, piece] : sel_pixmap_layers)
        if (writes(li) && std::find(order.begin(), order.end(), li) == order.end()) order.push_back(li);
    std::vector<WriteJob> jobs;
    for (int li : order) {
        if (li < 0 || li >= layers.size()) continue;
        const bool clear = std::find(clear_layers.begin(), clear_layers.end(), li) != clear_layers.end();
        const QImage* piece = writes(li) ? sel_pixmap_layers.find(li) : nullptr;
        const bool has_pixels = piece && !_is_transparent_piece(*piece);
        const bool layer_blank = same_buffer(layers[li], _blank_image);
        if (!has_pixels && (!clear || layer_blank)) continue;  // nothing would change
        // Slots are taken here, on this thread, so the workers never detach
        // the frame's list.
        jobs.push_back({&layers[li], has_pixels ? *piece : QImage(), clear && !layer_blank});
    }
    if (jobs.empty()) return false;
    write_pieces(jobs, opaque, o, win);
    return true;
}

void Canvas::_commit_sel() {
    bool committed = false;
    if (sel_origin) {
        if (!sel_pixmap_layers.empty()) {
            committed = _write_back_pieces(target_layers());
        } else if (sel_pixmap && !_is_transparent_piece(*sel_pixmap)) {
            QPainter p(&active_layer());
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawImage(*sel_origin, *sel_pixmap);
            committed = true;
        }
    }
    sel_pixmap.reset();
    sel_origin.reset();
    sel_rect.reset();
    lasso_pts.clear();
    sel_pixmap_layers.clear();
    auto_sel_mask = cv::Mat();
    _base_layer_cache = false;
    // Only pixels that landed change the thumbnails (every frame change
    // commits, and refreshes the strip itself).
    if (committed && timeline) timeline->refresh_current_thumb();
}

void Canvas::_commit_sel_keep_mask(const cv::Mat& mask) {
    Q_UNUSED(mask);  // the caller installs it again through a re-cut
    if (sel_pixmap_layers.empty() || !sel_origin) return;
    _write_back_pieces(sel_pixmap_layers.keys());
    sel_pixmap_layers.clear();
    sel_pixmap.reset();
    sel_origin.reset();
    sel_rect.reset();
    auto_sel_mask = cv::Mat();
    _base_layer_cache = false;
}

void Canvas::deselect() {
    _commit_sel();
    update();
}
