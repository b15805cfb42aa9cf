/*
 * Finds out which canvas pixel each widget pixel shows and draws layers through that mapping.
 * probe_screen_map checks that the transform is one it can handle, probes columns and rows
 * separately and records the rectangle in which both are drawn. The recipes clip each request to
 * that rectangle, because the index vectors hold -1 outside it, and have sample_rect fetch the
 * pixels unless the layers are sampled already. sampled_recipe composes groups as parts_recipe
 * does, so the two have to be changed together.
 */
#include "view/screen_sampling.h"

#include <QPainter>

#include <cstring>

#include "app/layer_image.h"

namespace {

// The canvas index each of `span` device pixels from `at` shows along one
// axis, as the painter's draw through `scale` and `shift` picks it; -1 where
// it draws nothing. Empty when the answer is not a plain mapping.
std::vector<int> probe_axis(bool horizontal, int n, int at, int span, double scale, double shift,
                            QImage::Format format) {
    QImage numbers(horizontal ? n : 1, horizontal ? 1 : n, QImage::Format_ARGB32_Premultiplied);
    // Starts at device pixel 0 rather than at `at`, so the probe has the same device coordinates
    // as the real paint.
    QImage target(horizontal ? at + span : 1, horizontal ? 1 : at + span, format);
    if (numbers.isNull() || target.isNull()) return {};
    auto* src = reinterpret_cast<quint32*>(numbers.bits());
    const qsizetype src_step = horizontal ? 1 : numbers.bytesPerLine() / 4;
    // Each source pixel carries its own index in the colour bits; full alpha lets source-over copy
    // it unchanged. The third pixel, for instance, is 0xff000002.
    for (int i = 0; i < n; ++i) src[i * src_step] = 0xff000000u | static_cast<quint32>(i);
    constexpr quint32 NONE = 0xffffffffu;  // no canvas index reaches 2^24
    target.fill(NONE);
    {
        QPainter q(&target);
        // Smoothing would blend neighbouring indices into numbers that name the wrong pixel.
        q.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // As a paint of the whole view is clipped; set before the transform,
        // so it is in device pixels.
        q.setClipRect(horizontal ? QRect(at, 0, span, 1) : QRect(0, at, 1, span));
        q.setTransform(horizontal ? QTransform(scale, 0, 0, 1, shift, 0) : QTransform(1, 0, 0, scale, 0, shift));
        q.drawImage(QPointF(0, 0), numbers);
    }
    const auto* dst = reinterpret_cast<const quint32*>(target.constBits());
    const qsizetype dst_step = horizontal ? 1 : target.bytesPerLine() / 4;
    std::vector<int> out(static_cast<size_t>(span), -1);
    int last = -1;
    bool started = false, ended = false;
    for (int i = 0; i < span; ++i) {
        const quint32 v = dst[(at + i) * dst_step];
        if (v == NONE) {
            // Undrawn pixels before the run are fine, but once it has started a gap ends it, and a
            // drawn pixel after that rejects the mapping: 0, 2, 4, gap passes; 0, 2, gap, 4 does
            // not.
            ended = started;
            continue;
        }
        const int idx = static_cast<int>(v & 0xffffffu);
        // Drawn pixels form one run, in canvas order, at most one canvas
        // pixel per device pixel apart from skipped ones.
        if (ended || idx >= n || idx < last || (started && idx == last)) return {};
        out[static_cast<size_t>(i)] = idx;
        last = idx;
        started = true;
    }
    return out;
}

// The first and last drawn index suffice, because probe_axis accepts only an unbroken run. A null
// rectangle means nothing is drawn on this axis.
QRect run_of(const std::vector<int>& v, bool horizontal) {
    int a = -1, b = -1;
    for (int i = 0; i < static_cast<int>(v.size()); ++i)
        if (v[static_cast<size_t>(i)] >= 0) {
            if (a < 0) a = i;
            b = i;
        }
    if (a < 0) return QRect();
    return horizontal ? QRect(a, 0, b - a + 1, 1) : QRect(0, a, 1, b - a + 1);
}

}  // namespace

std::optional<ScreenMap> probe_screen_map(const QTransform& device, const QPoint& origin,
                                          const QSize& widget, const QSize& canvas,
                                          QImage::Format format) {
    // Both formats take 32 bits a pixel, which probe_axis needs to read its result as quint32.
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) return std::nullopt;
    if (device.type() > QTransform::TxScale) return std::nullopt;
    const double s = device.m11();
    // One positive scale for both axes, at most 1: enlarging would repeat canvas pixels, which
    // probe_axis rejects, and a negative scale would mirror the canvas.
    if (s != device.m22() || !(s > 0) || s > 1) return std::nullopt;
    if (origin.x() < 0 || origin.y() < 0 || widget.isEmpty() || canvas.isEmpty()) return std::nullopt;
    // Keeps indices below 0xffffff, whose opaque pixel would equal the NONE marker.
    if (canvas.width() >= 0xffffff || canvas.height() >= 0xffffff) return std::nullopt;
    ScreenMap m;
    m.col = probe_axis(true, canvas.width(), origin.x(), widget.width(), s, device.dx(), format);
    m.row = probe_axis(false, canvas.height(), origin.y(), widget.height(), s, device.dy(), format);
    if (m.col.empty() || m.row.empty()) return std::nullopt;
    const QRect cols = run_of(m.col, true), rows = run_of(m.row, false);
    if (cols.isNull() || rows.isNull()) return std::nullopt;
    m.shown = QRect(cols.left(), rows.top(), cols.width(), rows.height());
    m.one_to_one = true;
    for (int x = m.shown.left() + 1; x <= m.shown.right(); ++x)
        m.one_to_one = m.one_to_one && m.col[static_cast<size_t>(x)] == m.col[static_cast<size_t>(x - 1)] + 1;
    for (int y = m.shown.top() + 1; y <= m.shown.bottom(); ++y)
        m.one_to_one = m.one_to_one && m.row[static_cast<size_t>(y)] == m.row[static_cast<size_t>(y - 1)] + 1;
    return m;
}

// Tries first to return a view straight into the item's memory and copies pixel by pixel only when
// that cannot work. Such a view owns nothing, so the item's pixels have to outlive it. `r` must
// not be empty, as its first column and row are read without a check.
QImage sample_rect(const PlanItem& item, const ScreenMap& map, const QRect& r, QImage& scratch) {
    QImage converted;
    const QImage* src = &item.image;
    if (src->isNull()) return QImage();
    if (src->format() != LAYER_FORMAT) {
        converted = src->convertToFormat(LAYER_FORMAT);
        src = &converted;
    }
    const int w = r.width(), h = r.height();
    const int* cols = map.col.data() + r.left();
    const int* rows = map.row.data() + r.top();
    const int ax = item.at.x(), ay = item.at.y();
    // A converted copy dies with this call, so no view into it may be returned.
    bool straight = converted.isNull();
    for (int i = 1; straight && i < w; ++i) straight = cols[i] == cols[0] + i;
    for (int j = 1; straight && j < h; ++j) straight = rows[j] == rows[0] + j;
    const int x0 = cols[0] - ax, y0 = rows[0] - ay;
    if (straight && x0 >= 0 && y0 >= 0 && x0 + w <= src->width() && y0 + h <= src->height())
        return QImage(src->constScanLine(y0) + 4 * static_cast<qsizetype>(x0), w, h, src->bytesPerLine(),
                      LAYER_FORMAT);
    // Reused while the size stays the same. The result of an earlier call may share this memory,
    // and if it is still held, scanLine below copies the buffer before writing.
    if (scratch.width() != w || scratch.height() != h || scratch.format() != LAYER_FORMAT)
        scratch = QImage(w, h, LAYER_FORMAT);
    if (scratch.isNull()) return QImage();
    // Unsigned, so one comparison catches both ends: with the item at x = 2, canvas column 0 gives
    // sx = -2, which becomes a huge number and yields a transparent pixel.
    const unsigned sw = static_cast<unsigned>(src->width()), sh = static_cast<unsigned>(src->height());
    for (int j = 0; j < h; ++j) {
        auto* d = reinterpret_cast<quint32*>(scratch.scanLine(j));
        const int sy = rows[j] - ay;
        if (static_cast<unsigned>(sy) >= sh) {
            std::memset(d, 0, static_cast<size_t>(w) * 4);
            continue;
        }
        const auto* s = reinterpret_cast<const quint32*>(src->constScanLine(sy));
        for (int i = 0; i < w; ++i) {
            const int sx = cols[i] - ax;
            d[i] = static_cast<unsigned>(sx) < sw ? s[sx] : 0u;
        }
    }
    return scratch;
}

TiledPicture::Recipe sample_recipe(PlanItem item, std::shared_ptr<const ScreenMap> map) {
    return [item = std::move(item), map = std::move(map)](QPainter& p, const QRect& run) {
        const QRect r = run & map->shown;
        if (r.isEmpty()) return;
        QImage scratch;
        const QImage s = sample_rect(item, *map, r, scratch);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (!s.isNull()) p.drawImage(r.topLeft(), s);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    };
}

TiledPicture::Recipe sampled_recipe(PictureParts parts, std::shared_ptr<const ScreenMap> map, bool on_screen) {
    return [parts = std::move(parts), map = std::move(map), on_screen](QPainter& p, const QRect& run) {
        const QRect r = run & map->shown;
        if (r.isEmpty()) return;
        QImage scratch, group;
        auto sample_rect = [&](const PlanItem& it, const ScreenMap& m, const QRect& rr, QImage& buf) {
            if (!on_screen) return ::sample_rect(it, m, rr, buf);
            // Already in widget pixels, so rr addresses the image directly and the map is not
            // consulted; the image has to cover rr at four bytes a pixel.
            return QImage(it.image.constScanLine(rr.top()) + 4 * static_cast<qsizetype>(rr.left()), rr.width(),
                          rr.height(), it.image.bytesPerLine(), it.image.format());
        };
        // The same steps as the picture in canvas pixels (parts_recipe).
        for (size_t i = 0; i < parts.groups.size(); ++i) {
            const PictureParts::Group& g = parts.groups[i];
            p.setCompositionMode(g.mode);
            if (g.layers.size() == 1 || (i == 0 && g.mode == QPainter::CompositionMode_SourceOver)) {
                for (const PlanItem& it : g.layers) {
                    const QImage s = sample_rect(it, *map, r, scratch);
                    if (!s.isNull()) p.drawImage(r.topLeft(), s);
                }
            } else {
                // r does not change within a call, so one buffer serves the groups in turn and is
                // cleared for each.
                if (group.size() != r.size()) group = QImage(r.size(), LAYER_FORMAT);
                group.fill(0);
                {
                    QPainter gp(&group);
                    for (const PlanItem& it : g.layers) {
                        const QImage s = sample_rect(it, *map, r, scratch);
                        if (!s.isNull()) gp.drawImage(QPoint(0, 0), s);
                    }
                }
                p.drawImage(r.topLeft(), group);
            }
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    };
}
