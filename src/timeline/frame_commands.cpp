// Holds and the commands that insert, copy, split and remove frames. Every
// list change goes through frame_sequence, which keeps the per-frame lists
// in step; frame positions held elsewhere (A/B points, light-table entries,
// the strip's selection) keep their numbers and are checked where read.
#include <algorithm>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "document/frame_sequence.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

void Timeline::_begin_frame_command() {
    if (playing) stop_play();
    canvas->_end_open_stroke();
    canvas->_commit_sel();
}

void Timeline::_drop_index_caches() {
    ts_widget->_thumb_cache.clear();
    ts_widget->_cell_thumb_cache.clear();
    if (canvas->canvas_view) canvas->canvas_view->_onion_tint_cache.clear();
    canvas->_invalidate_all_composite_cache();
}

void Timeline::_finish_on(int fi) {
    // Playback was stopped when the command began, so the navigation makes
    // the full refresh itself: once, not twice.
    canvas->go_to_frame(fi);
    canvas->update();
}

// ---- Holds ----

void Timeline::set_frame_hold(int hold) {
    const int cur = canvas->current_frame;
    if (cur < 0 || cur >= canvas->frame_hold.size()) return;
    canvas->frame_hold[cur] = std::clamp(hold, 1, 99);
    _refresh();
}

void Timeline::set_frame_hold_at(int fi, int hold) {
    if (fi < 0 || fi >= canvas->frame_hold.size()) return;
    canvas->frame_hold[fi] = std::clamp(hold, 1, 99);
    canvas->go_to_frame(fi);
    _refresh();
}

void Timeline::_set_hold_val(int v) {
    _hold_val = v;
    for (int i = 0; i < _hold_btns_tl.size(); ++i)
        _hold_btns_tl[i]->setStyleSheet(i + 1 == v ? _tl_hold_on_style : _tl_hold_off_style);
}

// ---- Position-taking commands (the strip's frame menu) ----

void Timeline::insert_frame_at(int idx) {
    _begin_frame_command();
    idx = std::clamp(idx, 0, canvas->frames.size());
    const auto& map = canvas->frame_tag_map;
    std::optional<TagId> tag;
    if (idx < map.size()) tag = map[idx];
    else if (idx == map.size() && idx > 0) tag = map[idx - 1];
    frame_sequence::insert(*canvas, idx, canvas->_blank_frame(), _hold_val, tag);
    _drop_index_caches();
    _finish_on(idx);
}

void Timeline::duplicate_frame_at(int fi) {
    if (canvas->frames.empty()) return;
    _begin_frame_command();
    fi = std::clamp(fi, 0, canvas->frames.size() - 1);
    frame_sequence::duplicate(*canvas, fi, fi + 1, canvas->tag_of(fi));
    _drop_index_caches();
    _finish_on(fi + 1);
}

void Timeline::delete_frame_at(int fi) {
    const int n = canvas->frames.size();
    if (n <= 1) return;
    _begin_frame_command();
    fi = std::clamp(fi, 0, n - 1);
    frame_sequence::erase(*canvas, fi);
    canvas->current_frame = std::clamp(fi, 0, n - 2);
    canvas->frames.set_focus(canvas->current_frame);
    _drop_index_caches();
    canvas->_base_layer_cache = false;
    _finish_on(canvas->current_frame);
}

void Timeline::split_frame_at(int fi) {
    if (canvas->frames.empty()) return;
    fi = std::clamp(fi, 0, canvas->frames.size() - 1);
    const int h = canvas->hold_of(fi);
    if (h <= 1) return;
    _begin_frame_command();
    while (canvas->frame_tag_map.size() <= fi) canvas->frame_tag_map.append(std::nullopt);
    const std::optional<TagId> tag = canvas->frame_tag_map[fi];
    canvas->frame_hold[fi] = 1;
    // The copies share the source's images until one of them is drawn on.
    for (int k = 1; k < h; ++k) {
        frame_sequence::duplicate(*canvas, fi, fi + k, tag);
        canvas->frame_hold[fi + k] = 1;
    }
    _drop_index_caches();
    _finish_on(fi);
}

void Timeline::_split_current_frame() { split_frame_at(canvas->current_frame); }
void Timeline::_split_frame_shortcut() { split_frame_at(canvas->current_frame); }

// ---- Commands around the current frame (buttons and keys) ----

void Timeline::insert_frame_before() {
    _begin_frame_command();
    const int i = canvas->current_frame;
    const auto& map = canvas->frame_tag_map;
    const std::optional<TagId> tag = map.size() > i ? map[i] : std::nullopt;
    frame_sequence::insert(*canvas, i, canvas->_blank_frame(), _hold_val, tag);
    _drop_index_caches();
    _rebuild_cell_rows();
    _finish_on(i);
}

void Timeline::insert_frame_after() {
    _begin_frame_command();
    const int i = canvas->current_frame + 1;
    const auto& map = canvas->frame_tag_map;
    const std::optional<TagId> tag = map.size() > i - 1 ? map[i - 1] : std::nullopt;
    frame_sequence::insert(*canvas, i, canvas->_blank_frame(), _hold_val, tag);
    _drop_index_caches();
    _rebuild_cell_rows();
    _finish_on(i);
}

void Timeline::delete_frame() {
    if (canvas->frames.size() <= 1) return;
    _begin_frame_command();
    const int i = canvas->current_frame;
    frame_sequence::erase(*canvas, i);
    canvas->current_frame = std::clamp(i - 1, 0, canvas->frames.size() - 1);
    canvas->frames.set_focus(canvas->current_frame);
    _drop_index_caches();
    canvas->_base_layer_cache = false;
    _finish_on(canvas->current_frame);
}

namespace {

// The strip's selection sorted, without repeats; empty unless it names at
// least two frames that all exist.
QList<int> selected_block(const QList<int>& sel, int n) {
    QList<int> s = sel;
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    if (s.size() < 2 || s.front() < 0 || s.back() >= n) return {};
    return s;
}

void duplicate_block_or_current(Timeline& tl, bool reverse) {
    Canvas& c = *tl.canvas;
    tl._begin_frame_command();
    const int n = c.frames.size();
    while (c.frame_tag_map.size() < n) c.frame_tag_map.append(std::nullopt);
    const QList<int> s = selected_block(tl.ts_widget->_sel_frames, n);
    int target;
    if (!s.isEmpty()) {
        const int p = s.back();
        const int m = static_cast<int>(s.size());
        // Every source lies at or before p, so inserting after p never
        // moves one.
        for (int k = 0; k < m; ++k) {
            const int src = reverse ? s[m - 1 - k] : s[k];
            frame_sequence::duplicate(c, src, p + 1 + k, c.tag_of(src));
        }
        tl.ts_widget->_sel_frames.clear();
        for (int k = 1; k <= m; ++k) tl.ts_widget->_sel_frames.append(p + k);
        tl.ts_widget->_sel_anchor = p + 1;
        target = p + 1;
    } else {
        const int i = std::clamp(c.current_frame, 0, n - 1);
        frame_sequence::duplicate(c, i, i + 1, c.tag_of(i));
        target = i + 1;
    }
    tl._drop_index_caches();
    tl._finish_on(target);
}

}  // namespace

void Timeline::duplicate_frame() { duplicate_block_or_current(*this, false); }
void Timeline::duplicate_frame_reverse() { duplicate_block_or_current(*this, true); }
