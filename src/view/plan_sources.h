#pragma once
// What the view's cached pictures are made from: their recipes (drawing a
// rectangle of a cell picture or of a frame composite) and the signatures
// of their sources, by which a cached picture is known to be out of date.
//
// The layers a recipe draws are gathered on the user-interface thread when
// the recipe is made (the colour-pen mask comes from the document's cache);
// the recipe itself only reads them, so tiles may be built on other threads.
#include <QPainter>
#include <QRect>
#include <vector>

#include "document/canvas.h"
#include "view/paint_plan.h"
#include "view/tiled_picture.h"

inline bool onion_mode_off(const Canvas& c) {
    return c.onion_line_mode.isEmpty() || c.onion_line_mode == QLatin1String("off");
}

// Identity of the set of hidden colour-pen colours.
qint64 hidden_colors_identity(const Canvas& c);

// A cell picture: colour line (masked when colours are hidden), fill and
// black line of a frame whose layers have the identities `ids` as stored
// (FrameList::identity, which survives parking), hidden layers and
// `skip_layer` left out.
std::vector<qint64> cell_source(const Canvas& c, const std::vector<ContentId>& ids, const CellInfo& cell,
                                int skip_layer);
// What a picture's source (PlanOp::source) starts with: a cell picture's or
// a frame composite's.
constexpr qint64 SOURCE_CELL = 1;
constexpr qint64 SOURCE_FRAME = 2;
// The key of a picture at screen size known by its source, drawn at `at`
// (a group's items are keyed after it).
std::vector<qint64> sourced_picture_key(const std::vector<qint64>& source, bool group, const QPoint& at);
// The images a cell picture is drawn from, in order. Layers that are still
// the document's shared blank change no pixel and are left out.
std::vector<QImage> cell_layers(Canvas& c, const Frame& layers, const CellInfo& cell,
                                int skip_layer);
// A cell picture's parts: its layers in one source-over group.
PictureParts cell_parts(std::vector<QImage> layers);
// Draws the parts in canvas pixels.
TiledPicture::Recipe parts_recipe(PictureParts parts);

// The composite of a frame as the document makes it: the visible rough
// layer, then every cell from the last to the first, each grouped and drawn
// with its blend mode; no opacities, no background.
// Its signature comes from the frame's content identities, which reading
// does not need to unpack.
std::vector<qint64> frame_source(const Canvas& c, int fi);
PictureParts frame_parts(Canvas& c, const Frame& frame);
TiledPicture::Recipe frame_recipe(Canvas& c, const Frame& frame);
