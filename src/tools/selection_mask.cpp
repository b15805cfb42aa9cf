// Commands on the selection mask as a whole (grow, shrink, invert, select
// all) and the commit that lifts the pixels under the mask again.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "app/cell_names.h"
#include "document/canvas.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"

namespace {
cv::Mat ellipse_kernel(int px) {
    const int n = 2 * std::max(0, px) + 1;
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(n, n));
}
}  // namespace

void Canvas::_commit_sel_recut() {
    if (!mask_any(auto_sel_mask)) {
        _commit_sel();
        return;
    }
    const cv::Mat mask = auto_sel_mask.clone();
    _commit_sel_keep_mask(mask);
    _recut_by_mask(mask);
    if (timeline) timeline->refresh_current_thumb();
    update();
}

void Canvas::expand_selection(int px) {
    if (auto_sel_mask.empty()) return;
    _push_undo();
    const cv::Mat kept = auto_sel_mask.clone();
    _commit_sel_keep_mask(kept);
    cv::Mat grown;
    // The default border of dilate grows nothing in from outside the canvas.
    cv::dilate(kept, grown, ellipse_kernel(px));
    _recut_by_mask(grown);
    update();
}

void Canvas::shrink_selection(int px) {
    if (auto_sel_mask.empty()) return;
    cv::Mat shrunk;
    // The default border of erode counts the outside as selected, so the
    // canvas edge does not eat into the selection.
    cv::erode(auto_sel_mask, shrunk, ellipse_kernel(px));
    if (!mask_any(shrunk)) {
        _push_undo();
        _commit_sel();
        auto_sel_mask = cv::Mat();
        sel_rect.reset();
        update();
        return;
    }
    _push_undo();
    const cv::Mat kept = auto_sel_mask.clone();
    _commit_sel_keep_mask(kept);
    _recut_by_mask(shrunk);
    update();
}

void Canvas::invert_selection() {
    if (auto_sel_mask.empty()) return;
    _push_undo();
    const cv::Mat kept = auto_sel_mask.clone();
    _commit_sel_keep_mask(kept);
    cv::Mat inverted(kept.rows, kept.cols, CV_8UC1);
    for (int y = 0; y < kept.rows; ++y) {
        const uchar* s = kept.ptr<uchar>(y);
        uchar* d = inverted.ptr<uchar>(y);
        for (int x = 0; x < kept.cols; ++x) d[x] = s[x] ? 0 : MASK_ON;
    }
    if (!mask_any(inverted)) {
        auto_sel_mask = cv::Mat();
        sel_rect.reset();
        update();
        return;
    }
    _recut_by_mask(inverted);
    update();
}

void Canvas::select_all() {
    _commit_sel();
    auto_sel_mask = cv::Mat(H, W, CV_8UC1, cv::Scalar(MASK_ON));
    sel_rect = QRect(0, 0, W, H);
    sel_pixmap_layers.clear();
    sel_pixmap.reset();
    sel_origin.reset();
    update();
}
