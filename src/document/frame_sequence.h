#pragma once
// The one place that changes the order or number of frames. The document's
// per-frame lists (`frames`, `frame_hold`, `undo_stack`, `redo_stack`,
// `frame_tag_map`) are parallel by position; every insert, removal, move and
// copy goes through these functions so that each entry stays with its
// frame. `frames`, `frame_hold` and `undo_stack` always have one entry per
// frame; `redo_stack` and `frame_tag_map` may be shorter (a missing entry is
// an empty history or no tag).
//
// Rules for the short lists: an insert past a short list's end appends
// (after padding the tag map with none when the new entry carries a tag, so
// the tag lands on its own frame); a removal or move past its end leaves it
// alone. Frames are never made whole here except the one a caller writes.
#include <optional>
#include <vector>

#include "document/frame_list.h"
#include "document/records.h"

class Canvas;

namespace frame_sequence {

// Inserts `frame` at `pos` (clamped to 0..frame count) with `hold`, empty
// undo and redo histories and `tag`. Returns the position used.
int insert(Canvas& c, int pos, Frame frame, int hold, const std::optional<TagId>& tag);

// Inserts at `pos` (clamped) a copy of frame `src` that shares its layer
// images until one of the two is drawn on: the same hold, the given tag,
// empty histories. The source is not made whole. Returns the position used.
int duplicate(Canvas& c, int src, int pos, const std::optional<TagId>& tag);

// Removes frame `fi` from every list that reaches it. Nothing for an index
// outside the frames.
void erase(Canvas& c, int fi);

// Moves frame `from` so that it ends at `to` (clamped), with its hold,
// histories and tag; the short lists are padded first when either end lies
// past them.
void move(Canvas& c, int from, int to);

// Whether a reordering takes each frame's tag along (moving a tag's block)
// or leaves the tags on the positions they cover (the strip's frame swaps
// and block moves: the moved frames take the tags of where they land).
enum class Tags { follow, stay };

// Reorders the frames: the frame at old index order[i] ends at position i,
// with its hold and histories, and with its tag when `tags` is follow.
// Afterwards the four lists that move have one entry per frame (the short
// ones are padded first); a tag map that stays is left as it was. Packed
// frames move packed. Returns false and changes nothing unless `order`
// holds every frame index exactly once. The current frame is the caller's
// to carry.
bool permute(Canvas& c, const std::vector<int>& order, Tags tags);

// True when the lists are in step: three of one length per frame, the other
// two no longer.
bool aligned(const Canvas& c);

}  // namespace frame_sequence
