// Adding and removing cells: slot choice, names, labels, blend modes, resets.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/cell_names.h"
#include "doc_fixture.h"

namespace {

struct Slots {
    int color, shadow, line;
};

// New cells start at slot 4, because 0 to 2 belong to A and 3 is the rough layer. Three additions
// give 4 + 3 * 3 = 13 layers.
TEST(Cells, AddTakesTheLowestFreeSlotsColourFillLine) {
    Canvas c(8, 8);
    const Slots expect[] = {{4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    for (size_t i = 0; i < std::size(expect); ++i) {
        c._add_cell();
        const CellInfo& cell = c.cells.back();
        EXPECT_EQ(cell.color, expect[i].color) << i;
        EXPECT_EQ(cell.shadow, expect[i].shadow) << i;
        EXPECT_EQ(cell.line, expect[i].line) << i;
        EXPECT_EQ(cell.name, cell_name(static_cast<int>(i) + 1));
        // The label counts from one and A is the first cell, so the cell added at i = 0 gets
        // number 2.
        EXPECT_EQ(cell.label, QStringLiteral("セル%1").arg(i + 2));
    }
    EXPECT_EQ(c.frames.layer_count(0), 13);
    EXPECT_EQ(c.layer_visible.size(), 13);
    EXPECT_EQ(c.layer_opacity.size(), 13);
    EXPECT_EQ(c.current_layer, LAYER_LINE);  // the caller selects the new cell
    EXPECT_TRUE(c.undo_stack[0].empty());
}

// Blend modes are keyed by cell name, so an entry left under "B" would apply to the new cell B
// unless adding drops it.
TEST(Cells, AddPadsEveryFrameAndDropsAStaleBlendMode) {
    Canvas c(8, 8);
    grow_frames(c, 3);
    c.cell_blend_modes["B"] = "multiply";
    c._add_cell();
    for (int fi = 0; fi < 3; ++fi) EXPECT_EQ(c.frames.layer_count(fi), 7);
    EXPECT_EQ(c.cell_blend_modes.count("B"), 0u);
}

// Names follow the position, while slots and labels stay with the cell: C moves to index 1 and
// becomes B, but keeps slots 7 to 9 and its label.
TEST(Cells, RemoveRenamesByPositionAndSelectsTheCellNowThere) {
    Canvas c(8, 8);
    c._add_cell();
    c._add_cell();  // A (0,1,2), B (4,5,6), C (7,8,9)
    put_px(c, 0, 5, 1, 1, Qt::red);
    c._remove_cell(1);
    ASSERT_EQ(c.cells.size(), 2u);
    EXPECT_EQ(c.cells[1].name, "B");
    EXPECT_EQ(c.cells[1].line, 9);
    EXPECT_EQ(c.cells[1].label, QStringLiteral("セル3"));
    EXPECT_EQ(c.current_layer, 9);
    // Freed slots are blanked and not taken out, since erasing them would shift the layer numbers
    // of the cells above.
    EXPECT_EQ(c.frames.layer_count(0), 10);
    EXPECT_EQ(px(c, 0, 5, 1, 1).alpha(), 0);
    c._add_cell();
    EXPECT_EQ(c.cells[2].name, "C");
    // The lowest free slots are those of the removed cell, 4 to 6. The label counts cells, so the
    // third cell gets number 3 again and labels may repeat.
    EXPECT_EQ(c.cells[2].color, 4);
    EXPECT_EQ(c.cells[2].shadow, 5);
    EXPECT_EQ(c.cells[2].line, 6);
    EXPECT_EQ(c.cells[2].label, QStringLiteral("セル3"));
}

TEST(Cells, RemovingTheFirstCellKeepsLabels) {
    Canvas c(8, 8);
    c._add_cell();
    c._remove_cell(0);
    ASSERT_EQ(c.cells.size(), 1u);
    EXPECT_EQ(c.cells[0].name, "A");
    EXPECT_EQ(c.cells[0].label, QStringLiteral("セル2"));
    EXPECT_EQ(c.cells[0].line, 6);
    EXPECT_EQ(c.current_layer, 6);
    c._add_cell();
    EXPECT_EQ(c.cells[1].name, "B");
    // The removed first cell freed 0 to 2, so the second cell in the list can have lower slots
    // than the first. List order says nothing about slot order.
    EXPECT_EQ(c.cells[1].color, 0);
    EXPECT_EQ(c.cells[1].shadow, 1);
    EXPECT_EQ(c.cells[1].line, 2);
    EXPECT_EQ(c.cells[1].label, QStringLiteral("セル2"));
}

// Modes must move with the renaming. Removing index 1 turns C into B, so "add" moves to key B;
// removing index 0 drops A's "multiply" instead of passing it to the cell that is now A.
TEST(Cells, RemovalReKeysBlendModes) {
    struct Case {
        int remove;
        std::map<QString, QString> after;
    } cases[] = {
        {1, {{"A", "multiply"}, {"B", "add"}}},
        {0, {{"B", "add"}}},
        {2, {{"A", "multiply"}}},
    };
    for (const auto& k : cases) {
        Canvas c(8, 8);
        c._add_cell();
        c._add_cell();
        c.cell_blend_modes = {{"A", "multiply"}, {"C", "add"}};
        c._remove_cell(k.remove);
        EXPECT_EQ(c.cell_blend_modes, k.after) << k.remove;
    }
}

// Visibility, opacity and locks are kept by slot, so without the reset the next cell to take slots
// 4 to 6 would start hidden, faded and locked.
TEST(Cells, RemovalResetsTheSlotsDisplayState) {
    Canvas c(8, 8);
    c._add_cell();
    for (int li : {4, 5, 6}) {
        c.layer_visible[li] = false;
        c.layer_opacity[li] = 0.5;
        c.locked_layers.insert(li);
    }
    c._remove_cell(1);
    for (int li : {4, 5, 6}) {
        EXPECT_TRUE(c.layer_visible[li]);
        EXPECT_EQ(c.layer_opacity[li], 1.0);
        EXPECT_FALSE(c.locked_layers.contains(li));
    }
    c._add_cell();
    EXPECT_EQ(c.cells[1].line, 6);
    EXPECT_TRUE(c.is_layer_visible(6));
}

// With two cells the valid indices are 0 and 1. A bad index, or removing the last cell, returns
// before a snapshot is pushed, so undo gains no empty step.
TEST(Cells, RefusedRemovalsChangeNothing) {
    for (int idx : {-1, 2}) {
        Canvas c(8, 8);
        c._add_cell();
        c._remove_cell(idx);
        EXPECT_EQ(c.cells.size(), 2u) << idx;
        EXPECT_TRUE(c.undo_stack[0].empty()) << idx;
    }
    Canvas one(8, 8);
    one._remove_cell(0);
    EXPECT_EQ(one.cells.size(), 1u);
    EXPECT_TRUE(one.undo_stack[0].empty());
}

// Removal blanks the slots in every frame, so each frame gets its own snapshot; undo then works on
// the current frame alone.
TEST(Cells, RemovalSnapshotsEveryFrameAndUndoBringsPixelsBack) {
    Canvas c(8, 8);
    c._add_cell();
    grow_frames(c, 3);
    put_px(c, 1, 6, 3, 3, Qt::red);
    // Leaves the redo stack shorter than the three frames, with an entry for frame 1 that the
    // removal has to clear.
    c.redo_stack.resize(2);
    c.redo_stack[1].push_back({});
    c._remove_cell(1);
    for (int fi = 0; fi < 3; ++fi) EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), 1u) << fi;
    EXPECT_TRUE(c.redo_stack[1].empty());
    EXPECT_EQ(c.redo_stack.size(), 2u);  // frames past its end are skipped
    c.go_to_frame(1);
    c.undo();
    EXPECT_EQ(c.cells.size(), 1u);  // the cell stays removed
    EXPECT_EQ(px(c, 1, 6, 3, 3), QColor(Qt::red));
}

// A cell that takes slots freed by a removal starts blank in every frame,
// also in one where undo brought the removed cell's pixels back.
TEST(Cells, AddedCellNeverShowsAnOldCellsPixels) {
    Canvas c(8, 8);
    c._add_cell();
    grow_frames(c, 2);
    put_px(c, 1, 6, 3, 3, Qt::red);
    c._remove_cell(1);
    c.go_to_frame(1);
    c.undo();
    ASSERT_EQ(px(c, 1, 6, 3, 3), QColor(Qt::red));
    // Undo left red in slot 6 of frame 1 with no cell owning it. Adding must blank the slots again
    // and cannot count on the removal having done so.
    c._add_cell();
    ASSERT_EQ(c.cells[1].line, 6);
    for (int fi = 0; fi < 2; ++fi)
        for (int li : {4, 5, 6}) EXPECT_TRUE(is_transparent(c.frames.layer(fi, li))) << fi << " " << li;
}

// A floating piece goes back into its layer before the removal blanks slots,
// so it is neither lost nor painted later into a blanked or reused slot.
TEST(Cells, RemovalCommitsTheFloatingSelectionFirst) {
    Canvas c(8, 8);
    c._add_cell();
    c._add_cell();
    QImage piece_a = make_blank_layer(2, 2);
    piece_a.fill(Qt::red);
    QImage piece_b = make_blank_layer(2, 2);
    piece_b.fill(Qt::blue);
    c.sel_pixmap_layers.insert_or_assign(LAYER_LINE, piece_a);  // cell A's line
    c.sel_pixmap_layers.insert_or_assign(6, piece_b);           // cell B's line
    c.sel_origin = QPoint(4, 4);
    c.sel_rect = QRect(4, 4, 2, 2);
    c._remove_cell(1);
    EXPECT_TRUE(c.sel_pixmap_layers.empty());
    EXPECT_FALSE(c.sel_origin);
    // The 2 x 2 piece placed at (4, 4) covers up to (5, 5). A's piece stays in its layer, while
    // B's was committed and then blanked with its slot.
    EXPECT_EQ(px(c, 0, LAYER_LINE, 5, 5), QColor(Qt::red));
    EXPECT_TRUE(is_transparent(c.frames.layer(0, 6)));
    // The snapshot taken by the removal holds the committed piece of B.
    c.undo();
    EXPECT_EQ(px(c, 0, 6, 4, 4), QColor(Qt::blue));
}

}  // namespace
