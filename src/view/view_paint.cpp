// The paint of the view: the playback and stroke fast paths, and the full
// paint, which composes only the part of the frame that the paint region
// shows and that changed since it was last composed.
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/numeric.h"
#include "app/parallel.h"
#include "document/canvas.h"
#include "view/canvas_view.h"
#include "view/paint_plan.h"
#include "view/plan_sources.h"

namespace {
// Composition runs in bands of this many rows (one tile row), so a group's
// scratch image stays small.
constexpr int BAND = TiledPicture::TILE;
// Canvas pixels around what a paint shows that are composed as well: the
// nearest-pixel sampling of a scaled or rotated draw may reach one beyond
// the mapped bounds. Rectangles are also widened to this grid so that the
// composed area stays a few large rectangles.
constexpr int MARGIN = 2;
constexpr int GRID = 16;
}  // namespace

// Tries the cheapest path first; the first one that returns true has drawn the picture. Without a
// canvas only the grey backdrop appears.
void CanvasView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.fillRect(rect(), QColor(0x3a, 0x3a, 0x3a));
    if (!canvas) return;
    if (_paint_playback(p)) return;
    if (_paint_stroke_fast(p)) return;
    _paint_full(p, e->region());
}

bool CanvasView::_paint_playback(QPainter& p) {
    if (!canvas->_play_cached_pm) return false;
    p.setTransform(_transform());
    p.drawImage(QPointF(0, 0), *canvas->_play_cached_pm);
    p.resetTransform();
    return true;
}

// Draws two images instead of composing: the cached background and the live stroke layer over it.
// It needs the background that _stroke_background_step left behind in an earlier full paint.
bool CanvasView::_paint_stroke_fast(QPainter& p) {
    if (!_paint_bg_cache || !_fast_path_stroke_cell()) return false;
    const Canvas& c = *canvas;
    p.setTransform(_transform());
    p.drawImage(QPointF(0, 0), *_paint_bg_cache);
    const int sli = c._stroke_layer_idx;
    const Frame& layers = c.current_layers();
    if (sli < layers.size() && c.is_layer_visible(sli)) p.drawImage(QPointF(0, 0), layers[sli]);
    p.resetTransform();
    return true;
}

// Maps the widget region back to canvas pixels, widened by MARGIN and out to the grid, then cut to
// the canvas. A transform that cannot be inverted gives the whole canvas.
QRegion CanvasView::_canvas_need(const QRegion& widget_region) const {
    const QRect canvas_rect(0, 0, canvas->W, canvas->H);
    bool ok = false;
    const QTransform inv = _transform().inverted(&ok);
    if (!ok) return QRegion(canvas_rect);
    QRegion need;
    // Limits applied before the conversion to int, which would be undefined for values out of its
    // range. They lie just outside the canvas, so a region beside it comes out empty rather than
    // as an edge strip.
    const double lo = -GRID - MARGIN, hix = canvas->W + GRID + MARGIN, hiy = canvas->H + GRID + MARGIN;
    for (const QRect& r : widget_region) {
        const QRectF f = inv.mapRect(QRectF(r));
        const int x0 = static_cast<int>(std::clamp(std::floor(f.left()) - MARGIN, lo, hix));
        const int y0 = static_cast<int>(std::clamp(std::floor(f.top()) - MARGIN, lo, hiy));
        const int x1 = static_cast<int>(std::clamp(std::ceil(f.right()) + MARGIN, lo, hix));
        const int y1 = static_cast<int>(std::clamp(std::ceil(f.bottom()) + MARGIN, lo, hiy));
        // floor_div rounds down for negative values too, where plain division would round towards
        // zero. A span from 39.4 to 47.2 becomes 37 to 50 with the margin, and then columns 32 to
        // 63 on the grid.
        const int gx0 = floor_div(x0, GRID) * GRID, gy0 = floor_div(y0, GRID) * GRID;
        const int gx1 = (floor_div(x1, GRID) + 1) * GRID, gy1 = (floor_div(y1, GRID) + 1) * GRID;
        const QRect cr = QRect(gx0, gy0, gx1 - gx0, gy1 - gy0) & canvas_rect;
        if (!cr.isEmpty()) need += cr;
    }
    return need;
}

namespace {
// Paints one band from scratch: the background, then the operations in plan order. It writes only
// inside the band, which is what lets bands run in parallel.
void compose_band(QPainter& p, const PaintPlan& plan, const QRect& band, QImage& scratch) {
    p.setOpacity(1.0);
    // Source mode replaces what an earlier composition left here instead of blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(band, plan.bg);
    for (const PlanOp& op : plan.ops) {
        p.setCompositionMode(op.mode);
        p.setOpacity(op.opacity);
        if (op.transform) {
            p.save();
            // A transformed picture could reach beyond the band, so it is clipped. The clip is set
            // before the transform, while band is still in canvas coordinates.
            p.setClipRect(band);
            p.setTransform(*op.transform, true);
            p.drawImage(QPointF(0, 0), op.tiled ? op.tiled->image() : op.image);
            p.restore();
            continue;
        }
        // A group is flattened on its own first, so that the mode and opacity apply once to the
        // result. Applied layer by layer at half opacity, a lower layer would show through the one
        // above it.
        if (op.group) {
            if (scratch.isNull()) scratch = QImage(band.width(), band.height(), LAYER_FORMAT);
            if (scratch.isNull()) continue;
            const QRect local(0, 0, band.width(), band.height());
            {
                QPainter g(&scratch);
                g.setCompositionMode(QPainter::CompositionMode_Source);
                // The scratch image is reused by the band's next group, so the previous pixels
                // must go.
                g.fillRect(local, Qt::transparent);
                g.setCompositionMode(QPainter::CompositionMode_SourceOver);
                if (op.tiled) g.drawImage(QPoint(0, 0), op.tiled->image(), band);
                for (const PlanItem& it : op.items) {
                    // The part of the item under this band, in the item's own coordinates. For a
                    // band at (0, 64), 100 by 64, a 20 by 20 item at (10, 80) is wholly covered
                    // and drawn at (10, 16) of the scratch image.
                    const QRect src = band.translated(-it.at) & it.image.rect();
                    if (src.isEmpty()) continue;
                    g.drawImage(src.topLeft() + it.at - band.topLeft(), it.image, src);
                }
            }
            p.drawImage(band.topLeft(), scratch, local);
            continue;
        }
        const QImage& img = op.tiled ? op.tiled->image() : op.image;
        // A tiled picture has the size of the canvas and sits at its origin; only plain images
        // have a position.
        const QPoint at = op.tiled ? QPoint() : op.at;
        const QRect src = band.translated(-at) & img.rect();
        if (!src.isEmpty()) p.drawImage(src.topLeft() + at, img, src);
    }
    p.setOpacity(1.0);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}
}  // namespace

// Works in two steps: missing tiles of the pictures are made first, one picture after another, and
// then the bands are painted in parallel and only read them.
void CanvasView::_compose(const PaintPlan& plan, const QRegion& todo) {
    const QRect full(0, 0, canvas->W, canvas->H);
    QThreadPool* pool = canvas->work_pool();
    // The pictures first.
    for (const PlanOp& op : plan.ops) {
        if (!op.tiled) continue;
        // Under a transform any part of the picture may land in the area to compose, so all of it
        // is needed.
        const QRegion want = op.transform ? QRegion(full) : todo;
        // Asking for the parts may mean reading a frame's layers, so it is skipped when the tiles
        // are already there.
        if (std::none_of(want.begin(), want.end(), [&](const QRect& r) { return op.tiled->missing_in(r); }))
            continue;
        const TiledPicture::Recipe recipe = parts_recipe(op.parts_for());
        for (const QRect& r : want) op.tiled->ensure(r, recipe, pool);
    }
    std::vector<QRect> bands;
    for (const QRect& r : todo)
        for (int y = r.top(); y <= r.bottom();) {
            // Cuts at multiples of BAND; bottom() is the last row itself, hence the + 1. With a
            // BAND of 64, rows 50 to 139 split into 50 to 63, 64 to 127 and 128 to 139.
            const int y_end = std::min(r.bottom() + 1, (y / BAND + 1) * BAND);
            bands.push_back(QRect(r.left(), y, r.width(), y_end - y));
            y = y_end;
        }
    // Taken once before the workers start, since a non-const bits() call may detach the image.
    uchar* bits = _offscreen_pm.bits();
    parallel_for(pool, static_cast<int>(bands.size()), [&](int i) {
        const QRect& band = bands[static_cast<size_t>(i)];
        paint_rows(_offscreen_pm, bits, band, [&](QPainter& p) {
            // One scratch image per band: threads share none, and its size always fits.
            QImage scratch;
            compose_band(p, plan, band, scratch);
        });
    });
}

void CanvasView::_stroke_background_step() {
    Canvas& c = *canvas;
    const bool conditions = c.drawing && c._stroke_layer_idx >= 0 && !c.light_table_enabled &&
                            !c.onion_skin && onion_mode_off(c) && !_has_floating();
    // Built once per request, when the stroke is on a cell. From then on _paint_stroke_fast can
    // take over, until the stroke ends or an overlay or floating piece rules it out.
    if (c._stroke_bg_cache_needed && _fast_path_stroke_cell()) {
        _paint_bg_cache = c._build_stroke_bg_picture();
        c._stroke_bg_cache_needed = false;
    } else if (!conditions) {
        _paint_bg_cache.reset();
    }
}

void CanvasView::_paint_full(QPainter& p, const QRegion& region) {
    Canvas& c = *canvas;
    if (c.W <= 0 || c.H <= 0) return;
    if (_offscreen_pm.isNull() || _offscreen_pm.width() != c.W || _offscreen_pm.height() != c.H) {
        _offscreen_pm = QImage(c.W, c.H, LAYER_FORMAT);
        // The new image has no composed pixels yet, so nothing remembered about the old one may
        // count.
        _art_sig.clear();
        _art_valid = QRegion();
        if (_offscreen_pm.isNull()) return;
    }
    // Advanced before planning: pictures from earlier paints become evictable, while those fetched
    // below are stamped as in use.
    ++_paint_serial;
    // Must come before the plan is built, because _cell_picture uses the cache that this call
    // creates.
    _validate_cell_cache();

    PaintPlan plan;
    _build_plan(plan);
    if (_paint_sampled(p, region, plan)) {
        if (!_has_floating()) c._base_layer_cache = true;
        _stroke_background_step();
        plan.ops.clear();
        _paint_hud(p);
        return;
    }
    _drop_screen_pictures();
    // Another signature means other content, so every composed area is out of date.
    if (plan.sig != _art_sig) {
        _art_sig = plan.sig;
        _art_valid = QRegion();
    }
    const QRegion need = _canvas_need(region);
    // Only the part not composed yet. After a scroll that is the newly shown strip; a repaint of
    // unchanged content composes nothing.
    const QRegion todo = need - _art_valid;
    if (!todo.isEmpty()) {
        _compose(plan, todo);
        _art_valid += todo;
        // Keep the bookkeeping small; what is shown now stays valid.
        if (_art_valid.rectCount() > 256) _art_valid = need;
    }
    if (!_has_floating()) c._base_layer_cache = true;

    // Finished pictures of other frames serve the document's cache too.
    for (const auto& e : _frame_pictures)
        if (e->last_use == _paint_serial && e->picture.complete() &&
            !c._composite_cache.contains(e->frame))
            c._composite_cache.insert_or_assign(e->frame, e->picture.image());

    SavedPatch patch;
    SavedPixels ants;
    // The guides are drawn into the composed image itself, so _restore_guides must put the pixels
    // back after the draw. Otherwise they would remain in areas counted as valid.
    _draw_guides(need, patch, ants);
    _stroke_background_step();

    p.setTransform(_transform());
    p.drawImage(QPointF(0, 0), _offscreen_pm);
    p.resetTransform();
    _restore_guides(patch, ants);
    plan.ops.clear();  // lets go of the layers before anything else runs

    _paint_hud(p);
}
