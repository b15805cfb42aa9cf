// Thumbnails of the strip: making them, the content-keyed store, and the
// strip's position-keyed caches in front of it.
#include "timeline/strip_thumbs.h"

#include <algorithm>

#include "app/constants.h"
#include "app/layer_image.h"
#include "app/parallel.h"
#include "document/canvas.h"
#include "raster/area_scale.h"
#include "timeline/timeline_widget.h"

namespace {

QImage placeholder(int w, int h) {
    QImage img(std::max(1, w), std::max(1, h), LAYER_FORMAT);
    img.fill(QColor(QStringLiteral("#333")));
    return img;
}

StripThumbStore::Settings settings_of(const CompositeParams& p) {
    return {p.W, p.H, p.cells, p.layer_visible, p.hidden_colors};
}

StoredLayer layer_at(const FrameSnapshot& layers, int li) {
    return li >= 0 && li < static_cast<int>(layers.size()) ? layers[static_cast<size_t>(li)] : StoredLayer{};
}

}  // namespace

// ---- Making thumbnails ----

QSize thumb_size(int w, int h, int box_w, int box_h) { return area_fit_size(w, h, box_w, box_h); }

RowComposer cell_stack(const FrameSnapshot& layers, int shadow, int color, int line, const QImage& blank, int W,
                       int H) {
    return RowComposer(W, H, {layer_at(layers, shadow), layer_at(layers, color), layer_at(layers, line)},
                       qRgba(0, 0, 0, 0), blank);
}

QImage frame_thumbnail(const CompositeParams& prm, const FrameSnapshot& layers, QSize size) {
    // Colour lines are masked band by band: no canvas-sized copy.
    return area_scaled(RowComposer(prm, layers, nullptr), size);
}

QImage cell_thumbnail(const FrameSnapshot& layers, int shadow, int color, int line, const QImage& blank, int W,
                      int H, QSize size) {
    return area_scaled(cell_stack(layers, shadow, color, line, blank, W, H), size);
}

// ---- The store ----

qint64 StripThumbStore::settings_serial(const Settings& s) {
    for (auto it = settings_.begin(); it != settings_.end(); ++it) {
        if (it->first == s) {
            std::rotate(it, it + 1, settings_.end());
            return settings_.back().second;
        }
    }
    // A handful of recent ones: toggling a layer back and forth finds both.
    constexpr size_t KEEP = 8;
    if (settings_.size() >= KEEP) settings_.erase(settings_.begin());
    settings_.emplace_back(s, next_serial_);
    return next_serial_++;
}

void StripThumbStore::trim() {
    if (entries_.size() <= capacity_) return;
    // Keep the most recently asked half.
    std::vector<uint64_t> ticks;
    ticks.reserve(entries_.size());
    for (const auto& e : entries_) ticks.push_back(e.second.used);
    const size_t keep = capacity_ / 2;
    std::nth_element(ticks.begin(), ticks.end() - static_cast<std::ptrdiff_t>(keep), ticks.end());
    const uint64_t cut = ticks[ticks.size() - keep];
    std::erase_if(entries_, [cut](const auto& e) { return e.second.used < cut; });
}

const QImage* StripThumbStore::find(const Key& k) {
    auto it = entries_.find(k);
    if (it == entries_.end()) return nullptr;
    it->second.used = ++tick_;
    return &it->second.img;
}

void StripThumbStore::put(const Key& k, const QImage& img) {
    entries_[k] = {img, ++tick_};
    trim();
}

// ---- The strip's caches ----

namespace {

enum KeyKind : qint64 { FRAME_KEY = 0, CELL_KEY = 1 };

StripThumbStore::Key frame_key(qint64 serial, QSize size, const FrameSnapshot& snap) {
    StripThumbStore::Key k{FRAME_KEY, serial, size.width(), size.height()};
    k.reserve(k.size() + snap.size());
    for (const StoredLayer& l : snap) k.push_back(l.identity);
    return k;
}

ContentId id_at(const FrameSnapshot& snap, int li) {
    return li >= 0 && li < static_cast<int>(snap.size()) ? snap[static_cast<size_t>(li)].identity : -1;
}

StripThumbStore::Key cell_key(int W, int H, QSize size, const FrameSnapshot& snap, const CellInfo& cell) {
    return {CELL_KEY,       W, H, size.width(), size.height(), id_at(snap, cell.shadow), id_at(snap, cell.color),
            id_at(snap, cell.line)};
}

bool is_frame_key(const StripThumbStore::Key& k) { return !k.empty() && k.front() == FRAME_KEY; }

}  // namespace

struct ThumbRequest {
    int f0, f1;
    bool frames;
    int cell_tw, cell_th;  // 0: no cell thumbnails
    int only_cell = -1;    // -1: every cell
    bool now = false;      // made here and now, not ordered from the workers
};

// The pictures of frames [f0, f1] the strip's caches lack: taken from the
// store where it has them, else made (now) or ordered from the workers,
// each frame's order replacing what was queued for it. A cached picture
// whose key is no longer the frame's is dropped from the cache, and its
// place shows it until the new one comes, as long as the place still
// stands for the frame (and cell) it was made for.
void TimelineWidget::_gather_thumbs(const ThumbRequest& rq) {
    Canvas& c = *canvas;
    StripThumbStore& store = *_store;
    const int nf = c.frames.size();
    const int f0 = std::max(0, rq.f0), f1 = std::min(nf - 1, rq.f1);
    if (f0 > f1) return;
    const int ncells = static_cast<int>(c.cells.size());
    const CompositeParams prm = c._composite_params();
    const qint64 serial = store.settings_serial(settings_of(prm));
    store.set_capacity(static_cast<size_t>(2 * nf * (ncells + 1) + 64));
    const QSize fsize = thumb_size(c.W, c.H, FRAME_W - 4, THUMB_H - 6);
    const bool cells = rq.cell_tw > 0;
    const QSize csize = cells ? thumb_size(c.W, c.H, rq.cell_tw, rq.cell_th) : QSize();
    const int c0 = rq.only_cell >= 0 ? rq.only_cell : 0;
    const int c1 = rq.only_cell >= 0 ? std::min(rq.only_cell, ncells - 1) : ncells - 1;
    const int cur = c.current_frame;
    // The frame being drawn on orders nothing: an order's shallow copies of
    // its layers would make the stroke's next segment copy the layer it
    // draws on. The stroke's end repaints the strip, which orders them.
    const bool hold_current = !rq.now && c.drawing;

    struct Job {
        int fi;
        std::vector<ThumbBuilder::Picture> pictures;
        std::vector<int> cell_of;  // per picture: its cell position, -1 for the frame's
    };
    std::vector<Job> jobs;
    for (int fi = f0; fi <= f1; ++fi) {
        const FrameSnapshot snap = c.frames.snapshot(fi);
        const FrameId id = c.frames.frame_id(fi);
        Job job{fi, {}, {}};
        if (rq.frames) {
            StripThumbStore::Key k = frame_key(serial, fsize, snap);
            auto cached = _thumb_cache.find(fi);
            auto shown = store.shown_frame.find(fi);
            if (shown != store.shown_frame.end() && !shown->second.belongs(id, 0)) {
                store.shown_frame.erase(shown);
                shown = store.shown_frame.end();
            }
            const bool current =
                cached != _thumb_cache.end() && shown != store.shown_frame.end() && shown->second.key == k;
            if (!current) {
                if (cached != _thumb_cache.end()) _thumb_cache.erase(cached);
                if (const QImage* hit = store.find(k)) {
                    _thumb_cache[fi] = *hit;
                    store.shown_frame[fi] = {id, 0, std::move(k)};
                } else if (const QImage* comp = c._composite_cache.find(fi); comp && !comp->isNull()) {
                    // The document's composite of the frame is at hand: one layer to read.
                    job.pictures.push_back({std::move(k),
                                            RowComposer(c.W, c.H, {StoredLayer{*comp, nullptr, 0}}, qRgba(0, 0, 0, 0),
                                                        prm.blank),
                                            fsize});
                    job.cell_of.push_back(-1);
                } else {
                    // Colour lines are masked band by band: no canvas-sized copy.
                    job.pictures.push_back({std::move(k), RowComposer(prm, snap, nullptr), fsize});
                    job.cell_of.push_back(-1);
                }
            }
        }
        for (int ci = c0; cells && ci <= c1; ++ci) {
            const CellInfo& cell = c.cells[static_cast<size_t>(ci)];
            StripThumbStore::Key k = cell_key(c.W, c.H, csize, snap, cell);
            const std::pair<int, int> at{fi, ci};
            auto cached = _cell_thumb_cache.find(at);
            auto shown = store.shown_cell.find(at);
            if (shown != store.shown_cell.end() && !shown->second.belongs(id, cell.uid)) {
                store.shown_cell.erase(shown);
                shown = store.shown_cell.end();
            }
            if (cached != _cell_thumb_cache.end() && shown != store.shown_cell.end() && shown->second.key == k)
                continue;
            if (cached != _cell_thumb_cache.end()) _cell_thumb_cache.erase(cached);
            if (const QImage* hit = store.find(k)) {
                _cell_thumb_cache[at] = *hit;
                store.shown_cell[at] = {id, cell.uid, std::move(k)};
                continue;
            }
            job.pictures.push_back(
                {std::move(k), cell_stack(snap, cell.shadow, cell.color, cell.line, prm.blank, c.W, c.H), csize});
            job.cell_of.push_back(ci);
        }
        if (hold_current && fi == cur) job.pictures.clear();
        if (!job.pictures.empty() || !rq.now) jobs.push_back(std::move(job));
    }
    if (!rq.now) {
        // Every frame looked at is ordered, those that now lack nothing too:
        // what was queued for them and no place wants any more is dropped.
        std::vector<ThumbBuilder::FrameOrder> orders;
        orders.reserve(jobs.size());
        for (Job& j : jobs) orders.push_back({j.fi, std::move(j.pictures), std::abs(j.fi - cur)});
        _builder->order(std::move(orders));
        return;
    }
    if (jobs.empty()) return;
    // Made here: each frame's pictures in one pass over its layers.
    std::vector<std::vector<QImage>> made(jobs.size());
    parallel_for(work_pool(), static_cast<int>(jobs.size()), [&](int k) {
        const Job& j = jobs[static_cast<size_t>(k)];
        std::vector<RowComposer> sources;
        std::vector<QSize> sizes;
        for (const ThumbBuilder::Picture& p : j.pictures) {
            sources.push_back(p.source);
            sizes.push_back(p.size);
        }
        try {
            made[static_cast<size_t>(k)] = area_scaled(sources, sizes);
        } catch (const std::exception&) {
            // Shown as placeholders, and tried again at the next paint.
        }
    });
    for (size_t k = 0; k < jobs.size(); ++k) {
        const Job& j = jobs[k];
        const bool ok = made[k].size() == j.pictures.size();
        const FrameId id = c.frames.frame_id(j.fi);
        for (size_t p = 0; p < j.pictures.size(); ++p) {
            const ThumbBuilder::Picture& pic = j.pictures[p];
            const QImage img = ok ? made[k][p] : placeholder(pic.size.width(), pic.size.height());
            if (ok) _thumb_ready(j.fi, pic.key, img);
            const std::pair<int, int> at{j.fi, j.cell_of[p]};
            if (at.second < 0) {
                _thumb_cache[j.fi] = img;
                if (ok) store.shown_frame[j.fi] = {id, 0, pic.key};
                else store.shown_frame.erase(j.fi);
            } else {
                _cell_thumb_cache[at] = img;
                if (ok) store.shown_cell[at] = {id, c.cells[static_cast<size_t>(at.second)].uid, pic.key};
                else store.shown_cell.erase(at);
            }
        }
    }
}

void TimelineWidget::_thumb_ready(int fi, const ThumbBuilder::Key& key, const QImage& img) {
    _store->put(key, img);
    if (is_frame_key(key)) ++_store->frames_built;
    else ++_store->cells_built;
    _update_column(fi);
}

void TimelineWidget::_prepare_thumbs(int f0, int f1) {
    _gather_thumbs({f0, f1, true, FRAME_W - 4, CELL_H - 4, -1, false});
}

// A place shows its cached picture, or while the new one is being made the
// one it showed last, only while they are its frame's (and cell's).
QImage TimelineWidget::_shown_thumb(int fi) {
    if (fi < 0 || fi >= canvas->frames.size()) return _get_thumb(fi);
    auto shown = _store->shown_frame.find(fi);
    if (shown == _store->shown_frame.end() || !shown->second.belongs(canvas->frames.frame_id(fi), 0)) return {};
    if (auto it = _thumb_cache.find(fi); it != _thumb_cache.end()) return it->second;
    if (const QImage* img = _store->find(shown->second.key)) return *img;
    return {};
}

QImage TimelineWidget::_shown_cell_thumb(int fi, int ci) {
    if (fi < 0 || fi >= canvas->frames.size() || ci < 0 || ci >= static_cast<int>(canvas->cells.size())) return {};
    auto shown = _store->shown_cell.find({fi, ci});
    if (shown == _store->shown_cell.end() ||
        !shown->second.belongs(canvas->frames.frame_id(fi), canvas->cells[static_cast<size_t>(ci)].uid))
        return {};
    if (auto it = _cell_thumb_cache.find({fi, ci}); it != _cell_thumb_cache.end()) return it->second;
    if (const QImage* img = _store->find(shown->second.key)) return *img;
    return {};
}

void TimelineWidget::forget_shown_thumbs() {
    _store->forget_shown();
    _thumb_cache.clear();
    _cell_thumb_cache.clear();
}

QImage TimelineWidget::_get_thumb(int fi) {
    if (fi < 0 || fi >= canvas->frames.size()) {
        if (auto it = _thumb_cache.find(fi); it != _thumb_cache.end()) return it->second;
        return _thumb_cache[fi] = placeholder(FRAME_W - 4, THUMB_H - 6);
    }
    _gather_thumbs({fi, fi, true, 0, 0, -1, true});
    return _thumb_cache[fi];
}

QImage TimelineWidget::_get_cell_thumb(int fi, int ci, int tw, int th) {
    if (fi < 0 || fi >= canvas->frames.size() || ci < 0 || ci >= static_cast<int>(canvas->cells.size())) {
        if (auto it = _cell_thumb_cache.find({fi, ci}); it != _cell_thumb_cache.end()) return it->second;
        return _cell_thumb_cache[{fi, ci}] = placeholder(tw, th);
    }
    _gather_thumbs({fi, fi, false, tw, th, ci, true});
    return _cell_thumb_cache[{fi, ci}];
}

void TimelineWidget::invalidate_thumb(int fi) {
    _thumb_cache.erase(fi);
    std::erase_if(_cell_thumb_cache, [fi](const auto& e) { return e.first.first == fi; });
}

void TimelineWidget::wait_thumbs() { _builder->wait_idle(); }

int TimelineWidget::thumbs_built() const { return _store->frames_built; }
int TimelineWidget::cell_thumbs_built() const { return _store->cells_built; }
