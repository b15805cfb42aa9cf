#include "raster/morphology.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Half-width of every kernel row, or false when some row is not an
// interval centred on the middle column (an empty row gives -1).
bool row_half_widths(const cv::Mat& kernel, std::vector<int>& half) {
    if (kernel.type() != CV_8UC1 || kernel.rows % 2 == 0 || kernel.cols % 2 == 0) return false;
    const int c = kernel.cols / 2;
    half.assign(static_cast<size_t>(kernel.rows), -1);
    for (int i = 0; i < kernel.rows; ++i) {
        const uint8_t* k = kernel.ptr<uint8_t>(i);
        int a = -1;
        while (a + 1 <= c && k[c - (a + 1)] && k[c + (a + 1)]) ++a;
        if (a < 0 && k[c]) a = 0;
        // Everything inside must be set and everything outside clear.
        for (int x = 0; x < kernel.cols; ++x) {
            const bool inside = a >= 0 && x >= c - a && x <= c + a;
            if ((k[x] != 0) != inside) return false;
        }
        half[static_cast<size_t>(i)] = a;
    }
    return true;
}

}  // namespace

// Beyond this the per-row levels (rows x half-widths x width) cost more
// memory than they save; the fills use radii up to 5.
constexpr int MAX_FAST_RADIUS = 32;

void dilate_mask(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel) {
    std::vector<int> half;
    if (src.type() != CV_8UC1 || kernel.rows > 2 * MAX_FAST_RADIUS + 1 ||
        kernel.cols > 2 * MAX_FAST_RADIUS + 1 || !row_half_widths(kernel, half)) {
        cv::dilate(src, dst, kernel);
        return;
    }
    const int kr = kernel.rows / 2;  // vertical reach
    const int kc = kernel.cols / 2;  // horizontal reach
    const int w = src.cols;
    const int h = src.rows;

    // A view reads the pixels of its parent around it, like cv::dilate.
    cv::Size whole;
    cv::Point ofs;
    src.locateROI(whole, ofs);
    const int left = std::min(kc, ofs.x);
    const int right = std::min(kc, whole.width - ofs.x - w);
    const int top = std::min(kr, ofs.y);
    const int bottom = std::min(kr, whole.height - ofs.y - h);

    int max_half = 0;
    for (int a : half) max_half = std::max(max_half, a);

    // For each input row (of the h + top + bottom rows read), its horizontal
    // dilation at every half-width 0 .. max_half; rows are padded with zeros
    // by kc on both sides (outside pixels do not count for a dilation).
    const int pw = w + 2 * kc;
    const int rows_in = h + top + bottom;
    const int ring = 2 * kr + 1;
    std::vector<uint8_t> levels(static_cast<size_t>(ring) * static_cast<size_t>(max_half + 1) * pw, 0);
    auto level = [&](int in_row, int a) {
        return levels.data() + (static_cast<size_t>(in_row % ring) * (max_half + 1) + a) * pw;
    };
    auto fill_levels = [&](int in_row) {
        const int y = in_row - top;  // row index relative to src
        uint8_t* l0 = level(in_row, 0);
        std::memset(l0, 0, static_cast<size_t>(pw));
        // Columns -left .. w + right - 1 of the row exist; the rest is zero.
        const uint8_t* s = src.ptr<uint8_t>(0) + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(src.step[0]);
        std::memcpy(l0 + kc - left, s - left, static_cast<size_t>(w + left + right));
        for (int a = 1; a <= max_half; ++a) {
            const uint8_t* p = level(in_row, a - 1);
            uint8_t* q = level(in_row, a);
            q[0] = q[pw - 1] = 0;
            if (a == 1) {
                for (int x = 1; x < pw - 1; ++x) q[x] = std::max(std::max(p[x - 1], p[x]), p[x + 1]);
            } else {
                for (int x = 1; x < pw - 1; ++x) q[x] = std::max(p[x - 1], p[x + 1]);
            }
        }
    };

    cv::Mat out(h, w, CV_8UC1);
    int filled = 0;  // input rows whose levels are in the ring
    for (int y = 0; y < h; ++y) {
        // Output row y reads input rows y - kr .. y + kr (those that exist).
        const int need = std::min(rows_in, y + top + kr + 1);
        while (filled < need) fill_levels(filled++);
        // The rows to combine, then their maximum, up to four rows a pass.
        const uint8_t* parts[4];
        int n = 0;
        bool first = true;
        uint8_t* o = out.ptr<uint8_t>(y);
        auto flush = [&]() {
            if (n == 0) return;
            const uint8_t* p0 = parts[0];
            const uint8_t* p1 = n > 1 ? parts[1] : p0;
            const uint8_t* p2 = n > 2 ? parts[2] : p0;
            const uint8_t* p3 = n > 3 ? parts[3] : p0;
            if (first) {
                for (int x = 0; x < w; ++x) o[x] = std::max(std::max(p0[x], p1[x]), std::max(p2[x], p3[x]));
            } else {
                for (int x = 0; x < w; ++x)
                    o[x] = std::max(o[x], std::max(std::max(p0[x], p1[x]), std::max(p2[x], p3[x])));
            }
            first = false;
            n = 0;
        };
        for (int i = 0; i < kernel.rows; ++i) {
            const int a = half[static_cast<size_t>(i)];
            const int in_row = y + top + i - kr;
            if (a < 0 || in_row < 0 || in_row >= rows_in) continue;
            parts[n++] = level(in_row, a) + kc;
            if (n == 4) flush();
        }
        flush();
        if (first) std::memset(o, 0, static_cast<size_t>(w));
    }
    dst = out;
}
