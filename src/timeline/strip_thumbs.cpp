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

void StripThumbStore::set_settings(const Settings& s) {
    if (s == settings_) return;
    settings_ = s;
    frames_.clear();
}

template <class Map>
void StripThumbStore::trim(Map& m) {
    if (m.size() <= capacity_) return;
    // Keep the most recently asked half.
    std::vector<uint64_t> ticks;
    ticks.reserve(m.size());
    for (const auto& e : m) ticks.push_back(e.second.used);
    const size_t keep = capacity_ / 2;
    std::nth_element(ticks.begin(), ticks.end() - static_cast<std::ptrdiff_t>(keep), ticks.end());
    const uint64_t cut = ticks[ticks.size() - keep];
    std::erase_if(m, [cut](const auto& e) { return e.second.used < cut; });
}

const QImage* StripThumbStore::find_frame(const FrameKey& k) {
    auto it = frames_.find(k);
    if (it == frames_.end()) return nullptr;
    it->second.used = ++tick_;
    return &it->second.img;
}

void StripThumbStore::put_frame(const FrameKey& k, const QImage& img) {
    frames_[k] = {img, ++tick_};
    trim(frames_);
}

const QImage* StripThumbStore::find_cell(const CellKey& k) {
    auto it = cells_.find(k);
    if (it == cells_.end()) return nullptr;
    it->second.used = ++tick_;
    return &it->second.img;
}

void StripThumbStore::put_cell(const CellKey& k, const QImage& img) {
    cells_[k] = {img, ++tick_};
    trim(cells_);
}

// ---- The strip's caches ----

namespace {

StripThumbStore::FrameKey frame_key(const FrameSnapshot& snap) {
    StripThumbStore::FrameKey k;
    k.reserve(snap.size());
    for (const StoredLayer& l : snap) k.push_back(l.identity);
    return k;
}

ContentId id_at(const FrameSnapshot& snap, int li) {
    return li >= 0 && li < static_cast<int>(snap.size()) ? snap[static_cast<size_t>(li)].identity : -1;
}

// The thumbnails one frame still needs, made together: its layers are read
// once for the frame's and all its cells' pictures.
struct FrameJob {
    int fi = 0;
    std::shared_ptr<const FrameSnapshot> snap;
    bool frame = false;
    StripThumbStore::FrameKey fkey;
    QImage frame_out;
    struct Cell {
        int ci = 0;
        StripThumbStore::CellKey key;
        int shadow = -1, color = -1, line = -1;
        QImage out;
    };
    std::vector<Cell> cells;
    bool failed = false;
};

}  // namespace

struct ThumbRequest {
    int f0, f1;
    bool frames;
    int cell_tw, cell_th;  // 0: no cell thumbnails
    int only_cell = -1;    // -1: every cell
};

static void prepare(TimelineWidget& w, StripThumbStore& store, const ThumbRequest& rq) {
    Canvas& c = *w.canvas;
    const int nf = c.frames.size();
    const int f0 = std::max(0, rq.f0), f1 = std::min(nf - 1, rq.f1);
    if (f0 > f1) return;
    const int ncells = static_cast<int>(c.cells.size());
    const CompositeParams prm = c._composite_params();
    store.set_settings(settings_of(prm));
    store.set_capacity(static_cast<size_t>(2 * nf * (ncells + 1) + 64));
    const QSize fsize = thumb_size(c.W, c.H, TimelineWidget::FRAME_W - 4, TimelineWidget::THUMB_H - 6);
    const bool cells = rq.cell_tw > 0;
    const QSize csize = cells ? thumb_size(c.W, c.H, rq.cell_tw, rq.cell_th) : QSize();
    const int c0 = rq.only_cell >= 0 ? rq.only_cell : 0;
    const int c1 = rq.only_cell >= 0 ? std::min(rq.only_cell, ncells - 1) : ncells - 1;

    std::vector<FrameJob> jobs;
    for (int fi = f0; fi <= f1; ++fi) {
        const bool want_frame = rq.frames && !w._thumb_cache.count(fi);
        bool want_cells = false;
        if (cells)
            for (int ci = c0; ci <= c1 && !want_cells; ++ci) want_cells = !w._cell_thumb_cache.count({fi, ci});
        if (!want_frame && !want_cells) continue;
        FrameJob j;
        j.fi = fi;
        j.snap = std::make_shared<const FrameSnapshot>(c.frames.snapshot(fi));
        if (want_frame) {
            StripThumbStore::FrameKey k = frame_key(*j.snap);
            if (const QImage* hit = store.find_frame(k)) {
                w._thumb_cache[fi] = *hit;
            } else if (const QImage* comp = c._composite_cache.find(fi); comp && !comp->isNull()) {
                // The document's composite of the frame is already at hand.
                const QImage t = area_scaled(*comp, fsize.width(), fsize.height());
                store.put_frame(k, t);
                w._thumb_cache[fi] = t;
                ++store.frames_built;
            } else {
                j.frame = true;
                j.fkey = std::move(k);
            }
        }
        if (want_cells) {
            for (int ci = c0; ci <= c1; ++ci) {
                if (w._cell_thumb_cache.count({fi, ci})) continue;
                const CellInfo& cell = c.cells[static_cast<size_t>(ci)];
                StripThumbStore::CellKey k{c.W, c.H, rq.cell_tw, rq.cell_th, id_at(*j.snap, cell.shadow),
                                           id_at(*j.snap, cell.color), id_at(*j.snap, cell.line)};
                if (const QImage* hit = store.find_cell(k)) {
                    w._cell_thumb_cache[{fi, ci}] = *hit;
                    continue;
                }
                j.cells.push_back({ci, k, cell.shadow, cell.color, cell.line, QImage()});
            }
        }
        if (j.frame || !j.cells.empty()) jobs.push_back(std::move(j));
    }
    if (jobs.empty()) return;
    const QImage blank = prm.blank;
    parallel_for(work_pool(), static_cast<int>(jobs.size()), [&](int k) {
        FrameJob& j = jobs[static_cast<size_t>(k)];
        try {
            std::vector<RowComposer> pictures;
            std::vector<QSize> sizes;
            if (j.frame) {
                // Colour lines are masked band by band: no canvas-sized copy.
                pictures.emplace_back(prm, *j.snap, nullptr);
                sizes.push_back(fsize);
            }
            for (const FrameJob::Cell& cell : j.cells) {
                pictures.emplace_back(cell_stack(*j.snap, cell.shadow, cell.color, cell.line, blank, c.W, c.H));
                sizes.push_back(csize);
            }
            std::vector<QImage> out = area_scaled(pictures, sizes);
            size_t at = 0;
            if (j.frame) j.frame_out = out[at++];
            for (FrameJob::Cell& cell : j.cells) cell.out = out[at++];
        } catch (const std::exception&) {
            j.failed = true;  // shown as placeholders, and tried again at the next paint
        }
    });
    for (FrameJob& j : jobs) {
        if (j.frame) {
            if (j.failed) {
                w._thumb_cache[j.fi] = placeholder(fsize.width(), fsize.height());
            } else {
                store.put_frame(j.fkey, j.frame_out);
                w._thumb_cache[j.fi] = j.frame_out;
                ++store.frames_built;
            }
        }
        for (FrameJob::Cell& cell : j.cells) {
            if (j.failed) {
                w._cell_thumb_cache[{j.fi, cell.ci}] = placeholder(csize.width(), csize.height());
                continue;
            }
            store.put_cell(cell.key, cell.out);
            w._cell_thumb_cache[{j.fi, cell.ci}] = cell.out;
            ++store.cells_built;
        }
    }
}

void TimelineWidget::_prepare_thumbs(int f0, int f1) {
    prepare(*this, *_store, {f0, f1, true, FRAME_W - 4, CELL_H - 4, -1});
}

QImage TimelineWidget::_get_thumb(int fi) {
    if (auto it = _thumb_cache.find(fi); it != _thumb_cache.end()) return it->second;
    if (fi < 0 || fi >= canvas->frames.size()) return _thumb_cache[fi] = placeholder(FRAME_W - 4, THUMB_H - 6);
    prepare(*this, *_store, {fi, fi, true, 0, 0, -1});
    return _thumb_cache[fi];
}

QImage TimelineWidget::_get_cell_thumb(int fi, int ci, int tw, int th) {
    if (auto it = _cell_thumb_cache.find({fi, ci}); it != _cell_thumb_cache.end()) return it->second;
    if (fi < 0 || fi >= canvas->frames.size() || ci < 0 || ci >= static_cast<int>(canvas->cells.size()))
        return _cell_thumb_cache[{fi, ci}] = placeholder(tw, th);
    prepare(*this, *_store, {fi, fi, false, tw, th, ci});
    return _cell_thumb_cache[{fi, ci}];
}

void TimelineWidget::invalidate_thumb(int fi) {
    _thumb_cache.erase(fi);
    std::erase_if(_cell_thumb_cache, [fi](const auto& e) { return e.first.first == fi; });
}

int TimelineWidget::thumbs_built() const { return _store->frames_built; }
int TimelineWidget::cell_thumbs_built() const { return _store->cells_built; }
