#include "raster/pp_stroke.h"

#include <QPainter>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "raster/line_raster.h"
#include "raster/pixel_perfect.h"

namespace {

constexpr int PIXEL_BYTES = 4;

bool inside(const QImage& img, const QPoint& d) {
    return d.x() >= 0 && d.y() >= 0 && d.x() < img.width() && d.y() < img.height();
}

// Copies the pixels under `dots` from `src` to `dst` (same size and format).
void copy_dots(QImage& dst, const QImage& src, const std::vector<QPoint>& dots) {
    uchar* d = dst.bits();
    const uchar* s = src.constBits();
    const qsizetype dbpl = dst.bytesPerLine();
    const qsizetype sbpl = src.bytesPerLine();
    for (const QPoint& p : dots) {
        if (!inside(dst, p)) continue;
        std::memcpy(d + p.y() * dbpl + p.x() * PIXEL_BYTES, s + p.y() * sbpl + p.x() * PIXEL_BYTES,
                    PIXEL_BYTES);
    }
}

bool same_layout(const QImage& a, const QImage& b) {
    return a.size() == b.size() && a.format() == b.format() && a.depth() == PIXEL_BYTES * 8;
}

// The layer still holds the backup with exactly the last redraw's dots on it.
bool layer_as_left(const PixelPerfectStroke& s, const QImage& layer) {
    return s.layer_key != 0 && content_id(layer) == s.layer_key &&
           content_id(s.backup) == s.backup_key && same_layout(layer, s.backup);
}

}  // namespace

bool _pp_diff_draw(PixelPerfectStroke& stroke, QImage* layer, const QPointF& spos, const QColor& col) {
    const QPoint c = round_to_dot(spos);
    if (stroke.expanded.empty()) {
        stroke.expanded.push_back(c);
    } else {
        const QPoint last = stroke.expanded.back();
        const std::vector<QPoint> span = _bresenham_interp(last.x(), last.y(), c.x(), c.y());
        stroke.expanded.insert(stroke.expanded.end(), span.begin() + 1, span.end());
    }
    std::vector<QPoint> filtered = _pixel_perfect_filter(stroke.expanded);

    if (!layer || stroke.backup.isNull()) return false;

    // Start from the backup: put back the pixels the last redraw changed, or,
    // when the layer is not as that redraw left it, take the whole backup.
    if (layer_as_left(stroke, *layer))
        copy_dots(*layer, stroke.backup, stroke.drawn);
    else
        *layer = stroke.backup;
    {
        QPainter painter(layer);
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const QPoint& d : filtered) painter.fillRect(QRect(d.x(), d.y(), 1, 1), col);
    }
    stroke.drawn = filtered;

    if (stroke.expanded.size() > PP_COMMIT_DOTS) {
        // The backup takes the layer as drawn: only the dots differ.
        if (same_layout(*layer, stroke.backup))
            copy_dots(stroke.backup, *layer, stroke.drawn);
        else
            stroke.backup = layer->copy();
        stroke.drawn.clear();
        const size_t keep = std::min(PP_KEEP_DOTS, filtered.size());
        stroke.expanded.assign(filtered.end() - static_cast<std::ptrdiff_t>(keep), filtered.end());
    }
    stroke.layer_key = content_id(*layer);
    stroke.backup_key = content_id(stroke.backup);
    return true;
}
