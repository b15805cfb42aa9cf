/*
 * Gives access to the current frame and active layer, and supplies the one blank image that empty
 * layers share. Blank layers are recognised by their buffer, not their pixels, so the canvas, the
 * frame list and the packer have to hold the same image.
 */
#include "document/canvas.h"

QImage Canvas::_blank_layer() {
    if (_blank_image.isNull() || _blank_image.width() != W || _blank_image.height() != H) {
        // Frames that came with their own shared blank (a project read) keep it.
        const QImage stored = frames.blank();
        const bool fits = !stored.isNull() && stored.width() == W && stored.height() == H &&
                          stored.format() == LAYER_FORMAT;
        _blank_image = fits ? stored : make_blank_layer(W, H);
        _packer->set_blank(_blank_image);
    }
    // Checked on every call, since the frame list can take over another list's storage, and its
    // blank, while the canvas size stays the same.
    if (!same_buffer(frames.blank(), _blank_image)) frames.set_blank(_blank_image);
    return _blank_image;
}

// Every entry shares the blank's buffer; painting on one detaches it and leaves the others blank.
Frame Canvas::_blank_frame() {
    const int needed = _required_frame_size();
    Frame f;
    f.reserve(needed);
    for (int i = 0; i < needed; ++i) f.append(_blank_layer());
    return f;
}

// live() also pins this frame, so its layers stay whole until another frame is pinned.
Frame& Canvas::current_layers() { return frames.live(current_frame); }
const Frame& Canvas::current_layers() const { return frames.live(current_frame); }

QImage& Canvas::active_layer() {
    Frame& f = current_layers();
    // Padding appends to the same list `f` refers to, so the reference sees the new layers.
    if (current_layer >= f.size()) _pad_frame(current_frame);
    return f[current_layer];
}

void Canvas::set_active_layer(const QImage& img) { active_layer() = img; }

// Falls back to the first cell when none owns the index, so `cells` must not be empty;
// _remove_cell keeps the last one.
CellInfo& Canvas::_cell_for_layer(int layer_idx) {
    for (CellInfo& c : cells)
        if (c.owns(layer_idx)) return c;
    return cells.front();
}

const CellInfo& Canvas::_cell_for_layer(int layer_idx) const {
    for (const CellInfo& c : cells)
        if (c.owns(layer_idx)) return c;
    return cells.front();
}

int Canvas::_shadow_layer_idx() const { return _cell_for_layer(current_layer).shadow; }
int Canvas::_line_layer_idx() const { return _cell_for_layer(current_layer).line; }
bool Canvas::_is_locked() const { return locked_layers.contains(current_layer); }

void Canvas::_pad_frame(int fi) {
    const int needed = _required_frame_size();
    while (frames.layer_count(fi) < needed) frames.append_layer(fi, _blank_layer());
}
