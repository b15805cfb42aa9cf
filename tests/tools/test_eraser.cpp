// The eraser's gestures: freehand, flood erase and lasso erase.
#include "test_stroke_fixture.h"

namespace {

// The base setup runs first, so the tool is chosen on the canvas as the base leaves it.
struct Eraser : DrawFixture {
    void SetUp() override {
        DrawFixture::SetUp();
        c->tool = TOOL_ERASER;
    }
};

// The undo step belongs to the press, not to the erased pixels: all 4096 pixels of the 64 by 64
// layer stay opaque, yet the depth becomes 1.
TEST_F(Eraser, ClickWithoutMoveErasesNothingButIsAnUndoStep) {
    layer(LAYER_LINE).fill(Qt::black);
    c->_press(QPoint(20, 20));
    c->_release(QPoint(20, 20));
    EXPECT_EQ(opaque_count(LAYER_LINE), 64 * 64);
    EXPECT_EQ(undo_depth(), 1u);
    EXPECT_EQ(*c->last_pen_pos, QPointF(20, 20));
}

// The area is found on the fill layer by exact colour, joined across corners too, and is then
// cleared on the fill and line layers. Pixels (9, 9) and (10, 10) meet only diagonally but count
// as one area, while a blue value of 101 instead of 100 is enough to end it.
TEST_F(Eraser, FloodEraseClearsTheAreaOfTheClickedFillColour) {
    const QColor fill(200, 150, 100);
    paint(LAYER_SHADOW, QRect(0, 0, 10, 10), fill);
    paint(LAYER_SHADOW, QRect(10, 10, 10, 10), fill);   // touches at a corner only
    paint(LAYER_SHADOW, QRect(40, 40, 10, 10), fill);   // same colour, apart
    paint(LAYER_SHADOW, QRect(0, 10, 10, 10), QColor(200, 150, 101));
    paint(LAYER_LINE, QRect(5, 0, 1, 30), Qt::black);  // line through the area
    paint(LAYER_ROUGH, QRect(0, 0, 64, 64), Qt::red);
    c->_press(QPoint(2, 2), Qt::ShiftModifier);
    EXPECT_FALSE(c->drawing);
    EXPECT_EQ(undo_depth(), 1u);
    EXPECT_EQ(alpha(LAYER_SHADOW, 2, 2), 0);
    EXPECT_EQ(alpha(LAYER_SHADOW, 15, 15), 0);   // diagonal neighbour: same area
    EXPECT_EQ(alpha(LAYER_SHADOW, 45, 45), 255);
    EXPECT_EQ(alpha(LAYER_SHADOW, 2, 15), 255);   // another colour
    EXPECT_EQ(alpha(LAYER_LINE, 5, 5), 0);        // line inside the area
    EXPECT_EQ(alpha(LAYER_LINE, 5, 25), 255);     // line outside it
    EXPECT_EQ(alpha(LAYER_ROUGH, 2, 2), 255);     // not a target
    // An erased pixel has its colour channels zeroed as well, not just its alpha.
    EXPECT_EQ(px(LAYER_SHADOW, 2, 2), QColor(0, 0, 0, 0));
    c->_move(QPoint(45, 45));
    c->_release(QPoint(45, 45));
    EXPECT_EQ(alpha(LAYER_SHADOW, 45, 45), 255);  // the drag changes nothing
}

// Both presses find no area to clear, but each still pushes its undo step, hence the depth of 2.
TEST_F(Eraser, FloodEraseOnNothingChangesNothing) {
    paint(LAYER_LINE, QRect(0, 0, 64, 64), Qt::black);
    c->_press(QPoint(2, 2), Qt::ShiftModifier);       // transparent fill pixel
    c->_press(QPoint(-1, 2), Qt::ShiftModifier);      // off the canvas
    EXPECT_EQ(opaque_count(LAYER_LINE), 64 * 64);
    EXPECT_EQ(undo_depth(), 2u);
}

// With the rough layer current the area still comes from the first cell's fill, but only the rough
// layer is cleared. At (3, 3) line and fill survive, the reverse of the test above.
TEST_F(Eraser, FloodEraseWithTheRoughLayerCurrent) {
    paint(LAYER_SHADOW, QRect(0, 0, 10, 10), QColor(9, 9, 9));
    paint(LAYER_ROUGH, QRect(0, 0, 64, 64), Qt::red);
    paint(LAYER_LINE, QRect(0, 0, 64, 64), Qt::black);
    c->current_layer = LAYER_ROUGH;
    c->_press(QPoint(3, 3), Qt::ShiftModifier);
    EXPECT_EQ(alpha(LAYER_ROUGH, 3, 3), 0);
    EXPECT_EQ(alpha(LAYER_ROUGH, 30, 30), 255);
    EXPECT_EQ(alpha(LAYER_LINE, 3, 3), 255);
    EXPECT_EQ(alpha(LAYER_SHADOW, 3, 3), 255);
    c->_press(QPoint(30, 30), Qt::ShiftModifier);  // first cell's fill is clear there
    EXPECT_EQ(alpha(LAYER_ROUGH, 30, 30), 255);
}

TEST_F(Eraser, LassoEraseInsideThePolygon) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    for (int li : {LAYER_LINE, LAYER_COLOR, LAYER_SHADOW, LAYER_ROUGH, b.line}) layer(li).fill(Qt::black);
    // These four points enclose a square from 10 to 40. The fill, colour and line layers of the
    // current cell are cleared inside it in a single undo step.
    drag({QPoint(10, 10), QPoint(40, 10), QPoint(40, 40), QPoint(10, 40)}, Qt::ControlModifier);
    for (int li : {LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}) {
        EXPECT_EQ(alpha(li, 25, 25), 0) << li;
        EXPECT_EQ(alpha(li, 10, 10), 0) << li;  // the edge too
        EXPECT_EQ(alpha(li, 50, 50), 255) << li;
    }
    EXPECT_EQ(alpha(LAYER_ROUGH, 25, 25), 255);
    EXPECT_EQ(alpha(b.line, 25, 25), 255);  // another cell
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    EXPECT_EQ(undo_depth(), 1u);
}

TEST_F(Eraser, CtrlShiftLassoErasesFillLayersOnly) {
    for (int li : {LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}) layer(li).fill(Qt::black);
    // The modifiers of the press count, not those of the release.
    c->_press(QPoint(10, 10), Qt::ControlModifier | Qt::ShiftModifier);
    // The press and three moves give four points, the same square as in the test above.
    for (QPoint p : {QPoint(40, 10), QPoint(40, 40), QPoint(10, 40)}) c->_move(p, Qt::NoModifier);
    c->_release(QPoint(10, 40), Qt::NoModifier);
    EXPECT_EQ(alpha(LAYER_SHADOW, 25, 25), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 25, 25), 255);
    EXPECT_EQ(alpha(LAYER_COLOR, 25, 25), 255);
}

TEST_F(Eraser, ShortLassoErasesNothingAndAPlainDragAfterIsFreehand) {
    layer(LAYER_LINE).fill(Qt::black);
    // Three points are too few, whereas the four-point lassos above do erase. The points are
    // dropped all the same.
    drag({QPoint(10, 10), QPoint(40, 10), QPoint(40, 40)}, Qt::ControlModifier);  // 3 points
    EXPECT_EQ(opaque_count(LAYER_LINE), 64 * 64);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    c->eraser_size = 3;
    // Without Ctrl this drag erases along row 50, which shows that nothing of the short lasso
    // carries over.
    drag({QPoint(5, 50), QPoint(60, 50)});
    EXPECT_EQ(alpha(LAYER_LINE, 30, 50), 0);
}

TEST_F(Eraser, FreehandPerCellLeavesOtherCellsAndAllClearsThem) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    for (int li : {LAYER_LINE, LAYER_COLOR, LAYER_SHADOW, b.line, b.color, b.shadow})
        layer(li).fill(Qt::black);
    // In the default mode only the current cell, here the first, is erased along row 20.
    drag({QPoint(5, 20), QPoint(60, 20)});
    EXPECT_EQ(alpha(LAYER_COLOR, 30, 20), 0);
    EXPECT_EQ(alpha(b.line, 30, 20), 255);
    c->cell_mode = QStringLiteral("all");
    // Uses row 45, well away from the first drag, so the cleared pixels can only come from the
    // drag in "all" mode.
    drag({QPoint(5, 45), QPoint(60, 45)});
    for (int li : {LAYER_LINE, LAYER_COLOR, LAYER_SHADOW, b.line, b.color, b.shadow})
        EXPECT_EQ(alpha(li, 30, 45), 0) << li;
}

}  // namespace
