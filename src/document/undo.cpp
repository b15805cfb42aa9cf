// Per-frame undo and redo.
#include "document/canvas.h"
#include "timeline/timeline.h"

void Canvas::_push_undo_frame(int fi) {
    auto& list = undo_stack[static_cast<size_t>(fi)];
    // From the frame as stored: a parked layer's snapshot shares its parked
    // data, so pushing every frame makes none of them whole.
    _blank_layer();
    const FrameSnapshot stored = frames.snapshot(fi);
    CompressedLayers snap;
    snap.reserve(stored.size());
    for (const StoredLayer& l : stored) snap.push_back(_packer->pack_stored(l.image, l.parked));
    list.push_back(std::move(snap));
    if (static_cast<int>(list.size()) > UNDO_LIMIT) list.erase(list.begin());
    if (fi < static_cast<int>(redo_stack.size())) redo_stack[static_cast<size_t>(fi)].clear();
}

void Canvas::_push_undo_all_frames() {
    for (int fi = 0; fi < frames.size(); ++fi) _push_undo_frame(fi);
}

void Canvas::_push_undo() {
    auto& list = undo_stack[static_cast<size_t>(current_frame)];
    // The layer the tool is about to paint gets its own copy at once, so
    // its first stroke does not have to wait for one.
    Frame& layers = current_layers();
    CompressedLayers snap(static_cast<size_t>(layers.size()));
    _blank_layer();
    // Layers unchanged since their frame was last parked share that data.
    const FrameSnapshot stored = frames.snapshot(current_frame);
    const int first = current_layer < layers.size() ? current_layer : -1;
    if (first >= 0) snap[static_cast<size_t>(first)] = _packer->pack(layers[first], &layers[first]);
    for (int li = 0; li < layers.size(); ++li) {
        if (li == first) continue;
        const ParkedRef parked =
            static_cast<size_t>(li) < stored.size() ? stored[static_cast<size_t>(li)].parked : nullptr;
        snap[static_cast<size_t>(li)] = _packer->pack_stored(layers[li], parked);
    }
    list.push_back(std::move(snap));
    if (static_cast<int>(list.size()) > UNDO_LIMIT) list.erase(list.begin());
    if (current_frame < static_cast<int>(redo_stack.size()))
        redo_stack[static_cast<size_t>(current_frame)].clear();
    _invalidate_wall_cache();
}

namespace {
// Puts a restored snapshot in place of the current frame, padded so that
// every cell added after the snapshot was taken still finds its layers.
void restore_current(Canvas& c, const CompressedLayers& snap, const Frame& present) {
    c.frames.set_layers(c.current_frame, c._decompress_layers(snap, &present));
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
    _end_open_stroke();  // a held stroke ends before its frame is restored
    _commit_sel();
    auto& ulist = undo_stack[static_cast<size_t>(current_frame)];
    if (ulist.empty()) return;
    if (current_frame >= static_cast<int>(redo_stack.size()))
        redo_stack.resize(static_cast<size_t>(current_frame) + 1);
    // Restore first, pack the present state after: the restore then has the
    // workers to itself, and packing only needs the images, not the slot.
    // The record leaves the stack only once restored: a restore that runs
    // out of memory changes nothing.
    const CompressedLayers snap = ulist.back();
    const Frame present = current_layers();
    restore_current(*this, snap, present);
    ulist.pop_back();
    redo_stack[static_cast<size_t>(current_frame)].push_back(_compress_layers(present));
    after_restore(*this);
}

void Canvas::redo() {
    _end_open_stroke();
    _commit_sel();
    if (current_frame >= static_cast<int>(redo_stack.size())) return;
    auto& rlist = redo_stack[static_cast<size_t>(current_frame)];
    if (rlist.empty()) return;
    const CompressedLayers snap = rlist.back();
    const Frame present = current_layers();
    restore_current(*this, snap, present);
    rlist.pop_back();
    undo_stack[static_cast<size_t>(current_frame)].push_back(_compress_layers(present));
    after_restore(*this);
}
