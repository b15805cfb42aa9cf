// Splitting a cell by a selection: the selected part of one cell moves into
// a new cell directly above it, in every frame.
#include <QPainter>
#include <algorithm>
#include <set>

#include "app/cell_names.h"
#include "document/canvas.h"
#include "tools/selection_pixels.h"

namespace {

// Layer `layer` split by `mask` (its bounding box `box`): returns the part
// under the mask on a canvas-sized transparent layer, and clears that part
// in `layer`. A layer with nothing under the mask stays as it is and gives
// `blank`.
QImage take_masked(QImage& layer, const cv::Mat& mask, const QRect& box, const QImage& blank) {
    if (box.isNull() || same_buffer(layer, blank)) return blank;
    QImage piece;
    if (!lift_pixels(layer, box, mask, &piece)) return blank;
    QImage out = make_blank_layer(blank.width(), blank.height());
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(box.topLeft(), piece);
    return out;
}

}  // namespace

bool Canvas::_split_cell_by_selection(int src_idx, const cv::Mat& sel_mask) {
    if (src_idx < 0 || src_idx >= static_cast<int>(cells.size())) return false;
    // A mask must cover the canvas; none at all selects nothing.
    if (!sel_mask.empty() && (sel_mask.type() != CV_8UC1 || sel_mask.rows != H || sel_mask.cols != W))
        return false;
    const CellInfo src = cells[static_cast<size_t>(src_idx)];
    const std::vector<int> src_layers{src.line, src.color, src.shadow};
    auto is_src = [&](int li) {
        return std::find(src_layers.begin(), src_layers.end(), li) != src_layers.end();
    };

    // Floating pieces of other cells' layers are not the split's: they go
    // back into their layers where they float, as a commit would put them,
    // before anything is recorded. A lone piece without a map goes back too.
    if (sel_origin && !sel_pixmap_layers.empty()) {
        std::vector<int> others;
        for (auto& [li, piece] : sel_pixmap_layers)
            if (!is_src(li)) others.push_back(li);
        if (!others.empty()) {
            _write_back_pieces(others, &others);
            sel_pixmap_layers.erase_if([&](auto& e) { return !is_src(e.first); });
        }
    } else if (sel_origin && sel_pixmap) {
        _commit_sel();
    }

    _push_undo_all_frames();

    const auto [color, shadow, line] = _free_cell_slots();

    // Read before any name is touched.
    const auto mode_it = cell_blend_modes.find(src.name);
    const QString src_mode = mode_it == cell_blend_modes.end() ? QStringLiteral("normal") : mode_it->second;
    const double src_opacity = opacity_of(src.line);

    const QString name = cell_name(static_cast<int>(cells.size()));
    cell_blend_modes.erase(name);
    const CellInfo fresh{name, std::nullopt, line, color, shadow};

    const int needed = std::max({line, color, shadow}) + 1;
    const QImage blank = _blank_layer();
    for (int fi = 0; fi < frames.size(); ++fi) {
        while (frames.layer_count(fi) < needed) frames.append_layer(fi, blank);
        // A reused slot may hold an old cell's pixels in a frame restored by
        // undo: the new cell starts from nothing.
        for (int li : {line, color, shadow}) frames.set_layer(fi, li, blank);
    }
    while (layer_visible.size() < needed) layer_visible.append(true);
    while (layer_opacity.size() < needed) layer_opacity.append(1.0);

    const int cur = current_frame;
    const LayerMap pieces = sel_pixmap_layers;
    const std::optional<QPoint> origin = sel_origin;
    const cv::Mat mask = sel_mask.empty() ? cv::Mat::zeros(H, W, CV_8UC1) : sel_mask;
    const QRect box = mask_bbox(mask);

    const std::pair<int, int> pairs[] = {{src.line, line}, {src.color, color}, {src.shadow, shadow}};
    for (int fi = 0; fi < frames.size(); ++fi) {
        for (const auto& [from, to] : pairs) {
            if (!frames.has_layer(fi, from)) continue;
            const QImage* piece = pieces.find(from);
            if (fi == cur && piece && origin) {
                // Where the piece floats now; the source keeps the hole it
                // was cut with.
                if (_is_transparent_piece(*piece)) continue;
                QImage out = make_blank_layer(W, H);
                QPainter p(&out);
                p.drawImage(*origin, *piece);
                p.end();
                frames.set_layer(fi, to, out);
                continue;
            }
            QImage layer = frames.layer(fi, from);
            const QImage part = take_masked(layer, mask, box, blank);
            if (same_buffer(part, blank)) continue;  // nothing under the mask
            frames.set_layer(fi, to, part);
            frames.set_layer(fi, from, layer);
        }
    }

    sel_pixmap_layers.clear();
    sel_pixmap.reset();
    sel_origin.reset();
    sel_rect.reset();
    auto_sel_mask = cv::Mat();

    cells.insert(cells.begin() + src_idx, fresh);
    layer_opacity[line] = src_opacity;
    if (src.line < layer_opacity.size()) layer_opacity[src.line] = 1.0;

    // Names follow positions again (as after a removal), so the counted
    // name never repeats one in use; then the new cell takes the source's
    // blend mode and the source becomes "normal".
    _reletter_cells();
    const QString new_name = cells[static_cast<size_t>(src_idx)].name;
    const QString src_name = cells[static_cast<size_t>(src_idx) + 1].name;
    if (src_mode != QLatin1String("normal")) cell_blend_modes[new_name] = src_mode;
    cell_blend_modes.erase(src_name);

    _invalidate_all_composite_cache();
    _base_layer_cache = false;
    return true;
}
