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

std::vector<qint64> cell_source(const Canvas& c, const Frame& layers, const CellInfo& cell,
                                int skip_layer) {
    std::vector<qint64> src{hidden_colors_identity(c)};
    for (int li : {cell.color, cell.shadow, cell.line}) {
        const bool drawn = li != skip_layer && li >= 0 && li < layers.size() && c.is_layer_visible(li);
        src.push_back(drawn ? image_identity(layers[li]) : -1);
    }
    return src;
}

TiledPicture::Recipe cell_recipe(Canvas* c, const CellInfo& cell, int skip_layer) {
    return [c, cell, skip_layer](QPainter& p, const QRect& r) {
        const Frame& layers = c->current_layers();
        const bool hidden = !c->color_pen_hidden_colors.isEmpty();
        for (int li : {cell.color, cell.shadow, cell.line}) {
            if (li == skip_layer || li < 0 || li >= layers.size() || !c->is_layer_visible(li)) continue;
            if (li == cell.color && hidden)
                p.drawImage(r.topLeft(), c->_apply_color_pen_mask(layers[li]), r);
            else
                p.drawImage(r.topLeft(), layers[li], r);
        }
    };
}

std::vector<qint64> frame_source(const Canvas& c, const Frame& frame) {
    std::vector<qint64> src{c.W, c.H, hidden_colors_identity(c)};
    const bool rough = c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < frame.size();
    src.push_back(rough ? image_identity(frame[LAYER_ROUGH]) : -1);
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        src.push_back(static_cast<qint64>(c._get_cell_composition_mode(*it)));
        for (int li : {it->color, it->shadow, it->line}) {
            const bool drawn = li >= 0 && li < frame.size() && c.is_layer_visible(li);
            src.push_back(drawn ? image_identity(frame[li]) : -1);
        }
    }
    return src;
}

TiledPicture::Recipe frame_recipe(Canvas* c, Frame frame) {
    return [c, frame = std::move(frame)](QPainter& p, const QRect& r) {
        if (c->is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < frame.size())
            p.drawImage(r.topLeft(), frame[LAYER_ROUGH], r);
        const bool hidden = !c->color_pen_hidden_colors.isEmpty();
        QImage group(r.size(), LAYER_FORMAT);
        for (auto it = c->cells.rbegin(); it != c->cells.rend(); ++it) {
            group.fill(0);
            {
                QPainter g(&group);
                g.setCompositionMode(QPainter::CompositionMode_SourceOver);
                for (int li : {it->color, it->shadow, it->line}) {
                    if (li < 0 || li >= frame.size() || !c->is_layer_visible(li)) continue;
                    if (li == it->color && hidden)
                        g.drawImage(QPoint(0, 0), c->_apply_color_pen_mask(frame[li]), r);
                    else
                        g.drawImage(QPoint(0, 0), frame[li], r);
                }
            }
            p.setCompositionMode(c->_get_cell_composition_mode(*it));
            p.drawImage(r.topLeft(), group);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    };
}
