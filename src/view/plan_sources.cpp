#include "view/plan_sources.h"

#include <QStringList>

#include <algorithm>

#include "view/paint_plan.h"

qint64 hidden_colors_identity(const Canvas& c) {
    if (c.color_pen_hidden_colors.isEmpty()) return 0;
    QStringList names(c.color_pen_hidden_colors.begin(), c.color_pen_hidden_colors.end());
    names.sort();
    return static_cast<qint64>(qHash(names.join(QLatin1Char(',')), 1)) | 1;
}

std::vector<QImage> cell_layers(Canvas& c, const Frame& layers, const CellInfo& cell,
                                int skip_layer) {
    const QImage blank = c._blank_layer();
    const bool hidden = !c.color_pen_hidden_colors.isEmpty();
    std::vector<QImage> out;
    for (int li : {cell.color, cell.shadow, cell.line}) {
        if (li == skip_layer || li < 0 || li >= layers.size() || !c.is_layer_visible(li)) continue;
        if (layers[li].isNull() || same_buffer(layers[li], blank)) continue;
        out.push_back(li == cell.color && hidden ? c._apply_color_pen_mask(layers[li]) : layers[li]);
    }
    return out;
}

std::vector<qint64> cell_source(const Canvas& c, const Frame& layers, const CellInfo& cell,
                                int skip_layer) {
    std::vector<qint64> src{hidden_colors_identity(c)};
    for (int li : {cell.color, cell.shadow, cell.line}) {
        const bool drawn = li != skip_layer && li >= 0 && li < layers.size() && c.is_layer_visible(li);
        src.push_back(drawn ? image_identity(layers[li]) : -1);
    }
    return src;
}

TiledPicture::Recipe cell_recipe(std::vector<QImage> layers) {
    return [imgs = std::move(layers)](QPainter& p, const QRect& r) {
        for (const QImage& img : imgs) p.drawImage(r.topLeft(), img, r);
    };
}

std::vector<qint64> frame_source(const Canvas& c, int fi) {
    const std::vector<qint64> ids = c.frames.identity(fi);
    const int n = static_cast<int>(ids.size());
    auto id = [&](int li) { return ids[static_cast<size_t>(li)]; };
    std::vector<qint64> src{c.W, c.H, hidden_colors_identity(c)};
    const bool rough = c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < n;
    src.push_back(rough ? id(LAYER_ROUGH) : -1);
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        src.push_back(static_cast<qint64>(c._get_cell_composition_mode(*it)));
        for (int li : {it->color, it->shadow, it->line}) {
            const bool drawn = li >= 0 && li < n && c.is_layer_visible(li);
            src.push_back(drawn ? id(li) : -1);
        }
    }
    return src;
}

TiledPicture::Recipe frame_recipe(Canvas& c, const Frame& frame) {
    struct Group {
        QPainter::CompositionMode mode;
        std::vector<QImage> layers;
    };
    QImage rough;
    if (c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < frame.size() &&
        !same_buffer(frame[LAYER_ROUGH], c._blank_layer()))
        rough = frame[LAYER_ROUGH];
    std::vector<Group> groups;
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        Group g{c._get_cell_composition_mode(*it), cell_layers(c, frame, *it, -1)};
        // An empty group leaves every pixel below as it is, in every mode.
        if (g.layers.empty()) continue;
        groups.push_back(std::move(g));
    }
    return [rough, groups = std::move(groups)](QPainter& p, const QRect& r) {
        if (!rough.isNull()) p.drawImage(r.topLeft(), rough, r);
        QImage group;
        for (const Group& g : groups) {
            p.setCompositionMode(g.mode);
            if (g.layers.size() == 1) {
                // A lone layer over transparent is the layer itself.
                p.drawImage(r.topLeft(), g.layers.front(), r);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                continue;
            }
            if (group.isNull()) group = QImage(r.size(), LAYER_FORMAT);
            group.fill(0);
            {
                QPainter gp(&group);
                for (const QImage& img : g.layers) gp.drawImage(QPoint(0, 0), img, r);
            }
            p.setCompositionMode(g.mode);
            p.drawImage(r.topLeft(), group);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    };
}
