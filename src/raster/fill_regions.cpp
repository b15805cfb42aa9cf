#include "raster/fill_regions.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "raster/flood_fill.h"
#include "raster/straight_pixels.h"

namespace {

constexpr int PAINTED_ALPHA = 10;
constexpr int MIN_GROWTH = 2;
constexpr int MAX_GROWTH = 30;

// Alpha sits in the top byte of the 32-bit formats, premultiplied or not.
bool alpha_readable_in_place(const QImage& img) {
    return img.format() == QImage::Format_ARGB32 ||
           img.format() == QImage::Format_ARGB32_Premultiplied;
}

void or_alpha_rows(cv::Mat& acc, const QImage& img, uint8_t above) {
    const int w = std::min(acc.cols, img.width());
    const int h = std::min(acc.rows, img.height());
    for (int y = 0; y < h; ++y) {
        const uint8_t* __restrict s = img.constScanLine(y);
        uint8_t* __restrict d = acc.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x) d[x] |= (s[4 * x + 3] > above) ? MASK_ON : 0;
    }
}

// A kernel wider than twice the canvas acts on it like any larger one, so
// settings are bounded before they are doubled.
int bounded_radius(long long r, int w, int h) {
    return static_cast<int>(std::min(r, 2LL * std::max(w, h) + 2));
}

// Marks MASK_ON in `out` (zero, the area's size) the 4-connected pixels of
// (sx, sy) for which pass(x, y) holds, span by span; the seed must pass.
// Returns the box of the marked pixels.
template <class Pass>
cv::Rect flood4(cv::Mat& out, int sx, int sy, Pass&& pass) {
    const int w = out.cols;
    const int h = out.rows;
    std::vector<cv::Point> stack{cv::Point(sx, sy)};
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    while (!stack.empty()) {
        const cv::Point s = stack.back();
        stack.pop_back();
        uint8_t* row = out.ptr<uint8_t>(s.y);
        if (row[s.x] || !pass(s.x, s.y)) continue;
        int l = s.x;
        int r = s.x;
        while (l > 0 && !row[l - 1] && pass(l - 1, s.y)) --l;
        while (r < w - 1 && !row[r + 1] && pass(r + 1, s.y)) ++r;
        std::fill(row + l, row + r + 1, MASK_ON);
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
        y0 = std::min(y0, s.y);
        y1 = std::max(y1, s.y);
        for (int ny = s.y - 1; ny <= s.y + 1; ny += 2) {
            if (ny < 0 || ny >= h) continue;
            const uint8_t* nrow = out.ptr<uint8_t>(ny);
            bool in_run = false;
            for (int x = l; x <= r; ++x) {
                const bool ok = !nrow[x] && pass(x, ny);
                if (ok && !in_run) stack.emplace_back(x, ny);
                in_run = ok;
            }
        }
    }
    if (x1 < 0) return cv::Rect();
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

}  // namespace

void or_alpha_above(cv::Mat& acc, const QImage& img, int above) {
    if (img.isNull() || acc.empty()) return;
    if (above >= 255) return;
    if (above < 0) {
        // Every pixel of the overlap passes.
        acc(cv::Rect(0, 0, std::min(acc.cols, img.width()), std::min(acc.rows, img.height())))
            .setTo(MASK_ON);
        return;
    }
    const auto t = static_cast<uint8_t>(above);
    if (alpha_readable_in_place(img))
        or_alpha_rows(acc, img, t);
    else
        or_alpha_rows(acc, img.convertToFormat(QImage::Format_ARGB32), t);
}

cv::Mat alpha_above_mask(const QImage& img, int above, int w, int h) {
    cv::Mat m = cv::Mat::zeros(h, w, CV_8UC1);
    or_alpha_above(m, img, above);
    return m;
}

bool any_pixel(const cv::Mat& mask) { return !mask.empty() && cv::countNonZero(mask) > 0; }

QImage wall_image(const cv::Mat& wall_mask) {
    QImage out(wall_mask.cols, wall_mask.rows, LAYER_FORMAT);
    if (out.isNull()) return out;
    const QRgb black = 0xFF000000u;
    const QRgb white = 0xFFFFFFFFu;
    // Bounds in locals: the stores could otherwise alias the Mat's size and
    // keep the loop from vectorising.
    const int w = wall_mask.cols;
    const int h = wall_mask.rows;
    for (int y = 0; y < h; ++y) {
        const uint8_t* __restrict m = wall_mask.ptr<uint8_t>(y);
        auto* __restrict d = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Branch-free: a set mask byte takes the colour bits away from white.
        for (int x = 0; x < w; ++x) d[x] = white - (uint32_t{m[x]} & 1u) * (white ^ black);
    }
    return out;
}

RegionMask gap_closed_area(const cv::Mat& dark, int x, int y, int gap) {
    RegionMask reg;
    const int w = dark.cols;
    const int h = dark.rows;
    if (x < 0 || x >= w || y < 0 || y >= h) return reg;
    cv::Mat walls;
    int k = 0;
    if (gap != 0) {
        k = bounded_radius(std::llabs(static_cast<long long>(gap)), w, h);
        const cv::Mat kernel =
            cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * k + 1, 2 * k + 1));
        if (gap > 0)
            cv::dilate(dark, walls, kernel);
        else
            cv::erode(dark, walls, kernel);
    } else {
        walls = dark;
    }
    auto open = [&walls](int px, int py) { return walls.ptr<uint8_t>(py)[px] == 0; };
    if (gap != 0 && !open(x, y)) relocate_click(x, y, w, h, k + 2, open);
    if (!open(x, y)) return reg;
    reg.mask = cv::Mat::zeros(h, w, CV_8UC1);
    reg.box = flood4(reg.mask, x, y, open);
    return reg;
}

RegionMask same_color_area(const QImage& layer, int x, int y) {
    RegionMask reg;
    if (layer.isNull()) return reg;
    const StraightPixels px(layer);
    if (!px.contains(x, y) || px.alpha(x, y) <= PAINTED_ALPHA) return reg;
    const QRgb key = px.at(x, y) & 0x00FFFFFFu;
    reg.mask = cv::Mat::zeros(px.height(), px.width(), CV_8UC1);
    reg.box = flood4(reg.mask, x, y, [&px, key](int cx, int cy) {
        return px.alpha(cx, cy) > PAINTED_ALPHA && (px.at(cx, cy) & 0x00FFFFFFu) == key;
    });
    return reg;
}

cv::Mat enclosed_open_mask(const cv::Mat& dark) {
    const int w = dark.cols;
    const int h = dark.rows;
    cv::Mat out = cv::Mat::zeros(h, w, CV_8UC1);
    if (w == 0 || h == 0) return out;
    const cv::Mat open = dark == 0;
    cv::Mat labels;
    const int n = cv::connectedComponents(open, labels, 4, CV_32S);
    // One entry per label, then one pass over the label image.
    std::vector<uint8_t> keep(static_cast<size_t>(n), MASK_ON);
    keep[0] = 0;
    for (int x = 0; x < w; ++x) {
        keep[static_cast<size_t>(labels.at<int>(0, x))] = 0;
        keep[static_cast<size_t>(labels.at<int>(h - 1, x))] = 0;
    }
    for (int yy = 0; yy < h; ++yy) {
        keep[static_cast<size_t>(labels.at<int>(yy, 0))] = 0;
        keep[static_cast<size_t>(labels.at<int>(yy, w - 1))] = 0;
    }
    for (int yy = 0; yy < h; ++yy) {
        const int* __restrict l = labels.ptr<int>(yy);
        uint8_t* __restrict d = out.ptr<uint8_t>(yy);
        for (int x = 0; x < w; ++x) d[x] = keep[static_cast<size_t>(l[x])];
    }
    return out;
}

int radius_for_color_lines(const cv::Mat& color_mask) {
    if (!any_pixel(color_mask)) return MIN_GROWTH;
    // Beyond two pixels of the lines every pixel is outside them, and the
    // 5 x 5 steps reach at most two pixels, so the lines' box with that margin
    // gives the same distances as the whole canvas.
    const cv::Rect box = cv::boundingRect(color_mask);
    const cv::Rect roi = cv::Rect(box.x - 2, box.y - 2, box.width + 4, box.height + 4) &
                         cv::Rect(0, 0, color_mask.cols, color_mask.rows);
    cv::Mat dist;
    cv::distanceTransform(color_mask(roi), dist, cv::DIST_L2, cv::DIST_MASK_5, CV_32F);
    double max_dist = 0.0;
    cv::minMaxLoc(dist, nullptr, &max_dist);
    const double r = std::trunc(max_dist) + 2.0;
    return static_cast<int>(std::clamp(r, double(MIN_GROWTH), double(MAX_GROWTH)));
}

namespace {

// The label map on a grid with a border of one pixel on every side, so the
// neighbours of a pixel are at fixed offsets with no bound tests. The border
// holds label 0 and never grows, which is what the toolkit's dilation does at
// the canvas edge (outside pixels never win the maximum).
struct PaddedLabels {
    int stride = 0;             // w + 2
    std::vector<int> lab;       // (w + 2) x (h + 2)
    std::vector<uint8_t> grow;  // 1 on colour-line pixels off the black lines
    int at(int x, int y) const { return (y + 1) * stride + x + 1; }
};

PaddedLabels pad_labels(const cv::Mat& labels, const cv::Mat& black, const cv::Mat& color) {
    const int w = labels.cols;
    const int h = labels.rows;
    PaddedLabels p;
    p.stride = w + 2;
    p.lab.assign(static_cast<size_t>(w + 2) * (h + 2), 0);
    p.grow.assign(p.lab.size(), 0);
    for (int y = 0; y < h; ++y) {
        const int* __restrict l = labels.ptr<int>(y);
        const uint8_t* __restrict b = black.ptr<uint8_t>(y);
        const uint8_t* __restrict c = color.ptr<uint8_t>(y);
        int* __restrict dl = p.lab.data() + p.at(0, y);
        uint8_t* __restrict dg = p.grow.data() + p.at(0, y);
        std::copy(l, l + w, dl);
        for (int x = 0; x < w; ++x) dg[x] = (c[x] != 0) & (b[x] == 0);
    }
    return p;
}

// Grows the labels `radius` times into the colour lines: each step takes the
// largest label of every growing pixel's 4-neighbourhood (itself included)
// from the map of the step before. Only colour-line pixels off the black
// lines grow; the areas keep their labels, black lines stay 0. A pixel can
// change only next to a pixel that changed in the step before, so each step
// visits the neighbours of the last changes instead of the whole canvas.
// Returns the growing pixels that received a label.
std::vector<int> grow_labels(PaddedLabels& p, int w, int h, int radius) {
    const int s = p.stride;
    int* lab = p.lab.data();
    const uint8_t* g = p.grow.data();
    std::vector<uint8_t> queued(p.lab.size(), 0);
    std::vector<int> cand;
    for (int y = 0; y < h; ++y) {
        const int row = p.at(0, y);
        for (int x = 0; x < w; ++x) {
            const int i = row + x;
            if (!g[i]) continue;
            if (lab[i - 1] > 0 || lab[i + 1] > 0 || lab[i - s] > 0 || lab[i + s] > 0) {
                cand.push_back(i);
                queued[i] = 1;
            }
        }
    }
    std::vector<int> reached;
    std::vector<std::pair<int, int>> changes;
    for (int step = 1; step <= radius && !cand.empty(); ++step) {
        changes.clear();
        for (int i : cand) {
            const int v = std::max({lab[i], lab[i - 1], lab[i + 1], lab[i - s], lab[i + s]});
            if (v != lab[i]) changes.emplace_back(i, v);
        }
        const uint8_t tag = static_cast<uint8_t>(step + 1);
        cand.clear();
        for (auto [i, v] : changes) {
            if (lab[i] == 0) reached.push_back(i);
            lab[i] = v;
        }
        for (auto [i, v] : changes) {
            for (int j : {i - 1, i + 1, i - s, i + s}) {
                if (g[j] && queued[j] != tag) {
                    queued[j] = tag;
                    cand.push_back(j);
                }
            }
        }
    }
    return reached;
}

}  // namespace

cv::Mat alternate_cells_mask(const cv::Mat& black_mask, const cv::Mat& color_mask, int x, int y) {
    const int w = black_mask.cols;
    const int h = black_mask.rows;
    if (x < 0 || x >= w || y < 0 || y >= h) return cv::Mat();
    if (black_mask.at<uint8_t>(y, x) || color_mask.at<uint8_t>(y, x)) return cv::Mat();

    const cv::Mat wall = black_mask | color_mask;
    const cv::Mat open = wall == 0;
    cv::Mat labels;
    const int n = cv::connectedComponents(open, labels, 4, CV_32S);
    const int clicked = labels.at<int>(y, x);

    const int radius = radius_for_color_lines(color_mask);
    PaddedLabels grid = pad_labels(labels, black_mask, color_mask);
    const std::vector<int> reached = grow_labels(grid, w, h, radius);

    // Areas whose grown labels meet side by side are neighbours. Two area
    // pixels next to each other share a label and black lines hold 0, so
    // every such pair has a grown pixel in it. Pixels on opposite canvas
    // edges are not neighbours (the border holds 0).
    const int* lab = grid.lab.data();
    const int s = grid.stride;
    std::vector<uint64_t> edges;
    uint64_t last = 0;
    for (int i : reached) {
        const int a = lab[i];
        for (int j : {i - 1, i + 1, i - s, i + s}) {
            const int b = lab[j];
            if (b <= 0 || b == a) continue;
            // Runs along a line repeat the same pair; skip the repeats early.
            const uint64_t key = (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
            if (key == last) continue;
            last = key;
            edges.push_back(key);
            edges.push_back((uint64_t(uint32_t(b)) << 32) | uint32_t(a));
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    auto from = [](uint64_t e) { return static_cast<int>(e >> 32); };
    auto to = [](uint64_t e) { return static_cast<int>(e & 0xFFFFFFFFu); };
    std::vector<int> first(static_cast<size_t>(n) + 1, 0);
    for (uint64_t e : edges) ++first[static_cast<size_t>(from(e)) + 1];
    for (int l = 0; l < n; ++l) first[l + 1] += first[l];

    std::vector<int> dist(static_cast<size_t>(n), -1);
    std::deque<int> queue{clicked};
    dist[clicked] = 0;
    while (!queue.empty()) {
        const int a = queue.front();
        queue.pop_front();
        for (int k = first[a]; k < first[a + 1]; ++k) {
            const int b = to(edges[static_cast<size_t>(k)]);
            if (dist[b] < 0) {
                dist[b] = dist[a] + 1;
                queue.push_back(b);
            }
        }
    }

    std::vector<uint8_t> paint(static_cast<size_t>(n), 0);
    for (int l = 1; l < n; ++l)
        if (dist[l] >= 0 && dist[l] % 2 == 0) paint[l] = MASK_ON;
    cv::Mat out(h, w, CV_8UC1);
    for (int yy = 0; yy < h; ++yy) {
        const int* __restrict l = labels.ptr<int>(yy);
        uint8_t* __restrict d = out.ptr<uint8_t>(yy);
        for (int xx = 0; xx < w; ++xx) d[xx] = paint[static_cast<size_t>(l[xx])];
    }
    return out;
}

QRgb layer_word(const QColor& c) { return qPremultiply(qRgba(c.red(), c.green(), c.blue(), c.alpha())); }

int write_masked(QImage& layer, const cv::Mat& mask, const cv::Rect& box, QRgb word, int max_alpha) {
    if (layer.isNull() || mask.empty() || max_alpha < 0) return 0;
    const cv::Rect clip = box & cv::Rect(0, 0, std::min(layer.width(), mask.cols),
                                         std::min(layer.height(), mask.rows));
    if (clip.empty()) return 0;
    if (layer.format() != LAYER_FORMAT) layer = to_layer_format(layer);
    const auto limit = static_cast<uint32_t>(std::min(max_alpha, 255));
    const int x0 = clip.x, x1 = clip.x + clip.width;
    const int y0 = clip.y, y1 = clip.y + clip.height;
    // Count first, on read-only rows, so a write of nothing leaves the image
    // (and its content identity) alone.
    int count = 0;
    if (limit == 255) {
        count = cv::countNonZero(mask(clip));
    } else {
        const QImage& ro = layer;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* __restrict m = mask.ptr<uint8_t>(y);
            const auto* __restrict s = reinterpret_cast<const QRgb*>(ro.constScanLine(y));
            for (int x = x0; x < x1; ++x) count += (m[x] != 0) & ((s[x] >> 24) <= limit);
        }
    }
    if (count == 0) return 0;
    uchar* bits = layer.bits();
    const qsizetype bpl = layer.bytesPerLine();
    for (int y = y0; y < y1; ++y) {
        const uint8_t* __restrict m = mask.ptr<uint8_t>(y);
        auto* __restrict d = reinterpret_cast<QRgb*>(bits + y * bpl);
        // A select rather than a branch, so the row vectorises.
        for (int x = x0; x < x1; ++x) {
            const bool put = (m[x] != 0) & ((d[x] >> 24) <= limit);
            d[x] = put ? word : d[x];
        }
    }
    return count;
}

int write_masked(QImage& layer, const cv::Mat& mask, QRgb word) {
    return write_masked(layer, mask, cv::Rect(0, 0, mask.cols, mask.rows), word);
}
