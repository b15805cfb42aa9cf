// Thumbnails of the strip: sampling, the content-keyed store, and the
// strip's position-keyed caches in front of it.
#include "timeline/strip_thumbs.h"

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "app/constants.h"
#include "app/layer_image.h"
#include "app/parallel.h"
#include "document/canvas.h"
#include "document/color_pen_mask.h"
#include "document/parked_layer.h"
#include "timeline/timeline_widget.h"

namespace {

constexpr int PROBE_BITS = 12;  // coordinates below 4096 fit in a probe pixel
constexpr uint32_t PROBE_MASK = (1u << PROBE_BITS) - 1;

std::shared_ptr<SampleGrid> probe_grid(int w, int h, int box_w, int box_h) {
    auto g = std::make_shared<SampleGrid>();
    g->w = w;
    g->h = h;
    g->bw = box_w;
    g->bh = box_h;
    const QSize fit = QSize(w, h).scaled(box_w, box_h, Qt::KeepAspectRatio);
    g->tw = std::max(1, fit.width());
    g->th = std::max(1, fit.height());
    if (w <= 0 || h <= 0 || w > int(PROBE_MASK) + 1 || h > int(PROBE_MASK) + 1) return g;
    // Every probe pixel is opaque and spells (y, x); the scale shows which
    // source pixel each thumbnail pixel copies.
    QImage probe = qint64(w) * h * 4 >= (qint64(1) << 20) ? make_mapped_image(w, h, LAYER_FORMAT)
                                                         : QImage(w, h, LAYER_FORMAT);
    if (probe.isNull()) return g;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(probe.scanLine(y));
        const uint32_t base = 0xff000000u | (uint32_t(y) << PROBE_BITS);
        for (int x = 0; x < w; ++x) row[x] = base | uint32_t(x);
    }
    const QImage s = probe.scaled(box_w, box_h, Qt::KeepAspectRatio, Qt::FastTransformation);
    probe = QImage();
    if (s.width() != g->tw || s.height() != g->th || s.format() != LAYER_FORMAT) return g;
    g->xs.assign(static_cast<size_t>(g->tw), -1);
    g->ys.assign(static_cast<size_t>(g->th), -1);
    for (int i = 0; i < g->th; ++i) {
        const auto* row = reinterpret_cast<const uint32_t*>(s.constScanLine(i));
        for (int j = 0; j < g->tw; ++j) {
            const uint32_t p = row[j];
            if ((p >> 24) == 0xff) {
                g->xs[static_cast<size_t>(j)] = int(p & PROBE_MASK);
                g->ys[static_cast<size_t>(i)] = int((p >> PROBE_BITS) & PROBE_MASK);
            }
        }
    }
    // The scale must be a plain copy per column and row: every pixel the
    // probe's own sampling predicts, and nothing blended.
    for (int i = 0; i < g->th; ++i) {
        const auto* row = reinterpret_cast<const uint32_t*>(s.constScanLine(i));
        for (int j = 0; j < g->tw; ++j) {
            const int x = g->xs[static_cast<size_t>(j)], y = g->ys[static_cast<size_t>(i)];
            const uint32_t want = x < 0 || y < 0 ? 0u : 0xff000000u | (uint32_t(y) << PROBE_BITS) | uint32_t(x);
            if (row[j] != want) return g;
        }
    }
    g->exact = true;
    return g;
}

QImage placeholder(int w, int h) {
    QImage img(std::max(1, w), std::max(1, h), LAYER_FORMAT);
    img.fill(QColor(QStringLiteral("#333")));
    return img;
}

bool is_blank_layer(const StoredLayer& l, const QImage& blank) {
    if (!l.image.isNull()) return !blank.isNull() && same_buffer(l.image, blank);
    return !l.parked || (l.parked->ready() && l.parked->blank());
}

// The whole picture of a stored layer (the long way, where no grid serves).
QImage whole_layer(const StoredLayer& l) {
    if (!l.image.isNull()) return l.image;
    if (!l.parked) return QImage();
    const ParkedLayer& r = *l.parked;
    if (QImage src = r.pending_source(); !src.isNull()) return src;
    QImage out(r.width, r.height, r.format);
    if (out.isNull()) throw std::bad_alloc();
    if (!r.read_rows(0, r.height, out.bits(), out.bytesPerLine())) throw std::runtime_error("a parked layer does not unpack");
    return out;
}

QImage fit_whole(const QImage& img, const SampleGrid& g) {
    return img.scaled(g.bw, g.bh, Qt::KeepAspectRatio, Qt::FastTransformation);
}

StripThumbStore::Settings settings_of(const CompositeParams& p) {
    return {p.W, p.H, p.cells, p.layer_visible, p.hidden_colors};
}

}  // namespace

// ---- Sampling ----

std::shared_ptr<const SampleGrid> sample_grid(int w, int h, int box_w, int box_h) {
    static std::mutex m;
    static std::map<std::tuple<int, int, int, int>, std::shared_ptr<const SampleGrid>> grids;
    const auto key = std::make_tuple(w, h, box_w, box_h);
    {
        std::lock_guard<std::mutex> lock(m);
        if (auto it = grids.find(key); it != grids.end()) return it->second;
    }
    std::shared_ptr<const SampleGrid> g = probe_grid(w, h, box_w, box_h);
    std::lock_guard<std::mutex> lock(m);
    return grids.emplace(key, std::move(g)).first->second;
}

QImage sample_image(const QImage& img_in, const SampleGrid& g) {
    QImage img = img_in;
    if (img.depth() != 32) img = img.convertToFormat(LAYER_FORMAT);
    QImage out(g.tw, g.th, img.format());
    if (out.isNull()) throw std::bad_alloc();
    const int iw = img.width(), ih = img.height();
    for (int i = 0; i < g.th; ++i) {
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(i));
        const int y = g.ys[static_cast<size_t>(i)];
        if (y < 0 || y >= ih) {
            std::fill(dst, dst + g.tw, 0u);
            continue;
        }
        const auto* src = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        for (int j = 0; j < g.tw; ++j) {
            const int x = g.xs[static_cast<size_t>(j)];
            dst[j] = x < 0 || x >= iw ? 0u : src[x];
        }
    }
    return out.format() == LAYER_FORMAT ? out : out.convertToFormat(LAYER_FORMAT);
}

QImage sample_stored(const StoredLayer& l, const SampleGrid& g) {
    if (!l.image.isNull()) return sample_image(l.image, g);
    if (!l.parked) return QImage();
    const ParkedLayer& r = *l.parked;
    if (QImage src = r.pending_source(); !src.isNull()) return sample_image(src, g);
    QImage out(g.tw, g.th, r.format);
    if (out.isNull()) throw std::bad_alloc();
    // Only the bands under the sampled rows are unpacked.
    const qsizetype row_bytes = qsizetype(r.width) * 4;
    std::vector<uchar> band;
    int band_at = -1;
    for (int i = 0; i < g.th; ++i) {
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(i));
        const int y = g.ys[static_cast<size_t>(i)];
        const int b = y < 0 || y >= r.height ? -1 : y / r.band_rows();
        if (b < 0 || b >= r.band_count() || r.band(b).block < 0) {
            std::fill(dst, dst + g.tw, 0u);
            continue;
        }
        const ParkedBand& pb = r.band(b);
        if (b != band_at) {
            band.resize(static_cast<size_t>(row_bytes * pb.rows));
            if (!r.unpack_band(b, band.data(), row_bytes, false)) throw std::runtime_error("a parked layer does not unpack");
            band_at = b;
        }
        const auto* src = reinterpret_cast<const uint32_t*>(band.data() + (y - pb.y0) * row_bytes);
        for (int j = 0; j < g.tw; ++j) {
            const int x = g.xs[static_cast<size_t>(j)];
            dst[j] = x < 0 || x >= r.width ? 0u : src[x];
        }
    }
    return out.format() == LAYER_FORMAT ? out : out.convertToFormat(LAYER_FORMAT);
}

QImage frame_thumbnail(const CompositeParams& prm, const FrameSnapshot& layers, const SampleGrid& g) {
    auto mask = [&prm](const QImage& img) { return color_pen_masked(img, prm.hidden_colors); };
    if (!g.exact) return fit_whole(compose_frame(prm, layers, mask, nullptr), g);
    CompositeParams sp = prm;
    sp.W = g.tw;
    sp.H = g.th;
    sp.blank = make_blank_layer(g.tw, g.th);
    const int n = static_cast<int>(layers.size());
    Frame small(n, sp.blank);
    auto take = [&](int li) {
        if (li < 0 || li >= n || !prm.visible(li)) return;
        const StoredLayer& l = layers[static_cast<size_t>(li)];
        if (is_blank_layer(l, prm.blank)) return;
        small[li] = sample_stored(l, g);
    };
    take(LAYER_ROUGH);
    for (const CompositeParams::Cell& c : prm.cells) {
        take(c.color);
        take(c.shadow);
        take(c.line);
    }
    return compose_frame(sp, small, mask, nullptr);
}

QImage cell_thumbnail(const FrameSnapshot& layers, int shadow, int color, int line, const QImage& blank,
                      const SampleGrid& g) {
    const int n = static_cast<int>(layers.size());
    const bool exact = g.exact;
    QImage out = exact ? QImage(g.tw, g.th, LAYER_FORMAT) : QImage(g.w, g.h, LAYER_FORMAT);
    if (out.isNull()) throw std::bad_alloc();
    out.fill(0);
    {
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int li : {shadow, color, line}) {
            if (li < 0 || li >= n) continue;
            const StoredLayer& l = layers[static_cast<size_t>(li)];
            if (is_blank_layer(l, blank)) continue;
            p.drawImage(0, 0, exact ? sample_stored(l, g) : whole_layer(l));
        }
    }
    return exact ? out : fit_whole(out, g);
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

struct ThumbJob {
    int fi = 0;
    int ci = -1;  // -1: the frame thumbnail
    std::shared_ptr<const SampleGrid> grid;
    std::shared_ptr<const FrameSnapshot> snap;
    StripThumbStore::FrameKey fkey;
    StripThumbStore::CellKey ckey;
    int shadow = -1, color = -1, line = -1;
    QImage out;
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
    const auto fgrid = sample_grid(c.W, c.H, TimelineWidget::FRAME_W - 4, TimelineWidget::THUMB_H - 6);
    const auto cgrid = rq.cell_tw > 0 ? sample_grid(c.W, c.H, rq.cell_tw, rq.cell_th) : nullptr;
    const int c0 = rq.only_cell >= 0 ? rq.only_cell : 0;
    const int c1 = rq.only_cell >= 0 ? std::min(rq.only_cell, ncells - 1) : ncells - 1;

    std::vector<ThumbJob> jobs;
    for (int fi = f0; fi <= f1; ++fi) {
        const bool want_frame = rq.frames && !w._thumb_cache.count(fi);
        bool want_cells = false;
        if (cgrid)
            for (int ci = c0; ci <= c1 && !want_cells; ++ci) want_cells = !w._cell_thumb_cache.count({fi, ci});
        if (!want_frame && !want_cells) continue;
        auto snap = std::make_shared<const FrameSnapshot>(c.frames.snapshot(fi));
        if (want_frame) {
            StripThumbStore::FrameKey k = frame_key(*snap);
            if (const QImage* hit = store.find_frame(k)) {
                w._thumb_cache[fi] = *hit;
            } else if (const QImage* comp = c._composite_cache.find(fi); comp && !comp->isNull()) {
                // The document's composite of the frame is already at hand.
                const QImage t = fgrid->exact ? sample_image(*comp, *fgrid) : fit_whole(*comp, *fgrid);
                store.put_frame(k, t);
                w._thumb_cache[fi] = t;
                ++store.frames_built;
            } else {
                ThumbJob j;
                j.fi = fi;
                j.grid = fgrid;
                j.snap = snap;
                j.fkey = std::move(k);
                jobs.push_back(std::move(j));
            }
        }
        if (!want_cells) continue;
        for (int ci = c0; ci <= c1; ++ci) {
            if (w._cell_thumb_cache.count({fi, ci})) continue;
            const CellInfo& cell = c.cells[static_cast<size_t>(ci)];
            StripThumbStore::CellKey k{c.W, c.H, rq.cell_tw, rq.cell_th, id_at(*snap, cell.shadow),
                                       id_at(*snap, cell.color), id_at(*snap, cell.line)};
            if (const QImage* hit = store.find_cell(k)) {
                w._cell_thumb_cache[{fi, ci}] = *hit;
                continue;
            }
            ThumbJob j;
            j.fi = fi;
            j.ci = ci;
            j.grid = cgrid;
            j.snap = snap;
            j.ckey = k;
            j.shadow = cell.shadow;
            j.color = cell.color;
            j.line = cell.line;
            jobs.push_back(std::move(j));
        }
    }
    if (jobs.empty()) return;
    const QImage blank = prm.blank;
    parallel_for(work_pool(), static_cast<int>(jobs.size()), [&](int k) {
        ThumbJob& j = jobs[static_cast<size_t>(k)];
        try {
            j.out = j.ci < 0 ? frame_thumbnail(prm, *j.snap, *j.grid)
                             : cell_thumbnail(*j.snap, j.shadow, j.color, j.line, blank, *j.grid);
        } catch (const std::exception&) {
            j.out = QImage();  // shown as a placeholder, and tried again at the next paint
        }
    });
    for (ThumbJob& j : jobs) {
        if (j.ci < 0) {
            if (j.out.isNull()) {
                w._thumb_cache[j.fi] = placeholder(j.grid->tw, j.grid->th);
                continue;
            }
            store.put_frame(j.fkey, j.out);
            w._thumb_cache[j.fi] = j.out;
            ++store.frames_built;
        } else {
            if (j.out.isNull()) {
                w._cell_thumb_cache[{j.fi, j.ci}] = placeholder(j.grid->tw, j.grid->th);
                continue;
            }
            store.put_cell(j.ckey, j.out);
            w._cell_thumb_cache[{j.fi, j.ci}] = j.out;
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
