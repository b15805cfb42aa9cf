// Guides over the artwork, in canvas pixels: curve and spline previews, the
// lasso path, the rectangle and ellipse bands, the marching ants and the
// Shift straight-line preview. They are drawn into the composed frame for
// one paint only; what they cover is saved first and put back once the
// frame has been shown, so the composed frame keeps the bare artwork.
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include <opencv2/imgproc.hpp>

#include "document/canvas.h"
#include "app/parallel.h"
#include "raster/curves.h"
#include "view/canvas_view.h"

namespace {

// One drawing call of a guide.
struct GuideItem {
    // The kind decides which fields count: Line reads line, Circle reads centre and radius, Square
    // reads only centre, and Rect and Ellipse read rect.
    enum Kind { Line, Circle, Square, Rect, Ellipse } kind = Line;
    QLineF line;
    QPointF centre;
    double radius = 0;
    QRect rect;
    QPen pen;
    QBrush brush = Qt::NoBrush;
    double opacity = 1.0;

    // Must cover every pixel draw() can touch, because only pixels inside these bounds are saved
    // and put back. The margin is half the pen plus 2, with 1 more at the right and bottom. For a
    // circle of radius 5 at x = 50 with a pen of width 1, the columns are 42 to 58.
    QRect bounds() const {
        const double m = pen.widthF() / 2 + 2;
        QRectF r;
        switch (kind) {
        case Line: r = QRectF(line.p1(), line.p2()).normalized(); break;
        case Circle: r = QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius); break;
        case Square: r = QRectF(centre.x() - 4, centre.y() - 4, 8, 8); break;
        case Rect:
        case Ellipse: r = QRectF(rect); break;
        }
        return r.adjusted(-m, -m, m + 1, m + 1).toAlignedRect();
    }

    void draw(QPainter& p) const {
        // All painter state is set for each item, so nothing carries over from the item drawn
        // before it.
        p.setOpacity(opacity);
        p.setPen(pen);
        p.setBrush(brush);
        switch (kind) {
        case Line: p.drawLine(line); break;
        case Circle: p.drawEllipse(centre, radius, radius); break;
        case Square: p.drawRect(QRectF(centre.x() - 4, centre.y() - 4, 8, 8)); break;
        case Rect: p.drawRect(rect); break;
        case Ellipse: p.drawEllipse(rect); break;
        }
    }
};

QPen solid(const QColor& c, double w = 1.0, Qt::PenCapStyle cap = Qt::SquareCap) {
    QPen pen(c, w, Qt::SolidLine, cap);
    return pen;
}

void add_segments(std::vector<GuideItem>& out, const std::vector<QPointF>& pts, const QPen& pen,
                  double opacity) {
    // n points give n - 1 lines, and none for zero or one point. Writing i + 1 < size() avoids the
    // unsigned wrap that size() - 1 would cause on an empty list.
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        GuideItem g;
        g.kind = GuideItem::Line;
        g.line = QLineF(pts[i], pts[i + 1]);
        g.pen = pen;
        g.opacity = opacity;
        out.push_back(g);
    }
}

void add_marker(std::vector<GuideItem>& out, const QPointF& pt, bool square, bool first) {
    GuideItem g;
    g.centre = pt;
    // `first` takes precedence over `square`, so the starting point of a path looks the same
    // whatever its type.
    if (first) {
        g.kind = GuideItem::Circle;
        g.radius = 5;
        g.pen = solid(QColor(255, 220, 60));
        g.brush = QColor(255, 220, 60, 200);
    } else if (square) {
        g.kind = GuideItem::Square;
        g.pen = solid(QColor(255, 160, 40));
        g.brush = QColor(255, 160, 40, 200);
    } else {
        g.kind = GuideItem::Circle;
        g.radius = 4;
        g.pen = solid(QColor(80, 180, 255));
        g.brush = QColor(80, 180, 255, 180);
    }
    out.push_back(g);
}

// nearbyint follows the current rounding mode; in the default one, halves go to the even
// neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
QPoint whole(const QPointF& p) { return QPoint(static_cast<int>(std::nearbyint(p.x())),
                                               static_cast<int>(std::nearbyint(p.y()))); }

std::vector<QPointF> as_points_f(const std::vector<QPoint>& v) {
    return std::vector<QPointF>(v.begin(), v.end());
}

QColor mode_colour(const QString& mode, int which) {
    // which: 0 lasso main, 1 lasso closing, 2 rectangle band, 3 ellipse band
    if (mode == QLatin1String("add")) return which == 1 ? QColor(0, 255, 120) : QColor(0, 200, 80);
    if (mode == QLatin1String("subtract"))
        return which == 1 ? QColor(255, 100, 100) : QColor(220, 50, 50);
    // Reached when the mode is neither add nor subtract; the lasso outline and the rectangle band
    // share the default colour.
    switch (which) {
    case 1: return QColor(0, 200, 255);
    case 3: return QColor(180, 80, 220);
    default: return QColor(0, 120, 215);
    }
}

// The guides drawn before and after the marching ants, in drawing order.
struct Guides {
    std::vector<GuideItem> before;
    std::vector<GuideItem> after;
};

// Content identity of a mask, read in row blocks on the pool's free threads.
quint64 mask_hash(const cv::Mat& m, QThreadPool* pool) {
    constexpr int ROWS = 256;
    // Rounds up so that a short last block is counted: 600 rows make 3 blocks, the last with 88
    // rows. The block size is fixed, so the result does not depend on how many threads help.
    const int blocks = (m.rows + ROWS - 1) / ROWS;
    std::vector<quint64> part(static_cast<size_t>(blocks));
    parallel_for(pool, blocks, [&](int b) {
        quint64 h[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull,
                        0x27d4eb2f165667c5ull};
        for (int y = b * ROWS; y < std::min(m.rows, (b + 1) * ROWS); ++y) {
            const unsigned char* row = m.ptr<unsigned char>(y);
            const size_t n = static_cast<size_t>(m.cols) * m.elemSize();
            size_t i = 0;
            // Each 32-byte step feeds one 8-byte word to each of the four lanes. A row of 100
            // bytes puts 96 through the lanes and the last 4 through h[0] below.
            for (; i + 32 <= n; i += 32)
                for (int k = 0; k < 4; ++k) {
                    quint64 w;
                    // memcpy reads the word without requiring the row to be aligned for a quint64.
                    std::memcpy(&w, row + i + 8 * k, 8);
                    h[k] = (h[k] ^ w) * 0x100000001b3ull;
                }
            for (; i < n; ++i) h[0] = (h[0] ^ row[i]) * 0x100000001b3ull;
            h[1] ^= static_cast<quint64>(y);
        }
        // Each block writes only its own slot, so no lock is needed; the slots are combined in
        // block order afterwards.
        part[static_cast<size_t>(b)] = h[0] ^ (h[1] << 1) ^ (h[2] << 2) ^ (h[3] << 3);
    });
    quint64 h = static_cast<quint64>(m.rows) ^ (static_cast<quint64>(m.cols) << 32);
    for (quint64 v : part) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// Builds the list afresh from the current canvas and cursor state. Both _guides_bounds and
// _draw_guides use it, so a guide added here is measured and painted alike.
Guides collect(const CanvasView& v, const Canvas& c) {
    Guides g;
    // Round caps fill the corners between segments, which are drawn as separate lines.
    const QPen path_pen = solid(c.pen_color, std::max(1.0, static_cast<double>(c.brush_size)), Qt::RoundCap);
    // 1. Curve and S-curve.
    if ((c.tool == TOOL_CURVE || c.tool == TOOL_SCURVE) && !c.curve_pts.isEmpty()) {
        const QPointF moving = c.curve_drag_pos ? *c.curve_drag_pos : QPointF(v.screen_to_canvas(v._cursor_pos));
        std::vector<QPointF> pts(c.curve_pts.begin(), c.curve_pts.end());
        pts.push_back(moving);
        std::vector<QPoint> curve;
        // Too few points for a curve leave `curve` empty, and the plain polyline through the
        // points is drawn instead. An S-curve with three points, the moving one included, previews
        // as a three-point curve.
        if (c.tool == TOOL_CURVE && pts.size() == 3)
            curve = _curve_through_3pts(whole(pts[0]), whole(pts[1]), whole(pts[2]));
        else if (c.tool == TOOL_SCURVE && pts.size() == 4)
            curve = _scurve_through_4pts(whole(pts[0]), whole(pts[1]), whole(pts[2]), whole(pts[3]));
        else if (c.tool == TOOL_SCURVE && pts.size() == 3)
            curve = _curve_through_3pts(whole(pts[0]), whole(pts[1]), whole(pts[2]));
        add_segments(g.before, curve.size() >= 2 ? as_points_f(curve) : pts, path_pen, 0.65);
        for (const QPointF& pt : c.curve_pts) add_marker(g.before, pt, false, false);
        // Drawn last, so the larger yellow marker covers the ordinary one the loop has just put on
        // the same point.
        add_marker(g.before, c.curve_pts.front(), false, true);
    }
    // 2. Spline.
    if (c.tool == TOOL_SPLINE && !c.spline_pts.isEmpty() && v._cursor_pos.x() > -900) {
        // A copy: the cursor is appended as a provisional last point without touching the canvas's
        // own list.
        QList<SplinePoint> preview = c.spline_pts;
        preview.append(SplinePoint{QPointF(v.screen_to_canvas(v._cursor_pos)), false});
        add_segments(g.before, Canvas::_catmull_rom_path(preview, 12), path_pen, 0.65);
        for (const SplinePoint& sp : c.spline_pts) add_marker(g.before, sp.pt, sp.line, false);
        add_marker(g.before, c.spline_pts.front().pt, false, true);
    }
    // 3. Lasso path.
    if (c.lasso_pts.size() >= 2) {
        const std::vector<QPointF> pts(c.lasso_pts.begin(), c.lasso_pts.end());
        add_segments(g.before, pts, solid(mode_colour(c._lasso_mode, 0)), 1.0);
        add_segments(g.before, {pts.back(), pts.front()},
                     QPen(mode_colour(c._lasso_mode, 1), 1, Qt::DashLine), 1.0);
        // The white dots go over the coloured outline, so they must be added after it.
        add_segments(g.before, pts, QPen(QColor(255, 255, 255, 160), 1, Qt::DotLine), 1.0);
    }
    // 4, 5. Rectangle and ellipse bands.
    if (c.drawing && c.sel_rect && (c.tool == TOOL_RECT || c.tool == TOOL_ELLIPSE)) {
        GuideItem b;
        const bool rect = c.tool == TOOL_RECT;
        b.kind = rect ? GuideItem::Rect : GuideItem::Ellipse;
        b.rect = *c.sel_rect;
        b.pen = QPen(mode_colour(rect ? c._rect_mode : c._ellipse_mode, rect ? 2 : 3), 1, Qt::DashLine);
        g.before.push_back(b);
    }
    // 7. Shift straight line (after the ants).
    if (c.shift_line_active && c.shift_line_end) {
        // Without a start point both ends coincide, giving a line of no length.
        const QPointF end = *c.shift_line_end;
        add_segments(g.after, {c.shift_line_start.value_or(end), end}, path_pen, 0.6);
    }
    return g;
}

}  // namespace

// Needs a canvas. The union starts from a null rectangle, which leaves the other operand
// unchanged. The marching ants are not included.
QRect CanvasView::_guides_bounds() const {
    const Guides g = collect(*this, *canvas);
    QRect b;
    for (const auto* list : {&g.before, &g.after})
        for (const GuideItem& it : *list) b |= it.bounds();
    return b;
}

// Saves what the guides will cover, then paints the lower guides, the ants and the upper guides.
// _restore_guides must run with the same patch and ants, before the composed frame is used as bare
// artwork again.
void CanvasView::_draw_guides(const QRegion& need, SavedPatch& patch, SavedPixels& ants) {
    const Canvas& c = *canvas;
    const QRect nb = need.boundingRect();
    if (nb.isEmpty()) return;
    const Guides g = collect(*this, c);
    const bool has_ants = !c.auto_sel_mask.empty();
    if (g.before.empty() && g.after.empty() && !has_ants) return;
    QRect b;
    for (const auto* list : {&g.before, &g.after})
        for (const GuideItem& it : *list) b |= it.bounds();
    b &= nb;
    if (!b.isEmpty()) {
        // Copied before anything is painted; the copy has its own pixels, so later drawing into
        // the frame does not alter it.
        patch.rect = b;
        patch.pixels = _offscreen_pm.copy(b);
    }
    auto draw_list = [&](const std::vector<GuideItem>& list) {
        if (list.empty() || b.isEmpty()) return;
        // The painter lives only within this lambda, so it has finished with the image before
        // _draw_ants writes to the pixels directly.
        QPainter p(&_offscreen_pm);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setClipRegion(need);
        for (const GuideItem& it : list) it.draw(p);
    };
    draw_list(g.before);
    if (has_ants) _draw_ants(nb, ants);
    draw_list(g.after);
}

void CanvasView::_draw_ants(const QRect& bounds, SavedPixels& saved) {
    const cv::Mat& mask = canvas->auto_sel_mask;
    // The edge positions are used directly as frame coordinates, so a mask of another size or type
    // is skipped.
    if (mask.type() != CV_8UC1 || mask.rows != canvas->H || mask.cols != canvas->W) return;
    // The edge pixels are found once per mask.
    const quint64 h = mask_hash(mask, canvas->work_pool());
    // The pointer alone is not enough, since a mask can be edited in place; the hash catches that.
    // Keeping a cv::Mat header also holds the old buffer alive, so its address cannot be reused by
    // a new mask meanwhile.
    if (_ants.mask.data != mask.data || _ants.mask.size != mask.size || _ants.hash != h) {
        _ants.mask = mask;
        _ants.hash = h;
        _ants.runs.clear();
        cv::Mat on = mask != 0;
        cv::Mat inner;
        // Leaves the selected pixels whose four direct neighbours are selected too; the rest form
        // the edge. The zero border counts everything beyond the canvas as unselected, so a
        // full-canvas selection still gets an outline. A separate 5 x 5 square keeps 9 inner
        // pixels and has 16 edge pixels.
        cv::erode(on, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)),
                  cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        const cv::Mat edge = on & ~inner;
        for (int y = 0; y < edge.rows; ++y) {
            const unsigned char* row = edge.ptr<unsigned char>(y);
            for (int x = 0; x < edge.cols;) {
                if (!row[x]) {
                    ++x;
                    continue;
                }
                int e = x;
                while (e + 1 < edge.cols && row[e + 1]) ++e;
                // Both ends are inclusive. Runs are added by row and then from left to right, and
                // the binary searches below depend on that row order.
                _ants.runs.push_back({y, x, e});
                x = e + 1;
            }
        }
    }
    // Runs of the rows shown, shared out in equal parts.
    const int phase = _march_offset;
    // Taken once before the threads start, because a non-const bits() may detach the image.
    // Offsets count 32-bit pixels, hence the stride divided by 4.
    auto* base = reinterpret_cast<quint32*>(_offscreen_pm.bits());
    const qsizetype stride = _offscreen_pm.bytesPerLine() / 4;
    const auto first = std::lower_bound(_ants.runs.begin(), _ants.runs.end(), bounds.top(),
                                        [](const AntsEdges::Run& r, int y) { return r.y < y; });
    const auto last = std::upper_bound(first, _ants.runs.end(), bounds.bottom(),
                                       [](int y, const AntsEdges::Run& r) { return y < r.y; });
    const qsizetype n = last - first;
    if (n <= 0) return;
    // One part per started 256 runs, at most 16: 600 runs make 3 parts of 200 each. Runs do not
    // overlap, so no two parts write the same pixel.
    const int parts = static_cast<int>(std::min<qsizetype>(16, (n + 255) / 256));
    saved.chunks.assign(static_cast<size_t>(parts), {});
    parallel_for(canvas->work_pool(), parts, [&](int k) {
        auto& out = saved.chunks[static_cast<size_t>(k)];
        const auto b = first + n * k / parts, e = first + n * (k + 1) / parts;
        for (auto it = b; it != e; ++it) {
            // A run wholly outside the bounds ends up with x0 greater than x1, and the loop does
            // nothing.
            const int x0 = std::max(it->x0, bounds.left());
            const int x1 = std::min(it->x1, bounds.right());
            for (int x = x0; x <= x1; ++x) {
                const qsizetype off = it->y * stride + x;
                // The old value has to be stored before the pixel is overwritten on the next line.
                out.push_back({off, base[off]});
                // Three black and three white pixels alternate with x + y: at phase 0, sums 0 to 2
                // are black and 3 to 5 white. A changed phase shifts the pattern.
                base[off] = (x + it->y + phase) % 6 < 3 ? 0xff000000u : 0xffffffffu;
            }
        }
    });
}

// Undoes the painting in reverse. The ants were saved after the lower guides had been painted, so
// their values may hold guide colours; putting the patch back last replaces those with the
// artwork.
void CanvasView::_restore_guides(SavedPatch& patch, SavedPixels& ants) {
    if (!ants.chunks.empty()) {
        auto* base = reinterpret_cast<quint32*>(_offscreen_pm.bits());
        parallel_for(canvas->work_pool(), static_cast<int>(ants.chunks.size()), [&](int k) {
            for (const auto& px : ants.chunks[static_cast<size_t>(k)]) base[px.offset] = px.value;
        });
    }
    if (!patch.pixels.isNull()) {
        const QRect& r = patch.rect;
        // Copied row by row, as the two images have different line lengths in memory; both are
        // taken as 4 bytes per pixel.
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(_offscreen_pm.scanLine(r.top() + y) + 4 * r.left(),
                        patch.pixels.constScanLine(y), static_cast<size_t>(r.width()) * 4);
    }
}
