#include "document/frame_composite.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "app/allocator.h"
#include "app/constants.h"

#include "app/layer_image.h"
#include "document/color_pen_mask.h"
#include "app/parallel.h"
#include "raster/area_scale.h"

namespace {

constexpr qsizetype BAND_BYTES = 64 * 1024;
constexpr qint64 MAPPED_BYTES = qint64(1) << 20;

// Read-only view of rows [y0, y0 + rows) of `img` (same alignment as the
// full image, so every row is composed exactly as a full-size pass would).
QImage rows_of(const QImage& img, int y0, int rows) {
    return QImage(img.constScanLine(y0), img.width(), rows, img.bytesPerLine(), img.format());
}

struct Source {
    QImage img;      // the layer, or its masked copy; null for a parked layer
    bool full_size;  // W x H: drawn from a row view; else drawn shifted
    ParkedRef parked;                 // read band by band when set
    const QSet<QString>* hidden = nullptr;  // a colour line's hidden colours, masked band by band
    // Drawn from a plain view of the layer's own rows.
    bool row_view() const { return full_size && !parked && !hidden; }
};

// Whether rows [y0, y0 + rows) of a packed layer are all zero (kept as
// flags only): such rows draw nothing in any mode used here.
bool parked_rows_zero(const ParkedLayer& r, int y0, int rows) {
    if (!r.ready() || r.band_rows() <= 0) return false;
    const int b0 = std::max(0, y0 / r.band_rows()), b1 = std::min(r.band_count() - 1, (y0 + rows - 1) / r.band_rows());
    for (int b = b0; b <= b1; ++b)
        if (r.band(b).block >= 0) return false;
    return true;
}

// Rows of a parked layer, made on the worker that draws them. Throws when
// they cannot be had: a picture never goes without one of its layers.
QImage parked_rows(const Source& s, int y0, int rows, QImage& scratch) {
    const ParkedLayer& r = *s.parked;
    if (scratch.isNull() || scratch.width() != r.width || scratch.height() < rows || scratch.format() != r.format)
        scratch = allocation_fails() ? QImage() : QImage(r.width, rows, r.format);
    if (scratch.isNull()) throw std::bad_alloc();
    QImage part(scratch.bits(), r.width, rows, scratch.bytesPerLine(), r.format);
    if (!r.read_rows(y0, rows, part.bits(), part.bytesPerLine()))
        throw std::runtime_error("a parked layer does not unpack");
    if (part.format() != LAYER_FORMAT) part = part.convertToFormat(LAYER_FORMAT);
    if (s.hidden) part = color_pen_masked(part, *s.hidden);
    return part;
}

void draw_rows(QPainter& p, const Source& s, int y0, int rows, QImage& scratch) {
    if (s.parked) {
        if (parked_rows_zero(*s.parked, y0, rows)) return;
        p.drawImage(0, 0, parked_rows(s, y0, rows, scratch));
    } else if (s.full_size && s.hidden) {
        p.drawImage(0, 0, color_pen_masked(rows_of(s.img, y0, rows), *s.hidden));
    } else if (s.full_size) {
        p.drawImage(0, 0, rows_of(s.img, y0, rows));
    } else {
        p.drawImage(QPoint(0, -y0), s.img);
    }
}

struct Group {
    QPainter::CompositionMode mode;
    double opacity = 1.0;
    std::vector<Source> parts;  // colour line, fill, black line
};

}  // namespace

// What a band of rows is drawn from: the rough layer and the cell groups of
// a frame, or a plain stack of layers over a background.
struct BandParts {
    int W = 0, H = 0;
    uint32_t background = 0;  // premultiplied; every band starts as it
    std::optional<Source> rough;
    std::vector<Group> groups;
    std::vector<Source> plain;  // drawn one by one, source over
    QSet<QString> hidden;       // what the sources' `hidden` point to
    bool empty() const { return !rough && groups.empty() && plain.empty(); }
};

namespace {

QImage draw_band(const BandParts& bp, int y0, int rows, QImage& band) {
    // A lone whole layer over transparent is the layer itself.
    const std::vector<Source>* lone = nullptr;
    if (bp.background == 0 && !bp.rough) {
        if (bp.groups.empty() && bp.plain.size() == 1) lone = &bp.plain;
        if (bp.plain.empty() && bp.groups.size() == 1 && bp.groups[0].parts.size() == 1 &&
            bp.groups[0].mode == QPainter::CompositionMode_SourceOver && bp.groups[0].opacity == 1.0)
            lone = &bp.groups[0].parts;
    }
    if (lone && lone->front().row_view()) return rows_of(lone->front().img, y0, rows);
    band.fill(bp.background);
    QImage group, scratch;
    QPainter p(&band);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (bp.rough) draw_rows(p, *bp.rough, y0, rows, scratch);
    // While the band is still all transparent, a plain group drawn on it
    // gives exactly the group itself: its layers go straight onto the band.
    bool clear = bp.background == 0 && !bp.rough;
    for (const Group& g : bp.groups) {
        const bool straight = clear && g.mode == QPainter::CompositionMode_SourceOver && g.opacity == 1.0;
        clear = false;
        if (straight) {
            for (const Source& s : g.parts) draw_rows(p, s, y0, rows, scratch);
            continue;
        }
        QImage src;
        if (g.parts.size() == 1 && g.parts[0].row_view()) {
            // A lone layer over transparent is the layer itself.
            src = rows_of(g.parts[0].img, y0, rows);
        } else if (g.parts.size() == 1 && g.parts[0].parked) {
            src = parked_rows(g.parts[0], y0, rows, scratch);
        } else {
            if (group.isNull()) group = QImage(bp.W, rows, LAYER_FORMAT);
            if (group.isNull()) throw std::bad_alloc();
            // A first layer that covers the group is copied in: the same as
            // drawing it over transparent, one pass fewer.
            const bool copied = g.parts[0].row_view();
            if (!copied) group.fill(0);
            QPainter gp(&group);
            for (const Source& s : g.parts) {
                gp.setCompositionMode(&s == &g.parts[0] && copied ? QPainter::CompositionMode_Source
                                                                  : QPainter::CompositionMode_SourceOver);
                draw_rows(gp, s, y0, rows, scratch);
            }
            gp.end();
            src = group;
        }
        p.setCompositionMode(g.mode);
        p.setOpacity(g.opacity);
        p.drawImage(0, 0, src);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(1.0);
    for (const Source& s : bp.plain) draw_rows(p, s, y0, rows, scratch);
    p.end();
    return band;
}

QImage compose_parts(const BandParts& bp, QThreadPool* pool) {
    // Canvas-sized pictures come and go with every frame change, mostly on
    // worker threads: mapped, so that what they free leaves the process.
    QImage out = qint64(bp.W) * bp.H * 4 >= MAPPED_BYTES ? make_mapped_image(bp.W, bp.H, LAYER_FORMAT)
                                                        : QImage(bp.W, bp.H, LAYER_FORMAT);
    if (out.isNull()) return out;
    const int rows_per = static_cast<int>(
        std::max<qsizetype>(1, BAND_BYTES / std::max<qsizetype>(1, qsizetype(bp.W) * 4)));
    const int bands = (bp.H + rows_per - 1) / rows_per;
    uchar* base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    parallel_for(pool, bands, [&](int b) {
        const int y0 = b * rows_per;
        const int rows = std::min(rows_per, bp.H - y0);
        QImage band(base + y0 * bpl, bp.W, rows, bpl, LAYER_FORMAT);
        const QImage got = draw_band(bp, y0, rows, band);
        if (got.constBits() != band.constBits())
            for (int k = 0; k < rows; ++k)
                std::memcpy(band.scanLine(k), got.constScanLine(k), static_cast<size_t>(bp.W) * 4);
    });
    return out;
}

Source whole_source(const QImage& img, int W, int H) {
    QImage s = img.format() == LAYER_FORMAT ? img : img.convertToFormat(LAYER_FORMAT);
    return Source{s, s.width() == W && s.height() == H, nullptr, nullptr};
}

// A stored layer as a source: whole images drawn from row views, parked
// ones read band by band (a parked colour line masked band by band when
// `hidden` is given).
Source stored_source(const StoredLayer& l, int W, int H, const QSet<QString>* hidden) {
    if (!l.image.isNull()) return whole_source(l.image, W, H);
    const ParkedLayer& r = *l.parked;
    if (r.width != W || r.height != H) {
        // Not canvas-sized (never so in a document): drawn whole.
        StoredLayer whole{unpark_layers({l.parked}, nullptr, nullptr, QImage()).front(), nullptr, 0};
        if (whole.image.isNull()) whole.image = QImage(r.width, r.height, LAYER_FORMAT);
        return Source{whole.image.convertToFormat(LAYER_FORMAT), false, nullptr, nullptr};
    }
    return Source{QImage(), true, l.parked, hidden};
}

std::shared_ptr<BandParts> frame_parts(const CompositeParams& prm, const Frame& layers,
                                       const std::function<QImage(const QImage&)>& mask) {
    auto usable = [&](int li) {
        return li >= 0 && li < layers.size() && prm.visible(li) && !layers[li].isNull() &&
               !same_buffer(layers[li], prm.blank);
    };
    auto bp = std::make_shared<BandParts>();
    bp->W = prm.W;
    bp->H = prm.H;
    bp->background = qPremultiply(prm.background);
    // Gather what is drawn, on the calling thread (the mask may use a cache).
    if (prm.rough && usable(LAYER_ROUGH)) bp->rough = whole_source(layers[LAYER_ROUGH], prm.W, prm.H);
    for (auto it = prm.cells.rbegin(); it != prm.cells.rend(); ++it) {
        Group g{it->mode, it->opacity, {}};
        if (usable(it->color)) {
            QImage c = layers[it->color];
            if (!prm.hidden_colors.isEmpty()) c = mask(c);
            g.parts.push_back(whole_source(c, prm.W, prm.H));
        }
        if (usable(it->shadow)) g.parts.push_back(whole_source(layers[it->shadow], prm.W, prm.H));
        if (usable(it->line)) g.parts.push_back(whole_source(layers[it->line], prm.W, prm.H));
        // A group with nothing in it leaves what lies below unchanged in
        // every mode, so it is not drawn at all.
        if (!g.parts.empty()) bp->groups.push_back(std::move(g));
    }
    return bp;
}

bool stored_usable(const StoredLayer& l, const QImage& blank) {
    if (!l.image.isNull()) return !same_buffer(l.image, blank);
    return l.parked && !(l.parked->ready() && l.parked->blank());
}

std::shared_ptr<BandParts> frame_parts(const CompositeParams& prm, const FrameSnapshot& layers,
                                       const std::function<QImage(const QImage&)>& mask) {
    const int n = static_cast<int>(layers.size());
    auto usable = [&](int li) {
        return li >= 0 && li < n && prm.visible(li) && stored_usable(layers[static_cast<size_t>(li)], prm.blank);
    };
    auto bp = std::make_shared<BandParts>();
    bp->W = prm.W;
    bp->H = prm.H;
    bp->hidden = prm.hidden_colors;
    auto source = [&](const StoredLayer& l, bool colour_line) {
        const bool masked = colour_line && !bp->hidden.isEmpty();
        if (!l.image.isNull()) {
            if (masked && !mask) {
                Source src = whole_source(l.image, prm.W, prm.H);
                if (src.full_size) src.hidden = &bp->hidden;
                else src.img = color_pen_masked(src.img, bp->hidden);
                return src;
            }
            return whole_source(masked ? mask(l.image) : l.image, prm.W, prm.H);
        }
        return stored_source(l, prm.W, prm.H, masked ? &bp->hidden : nullptr);
    };
    bp->background = qPremultiply(prm.background);
    if (prm.rough && usable(LAYER_ROUGH)) bp->rough = source(layers[LAYER_ROUGH], false);
    for (auto it = prm.cells.rbegin(); it != prm.cells.rend(); ++it) {
        Group g{it->mode, it->opacity, {}};
        if (usable(it->color)) g.parts.push_back(source(layers[static_cast<size_t>(it->color)], true));
        if (usable(it->shadow)) g.parts.push_back(source(layers[static_cast<size_t>(it->shadow)], false));
        if (usable(it->line)) g.parts.push_back(source(layers[static_cast<size_t>(it->line)], false));
        if (!g.parts.empty()) bp->groups.push_back(std::move(g));
    }
    return bp;
}

}  // namespace

QImage compose_frame(const CompositeParams& prm, const Frame& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool) {
    return compose_parts(*frame_parts(prm, layers, mask), pool);
}

QImage compose_frame(const CompositeParams& prm, const FrameSnapshot& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool) {
    return compose_parts(*frame_parts(prm, layers, mask), pool);
}

// ---- Bands of rows ----

RowComposer::RowComposer(const CompositeParams& params, const FrameSnapshot& layers,
                         const std::function<QImage(const QImage&)>& mask)
    : parts_(frame_parts(params, layers, mask)) {}

RowComposer::RowComposer(int W, int H, const std::vector<StoredLayer>& layers, QRgb background, const QImage& blank) {
    auto bp = std::make_shared<BandParts>();
    bp->W = W;
    bp->H = H;
    bp->background = qPremultiply(background);
    for (const StoredLayer& l : layers)
        if (stored_usable(l, blank)) bp->plain.push_back(stored_source(l, W, H, nullptr));
    parts_ = std::move(bp);
}

RowComposer::~RowComposer() = default;

bool RowComposer::empty() const { return parts_->empty(); }

QImage RowComposer::rows(int y0, int n, QImage& band) const { return draw_band(*parts_, y0, n, band); }

std::vector<QImage> area_scaled(const std::vector<RowComposer>& pictures, const std::vector<QSize>& sizes,
                                QThreadPool* pool, const std::atomic<bool>* stop, int max_helpers) {
    std::vector<QImage> out(pictures.size());
    std::vector<AreaPicture> pass;
    std::vector<size_t> in_pass;
    int W = 0, H = 0;
    for (size_t k = 0; k < pictures.size(); ++k) {
        const BandParts& bp = *pictures[k].parts_;
        const QSize size = sizes[k];
        if (bp.empty()) {
            // All background: nothing to read.
            out[k] = QImage(std::max(1, size.width()), std::max(1, size.height()), LAYER_FORMAT);
            if (out[k].isNull()) throw std::bad_alloc();
            out[k].fill(bp.background);
            continue;
        }
        W = bp.W;
        H = bp.H;
        const RowComposer* pic = &pictures[k];
        pass.push_back({[pic, stop](int y0, int n, QImage& band) {
                            if (stop && stop->load(std::memory_order_relaxed)) throw WorkStopped{};
                            return pic->rows(y0, n, band);
                        },
                        size.width(), size.height()});
        in_pass.push_back(k);
    }
    if (pass.empty()) return out;
    std::vector<QImage> made = area_scaled(W, H, pass, pool, max_helpers);
    for (size_t k = 0; k < in_pass.size(); ++k) out[in_pass[k]] = made[k];
    return out;
}

QImage area_scaled(const RowComposer& picture, QSize size, QThreadPool* pool) {
    return area_scaled(std::vector<RowComposer>{picture}, std::vector<QSize>{size}, pool).front();
}
