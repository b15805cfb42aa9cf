// Commands on the selection mask as a whole (grow, shrink, invert, select
// all) and the commit that lifts the pixels under the mask again.
#include <algorithm>
#include <cstring>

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

namespace {
// A 64-bit digest of a mask's bytes.
quint64 mask_digest(const cv::Mat& m) {
    quint64 h = 1469598103934665603ull;
    for (int y = 0; y < m.rows; ++y) {
        const uchar* r = m.ptr<uchar>(y);
        int x = 0;
        for (; x + 8 <= m.cols; x += 8) {
            quint64 v;
            std::memcpy(&v, r + x, 8);
            h = (h ^ v) * 1099511628211ull;
        }
        for (; x < m.cols; ++x) h = (h ^ r[x]) * 1099511628211ull;
    }
    return h;
}
}  // namespace

void Canvas::_note_lift(const std::vector<int>& layers) {
    LiftRecord r;
    r.frame = current_frame;
    const Frame& f = current_layers();
    for (int li : layers) {
        if (li < 0 || li >= f.size()) continue;
        r.layers.push_back(li);
        r.layer_keys.push_back(content_id(f[li]));
    }
    for (auto& [li, piece] : sel_pixmap_layers) r.piece_keys.emplace_back(li, content_id(piece));
    r.origin = sel_origin.value_or(QPoint());
    r.mask_data = auto_sel_mask.data;
    r.mask_hash = mask_digest(auto_sel_mask);
    _last_lift = std::move(r);
}

bool Canvas::_lift_unchanged() {
    if (!_last_lift || !sel_origin || auto_sel_mask.empty()) return false;
    const LiftRecord& r = *_last_lift;
    if (r.frame != current_frame || r.origin != *sel_origin || r.mask_data != auto_sel_mask.data) return false;
    if (r.layers != target_layers()) return false;
    const Frame& f = current_layers();
    for (size_t i = 0; i < r.layers.size(); ++i)
        if (content_id(f[r.layers[i]]) != r.layer_keys[i]) return false;
    if (static_cast<int>(r.piece_keys.size()) != sel_pixmap_layers.size()) return false;
    size_t k = 0;
    for (auto& [li, piece] : sel_pixmap_layers) {
        if (r.piece_keys[k].first != li || r.piece_keys[k].second != content_id(piece)) return false;
        ++k;
    }
    return mask_digest(auto_sel_mask) == r.mask_hash;
}

void Canvas::_commit_sel_recut() {
    if (!mask_any(auto_sel_mask)) {
        _commit_sel();
        return;
    }
    // Nothing moved since the pixels were lifted along this very mask: the
    // commit and the cut would put everything back as it is now.
    if (!_lift_unchanged()) {
        const cv::Mat mask = auto_sel_mask.clone();
        _commit_sel_keep_mask(mask);
        _recut_by_mask(mask);
    }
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
