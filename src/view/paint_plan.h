#pragma once
// The recipe of one full paint of the view, in drawing order: every picture
// drawn onto the composed frame after its background fill, with opacity,
// composition mode and placement. The plan is made anew on every paint; its
// signature tells whether the composed frame of an earlier paint still holds
// the same picture, so that only what a paint shows and what changed is
// composed again.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QTransform>
#include <functional>
#include <optional>
#include <vector>

#include "view/tiled_picture.h"

// A layer or floating piece drawn in source-over onto a group.
struct PlanItem {
    QImage image;
    QPoint at;
};

// What a picture is made of: groups drawn in order onto transparent, each
// composed in source-over and drawn with its mode (a group of one layer, or
// a first group in source-over, is drawn layer by layer as it is).
struct PictureParts {
    struct Group {
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        std::vector<PlanItem> layers;
    };
    std::vector<Group> groups;
};

struct PlanOp {
    // The source: a tiled picture or a plain image at `at`. What the
    // picture's missing tiles are drawn from is gathered only when some are
    // needed (that may read another frame's layers, which costs while they
    // are packed).
    TiledPicture* tiled = nullptr;
    std::function<PictureParts()> parts_for;
    QImage image;
    QPoint at;
    // A group is composed first on transparent (the tiled picture, when set,
    // as its base, then `items`) and the result drawn.
    bool group = false;
    std::vector<PlanItem> items;
    double opacity = 1.0;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    // Drawn through this transform (the light table's own placement).
    std::optional<QTransform> transform;
    // The onion-skin frame the picture shows, else -1.
    int onion_frame = -1;
    // What the tiled picture is made of (the signature of its layers), when
    // known: a picture at screen size of the same layers serves again after
    // the picture itself was dropped (an opacity change drops the cells').
    std::vector<qint64> source;
};

struct PaintPlan {
    QColor bg;
    std::vector<PlanOp> ops;
    std::vector<qint64> sig;

    void add(PlanOp op);
};

// Content identity of an image as the signature records it.
inline qint64 image_identity(const QImage& img) { return img.isNull() ? -1 : content_id(img); }
