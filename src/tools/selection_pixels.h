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

#include "app/parallel.h"

// How the selection's pixel work runs in parallel (app/parallel.h), items
// of `pixels_per_item` pixels each: below about a megapixel of work in all
// the pool costs more than it saves, so it runs on the caller alone.
inline ParallelBound sel_bound(qint64 pixels_per_item) {
    return ParallelBound::at_least(pixels_per_item, qint64(1) << 20);
}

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

// Lifting pixels out of layers. For each job, the pixels of `*slot` inside
// `box` where `mask` is set (the whole box when `mask` is empty; the mask's
// pixel (0, 0) lies at `mask_at` and the mask covers `box`) move into
// `piece`, of box size and transparent elsewhere, and are cleared in the
// slot. `box` lies within every slot. A slot with nothing to take (every
// such pixel already transparent) is left untouched: `took` false, `piece`
// null. All jobs run in one parallel pass over row bands.
//
// A layer shared with others (an undo snapshot, say) is rebuilt into a new
// image rather than copied and then cleared; the piece of a whole box that
// covers a good part of the layer is then a read-only view of the old
// pixels, which stay as they were (a write into such a piece copies it
// first). Keepers of pieces beyond the gesture make their own copies.
struct LiftJob {
    QImage* slot = nullptr;
    QImage piece;
    bool took = false;
    bool keep_piece = true;  // false: the pixels are only cleared (no piece made)
};
// `before_store`, when given, runs after the pixels are read and the new
// layers made but before any slot changes (the caller records its undo
// snapshot there, so the snapshot's packing starts after this work); the
// slots are then never written in place.
void lift_layers(std::vector<LiftJob>& jobs, const QRect& box, const cv::Mat& mask,
                 const QPoint& mask_at = QPoint(0, 0), const std::function<void()>& before_store = {});
// The same for one layer; returns `took`.
bool lift_pixels(QImage& layer, const QRect& box, const cv::Mat& mask, QImage* piece,
                 const QPoint& mask_at = QPoint(0, 0));

// Writing pieces back. The pieces of `all` float at `origin`; their
// footprint is where any of them has alpha above 0. Inside the canvas
// window `win`, each job's `piece` (may be null) replaces the slot's pixels
// where it has alpha above 0 (no blending), and where it does not, slots
// with `clear` set are cleared under the footprint. One parallel pass.
struct WriteJob {
    QImage* slot = nullptr;
    QImage piece;
    bool clear = false;
};
void write_pieces(std::vector<WriteJob>& jobs, const std::vector<QImage>& all, const QPoint& origin,
                  const QRect& win);

// The window `win` (in the scaled image's coordinates) of `src` scaled to
// nw x nh by nearest neighbour (the source pixel under each target pixel's
// centre). `win` lies within (0, 0, nw, nh).
// `reuse`, when given, is an image the caller gives up: its pixels are
// written over when it has the window's size and no other owner.
QImage scale_window(const QImage& src, int nw, int nh, const QRect& win, QImage* reuse = nullptr);

// The toolkit's rotation of an image (QImage::transformed): the size of the
// result, and the window `win` of it (in the result's coordinates, within
// (0, 0, size)) drawn without making the whole. `smooth` is bilinear
// filtering with smoothed edges, as SmoothTransformation does.
QSize transformed_size(const QSize& src, const QTransform& m);
QImage transformed_window(const QImage& src, const QTransform& m, const QRect& win, bool smooth,
                          QImage* reuse = nullptr);

// Whether every pixel of the image has alpha 0.
bool image_is_transparent(const QImage& img);
// Bounding box of the pixels with alpha above 0; null when none.
QRect opaque_bbox(const QImage& img);
