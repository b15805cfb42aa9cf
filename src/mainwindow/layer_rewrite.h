#pragma once
// A rewrite of chosen layers in every frame of the document, one frame at a
// time, through the frame list's storage: parked layers are scanned band by
// band where they lie; only the layers that change are made whole, those of
// one frame at a time, each band rewritten as it is unpacked; each changed
// frame gets one undo step before it changes. The colour replacement and
// the line recolour both go this way.
#include <QtGlobal>
#include <functional>
#include <vector>

class Canvas;

struct LayerRowPass {
    // Whether `rows` rows of `width` premultiplied 32-bit pixels, `bpl`
    // bytes apart, hold anything the pass would change. Worker threads.
    std::function<bool(const uchar* data, qsizetype bpl, int width, int rows)> holds;
    // Changes such rows in place. Worker threads, disjoint rows. Rows of
    // all zero bytes must need no change (they may be passed over).
    std::function<void(uchar* data, qsizetype bpl, int width, int rows)> rewrite;
};

// Runs `pass` over the layers `layer_indices` (each once; indices a frame
// does not have are skipped, blank layers too) of every frame in order.
// Returns the number of frames that changed. Drops no cache: callers do.
int rewrite_layers_all_frames(Canvas& c, const std::vector<int>& layer_indices,
                              const LayerRowPass& pass);
