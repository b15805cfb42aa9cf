#pragma once
// Line-aware drawing on masks of line pixels: the alpha mask of a layer,
// the nearest set pixel within a radius, the stop mask of a trace and the
// runs a trace draws along one movement. Masks are CV_8UC1, 0 / MASK_ON.
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <opencv2/core.hpp>

#include <optional>
#include <utility>
#include <vector>

// Pixels of `img` with alpha above 0 (any format; 32-bit ones read in place).
cv::Mat alpha_mask(const QImage& img);

// The set pixel of `mask` nearest to `pos` (rounded half to even) in
// straight-line distance, among those whose row and column lie within
// `search_r` of it, and no farther than `search_r`; the first in row-major
// order among equals. None when there is none or the mask is empty.
std::optional<QPoint> find_nearest_set(const cv::Mat& mask, const QPointF& pos, int search_r);

// Erosion radius of the stop mask for a pen of width `pen_w`:
// max(0, trunc(pen_w / 2) - 1).
int stop_mask_radius(double pen_w);

// `line` eroded once by an elliptic (2r+1) square element, r from the pen
// width; `line` itself (shared) when r is 0. Empty in, empty out.
cv::Mat stop_mask_for(const cv::Mat& line, double pen_w);

// The carried state of a trace: whether it draws, and whether the last
// pixel examined was a stop pixel.
struct TraceState {
    bool drawing = false;
    bool prev_on_stop = true;
};

// Walks the Bresenham pixels from p1 to p2 and returns the runs to draw,
// each (start pixel, end pixel). Entering the stop mask from outside flips
// the drawing state (closing an open run at the pixel before); a run opens
// only on a pixel off the line mask. A run still open at the end is closed
// at the last pixel. `state` is read and updated.
std::vector<std::pair<QPoint, QPoint>> trace_runs(const cv::Mat& line, const cv::Mat& stop,
                                                  const QPoint& p1, const QPoint& p2,
                                                  TraceState& state);
