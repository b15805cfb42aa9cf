// Per-frame undo and redo.
#include <gtest/gtest.h>

#include <QPainter>

#include "doc_fixture.h"
#include "timeline/timeline.h"

namespace {

// One "edit": push, then paint a pixel into the current layer.
void edit(Canvas& c, int x, const QColor& col = Qt::black) {
    // The push comes first because it records the frame without the new pixel; that state is what
    // undo returns to.
    c._push_undo();
    c.active_layer().setPixelColor(x, 0, col);
}

// Looks in the line layer, so it sees edits only while that is the current layer. Row 0 is the row
// edit paints, and x tells the edits apart.
bool has(const Canvas& c, int fi, int x) { return px(c, fi, LAYER_LINE, x, 0).alpha() > 0; }

void float_piece(Canvas& c) {
    QImage piece = make_blank_layer(2, 2);
    piece.fill(Qt::red);
    c.sel_pixmap_layers.insert_or_assign(LAYER_LINE, piece);
    c.sel_origin = QPoint(6, 6);
    c.sel_rect = QRect(6, 6, 2, 2);
    // The mask has the size of the 16 x 16 canvas used by the test below.
    c.auto_sel_mask = cv::Mat(16, 16, CV_8UC1, cv::Scalar(255));
}

TEST(Undo, NothingToUndoStillCommitsTheSelection) {
    Canvas c(16, 16);
    float_piece(c);
    // The undo stack is empty, yet the piece must land: at (6, 6) it covers columns and rows 6 and
    // 7, so (7, 7) is its far corner.
    c.undo();
    EXPECT_EQ(px(c, 0, LAYER_LINE, 7, 7), QColor(Qt::red));
    EXPECT_FALSE(c.sel_origin);
    EXPECT_FALSE(c.sel_rect);
    EXPECT_TRUE(c.sel_pixmap_layers.empty());
    EXPECT_TRUE(c.auto_sel_mask.empty());
    c.redo();  // likewise with nothing to redo
    EXPECT_EQ(px(c, 0, LAYER_LINE, 7, 7), QColor(Qt::red));
}

TEST(Undo, UndoAndRedoRoundTrips) {
    Canvas c(16, 16);
    edit(c, 1);
    edit(c, 2);
    c.undo();
    EXPECT_TRUE(has(c, 0, 1));
    EXPECT_FALSE(has(c, 0, 2));
    c.undo();
    EXPECT_FALSE(has(c, 0, 1));
    // An undo with an empty stack must leave the redo records alone, since both redos below still
    // have to work.
    c.undo();  // nothing left
    EXPECT_FALSE(has(c, 0, 1));
    c.redo();
    EXPECT_TRUE(has(c, 0, 1));
    EXPECT_FALSE(has(c, 0, 2));
    c.redo();
    EXPECT_TRUE(has(c, 0, 2));
    c.redo();
    EXPECT_TRUE(has(c, 0, 2));
    // Each redo hands its record back to the undo stack, so after two of each, both are there
    // again.
    EXPECT_EQ(c.undo_stack[0].size(), 2u);
    EXPECT_TRUE(c.redo_stack[0].empty());
}

TEST(Undo, PushAfterUndoEmptiesRedo) {
    Canvas c(16, 16);
    edit(c, 1);
    c.undo();
    ASSERT_EQ(c.redo_stack[0].size(), 1u);
    // The new edit starts from a frame without pixel 1. The old redo record no longer follows from
    // that state and is thrown away, so the redo below does nothing.
    edit(c, 3);
    EXPECT_TRUE(c.redo_stack[0].empty());
    c.redo();
    EXPECT_FALSE(has(c, 0, 1));
    EXPECT_TRUE(has(c, 0, 3));
}

TEST(Undo, ThirtyStepsAtMost) {
    Canvas c(40, 4);
    // Push i records the frame with pixels 0 to i - 1. The 31st push is one over the limit and
    // drops the oldest record, the blank frame, so undo can reach no further back than pixel 0
    // alone.
    for (int i = 0; i < 31; ++i) edit(c, i);
    EXPECT_EQ(c.undo_stack[0].size(), 30u);
    for (int i = 0; i < 30; ++i) c.undo();
    EXPECT_TRUE(c.undo_stack[0].empty());
    // The state before the first push is gone: pixel 0 stays.
    EXPECT_TRUE(has(c, 0, 0));
    EXPECT_FALSE(has(c, 0, 1));
    c.undo();
    EXPECT_TRUE(has(c, 0, 0));
    // Redo takes no limit.
    for (int i = 0; i < 30; ++i) c.redo();
    // The 30 redos bring the undo stack exactly to its limit, with the last edit, pixel 30, in
    // place again.
    EXPECT_EQ(c.undo_stack[0].size(), 30u);
    EXPECT_TRUE(has(c, 0, 30));
}

TEST(Undo, FramesAreIndependent) {
    Canvas c(16, 16);
    grow_frames(c, 8);
    c.go_to_frame(3);
    edit(c, 3);
    c.go_to_frame(7);
    edit(c, 7);
    c.go_to_frame(3);
    // Takes the record of the current frame 3, although the latest edit was made on frame 7.
    c.undo();
    EXPECT_FALSE(has(c, 3, 3));
    EXPECT_TRUE(has(c, 7, 7));
    EXPECT_EQ(c.undo_stack[7].size(), 1u);
    EXPECT_EQ(c.current_frame, 3);
    EXPECT_EQ(c.current_layer, LAYER_LINE);
}

TEST(Undo, RedoListGrowsToTheFrameItNeeds) {
    Canvas c(16, 16);
    grow_frames(c, 6);
    // Leaves redo lists for frames 0 to 2 only, so the undo on frame 5 must lengthen the list to 6
    // before it can store its record.
    c.redo_stack.resize(3);
    c.go_to_frame(5);
    edit(c, 5);
    c.undo();
    EXPECT_EQ(c.redo_stack.size(), 6u);
    EXPECT_EQ(c.redo_stack[5].size(), 1u);
    c.go_to_frame(4);
    // Frame 4 has no redo record of its own and must not take the one of frame 5.
    c.redo();
    EXPECT_FALSE(has(c, 4, 5));
    EXPECT_TRUE(c.undo_stack[4].empty());
}

TEST(Undo, LockedAndHiddenLayersAreRestoredToo) {
    Canvas c(16, 16);
    c.locked_layers = {LAYER_LINE};
    c.layer_visible[LAYER_LINE] = false;
    edit(c, 4);
    c.undo();
    // Locking and hiding do not keep undo from restoring pixels, and the settings themselves are
    // not part of what undo changes.
    EXPECT_FALSE(has(c, 0, 4));
    EXPECT_TRUE(c.locked_layers.contains(LAYER_LINE));
    EXPECT_FALSE(c.layer_visible[LAYER_LINE]);
}

// A snapshot taken before a cell was added comes back padded, so the new
// cell's layers exist in the restored frame.
TEST(Undo, RestoredFrameIsPaddedToTheRequiredSize) {
    Canvas c(16, 16);
    edit(c, 1);
    c._add_cell();
    c.current_layer = c.cells[1].line;
    // Four layers at first and three for the added cell. The record pushed above holds only the
    // first four.
    ASSERT_EQ(c.frames.layer_count(0), 7);
    c.undo();
    EXPECT_EQ(c.frames.layer_count(0), 7);
    EXPECT_TRUE(is_transparent(c.frames.layer(0, 6)));
    // The current layer is one of the added cell's. Without the padding this would reach past the
    // end of the restored frame.
    c.active_layer().setPixelColor(0, 0, Qt::black);  // the new cell can be drawn on
    c.redo();
    EXPECT_EQ(c.frames.layer_count(0), 7);
}

TEST(Undo, AThrownAwayStrokeCanBeRedone) {
    Canvas c(16, 16);
    edit(c, 9);  // the view undoes a stroke that Space interrupted
    c.undo();
    EXPECT_FALSE(has(c, 0, 9));
    c.redo();
    EXPECT_TRUE(has(c, 0, 9));
}

TEST(Undo, UndoDropsTheSelectionAndTheFramesCaches) {
    Canvas c(16, 16);
    grow_frames(c, 2);
    Timeline tl(&c, nullptr);
    c.timeline = &tl;
    edit(c, 1);
    // The images are only markers: the test asks whether the entries are still there, not what
    // they show.
    c._composite_cache.insert_or_assign(0, QImage(1, 1, LAYER_FORMAT));
    c._composite_cache.insert_or_assign(1, QImage(1, 1, LAYER_FORMAT));
    c._base_layer_cache = true;
    c.sel_rect = QRect(0, 0, 3, 3);
    c.undo();
    EXPECT_FALSE(c.sel_rect);
    EXPECT_FALSE(c._composite_cache.contains(0));
    // Undo changed frame 0 only, so the composite of frame 1 is still right and is kept.
    EXPECT_TRUE(c._composite_cache.contains(1));
    EXPECT_FALSE(c._base_layer_cache);
    EXPECT_EQ(tl.frame_label->text(), "1 / 2");
}

// Undo right after the push, while the snapshot may still be packing, and
// undo of a snapshot whose layers were repainted many times over.
TEST(Undo, SnapshotStillBeingPackedRestoresExactly) {
    // A large canvas with overlapping translucent areas gives the packer real work, so the undo
    // below can arrive before it is done.
    Canvas c(1024, 1024);
    for (int i = 0; i < 5; ++i) {
        QPainter p(&c.active_layer());
        p.fillRect(i * 100, i * 50, 300, 500, QColor(i * 40, 255 - i * 30, 80, 100 + i * 30));
    }
    // Shares the layer's pixels without copying; the next painting detaches the layer, and this
    // image keeps the old state.
    const QImage before = c.active_layer();
    c._push_undo();
    QPainter(&c.active_layer()).fillRect(0, 0, 1024, 1024, Qt::white);
    c.undo();
    EXPECT_TRUE(same_pixels(c.active_layer(), before));
    c.redo();
    // The second round waits, so this undo restores from finished records, where the first may
    // have met one still packing.
    c.packer().wait_all();
    c.undo();
    EXPECT_TRUE(same_pixels(c.active_layer(), before));
}

}  // namespace
