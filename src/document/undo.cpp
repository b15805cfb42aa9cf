// Per-frame undo and redo.
#include "document/canvas.h"
#include "timeline/timeline.h"

void Canvas::_push_undo_frame(int fi) {
    auto& list = undo_stack[static_cast<size_t>(fi)];
    list.push_back(_compress_layers(frames.live(fi)));
    if (static_cast<int>(list.size()) > UNDO_LIMIT) list.erase(list.begin());
    if (fi < static_cast<int>(redo_stack.size())) redo_stack[static_cast<size_t>(fi)].clear();
}

void Canvas::_push_undo_all_frames() {
    for (int fi = 0; fi < frames.size(); ++fi) _push_undo_frame(fi);
}

void Canvas::_push_undo() {
    _push_undo_frame(current_frame);
    _invalidate_wall_cache();
}

namespace {
// Puts a restored snapshot in place of the current frame, padded so that
// every cell added after the snapshot was taken still finds its layers.
void restore_current(Canvas& c, const CompressedLayers& snap) {
    c.frames.set_layers(c.current_frame, c._decompress_layers(snap, &c.current_layers()));
    c._pad_frame(c.current_frame);
}

void after_restore(Canvas& c) {
    c.sel_rect.reset();
    c.sel_pixmap.reset();
    c._invalidate_wall_cache();
    if (c.timeline) c.timeline->refresh_current_thumb();
    c.update();
}
}  // namespace

void Canvas::undo() {
    _commit_sel();
    auto& ulist = undo_stack[static_cast<size_t>(current_frame)];
    if (ulist.empty()) return;
    if (current_frame >= static_cast<int>(redo_stack.size()))
        redo_stack.resize(static_cast<size_t>(current_frame) + 1);
    redo_stack[static_cast<size_t>(current_frame)].push_back(_compress_layers(current_layers()));
    CompressedLayers snap = std::move(ulist.back());
    ulist.pop_back();
    restore_current(*this, snap);
    after_restore(*this);
}

void Canvas::redo() {
    _commit_sel();
    if (current_frame >= static_cast<int>(redo_stack.size())) return;
    auto& rlist = redo_stack[static_cast<size_t>(current_frame)];
    if (rlist.empty()) return;
    undo_stack[static_cast<size_t>(current_frame)].push_back(_compress_layers(current_layers()));
    CompressedLayers snap = std::move(rlist.back());
    rlist.pop_back();
    restore_current(*this, snap);
    after_restore(*this);
}
