// Frame commands: the five per-frame lists stay in step, each entry with
// its frame; new frames, copies and tags; copies share images until drawn.
#include <gtest/gtest.h>

#include <functional>

#include "document/frame_sequence.h"
#include "timeline_fixture.h"

namespace {

// These are text ids. U appears only as the tag of a following frame, which must not spread to a
// new untagged one.
const TagId T = QStringLiteral("0000000a");
const TagId U = QStringLiteral("0000000b");

// Four frames told apart by a pixel (red = 10 k + 10), holds 1..4, k undo
// snapshots each, redo for the first three only, tags for the first three.
void setup_four(TimelineDoc& d) {
    Canvas& c = *d.c;
    for (int k = 0; k < 4; ++k) {
        put_px(c, k, LAYER_LINE, 0, 0, QColor(10 * k + 10, 0, 0));
        c.frame_hold[k] = k + 1;
        for (int s = 0; s < k; ++s) c.undo_stack[k].push_back(c._compress_layers(c.frames.layers(k)));
    }
    // The redo and tag lists stay one entry short of the four frames, so the commands must cope
    // with short lists. Frame 3 reads as having no redo and no tag.
    c.redo_stack.assign(3, {});
    c.redo_stack[2].push_back(c._compress_layers(c.frames.layers(2)));
    c.frame_tag_map = {T, T, std::nullopt};
    c.go_to_frame(1);
}

// Red 10 gives 0 and red 40 gives 3. An untouched pixel has red 0 and gives -1, which is why the
// marking starts at 10.
int id_of(Canvas& c, int fi) {
    const int r = c.frames.layer(fi, LAYER_LINE).pixelColor(0, 0).red();
    return r == 0 ? -1 : r / 10 - 1;
}

// Rows for blank frames need copy set to true, since the undo check would otherwise convert id -1
// to a huge unsigned count.
struct Expect {
    int id;        // source frame, -1 for a blank new frame
    bool copy;     // a copy: empty histories, source's hold unless split
    int hold;      // expected hold
    std::optional<TagId> tag;
};

struct Case {
    const char* name;
    std::function<void(Timeline&)> run;
    std::vector<Expect> expect;
    int current;
};

TEST(FrameCommands, ListsStayAlignedWithTheirFrames) {
    const std::optional<TagId> none;
    // Splitting frame 2, hold 3, leaves the original with its histories plus two copies, each with
    // hold 1, so the total stays 3. A block copy goes behind the highest selected frame in frame
    // order: {2, 0} puts copies of 0 and 2 at positions 3 and 4. A selected position outside the
    // frames, such as 9, is skipped. Deleting frame 1 ends on frame 0 through delete_frame, but
    // stays at position 1 through delete_frame_at.
    const std::vector<Case> cases = {
        {"insert_at_front", [](Timeline& t) { t.insert_frame_at(-5); },
         {{-1, true, 1, T}, {0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {3, false, 4, none}}, 0},
        {"insert_at_end", [](Timeline& t) { t.insert_frame_at(7); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {3, false, 4, none}, {-1, true, 1, none}}, 4},
        {"insert_before", [](Timeline& t) { t.insert_frame_before(); },
         {{0, false, 1, T}, {-1, true, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {3, false, 4, none}}, 1},
        {"insert_after", [](Timeline& t) { t.insert_frame_after(); },
         {{0, false, 1, T}, {1, false, 2, T}, {-1, true, 1, T}, {2, false, 3, none}, {3, false, 4, none}}, 2},
        {"duplicate_at_minus_one", [](Timeline& t) { t.duplicate_frame_at(-1); },
         {{0, false, 1, T}, {0, true, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {3, false, 4, none}}, 1},
        {"duplicate_at_count", [](Timeline& t) { t.duplicate_frame_at(4); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {3, false, 4, none}, {3, true, 4, none}}, 4},
        {"delete_last", [](Timeline& t) { t.delete_frame_at(3); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}}, 2},
        {"delete_second", [](Timeline& t) { t.delete_frame_at(1); },
         {{0, false, 1, T}, {2, false, 3, none}, {3, false, 4, none}}, 1},
        {"delete_current", [](Timeline& t) { t.delete_frame(); },
         {{0, false, 1, T}, {2, false, 3, none}, {3, false, 4, none}}, 0},
        {"split_hold_3", [](Timeline& t) { t.split_frame_at(2); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 1, none}, {2, true, 1, none}, {2, true, 1, none},
          {3, false, 4, none}}, 2},
        {"split_hold_1", [](Timeline& t) { t.split_frame_at(0); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {3, false, 4, none}}, 1},
        {"duplicate_current", [](Timeline& t) { t.duplicate_frame(); },
         {{0, false, 1, T}, {1, false, 2, T}, {1, true, 2, T}, {2, false, 3, none}, {3, false, 4, none}}, 2},
        {"duplicate_block", [](Timeline& t) { t.ts_widget->_sel_frames = {2, 0}; t.duplicate_frame(); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {0, true, 1, T}, {2, true, 3, none},
          {3, false, 4, none}}, 3},
        {"duplicate_block_reverse", [](Timeline& t) { t.ts_widget->_sel_frames = {0, 2}; t.duplicate_frame_reverse(); },
         {{0, false, 1, T}, {1, false, 2, T}, {2, false, 3, none}, {2, true, 3, none}, {0, true, 1, T},
          {3, false, 4, none}}, 3},
        {"duplicate_stale_selection", [](Timeline& t) { t.ts_widget->_sel_frames = {1, 9}; t.duplicate_frame(); },
         {{0, false, 1, T}, {1, false, 2, T}, {1, true, 2, T}, {2, false, 3, none}, {3, false, 4, none}}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(4);
        setup_four(d);
        // Inserted frames take this value, which is why the blank rows expect hold 1; existing
        // holds, such as frame 1's 2, must not change.
        d.tl->_set_hold_val(1);
        k.run(*d.tl);
        Canvas& c = *d.c;
        // These two checks must stop the test on failure, because the loop below indexes expect
        // and the lists by frame.
        ASSERT_TRUE(frame_sequence::aligned(c));
        ASSERT_EQ(c.frames.size(), static_cast<int>(k.expect.size()));
        EXPECT_EQ(c.current_frame, k.current);
        EXPECT_EQ(c.frames.focus(), k.current);
        for (int fi = 0; fi < c.frames.size(); ++fi) {
            SCOPED_TRACE(fi);
            const Expect& e = k.expect[static_cast<size_t>(fi)];
            EXPECT_EQ(id_of(c, fi), e.id);
            EXPECT_EQ(c.hold_of(fi), e.hold);
            EXPECT_EQ(c.tag_of(fi), e.tag);
            const size_t undo = c.undo_stack[static_cast<size_t>(fi)].size();
            const size_t redo = fi < static_cast<int>(c.redo_stack.size()) ? c.redo_stack[static_cast<size_t>(fi)].size() : 0;
            // Source frame k keeps its k snapshots wherever it moved, while copies and blank
            // frames start with none.
            EXPECT_EQ(undo, e.copy ? 0u : static_cast<size_t>(e.id));
            EXPECT_EQ(redo, !e.copy && e.id == 2 ? 1u : 0u);
        }
        EXPECT_FALSE(c._has_floating());
    }
}

TEST(FrameCommands, DuplicateBlockSelectsTheCopies) {
    TimelineDoc d(4);
    d.tl->ts_widget->_sel_frames = {0, 2};
    d.tl->duplicate_frame();
    EXPECT_EQ(d.tl->ts_widget->_sel_frames, (QList<int>{3, 4}));
    EXPECT_EQ(d.tl->ts_widget->_sel_anchor, 3);
}

TEST(FrameCommands, InsertedFramesInheritTags) {
    const std::optional<TagId> none;
    struct TagCase {
        const char* name;
        QList<std::optional<TagId>> map;
        int frames, current;
        std::function<void(Timeline&)> run;
        int at;
        std::optional<TagId> tag;
        // The map gains one entry per insert and need not reach the last frame, so this can be
        // below the frame count.
        int map_size;
    };
    // insert_frame_before and insert_frame_after copy the current frame's tag, so inserting after
    // the last frame of a range extends it. insert_frame_at goes by position and takes the tag of
    // the frame it pushes back: position 2 in {T, T, none} gives none. Exactly at the map's end it
    // takes the last entry, so position 2 with {none, T} gives T; further out, the new frame is
    // untagged.
    const std::vector<TagCase> cases = {
        {"after_last_of_range", {none, none, T, T, T, none}, 6, 4, [](Timeline& t) { t.insert_frame_after(); }, 5, T, 7},
        {"before_first_of_range", {none, none, T, T, T, none}, 6, 2, [](Timeline& t) { t.insert_frame_before(); }, 2, T, 7},
        {"after_untagged_before_tagged", {none, U}, 2, 0, [](Timeline& t) { t.insert_frame_after(); }, 1, none, 3},
        {"short_map_before", {T, T, T}, 5, 4, [](Timeline& t) { t.insert_frame_before(); }, 4, none, 4},
        {"at_front_of_range", {none, T, T}, 3, 0, [](Timeline& t) { t.insert_frame_at(1); }, 1, T, 4},
        {"at_after_range", {T, T, none}, 3, 0, [](Timeline& t) { t.insert_frame_at(2); }, 2, none, 4},
        {"at_end_of_map", {none, T}, 3, 0, [](Timeline& t) { t.insert_frame_at(2); }, 2, T, 3},
        {"at_past_short_map", {T}, 3, 0, [](Timeline& t) { t.insert_frame_at(3); }, 3, none, 2},
    };
    for (const TagCase& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(k.frames);
        d.c->frame_tag_map = k.map;
        d.c->go_to_frame(k.current);
        k.run(*d.tl);
        EXPECT_EQ(d.c->tag_of(k.at), k.tag);
        EXPECT_EQ(d.c->frame_tag_map.size(), k.map_size);
        // A map longer than the frames would hand its spare entries to frames added later.
        EXPECT_LE(d.c->frame_tag_map.size(), d.c->frames.size());
    }
}

TEST(FrameCommands, HoldsAreClampedAndNewFramesTakeTheHoldValue) {
    TimelineDoc d(2);
    // Holds stay within 1 to 99: 0 and -4 rise to 1, 150 drops to 99, and 7 passes unchanged.
    for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-4, 1}, {150, 99}, {7, 7}}) {
        d.tl->set_frame_hold(in);
        EXPECT_EQ(d.c->hold_of(0), out);
    }
    d.tl->_set_hold_val(3);
    // Button i stands for hold i + 1, so a value of 3 lights index 2.
    EXPECT_EQ(d.tl->_hold_btns_tl[2]->styleSheet(), d.tl->_tl_hold_on_style);
    EXPECT_EQ(d.tl->_hold_btns_tl[0]->styleSheet(), d.tl->_tl_hold_off_style);
    d.tl->insert_frame_after();
    EXPECT_EQ(d.c->hold_of(1), 3);
}

TEST(FrameCommands, DeletingTheOnlyFrameChangesNothing) {
    TimelineDoc d(1);
    d.tl->delete_frame();
    d.tl->delete_frame_at(0);
    EXPECT_EQ(d.c->frames.size(), 1);
}

TEST(FrameCommands, FloatingSelectionLeavesWithTheDeletedFrame) {
    TimelineDoc d(3);
    Canvas& c = *d.c;
    c.go_to_frame(1);
    put_px(c, 1, LAYER_LINE, 3, 3, Qt::black);
    c.sel_rect = QRect(2, 2, 4, 4);
    // Lifts the pixel at (3, 3) off the layer into the floating selection. The deletion has to
    // discard that as well, or setting it down later would stamp it on a neighbouring frame.
    c._cut_rect(*c.sel_rect);
    ASSERT_TRUE(c._has_floating());
    d.tl->delete_frame();
    EXPECT_FALSE(c._has_floating());
    EXPECT_EQ(c.frames.size(), 2);
    for (int fi = 0; fi < 2; ++fi) EXPECT_TRUE(is_transparent(c.frames.layer(fi, LAYER_LINE)));
}

TEST(FrameCommands, CopiesShareImagesUntilDrawnAndStayIndependent) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    put_px(c, 0, LAYER_LINE, 1, 1, Qt::black);
    c.go_to_frame(0);
    d.tl->duplicate_frame_at(0);
    ASSERT_EQ(c.frames.size(), 3);
    // Equal addresses mean one shared pixel buffer. bits() would detach the QImage and so break
    // the sharing under test.
    EXPECT_EQ(c.frames.layer(0, LAYER_LINE).constBits(), c.frames.layer(1, LAYER_LINE).constBits());
    // Drawing on the copy (the current frame) leaves the source alone, and
    // the other way round.
    ASSERT_EQ(c.current_frame, 1);
    c.current_layer = LAYER_LINE;
    c.active_layer().setPixelColor(5, 5, Qt::red);
    EXPECT_EQ(px(c, 0, LAYER_LINE, 5, 5).alpha(), 0);
    put_px(c, 0, LAYER_LINE, 7, 7, Qt::blue);
    EXPECT_EQ(px(c, 1, LAYER_LINE, 7, 7).alpha(), 0);
    EXPECT_EQ(px(c, 1, LAYER_LINE, 1, 1), QColor(Qt::black));
    EXPECT_EQ(px(c, 1, LAYER_LINE, 5, 5), QColor(Qt::red));
}

TEST(FrameCommands, CopyingAParkedFrameUnpacksNothing) {
    TimelineDoc d(12, 64);
    Canvas& c = *d.c;
    FrameList::Limits l;
    l.touched_bytes = 1;
    c.frames.set_limits(l);
    // Frame fi is marked at x = fi, so a pixel's column tells which frame it came from.
    for (int fi = 0; fi < 12; ++fi) put_px(c, fi, LAYER_LINE, fi, 0, Qt::black);
    c.go_to_frame(11);
    c.frames.park_outside_window();
    // Parking has to finish before its state can be asserted.
    c.frames.wait_idle();
    ASSERT_TRUE(c.frames.is_parked(2, LAYER_LINE));
    // Called directly, because duplicate_frame_at would also make the copy the current frame.
    frame_sequence::duplicate(c, 2, 3, std::nullopt);
    // The parked state is checked before any pixel is read, since reading one needs the unpacked
    // image.
    EXPECT_TRUE(c.frames.is_parked(2, LAYER_LINE));
    EXPECT_TRUE(c.frames.is_parked(3, LAYER_LINE));
    EXPECT_EQ(px(c, 3, LAYER_LINE, 2, 0), QColor(Qt::black));
    put_px(c, 3, LAYER_LINE, 9, 9, Qt::red);
    EXPECT_EQ(px(c, 2, LAYER_LINE, 9, 9).alpha(), 0);
}

TEST(FrameCommands, PositionsHeldElsewhereKeepTheirNumbers) {
    TimelineDoc d(10);
    // The loop end, light table and selection sit at positions that two deletions put out of
    // range: 10 frames become 8, the last being 7. The stored numbers stay as they are and
    // _ab_end() limits its answer, so code reading such positions must check them against the
    // frame count.
    d.tl->_ab_b = 9;
    d.c->light_table_frames = {LightTableEntry{8, 0.5}};
    d.tl->ts_widget->_sel_frames = {8, 9};
    d.c->go_to_frame(9);
    d.tl->delete_frame();
    d.tl->delete_frame();
    EXPECT_EQ(d.tl->_ab_b, 9);
    EXPECT_EQ(d.c->light_table_frames.front().frame, 8);
    EXPECT_EQ(d.tl->ts_widget->_sel_frames, (QList<int>{8, 9}));
    EXPECT_EQ(d.tl->_ab_end(), 7);  // read back inside the frames
}

TEST(FrameCommands, IndexCachesAreDropped) {
    TimelineDoc d(3);
    // These caches are keyed by position, so after an insert at 0 the image under key 2 would
    // belong to position 3.
    d.c->_composite_cache.insert_or_assign(2, QImage(1, 1, LAYER_FORMAT));
    d.tl->ts_widget->_thumb_cache[2] = QImage(1, 1, LAYER_FORMAT);
    d.tl->ts_widget->_cell_thumb_cache[{2, 0}] = QImage(1, 1, LAYER_FORMAT);
    d.tl->insert_frame_at(0);
    EXPECT_FALSE(d.c->_composite_cache.contains(2));
    EXPECT_FALSE(d.tl->ts_widget->_thumb_cache.count(2));
    EXPECT_FALSE(d.tl->ts_widget->_cell_thumb_cache.count({2, 0}));
}

}  // namespace

namespace {

TEST(FrameSequence, MoveCarriesEveryListAndPadsShortOnes) {
    TimelineDoc d(4);
    setup_four(d);
    Canvas& c = *d.c;
    // The target is the final position: frame 0 ends at 3 and the others move down by one.
    // Position 3 lies past the three-entry redo and tag lists, so both need padding first.
    frame_sequence::move(c, 0, 3);
    ASSERT_TRUE(frame_sequence::aligned(c));
    const std::vector<int> ids{1, 2, 3, 0};
    for (int fi = 0; fi < 4; ++fi) {
        const int k = ids[static_cast<size_t>(fi)];
        EXPECT_EQ(id_of(c, fi), k);
        EXPECT_EQ(c.hold_of(fi), k + 1);
        EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), static_cast<size_t>(k));
        EXPECT_EQ(c.tag_of(fi), k <= 1 ? std::optional<TagId>(T) : std::nullopt);
    }
    EXPECT_EQ(c.redo_stack[1].size(), 1u);  // frame 2's redo moved with it
    frame_sequence::erase(c, 9);            // past the end: nothing
    EXPECT_EQ(c.frames.size(), 4);
}

}  // namespace
