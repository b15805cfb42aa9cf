// Merging a cell into the one below it, in every frame.
#include <QPainter>
#include <algorithm>

#include "document/canvas.h"
#include "app/parallel.h"

namespace {

// Whole frames a merge holds at once, at most.
constexpr qint64 MERGE_BATCH_BYTES = qint64(256) << 20;

// True when some pixel of `img` has alpha above 0.
bool any_alpha(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const quint32* p = reinterpret_cast<const quint32*>(img.constScanLine(y));
        quint32 acc = 0;
        for (int x = 0; x < img.width(); ++x) acc |= p[x];
        if (acc >> 24) return true;
    }
    return false;
}

// `line` with every pixel cleared where `fill` has any alpha; the same
// image when nothing is cleared. Clearing straight or premultiplied values
// to zero is the same, and the other pixels pass unchanged.
QImage clear_under(const QImage& line_in, const QImage& fill_in) {
    const QImage fill = to_layer_format(fill_in);
    if (!any_alpha(fill)) return line_in;
    QImage line = to_layer_format(line_in);
    const int h = std::min(line.height(), fill.height());
    const int w = std::min(line.width(), fill.width());
    for (int y = 0; y < h; ++y) {
        const quint32* f = reinterpret_cast<const quint32*>(fill.constScanLine(y));
        const quint32* l = reinterpret_cast<const quint32*>(line.constScanLine(y));
        bool hit = false;
        for (int x = 0; x < w && !hit; ++x) hit = (f[x] >> 24) && l[x];
        if (!hit) continue;
        quint32* out = reinterpret_cast<quint32*>(line.scanLine(y));
        for (int x = 0; x < w; ++x)
            if (f[x] >> 24) out[x] = 0;
    }
    return line;
}

QImage paint_onto(const QImage& lower, const QImage& upper, double opacity,
                  QPainter::CompositionMode mode) {
    QImage out = to_layer_format(lower);
    QPainter p(&out);
    p.setOpacity(opacity);
    p.setCompositionMode(mode);
    p.drawImage(0, 0, upper);
    p.end();
    return out;
}

}  // namespace

bool Canvas::_merge_cell_down(int idx) {
    if (idx < 0 || idx >= static_cast<int>(cells.size()) - 1) return false;
    const CellInfo upper = cells[static_cast<size_t>(idx)];
    const CellInfo lower = cells[static_cast<size_t>(idx) + 1];
    const QPainter::CompositionMode mode = _get_cell_composition_mode(upper);
    auto bm = cell_blend_modes.find(upper.name);
    const bool normal = bm == cell_blend_modes.end() || bm->second == QLatin1String("normal");

    // Floating pieces go back into their layers before the frames change.
    _commit_sel();
    _push_undo_all_frames();

    const QImage blank = _blank_layer();
    struct Pair {
        int up, lo;
    };
    const std::vector<Pair> pairs = normal
        ? std::vector<Pair>{{upper.shadow, lower.shadow}, {upper.line, lower.line}, {upper.color, lower.color}}
        : std::vector<Pair>{{upper.line, lower.line}, {upper.color, lower.color}, {upper.shadow, lower.shadow}};
    const int nf = frames.size();
    // Frames are independent: a batch of them is made whole here, merged on
    // worker threads and stored back, so that no more than a batch of
    // frames is whole at once however long the animation is.
    const qint64 frame_bytes = std::max<qint64>(1, qint64(W) * H * 4 * _required_frame_size());
    const int batch = static_cast<int>(std::clamp<qint64>(MERGE_BATCH_BYTES / frame_bytes, 1, 16));
    std::vector<Frame> results;
    auto merge_one = [&](Frame& f) {
        const int n = f.size();
        auto in = [n](int li) { return li >= 0 && li < n; };
        if (normal && in(upper.shadow) && in(lower.line))
            f[lower.line] = clear_under(f[lower.line], f[upper.shadow]);
        for (const Pair& pr : pairs) {
            if (!in(pr.up) || !in(pr.lo)) continue;
            const QImage up = f[pr.up];
            if (normal && !any_alpha(to_layer_format(up))) continue;
            f[pr.lo] = paint_onto(f[pr.lo], up, opacity_of(pr.up),
                                  normal ? QPainter::CompositionMode_SourceOver : mode);
            f[pr.up] = blank;
        }
    };
    for (int start = 0; start < nf; start += batch) {
        const int n = std::min(batch, nf - start);
        results.assign(static_cast<size_t>(n), Frame());
        for (int k = 0; k < n; ++k) results[static_cast<size_t>(k)] = frames.layers(start + k);
        parallel_for(work_pool(), n, [&](int k) { merge_one(results[static_cast<size_t>(k)]); });
        for (int k = 0; k < n; ++k) frames.set_layers(start + k, std::move(results[static_cast<size_t>(k)]));
    }

    cell_blend_modes.erase(upper.name);
    for (int li : {upper.line, upper.color, upper.shadow}) {
        if (li < layer_opacity.size()) layer_opacity[li] = 1.0;
        if (li < layer_visible.size()) layer_visible[li] = true;
        locked_layers.remove(li);
    }
    cells.erase(cells.begin() + idx);
    // Names follow positions again, so no two cells share a name (and with
    // it a blend mode or a cached picture).
    _reletter_cells();
    bool owned = false;
    for (const CellInfo& c : cells) owned = owned || c.owns(current_layer);
    if (!owned) current_layer = cells[static_cast<size_t>(idx)].line;
    _invalidate_all_composite_cache();
    return true;
}
