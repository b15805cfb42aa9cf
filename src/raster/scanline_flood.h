#pragma once
// Marks the 4-connected component around a seed, span by span.
//
// The region operations need one component of a mask, not a labelling of the
// whole canvas: filling spans from a stack touches only the component and its
// rim, and the pass test is evaluated lazily so no source plane is built.
#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "app/cell_names.h"

// Sets to MASK_ON in `out` (CV_8UC1, all zero, the size of the area) every
// pixel 4-connected to (sx, sy) through pixels for which pass(x, y) holds.
// The seed must be inside and must pass. Returns the bounding box of the
// marked pixels.
template <class Pass>
cv::Rect flood_component(cv::Mat& out, int sx, int sy, Pass&& pass) {
    const int w = out.cols;
    const int h = out.rows;
    struct Span {
        int x, y;
    };
    std::vector<Span> stack;
    stack.push_back({sx, sy});
    int bx0 = w, by0 = h, bx1 = -1, by1 = -1;
    while (!stack.empty()) {
        const Span s = stack.back();
        stack.pop_back();
        uchar* row = out.ptr<uchar>(s.y);
        if (row[s.x] || !pass(s.x, s.y)) continue;
        int l = s.x;
        int r = s.x;
        while (l > 0 && !row[l - 1] && pass(l - 1, s.y)) --l;
        while (r < w - 1 && !row[r + 1] && pass(r + 1, s.y)) ++r;
        std::memset(row + l, MASK_ON, static_cast<size_t>(r - l + 1));
        if (l < bx0) bx0 = l;
        if (r > bx1) bx1 = r;
        if (s.y < by0) by0 = s.y;
        if (s.y > by1) by1 = s.y;
        // One entry per run of unmarked passing pixels above and below.
        for (int ny = s.y - 1; ny <= s.y + 1; ny += 2) {
            if (ny < 0 || ny >= h) continue;
            const uchar* nrow = out.ptr<uchar>(ny);
            bool in_run = false;
            for (int x = l; x <= r; ++x) {
                const bool ok = !nrow[x] && pass(x, ny);
                if (ok && !in_run) stack.push_back({x, ny});
                in_run = ok;
            }
        }
    }
    if (bx1 < 0) return cv::Rect();
    return cv::Rect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
}
