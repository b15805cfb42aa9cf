// Combining a shape with the selection: new, add (Shift) and subtract (Alt).
#include <QPainter>
#include <algorithm>

#include "document/canvas.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"

namespace {
// The loops below read masks as one byte per pixel at canvas coordinates, so type and size must
// both match before a row pointer is taken.
bool is_canvas_mask(const cv::Mat& m, int w, int h) {
    return !m.empty() && m.type() == CV_8UC1 && m.cols == w && m.rows == h;
}
}  // namespace

// With a base covering columns 0 to 9 and a shape covering 5 to 14, only 10 to 14 are cut, and the
// stored mask becomes 0 to 14. Cutting the overlap again would take pixels from layers that the
// first cut already emptied.
void Canvas::_sel_combine_add(const cv::Mat& shape, const cv::Mat& base) {
    const cv::Mat combined = mask_or(base, shape);
    // Pushed before the cut, so the snapshot still has the new region's pixels in the layers.
    _push_undo();
    const cv::Mat add_only = mask_and_not(shape, base);
    if (mask_any(add_only)) {
        if (sel_origin)
            _merge_lasso_add(add_only);
        else
            _recut_by_mask(add_only);  // a kept mask: only the added region floats
    }
    auto_sel_mask = combined;
}

// With a base of columns 0 to 9 and a shape of 5 to 14, columns 5 to 9 go back to the layers and 0
// to 4 stay selected. Without floating pieces only the mask shrinks, and without an overlap no
// undo step is made.
void Canvas::_sel_combine_subtract(const cv::Mat& shape, const cv::Mat& base) {
    const cv::Mat overlap = mask_and(base, shape);
    if (mask_any(overlap)) {
        _push_undo();
        if (sel_origin) _subtract_lasso_mask(overlap);
    }
    const cv::Mat rest = mask_and_not(base, shape);
    auto_sel_mask = mask_any(rest) ? rest : cv::Mat();
}

void Canvas::_apply_sel_shape_mask(const cv::Mat& new_mask, const QString& mode,
                                   const cv::Mat& base_mask) {
    if (!is_canvas_mask(new_mask, W, H)) return;
    // Without a usable base, add and subtract both fall through to a new selection.
    const bool has_base = is_canvas_mask(base_mask, W, H);
    if (mode == QLatin1String("add") && has_base) {
        _sel_combine_add(new_mask, base_mask);
    } else if (mode == QLatin1String("subtract") && has_base) {
        _sel_combine_subtract(new_mask, base_mask);
    } else {
        // Floating pieces are committed first, since the lift below starts a new set.
        if (_has_floating()) _commit_sel();
        const QRect box = mask_bbox(new_mask);
        if (box.isNull()) {
            _push_undo();
            sel_rect.reset();
            auto_sel_mask = cv::Mat();
            return;
        }
        _lift_into_pieces(target_layers(), box, new_mask, QPoint(0, 0), true);
        auto_sel_mask = new_mask;
        _base_layer_cache = false;
        if (timeline) timeline->refresh_current_thumb();
    }
    // The rectangle follows the mask, replacing the one _merge_lasso_add sets from the piece size.
    const QRect mb = mask_bbox(auto_sel_mask);
    if (!mb.isNull()) {
        sel_rect = mb;
    } else {
        sel_rect.reset();
        sel_pixmap.reset();
        sel_pixmap_layers.clear();
    }
    update();
}

// Cuts the region out of the target layers and paints it into the floating pieces. The mask is in
// canvas coordinates and should hold only pixels not yet selected, as _sel_combine_add passes it.
void Canvas::_merge_lasso_add(const cv::Mat& new_mask) {
    if (!is_canvas_mask(new_mask, W, H)) return;
    const QRect nb = mask_bbox(new_mask);
    if (nb.isNull()) return;
    const std::vector<int> targets = target_layers();
    const QPoint o = sel_origin.value_or(QPoint(0, 0));

    // One box holds the old pieces and the new region; every piece in the
    // map, of a target layer or not, is re-based onto it, so all pieces keep
    // one size and one corner and stay where they float on the canvas.
    QRect old;
    for (auto& [li, piece] : sel_pixmap_layers)
        if (!piece.isNull()) old = old.isEmpty() ? QRect(o, piece.size()) : (old | QRect(o, piece.size()));
    const QRect merged = old.isEmpty() ? nb : (old | nb);
    // Offsets inside the merged box. Old pieces at (10,10) sized 20x20 and a new region at (25,5)
    // sized 10x10 merge to (10,5) sized 25x25, so the old go to (0,5) and the new to (15,0).
    const QPoint at_old = o - merged.topLeft();
    const QPoint at_new = nb.topLeft() - merged.topLeft();
    const QImage clear_piece = _transparent_piece(merged.width(), merged.height());

    struct Job {
        int li = -1;
        QImage* slot = nullptr;  // the layer to cut from (targets only)
        QImage existing;         // null when transparent or absent
        QImage cut;
        bool took = false;
        QImage result;
    };
    std::vector<Job> jobs;
    Frame& f = current_layers();
    // One job per layer, whether it comes from the piece map, the targets or both. The returned
    // reference lasts only until the next call, which may grow the vector.
    auto job_for = [&](int li) -> Job& {
        for (Job& j : jobs)
            if (j.li == li) return j;
        Job j;
        j.li = li;
        jobs.push_back(std::move(j));
        return jobs.back();
    };
    for (auto& [li, piece] : sel_pixmap_layers) {
        Job& j = job_for(li);
        if (!_is_transparent_piece(piece)) j.existing = piece;
    }
    for (int li : targets) {
        Job& j = job_for(li);
        if (!same_buffer(f[li], _blank_image)) j.slot = &f[li];
    }
    const bool grows = !old.isEmpty() && merged != old;
    std::vector<LiftJob> lifts;
    for (Job& j : jobs)
        if (j.slot) lifts.push_back(LiftJob{j.slot, QImage(), false, true});
    lift_layers(lifts, nb, new_mask);
    // `lifts` has entries only for jobs with a slot, in job order, so `k` advances separately. If
    // the second of three jobs has no slot, lifts[1] belongs to the third.
    for (size_t i = 0, k = 0; i < jobs.size(); ++i) {
        if (!jobs[i].slot) continue;
        jobs[i].took = lifts[k].took;
        jobs[i].cut = lifts[k].piece;
        ++k;
    }
    // Each worker touches only its own job; the shared map is rebuilt afterwards on the calling
    // thread.
    parallel_for(nullptr, static_cast<int>(jobs.size()), [&](int i) {
        Job& j = jobs[static_cast<size_t>(i)];
        if (j.existing.isNull() && !j.took) return;  // stays transparent
        QImage img;
        if (!j.existing.isNull() && !grows && j.existing.size() == merged.size()) {
            img = j.existing;  // detaches on the first paint below
        } else {
            img = QImage(merged.size(), LAYER_FORMAT);
            img.fill(0);
            if (!j.existing.isNull()) {
                QPainter p(&img);
                p.drawImage(at_old, j.existing);
            }
        }
        if (j.took) {
            QPainter p(&img);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawImage(at_new, j.cut);
        }
        j.result = std::move(img);
    }, sel_bound(static_cast<qint64>(merged.width()) * merged.height()));

    // Every job gets an entry, so a target that gave no pixels still has a transparent piece of
    // the common size.
    LayerMap rebased;
    for (Job& j : jobs) rebased.insert_or_assign(j.li, j.result.isNull() ? clear_piece : j.result);
    sel_pixmap_layers = std::move(rebased);
    sel_origin = merged.topLeft();
    if (const QImage* cur = sel_pixmap_layers.find(current_layer)) {
        sel_pixmap = *cur;
    } else if (sel_pixmap && sel_pixmap->size() != merged.size()) {
        // The stand-alone piece of a layer without one follows the others.
        if (_is_transparent_piece(*sel_pixmap)) {
            sel_pixmap = clear_piece;
        } else {
            QImage img(merged.size(), LAYER_FORMAT);
            img.fill(0);
            QPainter p(&img);
            p.drawImage(at_old, *sel_pixmap);
            p.end();
            sel_pixmap = img;
        }
    }
    if (!sel_pixmap_layers.empty()) sel_rect = QRect(*sel_origin, sel_pixmap_layers.front().second.size());
    _base_layer_cache = false;
}

// Puts pixels back where the pieces float now, which need not be where they were cut.
void Canvas::_subtract_lasso_mask(const cv::Mat& sub_mask) {
    if (sel_pixmap_layers.empty() || !sel_origin) return;
    if (!is_canvas_mask(sub_mask, W, H)) return;
    const QRect mb = mask_bbox(sub_mask);
    if (mb.isNull()) return;
    const QPoint o = *sel_origin;

    std::vector<int> layers;
    if (cell_mode == QLatin1String("all")) {
        layers = sel_pixmap_layers.keys();
    } else {
        const CellInfo& c = _cell_for_layer(current_layer);
        // A layer listed twice would get two parallel jobs, and the later could copy the already
        // emptied piece over the pixels just restored.
        for (int li : {c.line, c.color, c.shadow})
            if (sel_pixmap_layers.contains(li) && std::find(layers.begin(), layers.end(), li) == layers.end())
                layers.push_back(li);
    }
    Frame& f = current_layers();
    struct Job {
        QImage* slot;
        QImage* piece;
        bool piece_clear;  // the piece is transparent: only the layer changes
        QRect win;
    };
    std::vector<Job> jobs;
    for (int li : layers) {
        if (li < 0 || li >= f.size()) continue;
        QImage* piece = sel_pixmap_layers.find(li);
        // Only the part of the mask that the piece covers is visited, which keeps the piece row
        // and column in range.
        const QRect win = QRect(o, piece->size()) & mb;
        if (win.isEmpty()) continue;
        const bool clear = _is_transparent_piece(*piece);
        if (clear && same_buffer(f[li], _blank_image)) continue;
        jobs.push_back({&f[li], piece, clear, win});
    }
    parallel_for(nullptr, static_cast<int>(jobs.size()), [&](int i) {
        Job& j = jobs[static_cast<size_t>(i)];
        if (j.slot->format() != LAYER_FORMAT) *j.slot = j.slot->convertToFormat(LAYER_FORMAT);
        if (!j.piece_clear && j.piece->format() != LAYER_FORMAT)
            *j.piece = j.piece->convertToFormat(LAYER_FORMAT);
        for (int y = j.win.top(); y <= j.win.bottom(); ++y) {
            const uchar* m = sub_mask.ptr<uchar>(y);
            quint32* l = reinterpret_cast<quint32*>(j.slot->scanLine(y));
            // Shifted by the origin so that canvas x indexes the piece directly: with the origin
            // at (30,20), canvas pixel (35,22) is piece pixel (5,2). A transparent piece is never
            // written, as its image may be shared.
            quint32* s = j.piece_clear ? nullptr
                                       : reinterpret_cast<quint32*>(j.piece->scanLine(y - o.y())) - o.x();
            for (int x = j.win.left(); x <= j.win.right(); ++x) {
                if (!m[x]) continue;
                // The piece pixel goes back whole, a transparent one too.
                l[x] = s ? s[x] : 0u;
                // Emptied after the copy, so the pixel is not held by both the layer and the
                // piece.
                if (s) s[x] = 0;
            }
        }
    }, sel_bound(static_cast<qint64>(mb.width()) * mb.height()));
    // Writing may have detached the map's piece from `sel_pixmap`, which would otherwise still
    // show the returned pixels.
    if (const QImage* cur = sel_pixmap_layers.find(current_layer)) sel_pixmap = *cur;
    _base_layer_cache = false;
}
