#pragma once
// Composing the frame at screen size when the view shows the canvas at 100 %
// or less. Drawing the composed frame through the view transform without
// smoothing shows one canvas pixel per screen pixel; every step of the
// composition works pixel by pixel, so taking those canvas pixels from each
// layer first and composing them at screen size gives the same screen, at
// the cost of what is shown instead of the whole canvas.
//
// Which canvas pixel lands on which screen pixel is asked of the painter
// itself: a row and a column of pixel numbers are drawn through the same
// transform, onto the same kind of device, clipped as a whole-view paint is.
// The painter's scaled draw picks columns from the horizontal part of the
// transform alone and rows from the vertical part alone, so the two small
// draws give the whole mapping.
#include <QImage>
#include <QRect>
#include <QTransform>
#include <memory>
#include <optional>
#include <vector>

#include "view/paint_plan.h"
#include "view/tiled_picture.h"

// The canvas column and row shown by each widget column and row of a
// whole-view paint; -1 where the canvas is not drawn.
struct ScreenMap {
    std::vector<int> col;
    std::vector<int> row;
    QRect shown;  // widget pixels the canvas is drawn on
    bool one_to_one = false;  // neighbouring pixels show neighbouring pixels
    // What the mapping was asked for: the device transform, where the widget
    // lies on the device, the widget's and the canvas's sizes, the device's
    // pixel format.
    std::vector<qint64> key;
};

// The mapping of a paint whose device transform is `device` (the view
// transform with the device's own placement), on an image device of
// `format`, with the widget at `origin` of the device. None when the canvas
// is not drawn 1:1 or smaller without rotation on a 32-bit device there,
// or the answer is not a plain scaled mapping; such paints compose in
// canvas pixels.
std::optional<ScreenMap> probe_screen_map(const QTransform& device, const QPoint& origin,
                                          const QSize& widget, const QSize& canvas,
                                          QImage::Format format);

// The pixels of `item` (placed at `item.at` in canvas pixels) that the
// widget rectangle `r` shows, as an image of r's size; transparent where the
// item does not reach. `r` lies inside `map.shown`. The result may share the
// item's pixels, or `scratch`'s.
QImage sample_rect(const PlanItem& item, const ScreenMap& map, const QRect& r, QImage& scratch);

// Draws the parts in widget pixels, each layer sampled through `map`; with
// `on_screen` the layers are widget-sized pictures sampled already.
TiledPicture::Recipe sampled_recipe(PictureParts parts, std::shared_ptr<const ScreenMap> map,
                                    bool on_screen = false);
// Draws the item's pixels sampled through `map` (a layer's picture at
// screen size).
TiledPicture::Recipe sample_recipe(PlanItem item, std::shared_ptr<const ScreenMap> map);
