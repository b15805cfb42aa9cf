#include "document/frame_composite.h"

#include <algorithm>
#include <optional>

#include "app/constants.h"

#include "app/layer_image.h"
#include "document/parallel.h"

namespace {

constexpr qsizetype BAND_BYTES = 64 * 1024;

// Read-only view of rows [y0, y0 + rows) of `img` (same alignment as the
// full image, so every row is composed exactly as a full-size pass would).
QImage rows_of(const QImage& img, int y0, int rows) {
    return QImage(img.constScanLine(y0), img.width(), rows, img.bytesPerLine(), img.format());
}

struct Source {
    QImage img;     // the layer, or its masked copy
    bool full_size; // W x H: drawn from a row view; else drawn shifted
};

void draw_rows(QPainter& p, const Source& s, int y0, int rows) {
    if (s.full_size) p.drawImage(0, 0, rows_of(s.img, y0, rows));
    else p.drawImage(QPoint(0, -y0), s.img);
}

}  // namespace

QImage compose_frame(const CompositeParams& prm, const Frame& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool) {
    QImage out(prm.W, prm.H, LAYER_FORMAT);
    if (out.isNull()) return out;
    auto usable = [&](int li) {
        return li >= 0 && li < layers.size() && prm.visible(li) && !layers[li].isNull() &&
               layers[li].cacheKey() != prm.blank_key;
    };
    auto source = [&](const QImage& img) {
        QImage s = img.format() == LAYER_FORMAT ? img : img.convertToFormat(LAYER_FORMAT);
        return Source{s, s.width() == prm.W && s.height() == prm.H};
    };

    // Gather what is drawn, on the calling thread (the mask may use a cache).
    std::optional<Source> rough;
    if (usable(LAYER_ROUGH)) rough = source(layers[LAYER_ROUGH]);
    struct Group {
        QPainter::CompositionMode mode;
        std::vector<Source> parts;  // colour line, fill, black line
    };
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
        QImage group;
        QPainter p(&band);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (rough) draw_rows(p, *rough, y0, rows);
        for (const Group& g : groups) {
            QImage src;
            if (g.parts.size() == 1 && g.parts[0].full_size) {
                // A lone layer over transparent is the layer itself.
                src = rows_of(g.parts[0].img, y0, rows);
            } else {
                if (group.isNull()) group = QImage(prm.W, rows, LAYER_FORMAT);
                group.fill(0);
                QPainter gp(&group);
                gp.setCompositionMode(QPainter::CompositionMode_SourceOver);
                for (const Source& s : g.parts) draw_rows(gp, s, y0, rows);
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
