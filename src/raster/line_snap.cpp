/*
 * Turns a layer's alpha into a line mask and uses it to snap positions and to split pen movements
 * into runs. alpha_mask makes the mask, find_nearest_set searches it, and stop_mask_for thins it
 * for the pen width. trace_runs then walks each movement over both masks: the stop mask switches
 * drawing on and off, the line mask decides where a run may open. TraceState carries the switch
 * from one movement to the next, so movements must be passed in order.
 */
#include "raster/line_snap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/cell_names.h"
#include "app/numeric.h"
#include "raster/line_raster.h"

cv::Mat alpha_mask(const QImage& img) {
    if (img.isNull()) return cv::Mat();
    QImage src = img;
    // Alpha is stored alike in straight and premultiplied ARGB32, so neither needs converting.
    if (src.format() != QImage::Format_ARGB32 && src.format() != QImage::Format_ARGB32_Premultiplied)
        src = src.convertToFormat(QImage::Format_ARGB32);
    cv::Mat out(src.height(), src.width(), CV_8UC1);
    for (int y = 0; y < src.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < src.width(); ++x) o[x] = qAlpha(row[x]) > 0 ? MASK_ON : 0;
    }
    return out;
}

std::optional<QPoint> find_nearest_set(const cv::Mat& mask, const QPointF& pos, int search_r) {
    if (mask.empty() || mask.type() != CV_8UC1 || search_r < 0) return std::nullopt;
    const long long cx = static_cast<long long>(std::nearbyint(pos.x()));
    const long long cy = static_cast<long long>(std::nearbyint(pos.y()));
    const long long r = search_r;
    const long long y0 = std::max(0LL, cy - r);
    const long long y1 = std::min(static_cast<long long>(mask.rows) - 1, cy + r);
    const long long x0 = std::max(0LL, cx - r);
    const long long x1 = std::min(static_cast<long long>(mask.cols) - 1, cx + r);
    long long best = std::numeric_limits<long long>::max();
    std::optional<QPoint> found;
    for (long long y = y0; y <= y1; ++y) {
        const uchar* row = mask.ptr<uchar>(static_cast<int>(y));
        const long long dy2 = (y - cy) * (y - cy);
        // Rows above the centre come first, so skipping on equality also keeps the earlier pixel
        // of a tie.
        if (dy2 >= best) continue;  // no pixel of this row can be nearer
        for (long long x = x0; x <= x1; ++x) {
            if (!row[x]) continue;
            const long long d2 = (x - cx) * (x - cx) + dy2;
            if (d2 < best) {  // strict: the first in row-major order wins ties
                best = d2;
                found = QPoint(static_cast<int>(x), static_cast<int>(y));
            }
        }
    }
    // The disc of radius r, not the square window.
    if (!found || best > r * r) return std::nullopt;
    // With r = 5, a pixel 4 across and 4 down is inside the window but refused, as 32 > 25.
    return found;
}

int stop_mask_radius(double pen_w) {
    // A width of 10 gives 4, and widths below 4 give 0, which leaves the mask unthinned.
    return std::max(0, static_cast<int>(pen_w / 2) - 1);
}

cv::Mat stop_mask_for(const cv::Mat& line, double pen_w) {
    if (line.empty()) return cv::Mat();
    const int r = stop_mask_radius(pen_w);
    // The returned header shares its pixels with `line`, so writing to the result would change the
    // line mask too.
    if (r <= 0) return line;
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
    cv::Mat out;
    // The default border leaves pixels at the edge of the canvas alone.
    cv::erode(line, out, k);
    return out;
}

std::vector<std::pair<QPoint, QPoint>> trace_runs(const cv::Mat& line, const cv::Mat& stop,
                                                  const QPoint& p1, const QPoint& p2,
                                                  TraceState& state) {
    // An empty stop mask falls back to the line mask. Both are read as single bytes, and positions
    // outside a mask count as off.
    const cv::Mat& s = stop.empty() ? line : stop;
    const std::vector<QPoint> pix = _line_pixels(p1, p2);
    auto at = [](const cv::Mat& m, const QPoint& p) {
        return p.x() >= 0 && p.y() >= 0 && p.y() < m.rows && p.x() < m.cols &&
               m.at<uchar>(p.y(), p.x()) != 0;
    };
    bool drawing = state.drawing;
    bool prev = state.prev_on_stop;
    std::optional<QPoint> start;
    std::vector<std::pair<QPoint, QPoint>> runs;
    // Example with a fresh state, both masks set at pixels 2, 3 and 7 of a ten-pixel walk:
    // entering 2 turns drawing on, the run opens at 4, and entering 7 closes it as (4, 6).
    for (size_t i = 0; i < pix.size(); ++i) {
        const QPoint& p = pix[i];
        const bool on_line = at(line, p);
        const bool on_stop = at(s, p);
        if (on_stop && !prev) {
            // No run is open here if the walk never left the line mask since drawing began, as
            // between two stop areas within one thick line.
            if (drawing) {
                // A run open at i must have opened before i, so i >= 1.
                if (start) {
                    runs.emplace_back(*start, pix[i - 1]);
                    start.reset();
                }
                drawing = false;
            } else {
                drawing = true;
            }
        }
        // Once open, a run continues across line pixels; only entering the stop mask ends it
        // early.
        if (drawing && !start && !on_line) start = p;
        prev = on_stop;
    }
    // Drawing stays on after this close, so the next movement can open a new run at its first
    // pixel off the line.
    if (start) runs.emplace_back(*start, pix.back());
    state.drawing = drawing;
    // A next movement starting at this p2 examines that pixel again, and the saved flag keeps it
    // from flipping the state twice.
    state.prev_on_stop = prev;
    return runs;
}
