#pragma once
// Marks the 4-connected component around a seed, span by span.
//
// The region operations need one component of a mask, not a labelling of the
// whole canvas: filling spans from a stack touches only the component and its
// rim, and the pass test is evaluated lazily, so a caller can compute its
// source only where the flood reaches.
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/cell_names.h"

namespace flood_detail {
// The first x in [x, r] whose mark is clear, or r + 1. Marks are 0 or
// MASK_ON; the rows next to a filled span are mostly marked already, so
// they are skipped eight at a time.
inline int next_unmarked(const uint8_t* mark, int x, int r) {
    while (x + 8 <= r + 1) {
        uint64_t v;
        std::memcpy(&v, mark + x, sizeof v);
        if (v != ~uint64_t(0)) break;
        x += 8;
    }
    while (x <= r && mark[x]) ++x;
    return x;
}
}  // namespace flood_detail

// The flood over a source read a row at a time: row_test(y) returns a test
// of the pixels of row y, callable as test(x) -> bool. It is asked once per
// span and row, so it can hand out a row pointer and compute rows lazily.
// Sets to MASK_ON in `out` (CV_8UC1, all zero, the size of the area) every
// pixel 4-connected to (sx, sy) through passing pixels. The seed must be
// inside and must pass. Returns the bounding box of the marked pixels.
template <class RowTest>
cv::Rect flood_component_by_rows(cv::Mat& out, int sx, int sy, RowTest&& row_test) {
    const int w = out.cols;
    const int h = out.rows;
    struct Seed {
        int x, y;
    };
    std::vector<Seed> stack;
    stack.push_back({sx, sy});
    int bx0 = w, by0 = h, bx1 = -1, by1 = -1;
    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        uint8_t* mark = out.ptr<uint8_t>(s.y);
        if (mark[s.x]) continue;
        const auto pass = row_test(s.y);
        if (!pass(s.x)) continue;
        int l = s.x;
        int r = s.x;
        while (l > 0 && !mark[l - 1] && pass(l - 1)) --l;
        while (r < w - 1 && !mark[r + 1] && pass(r + 1)) ++r;
        std::memset(mark + l, MASK_ON, static_cast<size_t>(r - l + 1));
        if (l < bx0) bx0 = l;
        if (r > bx1) bx1 = r;
        if (s.y < by0) by0 = s.y;
        if (s.y > by1) by1 = s.y;
        // One seed per run of unmarked passing pixels above and below.
        for (int ny = s.y - 1; ny <= s.y + 1; ny += 2) {
            if (ny < 0 || ny >= h) continue;
            const uint8_t* nmark = out.ptr<uint8_t>(ny);
            const auto npass = row_test(ny);
            int x = l;
            while (x <= r) {
                x = flood_detail::next_unmarked(nmark, x, r);
                if (x > r) break;
                if (!npass(x)) {
                    ++x;
                    continue;
                }
                stack.push_back({x, ny});
                while (x <= r && !nmark[x] && npass(x)) ++x;
            }
        }
    }
    if (bx1 < 0) return cv::Rect();
    return cv::Rect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
}

// The same with a per-pixel test pass(x, y) -> bool.
template <class Pass>
cv::Rect flood_component(cv::Mat& out, int sx, int sy, Pass&& pass) {
    return flood_component_by_rows(out, sx, sy, [&pass](int y) {
        return [&pass, y](int x) { return pass(x, y); };
    });
}
