/*
 * Describes cell pictures and whole frames in two parallel ways: as integer vectors recording what
 * the picture depends on, and as lists of images that a recipe then draws. Both sides walk the
 * layers in the same order with the same visibility tests, so a change to one needs the matching
 * change in the other. parts_recipe turns gathered parts into the drawing function, which reads
 * the images it holds and no longer touches the canvas.
 */
#include "view/plan_sources.h"

#include <QStringList>

#include <algorithm>

#include "view/paint_plan.h"

qint64 hidden_colors_identity(const Canvas& c) {
    if (c.color_pen_hidden_colors.isEmpty()) return 0;
    QStringList names(c.color_pen_hidden_colors.begin(), c.color_pen_hidden_colors.end());
    // Sorted so the same colours give the same text, whatever order the container hands them out
    // in.
    names.sort();
    // The low bit keeps the result from being 0, which stands for nothing hidden.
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

std::vector<qint64> cell_source(const Canvas& c, const std::vector<ContentId>& ids, const CellInfo& cell,
                                int skip_layer) {
    std::vector<qint64> src{hidden_colors_identity(c)};
    const int n = static_cast<int>(ids.size());
    for (int li : {cell.color, cell.shadow, cell.line}) {
        const bool drawn = li != skip_layer && li >= 0 && li < n && c.is_layer_visible(li);
        // An undrawn layer still takes its slot as -1, so a cell gives four entries whatever is
        // shown: with only the line drawn, {colours, -1, -1, id}.
        src.push_back(drawn ? ids[static_cast<size_t>(li)] : -1);
    }
    return src;
}

std::vector<qint64> sourced_picture_key(const std::vector<qint64>& source, bool group, const QPoint& at) {
    // The tag is 112 for a group and 111 otherwise. The stored length marks where the source ends,
    // so item entries appended later cannot be read as part of it.
    std::vector<qint64> k{(group ? 2 : 1) + 110, 0, at.x(), at.y(), static_cast<qint64>(source.size())};
    k.insert(k.end(), source.begin(), source.end());
    return k;
}

std::vector<qint64> frame_source(const Canvas& c, int fi) {
    const std::vector<qint64> ids = c.frames.identity(fi);
    const int n = static_cast<int>(ids.size());
    auto id = [&](int li) { return ids[static_cast<size_t>(li)]; };
    std::vector<qint64> src{c.W, c.H, hidden_colors_identity(c)};
    const bool rough = c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < n;
    src.push_back(rough ? id(LAYER_ROUGH) : -1);
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        // A new blend mode changes the composite while every layer identity stays the same, so it
        // is recorded too.
        src.push_back(static_cast<qint64>(c._get_cell_composition_mode(*it)));
        for (int li : {it->color, it->shadow, it->line}) {
            const bool drawn = li >= 0 && li < n && c.is_layer_visible(li);
            src.push_back(drawn ? id(li) : -1);
        }
    }
    return src;
}

PictureParts cell_parts(std::vector<QImage> layers) {
    PictureParts parts;
    parts.groups.emplace_back();
    for (QImage& img : layers) parts.groups.back().layers.push_back({std::move(img), QPoint()});
    return parts;
}

TiledPicture::Recipe parts_recipe(PictureParts parts) {
    return [parts = std::move(parts)](QPainter& p, const QRect& r) {
        auto draw = [&r](QPainter& to, const PlanItem& it, const QPoint& origin) {
            // The part of the image that r covers, in image pixels. For an item at (10, 0) and r =
            // (0, 0, 64, 64), a large image gives src (0, 0, 54, 64), drawn at x = 10.
            const QRect src = r.translated(-it.at) & it.image.rect();
            if (!src.isEmpty()) to.drawImage(src.topLeft() + it.at - origin, it.image, src);
        };
        QImage group;
        for (size_t i = 0; i < parts.groups.size(); ++i) {
            const PictureParts::Group& g = parts.groups[i];
            p.setCompositionMode(g.mode);
            // A lone layer over what lies below is the group itself; over
            // transparent, source-over layers drawn one by one are too.
            if (g.layers.size() == 1 || (i == 0 && g.mode == QPainter::CompositionMode_SourceOver)) {
                for (const PlanItem& it : g.layers) draw(p, it, QPoint());
            } else {
                // One buffer serves all groups of a call, since r stays the same. It is cleared
                // for each, or uninitialised memory or the last group's pixels would show through.
                if (group.isNull()) group = QImage(r.size(), LAYER_FORMAT);
                group.fill(0);
                {
                    // Scoped so that this painter has ended before p reads the image.
                    QPainter gp(&group);
                    // The group image starts at r's corner, so canvas positions are shifted by it.
                    for (const PlanItem& it : g.layers) draw(gp, it, r.topLeft());
                }
                p.drawImage(r.topLeft(), group);
            }
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    };
}

PictureParts frame_parts(Canvas& c, const Frame& frame) {
    PictureParts parts;
    if (c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < frame.size() &&
        !same_buffer(frame[LAYER_ROUGH], c._blank_layer()))
        parts.groups.push_back({QPainter::CompositionMode_SourceOver, {{frame[LAYER_ROUGH], QPoint()}}});
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        PictureParts::Group g{c._get_cell_composition_mode(*it), {}};
        for (QImage& img : cell_layers(c, frame, *it, -1)) g.layers.push_back({std::move(img), QPoint()});
        // An empty group leaves every pixel below as it is, in every mode.
        if (g.layers.empty()) continue;
        parts.groups.push_back(std::move(g));
    }
    return parts;
}

TiledPicture::Recipe frame_recipe(Canvas& c, const Frame& frame) {
    return parts_recipe(frame_parts(c, frame));
}
