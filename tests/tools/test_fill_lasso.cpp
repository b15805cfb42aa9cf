// The releases of the lasso fill and the enclosed fill.
#include <gtest/gtest.h>

#include "tools/test_fill_support.h"

using namespace fill_test;

namespace {

// The two release handlers are tested on their own: set_lasso stores a path and the press
// modifiers in the canvas, and the handler then runs with no press or move before it. Tests
// compare the shadow layer, the undo depth and the path, which is expected to be empty afterwards.
// In SHAPES only the left box is closed, so filling closed regions and filling the plain polygon
// give clearly different pictures. Paint, selection masks and a second cell are added by the tests
// that need them.
constexpr Qt::KeyboardModifiers NONE = Qt::NoModifier;
constexpr Qt::KeyboardModifiers SHIFT = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers CTRL = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers ALT = Qt::AltModifier;

// A closed box (inside: columns 3 to 6, rows 2 to 4) and, on the right, a
// shape left open at the canvas border.
constexpr const char* SHAPES =
    "....................\n"
    "..######.......#####\n"
    "..#....#.......#....\n"
    "..#....#.......#....\n"
    "..#....#.......#....\n"
    "..######.......#####\n"
    "....................\n"
    "....................";

// The whole canvas but its last column.
const std::vector<QPoint> BIG_PATH{{0, 0}, {18, 0}, {18, 7}, {0, 7}};

struct LassoFill : ::testing::Test {
    std::unique_ptr<Canvas> c = make_canvas(20, 8);
    void SetUp() override { set_layer(*c, LAYER_LINE, SHAPES); }
    // The press modifiers go into the canvas and those of the release go to the handler, so a test
    // can set them apart. An empty path must not reach back(), hence the default point.
    void release(const std::vector<QPoint>& pts, Qt::KeyboardModifiers press,
                 Qt::KeyboardModifiers at_release = Qt::NoModifier) {
        set_lasso(*c, pts, press);
        c->_lasso_fill_release(pts.empty() ? QPoint() : pts.back(), at_release);
    }
    void enclosed(const std::vector<QPoint>& pts, Qt::KeyboardModifiers press) {
        set_lasso(*c, pts, press);
        c->_enclosed_fill_release(pts.empty() ? QPoint() : pts.back(), NONE);
    }
};

constexpr const char* BOX_INSIDE =
    "....................\n"
    "....................\n"
    "...####.............\n"
    "...####.............\n"
    "...####.............\n"
    "....................\n"
    "....................\n"
    "....................";

}  // namespace

// The short path records no undo step, yet it is still cleared, so it cannot run into the next
// gesture.
TEST_F(LassoFill, ThreePointsFillNothingFourFill) {
    release({{0, 0}, {10, 0}, {10, 7}}, NONE);
    EXPECT_EQ(undo_depth(*c), 0u);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 3).alpha(), 0);
    release({{0, 0}, {10, 0}, {10, 7}, {0, 7}}, NONE);
    EXPECT_EQ(undo_depth(*c), 1u);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    // The polygon itself, lines and all.
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 3), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 2, 1), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 15, 3).alpha(), 0);
}

TEST_F(LassoFill, CtrlFillsClosedRegionsInsideThePathOnly) {
    release(BIG_PATH, CTRL);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), BOX_INSIDE);
    EXPECT_EQ(undo_depth(*c), 1u);
    // A path over part of the box fills only that part.
    auto d = make_canvas(20, 8);
    set_layer(*d, LAYER_LINE, SHAPES);
    // The path ends at column 4, so of the box's inner columns 3 to 6 only 3 and 4 are filled. The
    // two checks sit on either side of that edge.
    set_lasso(*d, {{0, 0}, {4, 0}, {4, 7}, {0, 7}}, CTRL);
    d->_lasso_fill_release({}, NONE);
    EXPECT_EQ(pixel(*d, LAYER_SHADOW, 4, 3), FILL);
    EXPECT_EQ(pixel(*d, LAYER_SHADOW, 5, 3).alpha(), 0);
}

TEST_F(LassoFill, AltOverwritesPaintCtrlKeepsIt) {
    // The paint lies at (3, 2), the top left pixel inside the box.
    set_layer(*c, LAYER_SHADOW, "\n\n...p");
    release(BIG_PATH, CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 2), PAINT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 2), FILL);
    // A new colour tells pixels written by the Alt release from those the Ctrl release has already
    // filled.
    c->fill_color = RED;
    release(BIG_PATH, ALT);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), BOX_INSIDE);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 2), RED);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 6, 4), RED);
}

TEST_F(LassoFill, ShiftRecoloursOnlyPaintInsideThePath) {
    release(BIG_PATH, SHIFT);  // nothing painted yet
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), painted_ascii(*make_canvas(20, 8), LAYER_SHADOW));
    // A recolour that finds no paint still leaves its undo step.
    EXPECT_EQ(undo_depth(*c), 1u);
    set_layer(*c, LAYER_SHADOW, "p\n\n\n...................p");
    release({{0, 0}, {10, 0}, {10, 7}, {0, 7}}, SHIFT | CTRL | ALT);  // as Shift alone
    // (0, 0) is a corner of the path, so the outline itself counts as inside.
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 0, 0), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 19, 3), PAINT);  // outside the path
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 1, 0).alpha(), 0);
}

TEST_F(LassoFill, AllModeReadsEveryCellsPaintAndWritesTheCurrentCell) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    set_layer(*c, b.shadow, "\n\n...p");
    c->cell_mode = QStringLiteral("all");
    release(BIG_PATH, CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 2).alpha(), 0);  // painted in cell B
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 2), FILL);
    EXPECT_EQ(pixel(*c, b.shadow, 4, 2).alpha(), 0);
    c->fill_color = RED;
    release(BIG_PATH, SHIFT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 2), RED);  // B's paint, A's layer
    EXPECT_EQ(pixel(*c, b.shadow, 3, 2), PAINT);
    // Per cell, cell B's paint means nothing to cell A.
    c->cell_mode = QStringLiteral("per_cell");
    // Clears cell A only. Cell B keeps its paint at (3, 2), which the Shift release would pick up
    // if it still read all cells.
    set_layer(*c, LAYER_SHADOW, "");
    release(BIG_PATH, SHIFT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 2).alpha(), 0);
}

TEST_F(LassoFill, ReleaseModifiersPlayNoPart) {
    release(BIG_PATH, NONE, CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 2, 1), FILL);    // the plain polygon covers the line
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 6), FILL);   // and the open paper
}

TEST_F(LassoFill, SelectionKeepsEverythingOutside) {
    // The selection covers columns 0 to 4 in all 8 rows, so its edge cuts through the box between
    // columns 4 and 5.
    c->auto_sel_mask = rect_mask(*c, 0, 0, 5, 8);
    release(BIG_PATH, CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 3), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 3).alpha(), 0);
    release(BIG_PATH, NONE);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 0, 6), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 6).alpha(), 0);
}

TEST_F(LassoFill, EnclosedDragFillsLikeAClickAtThePress) {
    // Only the first point lies inside the box; the path then runs across open paper to the right.
    // The result must match the box alone, with nothing of the polygon painted.
    enclosed({{4, 3}, {10, 5}, {15, 7}, {18, 7}, {18, 2}}, NONE);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), BOX_INSIDE);
    EXPECT_EQ(undo_depth(*c), 1u);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    auto d = make_canvas(20, 8);
    set_layer(*d, LAYER_LINE, SHAPES);
    // A path of one point stands for a plain click and has to give the same picture.
    set_lasso(*d, {{4, 3}}, NONE);
    d->_enclosed_fill_release({}, NONE);
    EXPECT_EQ(painted_ascii(*d, LAYER_SHADOW), BOX_INSIDE);
}

TEST_F(LassoFill, EnclosedScribbleAndEmptyPathAreCancelled) {
    // The corners span 2 by 2 pixels with the outline counted. The press is inside the box, so
    // without the cancellation the box would be filled.
    enclosed({{4, 3}, {5, 3}, {5, 4}, {4, 4}}, NONE);  // a polygon of 4 pixels
    EXPECT_EQ(undo_depth(*c), 0u);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 3).alpha(), 0);
    enclosed({}, NONE);
    EXPECT_EQ(undo_depth(*c), 0u);
    // One column wider, 3 by 2 pixels, is already enough to count as a gesture.
    enclosed({{4, 3}, {6, 3}, {6, 4}, {4, 4}}, NONE);  // 6 pixels
    EXPECT_EQ(undo_depth(*c), 1u);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 3), FILL);
}

TEST_F(LassoFill, EnclosedWallsFollowCtrl) {
    // A single colour pixel at (5, 3) cannot split the box, as the fill gets round it through rows
    // 2 and 4. So (6, 3) is reached either way, and only the colour pixel itself shows the
    // difference Ctrl makes.
    set_layer(*c, LAYER_COLOR, "\n\n\n.....b");
    enclosed({{3, 3}}, NONE);  // colour line closes nothing: the box inside, but not the line pixel
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 6, 3), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 3).alpha(), 0);
    set_layer(*c, LAYER_SHADOW, "");
    enclosed({{3, 3}}, CTRL);  // Ctrl: colour lines are no walls
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 3), FILL);
    // Existing fill is a wall either way: the click moves off it.
    set_layer(*c, LAYER_SHADOW, "\n\n...p");
    // The press lands on the painted pixel. That pixel keeps its colour while the rest of the box,
    // down to the far corner (6, 4), is filled.
    enclosed({{3, 2}}, SHIFT | ALT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 2), PAINT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 6, 4), FILL);
}

TEST_F(LassoFill, EnclosedOffCanvasKeepsItsUndoStep) {
    // The press is left of the canvas, so there is no region to fill, but the undo step is
    // recorded all the same.
    enclosed({{-3, 3}}, NONE);
    EXPECT_EQ(undo_depth(*c), 1u);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), painted_ascii(*make_canvas(20, 8), LAYER_SHADOW));
}

TEST_F(LassoFill, EnclosedSelectionKeepsEverythingOutside) {
    // The press at (4, 3) is in the last selected column; the region found goes on to column 6 and
    // must be cut at the selection.
    c->auto_sel_mask = rect_mask(*c, 0, 0, 5, 8);
    enclosed({{4, 3}}, NONE);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 3), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 3).alpha(), 0);
}
