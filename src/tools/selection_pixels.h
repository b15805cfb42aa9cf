#pragma once
// Pixel work of the selection: lifting pixels out of layers into pieces,
// writing pieces back, and resampling pieces for the transforms.
//
// Layers and pieces are LAYER_FORMAT (premultiplied ARGB32). In that format
// a pixel of alpha 0 is 0 in all four channels, so copying raw pixels moves
// them exactly (partial alpha included), "opaque" means alpha above 0, and
// restricting a cut to pixels that are opaque in some layer moves the same
// pixels as cutting the whole shape.
//
// Masks are CV_8UC1, 0 or MASK_ON, canvas-sized unless stated; an empty Mat
// stands for none. Widget-free: Qt Gui and OpenCV only.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTransform>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

// Runs fn(i) for every i in [0, n). Spread over the global thread pool when
// the items are big (`pixels_per_item` pixels each), serial otherwise; fn
// must only touch what item i owns.
void sel_parallel_for(int n, qint64 pixels_per_item, const std::function<void(int)>& fn);

// Whether the mask has a set pixel (false for an empty Mat).
bool mask_any(const cv::Mat& mask);
// Bounding box of the set pixels; a null QRect when there is none.
QRect mask_bbox(const cv::Mat& mask);
// A new mask of w x h, set exactly inside r (clipped to the mask).
cv::Mat mask_of_rect(int w, int h, const QRect& r);
// A new mask: `mask` moved by (dx, dy); what leaves the edge is dropped and
// what enters is unset.
cv::Mat mask_shifted(const cv::Mat& mask, int dx, int dy);
// Element-wise a AND NOT b, a OR b, a AND b (new masks; b may be empty).
cv::Mat mask_and_not(const cv::Mat& a, const cv::Mat& b);
cv::Mat mask_or(const cv::Mat& a, const cv::Mat& b);
cv::Mat mask_and(const cv::Mat& a, const cv::Mat& b);

// Lifts out of `layer` the pixels inside `box` where `mask` is set (the
// whole box when `mask` is empty): `piece` receives them at box size,
// transparent elsewhere, and they are cleared in `layer`. `box` lies within
// the layer; the mask's pixel (0, 0) lies at `mask_at` and the mask covers
// `box`. Returns false, with `layer` untouched and `piece` null, when every
// such pixel was already transparent (nothing to take).
bool lift_pixels(QImage& layer, const QRect& box, const cv::Mat& mask, QImage* piece,
                 const QPoint& mask_at = QPoint(0, 0));

// Pieces floating at `origin` (each with its own size), restricted to the
// canvas window `win`: a win-sized mask, set where any piece has alpha
// above 0. `any` tells whether it has a set pixel.
cv::Mat pieces_footprint(const std::vector<QImage>& pieces, const QPoint& origin, const QRect& win,
                         bool* any);

// Writes `piece` (may be null) floating at `origin` into `layer` within the
// canvas window `win`: where the piece has alpha above 0 its pixel replaces
// the layer pixel whole; elsewhere, where the footprint `fp` (win-sized, may
// be empty) is set, the layer pixel is cleared. No blending.
void write_piece(QImage& layer, const QImage& piece, const QPoint& origin, const QRect& win,
                 const cv::Mat& fp);

// The window `win` (in the scaled image's coordinates) of `src` scaled to
// nw x nh by nearest neighbour (the source pixel under each target pixel's
// centre). `win` lies within (0, 0, nw, nh).
QImage scale_window(const QImage& src, int nw, int nh, const QRect& win);

// The toolkit's rotation of an image (QImage::transformed): the size of the
// result, and the window `win` of it (in the result's coordinates, within
// (0, 0, size)) drawn without making the whole. `smooth` is bilinear
// filtering with smoothed edges, as SmoothTransformation does.
QSize transformed_size(const QSize& src, const QTransform& m);
QImage transformed_window(const QImage& src, const QTransform& m, const QRect& win, bool smooth);

// Whether every pixel of the image has alpha 0.
bool image_is_transparent(const QImage& img);
// Bounding box of the pixels with alpha above 0; null when none.
QRect opaque_bbox(const QImage& img);
