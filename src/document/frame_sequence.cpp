/*
 * Applies one positional edit to the canvas's frame list and then repeats it on the hold, undo,
 * redo and tag lists. Inserts clamp the position once, against the frame count, and use that index
 * for all five lists. Removal checks the index against each list's own length, while move and
 * permute first pad the lists they reorder so that the indices they use exist.
 */
#include "document/frame_sequence.h"

#include <algorithm>

#include "document/canvas.h"

namespace frame_sequence {

namespace {

template <class List, class T>
void insert_short(List& list, int pos, T value) {
    // For a redo list of two entries, position 5 becomes 2, an append; the appended history is
    // empty, so the frames still past the end mean the same as before.
    const int n = static_cast<int>(list.size());
    list.insert(list.begin() + std::clamp(pos, 0, n), std::move(value));
}

template <class List>
void erase_short(List& list, int fi) {
    if (fi >= 0 && fi < static_cast<int>(list.size())) list.erase(list.begin() + fi);
}

void insert_lists(Canvas& c, int pos, int hold, const std::optional<TagId>& tag) {
    c.frame_hold.insert(std::clamp<qsizetype>(pos, 0, c.frame_hold.size()), hold);
    insert_short(c.undo_stack, pos, std::vector<CompressedLayers>{});
    insert_short(c.redo_stack, pos, std::vector<CompressedLayers>{});
    // With one entry and position 3, two empty tags are appended and the tag lands at index 3.
    if (tag)
        while (c.frame_tag_map.size() < pos) c.frame_tag_map.append(std::nullopt);
    insert_short(c.frame_tag_map, pos, tag);
}

}  // namespace

int insert(Canvas& c, int pos, Frame frame, int hold, const std::optional<TagId>& tag) {
    pos = std::clamp(pos, 0, c.frames.size());
    c.frames.insert(pos, std::move(frame));
    insert_lists(c, pos, hold, tag);
    return pos;
}

int duplicate(Canvas& c, int src, int pos, const std::optional<TagId>& tag) {
    if (!c.frames.valid(src)) return -1;
    // Read before the insert shifts the holds: copying frame 2 to position 0 leaves the source at
    // index 3.
    const int hold = c.hold_of(src);
    pos = std::clamp(pos, 0, c.frames.size());
    c.frames.duplicate(src, pos);
    insert_lists(c, pos, hold, tag);
    return pos;
}

void erase(Canvas& c, int fi) {
    if (!c.frames.valid(fi)) return;
    c.frames.remove(fi);
    erase_short(c.frame_hold, fi);
    erase_short(c.undo_stack, fi);
    erase_short(c.redo_stack, fi);
    erase_short(c.frame_tag_map, fi);
}

void move(Canvas& c, int from, int to) {
    const int n = c.frames.size();
    if (from < 0 || from >= n) return;
    to = std::clamp(to, 0, n - 1);
    if (from == to) return;
    // Moving 1 to 4 needs five entries. Both ends are below n, so this padding never makes a list
    // longer than the frames.
    const int reach = std::max(from, to) + 1;
    while (static_cast<int>(c.redo_stack.size()) < reach) c.redo_stack.emplace_back();
    while (c.frame_tag_map.size() < reach) c.frame_tag_map.append(std::nullopt);
    while (c.frame_hold.size() < n) c.frame_hold.append(1);
    while (static_cast<int>(c.undo_stack.size()) < n) c.undo_stack.emplace_back();
    c.frames.move(from, to);
    auto move_in = [from, to](auto& list) {
        // The target index counts after the removal: moving 0 to 2 in A B C D gives B C A D.
        auto v = std::move(list[from]);
        list.erase(list.begin() + from);
        list.insert(list.begin() + to, std::move(v));
    };
    move_in(c.frame_hold);
    move_in(c.undo_stack);
    move_in(c.redo_stack);
    move_in(c.frame_tag_map);
}

bool permute(Canvas& c, const std::vector<int>& order, Tags tags) {
    const int n = c.frames.size();
    // Checked before any padding, so a refused order leaves even the list lengths alone.
    if (!is_permutation_of_size(order, n)) return false;
    while (c.frame_hold.size() < n) c.frame_hold.append(1);
    while (static_cast<int>(c.undo_stack.size()) < n) c.undo_stack.emplace_back();
    while (static_cast<int>(c.redo_stack.size()) < n) c.redo_stack.emplace_back();
    c.frames.permute(order);
    // Entries move, never copy: a history can hold many snapshots. The tag
    // map is rewritten in place, as everyone who holds it expects.
    auto reorder = [&order](auto& list) {
        // Order 2, 0, 1 turns A B C into C A B; each entry is moved from just once because the
        // order is a permutation.
        std::remove_reference_t<decltype(list)> next;
        next.reserve(static_cast<int>(order.size()));
        for (int i : order) next.push_back(std::move(list[i]));
        return next;
    };
    c.frame_hold = reorder(c.frame_hold);
    c.undo_stack = reorder(c.undo_stack);
    c.redo_stack = reorder(c.redo_stack);
    if (tags == Tags::stay) return true;
    while (c.frame_tag_map.size() < n) c.frame_tag_map.append(std::nullopt);
    auto moved = reorder(c.frame_tag_map);
    for (int i = 0; i < n; ++i) c.frame_tag_map[i] = std::move(moved[i]);
    return true;
}

bool aligned(const Canvas& c) {
    const int n = c.frames.size();
    return c.frame_hold.size() == n && static_cast<int>(c.undo_stack.size()) == n &&
           static_cast<int>(c.redo_stack.size()) <= n && c.frame_tag_map.size() <= n;
}

}  // namespace frame_sequence
