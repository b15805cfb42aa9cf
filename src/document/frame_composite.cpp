#include "document/frame_composite.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "app/allocator.h"
#include "app/constants.h"

#include "app/layer_image.h"
#include "document/color_pen_mask.h"
#include "app/parallel.h"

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
    const QSet<QString>* hidden = nullptr;  // a parked colour line's hidden colours
};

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
        p.drawImage(0, 0, parked_rows(s, y0, rows, scratch));
    } else if (s.full_size) {
        p.drawImage(0, 0, rows_of(s.img, y0, rows));
    } else {
        p.drawImage(QPoint(0, -y0), s.img);
    }
}

struct Group {
    QPainter::CompositionMode mode;
    std::vector<Source> parts;  // colour line, fill, black line
};

QImage compose_sources(const CompositeParams& prm, const std::optional<Source>& rough,
                       const std::vector<Group>& groups, QThreadPool* pool) {
    // Canvas-sized pictures come and go with every frame change, mostly on
    // worker threads: mapped, so that what they free leaves the process.
    QImage out = qint64(prm.W) * prm.H * 4 >= MAPPED_BYTES ? make_mapped_image(prm.W, prm.H, LAYER_FORMAT)
                                                          : QImage(prm.W, prm.H, LAYER_FORMAT);
    if (out.isNull()) return out;
    const int rows_per = static_cast<int>(
        std::max<qsizetype>(1, BAND_BYTES / std::max<qsizetype>(1, qsizetype(prm.W) * 4)));
    const int bands = (prm.H + rows_per - 1) / rows_per;
    uchar* base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    parallel_for(pool, bands, [&](int b) {
        const int y0 = b * rows_per;
        const int rows = std::min(rows_per, prm.H - y0);
        QImage band(base + y0 * bpl, prm.W, rows, bpl, LAYER_FORMAT);
        band.fill(0);
        QImage group, scratch;
        QPainter p(&band);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (rough) draw_rows(p, *rough, y0, rows, scratch);
        for (const Group& g : groups) {
            QImage src;
            if (g.parts.size() == 1 && g.parts[0].full_size && !g.parts[0].parked) {
                // A lone layer over transparent is the layer itself.
                src = rows_of(g.parts[0].img, y0, rows);
            } else if (g.parts.size() == 1 && g.parts[0].parked) {
                src = parked_rows(g.parts[0], y0, rows, scratch);
            } else {
                if (group.isNull()) group = QImage(prm.W, rows, LAYER_FORMAT);
                group.fill(0);
                QPainter gp(&group);
                gp.setCompositionMode(QPainter::CompositionMode_SourceOver);
                for (const Source& s : g.parts) draw_rows(gp, s, y0, rows, scratch);
                gp.end();
                src = group;
            }
            p.setCompositionMode(g.mode);
            p.drawImage(0, 0, src);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.end();
    });
    return out;
}

}  // namespace

QImage compose_frame(const CompositeParams& prm, const Frame& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool) {
    auto usable = [&](int li) {
        return li >= 0 && li < layers.size() && prm.visible(li) && !layers[li].isNull() &&
               !same_buffer(layers[li], prm.blank);
    };
    auto source = [&](const QImage& img) {
        QImage s = img.format() == LAYER_FORMAT ? img : img.convertToFormat(LAYER_FORMAT);
        return Source{s, s.width() == prm.W && s.height() == prm.H, nullptr, nullptr};
    };

    // Gather what is drawn, on the calling thread (the mask may use a cache).
    std::optional<Source> rough;
    if (usable(LAYER_ROUGH)) rough = source(layers[LAYER_ROUGH]);
    std::vector<Group> groups;
    for (auto it = prm.cells.rbegin(); it != prm.cells.rend(); ++it) {
        Group g{it->mode, {}};
        if (usable(it->color)) {
            QImage c = layers[it->color];
            if (!prm.hidden_colors.isEmpty()) c = mask(c);
            g.parts.push_back(source(c));
        }
        if (usable(it->shadow)) g.parts.push_back(source(layers[it->shadow]));
        if (usable(it->line)) g.parts.push_back(source(layers[it->line]));
        // A group with nothing in it leaves what lies below unchanged in
        // every mode, so it is not drawn at all.
        if (!g.parts.empty()) groups.push_back(std::move(g));
    }
    return compose_sources(prm, rough, groups, pool);
}

QImage compose_frame(const CompositeParams& prm, const FrameSnapshot& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool) {
    const int n = static_cast<int>(layers.size());
    auto usable = [&](int li) {
        if (li < 0 || li >= n || !prm.visible(li)) return false;
        const StoredLayer& l = layers[static_cast<size_t>(li)];
        if (!l.image.isNull()) return !same_buffer(l.image, prm.blank);
        return l.parked && !(l.parked->ready() && l.parked->blank());
    };
    auto source = [&](const StoredLayer& l, bool colour_line) {
        if (!l.image.isNull()) {
            QImage c = l.image;
            if (colour_line && !prm.hidden_colors.isEmpty()) c = mask(c);
            QImage s = c.format() == LAYER_FORMAT ? c : c.convertToFormat(LAYER_FORMAT);
            return Source{s, s.width() == prm.W && s.height() == prm.H, nullptr, nullptr};
        }
        const ParkedLayer& r = *l.parked;
        if (r.width != prm.W || r.height != prm.H) {
            // Not canvas-sized (never so in a document): drawn whole.
            StoredLayer whole{unpark_layers({l.parked}, nullptr, nullptr, QImage()).front(), nullptr, 0};
            if (whole.image.isNull()) whole.image = QImage(r.width, r.height, LAYER_FORMAT);
            return Source{whole.image.convertToFormat(LAYER_FORMAT), false, nullptr, nullptr};
        }
        const QSet<QString>* hidden = colour_line && !prm.hidden_colors.isEmpty() ? &prm.hidden_colors : nullptr;
        return Source{QImage(), true, l.parked, hidden};
    };

    std::optional<Source> rough;
    if (usable(LAYER_ROUGH)) rough = source(layers[LAYER_ROUGH], false);
    std::vector<Group> groups;
    for (auto it = prm.cells.rbegin(); it != prm.cells.rend(); ++it) {
        Group g{it->mode, {}};
        if (usable(it->color)) g.parts.push_back(source(layers[static_cast<size_t>(it->color)], true));
        if (usable(it->shadow)) g.parts.push_back(source(layers[static_cast<size_t>(it->shadow)], false));
        if (usable(it->line)) g.parts.push_back(source(layers[static_cast<size_t>(it->line)], false));
        if (!g.parts.empty()) groups.push_back(std::move(g));
    }
    return compose_sources(prm, rough, groups, pool);
}
