// Lifting pixels of the current frame into floating pieces: the target
// layers, the rectangle and lasso cuts, the re-cut along a mask and the
// automatic (line-enclosed) selection.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "app/cell_names.h"
#include "app/numeric.h"
#include "document/canvas.h"
#include "raster/scanline_flood.h"
#include "tools/selection_pixels.h"

namespace {

void add_once(std::vector<int>& out, int li, int layer_count) {
    if (li < 0 || li >= layer_count || li == LAYER_ROUGH) return;
    if (std::find(out.begin(), out.end(), li) == out.end()) out.push_back(li);
}

// A canvas-sized mask of the canvas size, CV_8UC1; anything else is not one.
bool is_canvas_mask(const cv::Mat& m, int w, int h) {
    return !m.empty() && m.type() == CV_8UC1 && m.cols == w && m.rows == h;
}

}  // namespace

std::vector<int> Canvas::_all_cell_layers() const {
    const int n = current_layers().size();
    std::vector<int> out;
    for (const CellInfo& c : cells)
        for (int li : {c.line, c.color, c.shadow}) add_once(out, li, n);
    return out;
}

std::vector<int> Canvas::target_layers() const {
    if (cell_mode == QLatin1String("all")) return _all_cell_layers();
    const int n = current_layers().size();
    const CellInfo& c = _cell_for_layer(current_layer);
    std::vector<int> out;
    for (int li : {c.line, c.color, c.shadow}) add_once(out, li, n);
    return out;
}

QImage Canvas::_transparent_piece(int w, int h) {
    if (w <= 0 || h <= 0) return QImage();
    if (w == W && h == H) return _blank_layer();
    if (_sel_blank_piece.width() != w || _sel_blank_piece.height() != h)
        _sel_blank_piece = make_blank_layer(w, h);
    return _sel_blank_piece;
}

bool Canvas::_is_transparent_piece(const QImage& img) {
    if (img.isNull()) return true;
    return (!_sel_blank_piece.isNull() && same_buffer(img, _sel_blank_piece)) ||
           (!_blank_image.isNull() && same_buffer(img, _blank_image));
}

bool Canvas::_has_floating() const {
    return !sel_pixmap_layers.empty() || sel_pixmap.has_value() || sel_origin.has_value();
}

void Canvas::_lift_into_pieces(const std::vector<int>& layers, const QRect& box,
                               const cv::Mat& mask, const QPoint& mask_at, bool push_undo) {
    Frame& f = current_layers();
    std::vector<int> order;
    std::vector<LiftJob> jobs;
    std::vector<int> job_of;  // index into jobs, or -1 for the shared blank
    for (int li : layers) {
        if (li < 0 || li >= f.size()) continue;
        order.push_back(li);
        if (same_buffer(f[li], _blank_image)) {
            job_of.push_back(-1);  // nothing to take
            continue;
        }
        job_of.push_back(static_cast<int>(jobs.size()));
        jobs.push_back(LiftJob{&f[li], QImage(), false, true});
    }
    // The snapshot's packing then starts once the new layers are made.
    std::function<void()> before_store;
    if (push_undo) before_store = [this] { _push_undo(); };
    lift_layers(jobs, box, mask, mask_at, before_store);
    sel_pixmap_layers.clear();
    for (size_t k = 0; k < order.size(); ++k) {
        const LiftJob* j = job_of[k] >= 0 ? &jobs[static_cast<size_t>(job_of[k])] : nullptr;
        sel_pixmap_layers.insert_or_assign(
            order[k], j && j->took ? j->piece : _transparent_piece(box.width(), box.height()));
    }
    if (const QImage* cur = sel_pixmap_layers.find(current_layer))
        sel_pixmap = *cur;
    else
        sel_pixmap = _transparent_piece(box.width(), box.height());
    sel_origin = box.topLeft();
    sel_rect = box;
}

void Canvas::_cut_rect(const QRect& rect) {
    if (rect.width() < 2 || rect.height() < 2) return;
    if (_has_floating()) _commit_sel();
    const int left = std::max(0, rect.x());
    const int top = std::max(0, rect.y());
    const int right = std::min(W, rect.x() + rect.width());
    const int bottom = std::min(H, rect.y() + rect.height());
    const QRect box(left, top, std::max(0, right - left), std::max(0, bottom - top));
    // In premultiplied layers a pixel transparent in every layer is zero in
    // every layer, so the whole box is cut: the same pixels move as with a
    // cut restricted to pixels opaque in some layer.
    _lift_into_pieces(target_layers(), box, cv::Mat(), QPoint(0, 0), true);
}

void Canvas::_cut_lasso(const QList<QPointF>& pts_in) {
    // A copy: the commit below empties lasso_pts, which callers pass.
    const QList<QPointF> pts = pts_in;
    if (pts.size() < 3) return;
    if (_has_floating()) _commit_sel();
    std::vector<cv::Point> poly;
    poly.reserve(static_cast<size_t>(pts.size()));
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (int i = 0; i < pts.size(); ++i) {
        const int x = round_half_even(pts[i].x());
        const int y = round_half_even(pts[i].y());
        poly.emplace_back(x, y);
        if (i == 0 || x < min_x) min_x = x;
        if (i == 0 || y < min_y) min_y = y;
        if (i == 0 || x > max_x) max_x = x;
        if (i == 0 || y > max_y) max_y = y;
    }
    const int left = std::max(0, min_x);
    const int top = std::max(0, min_y);
    const int width = std::min(W, max_x + 1) - left;
    const int height = std::min(H, max_y + 1) - top;
    if (width < 2 || height < 2) return;
    // The polygon filled over its own box (which is the canvas part of the
    // points' box): the same pixels as filling it over the whole canvas.
    cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
    const cv::Point* p = poly.data();
    const int n = static_cast<int>(poly.size());
    cv::fillPoly(mask, &p, &n, 1, cv::Scalar(MASK_ON), cv::LINE_8, 0, cv::Point(-left, -top));
    const QRect box(left, top, width, height);
    _lift_into_pieces(target_layers(), box, mask, box.topLeft(), true);
}

void Canvas::_recut_by_mask(const cv::Mat& mask) {
    if (!is_canvas_mask(mask, W, H)) return;
    const QRect box = mask_bbox(mask);
    if (box.isNull()) return;
    const std::vector<int> layers = target_layers();
    _lift_into_pieces(layers, box, mask);
    auto_sel_mask = mask;
    _base_layer_cache = false;
    _note_lift(layers);
}

cv::Mat Canvas::_auto_sel_flood(int x, int y) {
    cv::Mat region = cv::Mat::zeros(H, W, CV_8UC1);
    if (x < 0 || x >= W || y < 0 || y >= H) return region;

    // The walls: pixels with alpha above 0 on the visible black line layers
    // of the evaluated cells (exactly the dark pixels of the fills' wall
    // picture without colour and fill layers), built once for this click.
    std::vector<const CellInfo*> evaluated;
    if (cell_mode == QLatin1String("all")) {
        for (const CellInfo& c : cells) evaluated.push_back(&c);
    } else {
        evaluated.push_back(&_cell_for_layer(current_layer));
    }
    const Frame& f = current_layers();
    std::vector<QImage> walls;
    for (const CellInfo* c : evaluated) {
        const int li = c->line;
        if (li < 0 || li >= f.size() || !is_layer_visible(li)) continue;
        if (same_buffer(f[li], _blank_image)) continue;
        walls.push_back(to_layer_format(f[li]));
    }
    cv::Mat open(H, W, CV_8UC1);
    const int bands = std::max(1, std::min(H / 64, 64));
    parallel_for(nullptr, bands, [&](int b) {
        const int y0 = static_cast<int>(static_cast<qint64>(H) * b / bands);
        const int y1 = static_cast<int>(static_cast<qint64>(H) * (b + 1) / bands);
        for (int yy = y0; yy < y1; ++yy) {
            uchar* o = open.ptr<uchar>(yy);
            std::memset(o, MASK_ON, static_cast<size_t>(W));
            for (const QImage& wimg : walls) {
                const quint32* s = reinterpret_cast<const quint32*>(wimg.constScanLine(yy));
                for (int xx = 0; xx < W; ++xx)
                    if (s[xx] >> 24) o[xx] = 0;
            }
        }
    }, sel_bound(static_cast<qint64>(W) * H / bands * std::max<qint64>(1, walls.size())));

    // A click on a line moves to the first open pixel of the nearest square
    // ring, scanned row by row.
    int sx = x, sy = y;
    if (!open.at<uchar>(sy, sx)) {
        bool found = false;
        for (int r = 1; r <= 5 && !found; ++r)
            for (int dy = -r; dy <= r && !found; ++dy)
                for (int dx = -r; dx <= r && !found; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
                    if (open.at<uchar>(ny, nx)) {
                        sx = nx;
                        sy = ny;
                        found = true;
                    }
                }
        if (!found) return region;
    }
    // The 4-connected open region around the point: the component a
    // 4-connected labelling of the open pixels gives the point.
    flood_component(region, sx, sy, [&open](int px, int py) { return open.at<uchar>(py, px) != 0; });
    return region;
}

void Canvas::_auto_sel_apply(const cv::Mat& mask) {
    if (!is_canvas_mask(mask, W, H)) return;
    const QRect box = mask_bbox(mask);
    if (box.isNull()) return;
    if (_has_floating()) _commit_sel();
    const std::vector<int> layers = _all_cell_layers();
    _lift_into_pieces(layers, box, mask, QPoint(0, 0), true);
    auto_sel_mask = mask;
    _note_lift(layers);
}
