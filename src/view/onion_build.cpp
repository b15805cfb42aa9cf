/*
 * Draws a frame at screen size straight from its stored layers, so that parked ones need not be
 * unpacked whole. stored_frame_parts reads the document and lists the layers to draw, grouped by
 * cell in drawing order. build_onion_picture works from that list and the screen mapping alone: it
 * samples the layers in parallel, composes each cell of several layers, then composes the frame.
 * It also hands out the sampled layers and cell pictures under their identities, and sets `done`
 * last, whether it succeeded or failed.
 */
#include "view/onion_build.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/layer_image.h"
#include "app/parallel.h"
#include "view/paint_plan.h"
#include "view/plan_sources.h"

std::optional<StoredParts> stored_frame_parts(Canvas& c, int fi) {
    // The build copies stored pixels as they are and has no step that hides colours, so such a
    // document gets no parts.
    if (!c.color_pen_hidden_colors.isEmpty()) return std::nullopt;
    const FrameSnapshot stored = c.frames.snapshot(fi);
    const QImage blank = c._blank_layer();
    const int n = static_cast<int>(stored.size());
    StoredParts parts;
    // What frame_parts leaves out: null layers and the shared blank, which
    // a parked record found all zero comes back as.
    auto drawn = [&](int li) -> const StoredLayer* {
        if (li < 0 || li >= n || !c.is_layer_visible(li)) return nullptr;
        const StoredLayer& l = stored[static_cast<size_t>(li)];
        if (!l.image.isNull()) return same_buffer(l.image, blank) ? nullptr : &l;
        // `blank()` is asked only once the record is ready. A record that is not ready yet counts
        // as drawn, even if it may turn out to be empty.
        if (!l.parked || (l.parked->ready() && l.parked->blank())) return nullptr;
        return &l;
    };
    auto add = [&](StoredParts::Group& g, const StoredLayer& l) {
        g.layers.push_back(l);
        // Only layers without an image count, so the sum is the whole size of what is still
        // parked.
        if (l.image.isNull()) parts.parked_bytes += l.parked->whole_bytes();
    };
    // The rough layer goes first, under all cells, in a group of its own without a picture key.
    if (const StoredLayer* rough = drawn(LAYER_ROUGH)) {
        parts.groups.emplace_back();
        add(parts.groups.back(), *rough);
    }
    // Identities of all stored layers, undrawn ones too, so that a position in `ids` is still the
    // layer index.
    std::vector<ContentId> ids;
    for (const StoredLayer& l : stored) ids.push_back(l.identity);
    // Walked backwards, so the first cell of the list comes last and lies on top; within a cell
    // the order is colour, shadow, line.
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        StoredParts::Group g{c._get_cell_composition_mode(*it), {}, {}};
        for (int li : {it->color, it->shadow, it->line})
            if (const StoredLayer* l = drawn(li)) add(g, *l);
        if (g.layers.empty()) continue;
        // A cell with a single drawn layer gets no key: the build then puts that layer into the
        // frame directly and makes no cell picture.
        if (g.layers.size() > 1) {
            std::vector<qint64> src = cell_source(c, ids, *it, -1);
            src.insert(src.begin(), SOURCE_CELL);
            g.picture_key = sourced_picture_key(src, false, QPoint());
        }
        parts.groups.push_back(std::move(g));
    }
    return parts;
}

namespace {

constexpr int ROWS_PER_ITEM = TiledPicture::TILE;

// Clears the pixels of the tiles meeting `shown` that lie outside it.
void clear_around(QImage& img, const QRect& shown) {
    // New images start with undefined pixels and sampling writes only inside `shown`, while tiles
    // may reach past it. If the tiles span columns 0 to 255 and `shown` columns 10 to 99, each
    // shown row gets zeros in 0 to 9 and 100 to 255.
    const QRect tiles = tiles_meeting(shown, img.width(), img.height());
    for (int y = tiles.top(); y <= tiles.bottom(); ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        if (y < shown.top() || y > shown.bottom()) {
            std::fill(row + tiles.left(), row + tiles.right() + 1, 0u);
            continue;
        }
        std::fill(row + tiles.left(), row + shown.left(), 0u);
        std::fill(row + shown.right() + 1, row + tiles.right() + 1, 0u);
    }
}

// One piece of sampling: widget rows [y0, y1) of one layer; for a parked
// layer, those of its band `band`.
struct SampleItem {
    // Position in the flat list of layers over all groups, not a layer index of the document.
    int layer;
    int y0, y1;
    int band = -1;
};

}  // namespace

void build_onion_picture(const StoredParts& parts, const std::shared_ptr<const ScreenMap>& map,
                         const QSize& widget, OnionBuild& out, QThreadPool* pool) {
    try {
        const ScreenMap& m = *map;
        const QRect shown = m.shown;
        std::vector<const StoredLayer*> layers;
        for (const StoredParts::Group& g : parts.groups)
            for (const StoredLayer& l : g.layers) layers.push_back(&l);
        // Each layer sampled at screen size, as the sampled paint samples a
        // layer (sample_rect); a parked one in its own format until done.
        std::vector<QImage> sampled(layers.size());
        std::vector<SampleItem> items;
        for (size_t k = 0; k < layers.size(); ++k) {
            const StoredLayer& l = *layers[k];
            // Parked pixels are copied as 32-bit values in the record's format, so the conversion
            // later runs on the screen-size image only.
            const QImage::Format f = l.image.isNull() ? l.parked->format : LAYER_FORMAT;
            sampled[k] = QImage(widget, f);
            if (sampled[k].isNull()) throw std::bad_alloc();
            const int layer = static_cast<int>(k);
            if (!l.image.isNull()) {
                for (int y = shown.top(); y <= shown.bottom(); y += ROWS_PER_ITEM)
                    items.push_back({layer, y, std::min(shown.bottom() + 1, y + ROWS_PER_ITEM)});
                continue;
            }
            // Widget rows by the band of canvas rows they show (rows go up
            // with the widget row).
            const ParkedLayer& rec = *l.parked;
            const int* row = m.row.data();
            int y = shown.top();
            // `y` carries on from band to band, which relies on `row` never decreasing. If widget
            // rows show canvas rows 0, 4, 8 and so on, a first band of 64 rows takes widget rows 0
            // to 15. A band that no widget row falls on gets no item and is never unpacked.
            for (int b = 0; b < rec.band_count() && y <= shown.bottom(); ++b) {
                const ParkedBand& band = rec.band(b);
                const int y0 = y;
                while (y <= shown.bottom() && row[y] < band.y0 + band.rows) ++y;
                if (y > y0) items.push_back({layer, y0, y, b});
            }
        }
        // Taken before the workers start, because the non-const bits() may detach the image, which
        // must not happen in several threads at once. The items of one layer cover separate rows,
        // so the workers write without a lock.
        std::vector<uchar*> bits(sampled.size());
        for (size_t k = 0; k < sampled.size(); ++k) bits[k] = sampled[k].bits();
        const int x0 = shown.left(), w = shown.width();
        parallel_for(pool, static_cast<int>(items.size()), [&](int i) {
            const SampleItem& it = items[static_cast<size_t>(i)];
            const size_t k = static_cast<size_t>(it.layer);
            const qsizetype dst_bpl = sampled[k].bytesPerLine();
            const StoredLayer& l = *layers[k];
            if (it.band < 0) {
                QImage scratch;
                const QRect r(x0, it.y0, w, it.y1 - it.y0);
                const QImage s = sample_rect(PlanItem{l.image, QPoint()}, m, r, scratch);
                for (int j = 0; j < r.height(); ++j)
                    std::memcpy(bits[k] + (it.y0 + j) * dst_bpl + 4 * qsizetype(x0), s.constScanLine(j),
                                4 * static_cast<size_t>(w));
                return;
            }
            const ParkedLayer& rec = *l.parked;
            const ParkedBand& band = rec.band(it.band);
            const qsizetype bpl = qsizetype(rec.width) * 4;
            // Kept per thread from item to item and only ever grown, so it still holds an earlier
            // band's pixels; a band without a block must therefore be zeroed.
            thread_local std::vector<uchar> scratch;
            if (scratch.size() < static_cast<size_t>(bpl * band.rows))
                scratch.resize(static_cast<size_t>(bpl * band.rows));
            if (band.block < 0)
                std::memset(scratch.data(), 0, static_cast<size_t>(bpl * band.rows));
            else if (!rec.unpack_band(it.band, scratch.data(), bpl, false))
                throw std::runtime_error("a parked layer does not unpack");
            const int* cols = m.col.data() + x0;
            for (int y = it.y0; y < it.y1; ++y) {
                // The buffer starts at the band's first row: canvas row 70 in a band starting at
                // row 64 is buffer row 6.
                const auto* s = reinterpret_cast<const quint32*>(scratch.data() + (m.row[static_cast<size_t>(y)] - band.y0) * bpl);
                auto* d = reinterpret_cast<quint32*>(bits[k] + y * dst_bpl) + x0;
                for (int i2 = 0; i2 < w; ++i2) d[i2] = s[cols[i2]];
            }
        });
        PictureParts on_screen;
        size_t k = 0;
        // `k` runs on across the groups in the order in which `layers` was filled, so it pairs
        // each sampled image with its layer.
        for (const StoredParts::Group& g : parts.groups) {
            PictureParts::Group og{g.mode, {}};
            for (size_t j = 0; j < g.layers.size(); ++j, ++k) {
                QImage img = std::move(sampled[k]);
                if (img.format() != LAYER_FORMAT) img = img.convertToFormat(LAYER_FORMAT);
                if (img.isNull()) throw std::bad_alloc();
                // Must come before the image is shared with `out.layers`; clearing later would
                // detach a copy and leave the shared one with undefined pixels.
                clear_around(img, shown);
                out.layers.emplace_back(layers[k]->identity, img);
                og.layers.push_back({std::move(img), QPoint()});
            }
            if (!g.picture_key.empty()) {
                // The cell's picture, as the view composes it from these
                // layers; it is the group the frame is composed from too.
                TiledPicture cell(widget.width(), widget.height());
                if (cell.is_null()) throw std::bad_alloc();
                PictureParts one;
                // Inside the cell the layers are simply laid over each other; the group's own mode
                // is applied once, when the finished cell is drawn into the frame.
                one.groups.push_back({QPainter::CompositionMode_SourceOver, std::move(og.layers)});
                cell.ensure(shown, sampled_recipe(std::move(one), map, true), pool);
                og.layers = {{cell.image(), QPoint()}};
                out.pictures.emplace_back(g.picture_key, std::move(cell));
            }
            on_screen.groups.push_back(std::move(og));
        }
        out.picture = TiledPicture(widget.width(), widget.height());
        if (out.picture.is_null()) throw std::bad_alloc();
        out.picture.ensure(shown, sampled_recipe(std::move(on_screen), map, true), pool);
    } catch (...) {
        // A failure anywhere above, a worker's included if parallel_for passes it on, drops the
        // partial layers and cell pictures and is reported instead of leaving this function.
        out.layers.clear();
        out.pictures.clear();
        out.failed = true;
        report_worker_failure(worker_failure_text(std::current_exception()));
    }
    // The release store comes after all other writes, so a thread that reads true with acquire
    // sees the finished results. It is set after a failure too, so `failed` must be checked as
    // well.
    out.done.store(true, std::memory_order_release);
}
