// The paint plan of the current frame: rough layer and cells, with the
// cell pictures they are drawn from.
#include <QPainter>

#include <algorithm>

#include "document/canvas.h"
#include "view/canvas_view.h"
#include "view/paint_plan.h"
#include "view/plan_sources.h"

// Turns the current frame into an ordered list of paint operations. _build_plan sets the
// background and the start of the signature, lets _plan_onions add the other frames, and then
// _plan_cells puts the rough layer and the cells over them. A cell is planned in one of three
// ways: with floating pieces, with a stroke under way, or at rest. Cells of several layers are
// drawn from cached pictures, which _validate_cell_cache must have checked earlier in the same
// paint.
bool CanvasView::_has_floating() const {
    return canvas->sel_origin.has_value() || !canvas->sel_pixmap_layers.empty();
}

bool CanvasView::_stroke_in_progress() const {
    return canvas->_stroke_layer_idx >= 0 && canvas->drawing;
}

// The cell being stroked, or null when the quick stroke paint may not be used: with a light table,
// an onion mode or a floating piece, more than the stroke layer takes part in the picture.
const CellInfo* CanvasView::_fast_path_stroke_cell() const {
    const Canvas& c = *canvas;
    if (!c.drawing || c._stroke_layer_idx < 0 || c.light_table_enabled || c.onion_skin) return nullptr;
    if (!onion_mode_off(c) || _has_floating()) return nullptr;
    for (const CellInfo& cell : c.cells)
        if (cell.owns(c._stroke_layer_idx)) return &cell;
    return nullptr;  // a stroke on the rough layer
}

void CanvasView::_validate_cell_cache() {
    Canvas& c = *canvas;
    // Comes before the early return, as _cell_picture relies on the cache existing.
    if (!_cell_pm_cache) _cell_pm_cache.emplace();
    if (c._base_layer_cache) return;
    if (_stroke_in_progress()) {
        // Only the stroked cell changes; its base picture stays.
        const int sli = c._stroke_layer_idx;
        for (auto it = _cell_pm_cache->begin(); it != _cell_pm_cache->end();) {
            // The first key field is the cell's name for a finished picture but "_base" for one
            // without its stroke layer. Comparing names therefore drops the finished picture and
            // spares the base.
            const QString& first = std::get<0>(it->first);
            const bool stroked = std::any_of(c.cells.begin(), c.cells.end(), [&](const CellInfo& ci) {
                return ci.name == first && ci.owns(sli);
            });
            it = stroked ? _cell_pm_cache->erase(it) : std::next(it);
        }
    } else {
        _cell_pm_cache->clear();
    }
}

// Finds or creates the cached picture of a cell. A new one is still empty; _compose fills its
// tiles when they are needed. The plan keeps a pointer to the picture, so entries must not move
// while others are added.
CellPicture& CanvasView::_cell_picture(const CellPmKey& key, const CellInfo& cell, int skip_layer) {
    Canvas& c = *canvas;
    auto& cache = *_cell_pm_cache;
    // The skipped layer is left out of the identities, so drawing on it does not outdate the base
    // picture.
    std::vector<qint64> src = cell_source(c, c.frames.identity(c.current_frame), cell, skip_layer);
    auto it = cache.find(key);
    if (it != cache.end()) {
        if (it->second.source == src && it->second.picture.size() == QSize(c.W, c.H))
            return it->second;
        cache.erase(it);
    }
    CellPicture& e = cache[key];
    e.picture = TiledPicture(c.W, c.H);
    e.source = std::move(src);
    return e;
}

void CanvasView::_plan_cells(PaintPlan& plan) {
    Canvas& c = *canvas;
    const Frame& layers = c.current_layers();
    const bool floating = _has_floating();
    // Compared by address in the loop below to find the cells to dim.
    const CellInfo* active = &c._cell_for_layer(c.current_layer);
    const int sli = c._stroke_layer_idx;
    // A floating piece takes precedence over a stroke, because the cached base has no place for
    // it.
    const bool stroke = c.drawing && sli >= 0 && !floating;
    const bool hidden = !c.color_pen_hidden_colors.isEmpty();

    // Rough layer, at reduced strength, with its floating piece.
    if (LAYER_ROUGH < layers.size()) {
        const bool vis = c.is_layer_visible(LAYER_ROUGH);
        // A rough layer set to 0.8 is drawn at 0.44.
        const double opac = 0.55 * c.opacity_of(LAYER_ROUGH);
        if (vis) {
            PlanOp o;
            o.image = layers[LAYER_ROUGH];
            o.opacity = opac;
            plan.add(std::move(o));
        }
        if (c.sel_origin && c.current_layer == LAYER_ROUGH && vis) {
            QImage piece;
            // The piece lifted from this very layer comes first; the general one is the fallback.
            if (const QImage* pc = c.sel_pixmap_layers.find(LAYER_ROUGH))
                piece = *pc;
            else if (c.sel_pixmap)
                piece = *c.sel_pixmap;
            if (!piece.isNull()) {
                PlanOp o;
                o.image = piece;
                o.at = *c.sel_origin;
                o.opacity = opac;
                plan.add(std::move(o));
            }
        }
    }

    // Cells, last first so the first cell ends on top.
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        const CellInfo& cell = *it;
        // The line layer's opacity stands for the whole cell. With solo dimming, an inactive cell
        // at 0.8 drops to 0.12.
        double opacity = c.opacity_of(cell.line);
        if (c.solo_cell_dim && &cell != active) opacity *= 0.15;
        PlanOp o;
        o.opacity = opacity;
        o.mode = c._get_cell_composition_mode(cell);
        if (floating) {
            // Each layer with its floating piece right over it; not cached.
            o.group = true;
            // Bottom to top: colour, shadow, line. Each piece follows its own layer, so the layers
            // above still cover it.
            for (int li : {cell.color, cell.shadow, cell.line}) {
                if (li < 0 || li >= layers.size() || !c.is_layer_visible(li)) continue;
                o.items.push_back({li == cell.color && hidden ? c._apply_color_pen_mask(layers[li])
                                                              : layers[li],
                                   QPoint()});
                // Without an origin there is no position to draw a piece at.
                if (!c.sel_origin) continue;
                QImage piece;
                if (const QImage* pc = c.sel_pixmap_layers.find(li))
                    piece = *pc;
                else if (li == c.current_layer && c.sel_pixmap)
                    piece = *c.sel_pixmap;
                if (!piece.isNull()) o.items.push_back({piece, *c.sel_origin});
            }
        } else if (stroke && cell.owns(sli)) {
            // The cell without its stroke layer, kept for the whole stroke,
            // with the stroke layer over it.
            o.group = true;
            std::vector<QImage> base = cell_layers(c, layers, cell, sli);
            // Caching pays only when several layers must be merged; a single one is put into the
            // group directly.
            if (base.size() > 1) {
                CellPicture& pic = _cell_picture(
                    CellPmKey(QStringLiteral("_base"), cell.name, opacity), cell, sli);
                o.tiled = &pic.picture;
                o.source = pic.source;
                o.source.insert(o.source.begin(), SOURCE_CELL);
                // The recipe owns its images, so it stays valid after this function returns.
                // QImage copies share their pixels, which keeps this cheap.
                o.parts_for = [b = std::move(base)] { return cell_parts(b); };
            } else {
                for (QImage& img : base) o.items.push_back({std::move(img), QPoint()});
            }
            if (sli < layers.size() && c.is_layer_visible(sli)) o.items.push_back({layers[sli], QPoint()});
        } else {
            std::vector<QImage> parts = cell_layers(c, layers, cell, -1);
            if (parts.empty()) continue;  // nothing of it changes a pixel, in any mode
            if (parts.size() == 1) {
                // A lone layer over transparent is the cell picture itself.
                o.image = std::move(parts.front());
            } else {
                // Keyed by the plain cell name, unlike the "_base" entry of a stroke, so both can
                // exist side by side.
                CellPicture& pic = _cell_picture(CellPmKey(cell.name, QString(), opacity), cell, -1);
                o.tiled = &pic.picture;
                o.source = pic.source;
                o.source.insert(o.source.begin(), SOURCE_CELL);
                o.parts_for = [q = std::move(parts)] { return cell_parts(q); };
            }
        }
        plan.add(std::move(o));
    }
}

void CanvasView::_build_plan(PaintPlan& plan) {
    const Canvas& c = *canvas;
    // An unset or invalid background colour falls back to white.
    plan.bg = c.bg_color && c.bg_color->isValid() ? *c.bg_color : QColor(Qt::white);
    // Canvas size and background open the signature, so a change in either makes _paint_full
    // compose everything again.
    plan.sig = {c.W, c.H, static_cast<qint64>(plan.bg.rgba())};
    // Onions go in first because operations are painted in plan order and the current frame
    // belongs on top.
    _plan_onions(plan);
    _plan_cells(plan);
}
