// Other frames under the current one: light table, line onion (tinted
// silhouettes of the neighbour frames) and onion skin.
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "app/numeric.h"
#include "document/canvas.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"
#include "view/onion_build.h"
#include "view/paint_plan.h"
#include "view/plan_sources.h"
#include "view/window_links.h"

// Plans what is drawn beneath the current frame: light table first, then the tinted line onions,
// then onion skin, so later ones lie over earlier ones. The pictures come from caches whose
// entries are checked against the layer identities they were made from before they are reused.
// _onion_deferred serves frames that have parked layers: it builds their pictures at once or on a
// task, and _onion_tick polls the tasks from a timer and asks for a repaint. _paint_serial and
// _screen_paints mark the entries that the running paint uses, which eviction must leave alone.
bool CanvasView::_onion_loop_on() const { return view_links::loop_on(canvas->timeline.data()); }

// The composite of frame `fi`: the view's own picture when it is still the
// frame's, else the document's cached composite when it has one, else a new
// picture of the view's (none of them is built here).
TiledPicture* CanvasView::_frame_picture(int fi, std::optional<QImage>* doc_entry) {
    Canvas& c = *canvas;
    // The identities of the layers the composite depends on; a later edit gives another list,
    // which is how a stale picture is noticed.
    const std::vector<qint64> src = frame_source(c, fi);
    for (auto it = _frame_pictures.begin(); it != _frame_pictures.end(); ++it) {
        FramePicture& e = **it;
        if (e.frame != fi) continue;
        if (e.source == src && e.picture.size() == QSize(c.W, c.H)) {
            e.last_use = _paint_serial;
            return &e.picture;
        }
        // A picture already handed out in this paint stays, because the plan holds a plain pointer
        // to it.
        if (e.last_use != _paint_serial) _frame_pictures.erase(it);
        break;
    }
    if (const QImage* d = c._composite_cache.find(fi); d && !d->isNull()) {
        *doc_entry = *d;
        // Null sends the caller to doc_entry; exactly one of the two carries the frame.
        return nullptr;
    }
    // Room for the new one, never dropping a picture this paint uses.
    while (static_cast<int>(_frame_pictures.size()) >= FRAME_PICTURES_MAX) {
        // Finds the entry with the oldest last_use among those this paint has not touched.
        auto lru = _frame_pictures.end();
        for (auto it = _frame_pictures.begin(); it != _frame_pictures.end(); ++it)
            if ((*it)->last_use != _paint_serial &&
                (lru == _frame_pictures.end() || (*it)->last_use < (*lru)->last_use))
                lru = it;
        // With every entry in use the list is allowed to grow past its limit for now; a later
        // paint trims it.
        if (lru == _frame_pictures.end()) break;
        _frame_pictures.erase(lru);
    }
    // Held by pointer, so the address returned below survives growth of the list and removal of
    // its neighbours.
    auto e = std::make_unique<FramePicture>();
    e->frame = fi;
    e->source = src;
    e->picture = TiledPicture(c.W, c.H);
    e->last_use = _paint_serial;
    _frame_pictures.push_back(std::move(e));
    return &_frame_pictures.back()->picture;
}

// Returns the neighbour frame flattened to one tint, or null if no image could be allocated. The
// result belongs to the cache and a later call may evict it, so the caller copies the image at
// once.
const QImage* CanvasView::_line_onion_tint(int fi, const QString& mode, const QColor& tint,
                                           int opacity_pct) {
    Canvas& c = *canvas;
    const std::vector<qint64> ids = c.frames.identity(fi);
    const bool lines = mode == QLatin1String("line") || mode == QLatin1String("both");
    const bool colours = mode == QLatin1String("color") || mode == QLatin1String("both");
    std::vector<int> order;
    for (const CellInfo& cell : c.cells) {
        if (lines) order.push_back(cell.line);
        if (colours) {
            order.push_back(cell.shadow);
            order.push_back(cell.color);
        }
    }
    std::vector<qint64> src;
    // A layer number the frame does not have is recorded as -1, so the list keeps one entry per
    // wanted layer and stays comparable.
    for (int li : order) src.push_back(li >= 0 && li < static_cast<int>(ids.size()) ? ids[static_cast<size_t>(li)] : -1);

    const OnionTintKey key{fi, mode, tint.name(), opacity_pct};
    if (OnionTint* hit = _onion_tint_cache.find(key)) {
        // The key names only the frame and the look; whether the pixels are still right is decided
        // by the layer identities and the canvas size.
        if (hit->source == src && hit->image.size() == QSize(c.W, c.H)) return &hit->image;
        // The frame holds other pictures now (edited, or frames moved).
        _onion_tint_cache.erase(key);
    }
    // Only a miss reads the frame (which may be packed away).
    const Frame frame = c.frames.layers(fi);
    QImage img(c.W, c.H, LAYER_FORMAT);
    if (img.isNull()) return nullptr;
    // A new QImage holds uninitialised memory, so it is cleared before layers are blended over it.
    img.fill(0);
    {
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int li : order)
            if (li >= 0 && li < frame.size()) p.drawImage(0, 0, frame[li]);
    }
    // Every pixel above alpha 10 takes the tint and keeps its alpha.
    QImage straight = img.convertToFormat(QImage::Format_ARGB32);
    // The colour bits are replaced in the unpremultiplied format, where they do not depend on
    // alpha. With tint (255, 80, 80), a pixel of alpha 128 becomes 0x80ff5050. Pixels of alpha 10
    // or less keep their own colour.
    const QRgb rgb = tint.rgb() & 0x00ffffffu;
    for (int y = 0; y < straight.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(straight.scanLine(y));
        for (int x = 0; x < straight.width(); ++x)
            if (qAlpha(row[x]) > 10) row[x] = (row[x] & 0xff000000u) | rgb;
    }
    // Room is made before the insertion, so the entry returned below cannot be the one dropped.
    if (_onion_tint_cache.size() >= ONION_TINT_CACHE_MAX) _onion_tint_cache.pop_front();
    OnionTint& stored = _onion_tint_cache.insert_or_assign(
        key, OnionTint{straight.convertToFormat(LAYER_FORMAT), std::move(src)});
    return &stored.image;
}

void CanvasView::_plan_onions(PaintPlan& plan) {
    Canvas& c = *canvas;
    const int nf = c.frames.size();
    const int cur = c.current_frame;
    const bool loop = _onion_loop_on();

    // Makes the operation for a whole frame, either from a tiled picture or from the document's
    // composite. The layers are not read here: parts_for fetches them only if _compose finds tiles
    // missing. It refers to the canvas by reference, so an operation must not outlive the canvas.
    auto frame_op = [&](int fi, double opacity) {
        PlanOp o;
        std::optional<QImage> doc_entry;
        o.tiled = _frame_picture(fi, &doc_entry);
        if (o.tiled) {
            o.source = frame_source(c, fi);
            // Marks the identity list as a frame's; cell pictures put SOURCE_CELL in the same
            // place.
            o.source.insert(o.source.begin(), SOURCE_FRAME);
            o.parts_for = [&c, fi] { return frame_parts(c, c.frames.layers(fi)); };
        }
        else
            o.image = *doc_entry;
        o.opacity = opacity;
        return o;
    };
    auto onion_op = [&](int fi, double opacity) {
        PlanOp o = frame_op(fi, opacity);
        // Only onion skin frames drawn from tiles carry their frame number; light table frames go
        // through frame_op without it.
        if (o.tiled) o.onion_frame = fi;
        return o;
    };

    if (c.light_table_enabled) {
        const bool placed = c.light_table_offset != QPointF(0, 0) || c.light_table_angle != 0.0 ||
                            c.light_table_zoom != 1.0;
        QTransform xf;
        if (placed) {
            // Qt applies these calls to a point last first: centre to origin, scale, rotate, then
            // back to the centre plus the offset. On a 200 by 100 canvas with zoom 2, no angle and
            // offset (10, 0), the centre (100, 50) lands on (110, 50) and the corner (0, 0) on
            // (-90, -50).
            xf.translate(c.W / 2.0 + c.light_table_offset.x(), c.H / 2.0 + c.light_table_offset.y());
            xf.rotate(c.light_table_angle);
            xf.scale(c.light_table_zoom, c.light_table_zoom);
            xf.translate(-c.W / 2.0, -c.H / 2.0);
        }
        for (const LightTableEntry& e : c.light_table_frames) {
            // The list may name frames that no longer exist, and the current frame is drawn by the
            // cells.
            if (e.frame < 0 || e.frame >= nf || e.frame == cur) continue;
            PlanOp o = frame_op(e.frame, e.opacity);
            if (placed) o.transform = xf;
            plan.add(std::move(o));
        }
    }

    if (!onion_mode_off(c)) {
        const QString mode = c.onion_line_mode;
        auto draw_line_onion = [&](int fi, const QColor& tint, int pct) {
            if (pct <= 0) return;
            // On a loop the neighbours wrap around: frame -1 of 5 is frame 4. With 3 frames, three
            // steps back arrives at the current frame, which the next check skips.
            if (loop && nf > 0) fi = floor_mod(fi, nf);
            if (fi < 0 || fi >= nf || fi == cur) return;
            const QImage* img = _line_onion_tint(fi, mode, tint, pct);
            if (!img) return;
            PlanOp o;
            o.image = *img;
            o.opacity = pct / 100.0;
            plan.add(std::move(o));
        };
        auto side = [&](int count, const QList<int>& opacities, const QList<QColor>& colours,
                        const QColor& fallback, int dir) {
            // Farthest first, so the nearest neighbour ends on top.
            for (int n = count; n >= 1; --n) {
                // Entry n - 1 belongs to the frame n steps away, and a list shorter than the count
                // is filled up. With opacities {60, 40} and a count of 3, the frames are drawn at
                // 20, 40 and 60 percent.
                const int pct = n - 1 < opacities.size() ? opacities[n - 1] : 20;
                if (pct <= 0) continue;
                const QColor col = n - 1 < colours.size() ? colours[n - 1] : fallback;
                draw_line_onion(cur + dir * n, col, pct);
            }
        };
        side(c.onion_line_prev_count, c.onion_line_prev_opacity, c.onion_line_prev_colors,
             QColor(255, 80, 80), -1);
        side(c.onion_line_next_count, c.onion_line_next_opacity, c.onion_line_next_colors,
             QColor(80, 120, 255), +1);
    }

    if (c.onion_skin) {
        int prev = cur - 1;
        int next = cur + 1;
        if (loop && nf > 0) {
            prev = floor_mod(cur - 1, nf);
            next = floor_mod(cur + 1, nf);
        }
        // A loop of one frame wraps onto the current frame and adds nothing. In a loop of two,
        // both sides are the same frame and it is added twice, at 0.3 and 0.2.
        if (prev != cur && prev >= 0 && prev < nf) plan.add(onion_op(prev, 0.3));
        if (next != cur && next >= 0 && next < nf) plan.add(onion_op(next, 0.2));
    }
}

// True means *build is set, to a picture that is either finished or still being made. False means
// there is no build to use, and *build stays null.
bool CanvasView::_onion_deferred(int fi, OnionBuild** build) {
    Canvas& c = *canvas;
    *build = nullptr;
    if (!_screen_map) return false;
    std::vector<qint64> key = frame_source(c, fi);
    // The screen mapping is part of the key, so a changed view or an edited frame simply misses;
    // the old builds age out in _onion_keep.
    key.insert(key.end(), _screen_map->key.begin(), _screen_map->key.end());
    if (auto it = _onion_builds.find(key); it != _onion_builds.end()) {
        OnionBuild& b = *it->second;
        const bool done = b.done.load(std::memory_order_acquire);
        // The failed flag is read only once done is set, since until then the worker may still
        // write it. A failed build stays in the map, so the same key is not tried again while it
        // is there.
        if (done && b.failed) return false;
        // A frame made whole meanwhile is composed now rather than waited for.
        if (!done) {
            const std::optional<StoredParts> now = stored_frame_parts(c, fi);
            if (now && now->parked_bytes == 0) return false;
        }
        // Protects the build from eviction and lets _onion_tick count it as awaited by this paint.
        b.last_use = _screen_paints;
        *build = &b;
        return true;
    }
    std::optional<StoredParts> parts = stored_frame_parts(c, fi);
    if (!parts || parts->parked_bytes == 0) return false;
    QThreadPool* pool = c.work_pool();
    // Little parked data is unpacked right here, so the picture is ready in this paint; more than
    // that goes to a task.
    const bool small = parts->parked_bytes <= _onion_inline_bytes;
    // The frame storage makes the frames next to its focus whole on its
    // workers: the build waits for those layers rather than read the frame
    // again, which would only slow that down.
    if (!small && std::abs(fi - c.frames.focus()) <= 1) {
        *build = _onion_start(std::move(key), std::move(*parts), c.frames.made_whole_soon(fi));
        return true;
    }
    if (small) {
        auto b = std::make_shared<OnionBuild>();
        b->last_use = _screen_paints;
        build_onion_picture(*parts, _screen_map, size(), *b, pool);
        // Nothing is kept after a failure here, so the next request tries again.
        if (b->failed) return false;
        *build = _onion_keep(std::move(key), std::move(b));
        return true;
    }
    *build = _onion_start(std::move(key), std::move(*parts));
    return true;
}

OnionBuild* CanvasView::_onion_start(std::vector<qint64> key, StoredParts parts,
                                     std::function<FrameList::MadeWhole()> made_whole) {
    auto b = std::make_shared<OnionBuild>();
    b->last_use = _screen_paints;
    // The task takes everything by value and does not touch the view. It shares ownership of the
    // build, which may be evicted from the map while the task still writes to it.
    _onion_tasks.start_first([b, parts = std::move(parts), made_whole = std::move(made_whole), map = _screen_map,
                              widget = size(), pool = canvas->work_pool()]() mutable {
        if (made_whole) {
            // Layers the frame storage made whole meanwhile are read whole.
            const FrameList::MadeWhole made = made_whole();
            // Fills in only layers that have no image yet, matched by their parked record.
            for (StoredParts::Group& g : parts.groups)
                for (StoredLayer& l : g.layers)
                    for (const auto& [rec, img] : made)
                        if (l.image.isNull() && rec == l.parked) l.image = img;
        }
        build_onion_picture(parts, map, widget, *b, pool);
    });
    _onion_wait_start();
    return _onion_keep(std::move(key), std::move(b));
}

OnionBuild* CanvasView::_onion_keep(std::vector<qint64> key, std::shared_ptr<OnionBuild> b) {
    // Of the builds not in use, the most recently used few stay.
    std::vector<std::pair<quint64, const std::vector<qint64>*>> idle;
    // The map's keys are borrowed by pointer here, for sorting only.
    for (const auto& [k, e] : _onion_builds)
        if (e->last_use != _screen_paints) idle.emplace_back(e->last_use, &k);
    if (static_cast<int>(idle.size()) >= ONION_BUILDS_KEPT) {
        std::sort(idle.begin(), idle.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        std::vector<std::vector<qint64>> gone;
        // Newest first, so this leaves one place for the build about to be added. If the limit
        // were 4 and five were idle, three would stay and two would go.
        for (size_t i = ONION_BUILDS_KEPT - 1; i < idle.size(); ++i) gone.push_back(*idle[i].second);
        // Works on copies of the keys, because erasing an entry destroys the key that idle points
        // to.
        for (const auto& k : gone) _onion_builds.erase(k);
    }
    return _onion_builds.insert_or_assign(std::move(key), std::move(b)).first->second.get();
}

void CanvasView::_onion_wait_start() {
    // Made on first use and owned by the view as its parent; later calls only start it again.
    if (!_onion_timer) {
        _onion_timer = new QTimer(this);
        _onion_timer->setInterval(4);
        connect(_onion_timer, &QTimer::timeout, this, &CanvasView::_onion_tick);
    }
    _onion_timer->start();
}

void CanvasView::_onion_tick() {
    bool waiting = false, arrived = false;
    for (const auto& [k, b] : _onion_builds) {
        const bool done = b->done.load(std::memory_order_acquire);
        waiting = waiting || !done;
        // Only builds the latest screen paint asked for are worth a repaint; one left from an
        // earlier view finishes silently.
        arrived = arrived || (done && b->last_use == _screen_paints);
    }
    if (_onion_missing && arrived) {
        // Cleared before the update, so one arrival does not request a repaint on each following
        // tick.
        _onion_missing = false;
        update();
    }
    // Unfinished builds of any age keep the timer going; with none left it rests until
    // _onion_wait_start.
    if (!waiting && _onion_timer) _onion_timer->stop();
}
