// The full paint at 100 % or less: the frame composed at screen size from
// the canvas pixels that land on screen (view/screen_sampling.h), so that
// a fitted view costs what it shows rather than the whole canvas.
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "document/canvas.h"
#include "app/parallel.h"
#include "view/canvas_view.h"
#include "view/onion_build.h"
#include "view/paint_plan.h"
#include "view/plan_sources.h"
#include "view/screen_sampling.h"

namespace {

qint64 bits_of(double v) {
    qint64 b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What an operation of the plan shows, whatever its opacity and mode.
std::vector<qint64> content_key(const PlanOp& op) {
    const bool by_source = op.tiled && !op.source.empty();
    std::vector<qint64> k = by_source ? sourced_picture_key(op.source, op.group, op.at)
                                      : std::vector<qint64>{(op.group ? 2 : 1) + (op.tiled ? 10 : 0),
                                                            op.tiled ? op.tiled->serial() : image_identity(op.image),
                                                            op.at.x(), op.at.y()};
    for (const PlanItem& it : op.items) k.insert(k.end(), {image_identity(it.image), it.at.x(), it.at.y()});
    return k;
}

// The layers an operation's picture is composed from: a finished picture
// as it is, else what it is made of; a group's items over it.
PictureParts content_parts(const PlanOp& op) {
    PictureParts parts;
    if (op.tiled) {
        if (op.tiled->complete())
            parts.groups.push_back({QPainter::CompositionMode_SourceOver, {{op.tiled->image(), QPoint()}}});
        else if (op.parts_for)
            parts = op.parts_for();
    } else if (!op.group) {
        parts.groups.push_back({QPainter::CompositionMode_SourceOver, {{op.image, op.at}}});
    }
    if (op.group)
        for (const PlanItem& it : op.items) parts.groups.push_back({QPainter::CompositionMode_SourceOver, {it}});
    return parts;
}

constexpr int BAND = TiledPicture::TILE;

}  // namespace

void CanvasView::_drop_screen_pictures() {
    _screen_pictures.clear();
    _screen_layers.clear();
    _onion_builds.clear();
    _screen_pm = QImage();
    _screen_sig.clear();
    _screen_valid = QRegion();
}

bool CanvasView::_paint_sampled(QPainter& p, const QRegion& region, const PaintPlan& plan) {
    const Canvas& c = *canvas;
    // Guides and the light table's own placement are drawn in canvas pixels.
    if (!c.auto_sel_mask.empty() || !_guides_bounds().isEmpty()) return false;
    for (const PlanOp& op : plan.ops)
        if (op.transform) return false;

    // Where the device has the widget, and the view transform on it.
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    const QImage::Format format = static_cast<const QImage*>(device)->format();
    p.resetTransform();
    const QTransform placed = p.deviceTransform();
    if (placed.type() > QTransform::TxTranslate || placed.dx() != std::floor(placed.dx()) ||
        placed.dy() != std::floor(placed.dy()))
        return false;
    p.setTransform(_transform());
    const QTransform shown = p.deviceTransform();
    p.resetTransform();
    if (shown.type() > QTransform::TxScale || shown.m11() > 1 || shown.m22() > 1) return false;
    const QPoint origin(static_cast<int>(placed.dx()), static_cast<int>(placed.dy()));
    const std::vector<qint64> map_key{bits_of(shown.m11()), bits_of(shown.m22()), bits_of(shown.dx()),
                                      bits_of(shown.dy()), origin.x(), origin.y(), width(), height(),
                                      c.W, c.H, static_cast<qint64>(format)};
    if (!_screen_map || _screen_map->key != map_key) {
        std::optional<ScreenMap> m = probe_screen_map(shown, origin, size(), QSize(c.W, c.H), format);
        if (!m) return false;
        m->key = map_key;
        _screen_map = std::make_shared<const ScreenMap>(std::move(*m));
        _drop_screen_pictures();
    }
    const ScreenMap& map = *_screen_map;
    if (_screen_pm.size() != size()) {
        _screen_pm = QImage(size(), LAYER_FORMAT);
        _screen_valid = QRegion();
        if (_screen_pm.isNull()) return false;
    }

    // Each operation's picture at screen size, kept from the last paint when
    // it shows the same (or from a few paints before, see _screen_pictures).
    // An operation that draws one image needs no picture of its own: at
    // 100 % it is drawn from the image, below from the image's sampled layer.
    const quint64 paint = ++_screen_paints;
    // What the finished onion builds made on the way serves this view: the
    // frame they show is often the one shown next.
    for (const auto& [k, b] : _onion_builds) {
        if (!b->done.load(std::memory_order_acquire) || b->failed) continue;
        for (auto& [key, pic] : b->pictures) {
            ScreenPicture& sp = _screen_pictures[key];
            if (sp.picture) continue;
            sp.picture = std::make_unique<TiledPicture>(std::move(pic));
            sp.paint = paint;  // kept through this paint's choice of what stays
        }
        b->pictures.clear();
        if (map.one_to_one) b->layers.clear();  // layers are drawn as they are
        for (auto& [id, img] : b->layers) {
            ScreenLayer& l = _screen_layers[{id, 0, 0, c.W, c.H}];
            l.composition = _screen_compositions + 1;
            if (l.picture) continue;
            TiledPicture made(std::move(img), tiles_meeting(map.shown, width(), height()));
            if (!made.is_null()) l.picture = std::make_unique<TiledPicture>(std::move(made));
        }
        b->layers.clear();
    }
    std::vector<TiledPicture*> pics;
    std::vector<std::optional<PlanItem>> lone(plan.ops.size());
    std::vector<const PlanOp*> builds;  // the first operation of each picture
    const QRegion need = region & map.shown;
    std::vector<qint64> sig = plan.sig;
    _onion_missing = false;
    for (size_t k = 0; k < plan.ops.size(); ++k) {
        const PlanOp& op = plan.ops[k];
        pics.push_back(nullptr);
        if (op.onion_frame >= 0 && op.tiled && !op.tiled->complete()) {
            // A neighbour with parked layers comes from its stored layers,
            // on the pool, unless this view has its picture already.
            auto have = _screen_pictures.find(content_key(op));
            const bool built = have != _screen_pictures.end() &&
                               std::none_of(need.begin(), need.end(), [&](const QRect& r) {
                                   return have->second.picture->missing_in(r);
                               });
            OnionBuild* b = nullptr;
            if (!built && _onion_deferred(op.onion_frame, &b)) {
                const bool ready = b && b->done.load(std::memory_order_acquire);
                if (ready) pics[k] = &b->picture;
                _onion_missing = _onion_missing || !ready;
                sig.push_back(ready ? 1 : 0);
                continue;
            }
        }
        if (!op.group && (!op.tiled || op.tiled->complete())) {
            lone[k] = op.tiled ? PlanItem{op.tiled->image(), QPoint()} : PlanItem{op.image, op.at};
            continue;
        }
        ScreenPicture& sp = _screen_pictures[content_key(op)];
        if (!sp.picture) sp.picture = std::make_unique<TiledPicture>(width(), height());
        pics[k] = sp.picture.get();
        if (sp.paint == paint) continue;  // an earlier operation of this paint builds it
        sp.paint = paint;
        builds.push_back(&op);
    }
    // Of the pictures not in use, the most recently used few stay.
    {
        std::vector<std::pair<quint64, const std::vector<qint64>*>> idle;
        for (const auto& [key, sp] : _screen_pictures)
            if (sp.paint != paint) idle.emplace_back(sp.paint, &key);
        if (static_cast<int>(idle.size()) > SCREEN_PICTURES_KEPT) {
            std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            std::vector<std::vector<qint64>> gone;
            for (size_t i = SCREEN_PICTURES_KEPT; i < idle.size(); ++i) gone.push_back(*idle[i].second);
            for (const auto& key : gone) _screen_pictures.erase(key);
        }
    }

    sig.insert(sig.end(), map_key.begin(), map_key.end());
    if (sig != _screen_sig) {
        _screen_sig = std::move(sig);
        _screen_valid = QRegion();
    }
    const QRegion todo = need - _screen_valid;
    QThreadPool* pool = canvas->work_pool();
    auto missing = [&todo](const TiledPicture& pic) {
        return std::any_of(todo.begin(), todo.end(), [&](const QRect& r) { return pic.missing_in(r); });
    };
    if (!todo.isEmpty()) {
        const quint64 serial = ++_screen_compositions;
        // Layers are known by their identity as stored, which stays when a
        // frame is parked and made whole again: the layers an onion build
        // sampled serve once that frame is shown, however it is stored now.
        std::unordered_map<qint64, qint64> stored_ids;
        auto note_frame = [&](int fi) {
            if (!c.frames.valid(fi)) return;
            for (const StoredLayer& l : c.frames.snapshot(fi))
                if (!l.image.isNull()) stored_ids.emplace(content_id(l.image), l.identity);
        };
        note_frame(c.current_frame);
        for (const PlanOp& op : plan.ops)
            if (op.onion_frame >= 0) note_frame(op.onion_frame);
        auto layer_id = [&](const QImage& img) {
            const qint64 id = image_identity(img);
            const auto it = stored_ids.find(id);
            return it == stored_ids.end() ? id : it->second;
        };
        // Below 100 %, every layer is sampled once into a picture of its own.
        auto layer_picture = [&](const PlanItem& it) {
            const std::vector<qint64> key{layer_id(it.image), it.at.x(), it.at.y(), it.image.width(),
                                          it.image.height()};
            ScreenLayer& l = _screen_layers[key];
            if (!l.picture) l.picture = std::make_unique<TiledPicture>(width(), height());
            l.composition = serial;
            if (missing(*l.picture)) {
                const TiledPicture::Recipe sample = sample_recipe(it, _screen_map);
                for (const QRect& r : todo) l.picture->ensure(r, sample, pool);
            }
            return l.picture.get();
        };
        for (const PlanOp* op : builds) {
            TiledPicture* pic = _screen_pictures.at(content_key(*op)).picture.get();
            if (!missing(*pic)) continue;
            PictureParts parts = content_parts(*op);
            if (!map.one_to_one)
                for (PictureParts::Group& g : parts.groups)
                    for (PlanItem& it : g.layers) it = PlanItem{layer_picture(it)->image(), QPoint()};
            const TiledPicture::Recipe recipe = sampled_recipe(std::move(parts), _screen_map, !map.one_to_one);
            for (const QRect& r : todo) pic->ensure(r, recipe, pool);
        }
        if (!map.one_to_one)
            for (size_t k = 0; k < lone.size(); ++k)
                if (lone[k]) pics[k] = layer_picture(*lone[k]);
        // Layers of the last two compositions stay.
        for (auto it = _screen_layers.begin(); it != _screen_layers.end();)
            it = it->second.composition + 1 < serial ? _screen_layers.erase(it) : std::next(it);
        while (static_cast<int>(_screen_layers.size()) > SCREEN_LAYERS_MAX) {
            auto oldest = std::min_element(_screen_layers.begin(), _screen_layers.end(),
                                           [](const auto& x, const auto& y) {
                                               return x.second.composition < y.second.composition;
                                           });
            if (oldest->second.composition == serial) break;  // all in use now
            _screen_layers.erase(oldest);
        }
        std::vector<QRect> bands;
        for (const QRect& r : todo)
            for (int y = r.top(); y <= r.bottom();) {
                const int y_end = std::min(r.bottom() + 1, (y / BAND + 1) * BAND);
                bands.push_back(QRect(r.left(), y, r.width(), y_end - y));
                y = y_end;
            }
        uchar* bits = _screen_pm.bits();
        parallel_for(pool, static_cast<int>(bands.size()), [&](int i) {
            const QRect& band = bands[static_cast<size_t>(i)];
            paint_rows(_screen_pm, bits, band, [&](QPainter& q) {
                QImage scratch;
                q.setCompositionMode(QPainter::CompositionMode_Source);
                q.fillRect(band, plan.bg);
                for (size_t k = 0; k < plan.ops.size(); ++k) {
                    q.setCompositionMode(plan.ops[k].mode);
                    q.setOpacity(plan.ops[k].opacity);
                    if (pics[k]) {
                        q.drawImage(band.topLeft(), pics[k]->image(), band);
                    } else if (lone[k]) {
                        const QImage s = sample_rect(*lone[k], map, band, scratch);
                        if (!s.isNull()) q.drawImage(band.topLeft(), s);
                    }
                }
            });
        });
        _screen_valid += todo;
        if (_screen_valid.rectCount() > 256) _screen_valid = need;
    }
    for (const QRect& r : need) p.drawImage(r.topLeft(), _screen_pm, r);
    return true;
}
