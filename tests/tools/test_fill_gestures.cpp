// The fill tools through the document's press, move and release, as the
// canvas view drives them.
#include <gtest/gtest.h>

#include <QTest>

#include "mainwindow/main_window.h"
#include "tools/test_fill_support.h"
#include "view/canvas_view.h"

using namespace fill_test;

namespace {

// Fill gestures are checked at two levels: FillGestures calls the canvas's press, move and release
// itself, and the last test sends mouse clicks to the view of a shown window. Both use the same
// line drawing and make the shadow layer current, then compare that layer with the inside of the
// box. Undo depth shows how many steps a gesture recorded, which has to be one even when two
// modifiers are combined.
constexpr const char* BOX =
    "................\n"
    ".######.........\n"
    ".#....#.........\n"
    ".#....#.........\n"
    ".######.........\n"
    "................";

struct FillGestures : ::testing::Test {
    std::unique_ptr<Canvas> c = make_canvas(16, 6);
    void SetUp() override {
        set_layer(*c, LAYER_LINE, BOX);
        c->current_layer = LAYER_SHADOW;
    }
    // The release carries no modifiers, so an effect of Shift, Ctrl or Alt in these tests comes
    // from the press.
    void click(const QPoint& p, Qt::KeyboardModifiers m) {
        c->_press(p, m);
        c->_release(p, Qt::NoModifier);
    }
    // Needs at least one point, since front() and back() are read. The last point is both moved to
    // and released at; a single point gives a press and a release with no move.
    void drag(const std::vector<QPoint>& pts, Qt::KeyboardModifiers press,
              Qt::KeyboardModifiers release = Qt::NoModifier) {
        c->_press(pts.front(), press);
        for (size_t i = 1; i < pts.size(); ++i) c->_move(pts[i], press);
        c->_release(pts.back(), release);
    }
};

constexpr const char* INSIDE =
    "................\n"
    "................\n"
    "..####..........\n"
    "..####..........\n"
    "................\n"
    "................";

// painted_ascii prints the whole layer, so the expected text must have the 24x16 size of the
// window's canvas.
constexpr const char* INSIDE_24 =
    "........................\n"
    "........................\n"
    "..####..................\n"
    "..####..................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................\n"
    "........................";

}  // namespace

TEST_F(FillGestures, FillToolClick) {
    c->tool = TOOL_FILL;
    click({3, 3}, Qt::NoModifier);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), INSIDE);
    EXPECT_EQ(undo_depth(*c), 1u);
    EXPECT_FALSE(c->drawing);
    // Shift (what the view makes of a right click) clears it again.
    click({3, 3}, Qt::ShiftModifier);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 3).alpha(), 0);
    EXPECT_EQ(undo_depth(*c), 2u);
}

TEST_F(FillGestures, FillToolAltPicksWithoutAnUndoStep) {
    c->tool = TOOL_FILL;
    // Five line breaks and nine dots put the paint at (9, 5), well outside the box.
    set_layer(*c, LAYER_SHADOW, "\n\n\n\n\n.........p");
    click({9, 5}, Qt::AltModifier);
    EXPECT_EQ(c->fill_color, PAINT);
    EXPECT_EQ(undo_depth(*c), 0u);
}

TEST_F(FillGestures, FillToolCtrlAltIsOneUndoStep) {
    c->tool = TOOL_FILL;
    click({3, 3}, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), INSIDE);
    EXPECT_EQ(undo_depth(*c), 1u);
    // A single undo has to take back everything the combined click did.
    c->undo();
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 3).alpha(), 0);
}

TEST_F(FillGestures, LassoFillTakesThePressModifiers) {
    c->tool = TOOL_LASSO_FILL;
    // The path spans columns 0 to 10 and so surrounds the whole box, lines included.
    drag({{0, 0}, {10, 0}, {10, 5}, {0, 5}}, Qt::ControlModifier);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), INSIDE);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    EXPECT_FALSE(c->drawing);
    // Ctrl only at the release: the plain polygon.
    set_layer(*c, LAYER_SHADOW, "");
    drag({{0, 0}, {10, 0}, {10, 5}, {0, 5}}, Qt::NoModifier, Qt::ControlModifier);
    // (1, 1) is a line pixel, which the Ctrl fill above left clear.
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 1, 1), FILL);
}

TEST_F(FillGestures, EnclosedFillClickAndDrag) {
    c->tool = TOOL_ENCLOSED_FILL;
    click({3, 3}, Qt::NoModifier);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), INSIDE);
    // Writing the layer directly adds no undo step, so the depth of 2 below counts just the click
    // and the drag.
    set_layer(*c, LAYER_SHADOW, "");
    drag({{3, 3}, {8, 3}, {12, 5}, {14, 1}}, Qt::NoModifier);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), INSIDE);
    EXPECT_EQ(undo_depth(*c), 2u);
}

// From a mouse click in the window's view to the fill layer.
TEST(FillInTheWindow, ClickInTheViewFills) {
    MainWindow mw(24, 16, 12, QColor(Qt::white));
    Canvas& c = *mw.canvas;
    CanvasView* view = mw.canvas_view;
    ASSERT_TRUE(view);
    mw.resize(1000, 700);  // room for the view beside the cell panel (at least 320 px wide)
    mw.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mw));
    set_layer(c, LAYER_LINE, BOX);
    c.current_layer = LAYER_SHADOW;
    c.tool = TOOL_FILL;
    c.fill_color = FILL;
    // A widget point over canvas pixel (3, 3), inside the box.
    std::optional<QPoint> at;
    // Asking screen_to_canvas for each widget point keeps the test independent of the view's zoom
    // and offset. Both loop conditions test at, so the search ends at the first hit.
    for (int y = 0; y < view->height() && !at; ++y)
        for (int x = 0; x < view->width() && !at; ++x)
            if (view->screen_to_canvas(QPointF(x, y)) == QPoint(3, 3)) at = QPoint(x, y);
    // Has to stop the test here, because *at is dereferenced below.
    ASSERT_TRUE(at);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, *at);
    EXPECT_EQ(painted_ascii(c, LAYER_SHADOW), INSIDE_24);
    // The right button clears the same colour.
    QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, *at);
    EXPECT_EQ(pixel(c, LAYER_SHADOW, 3, 3).alpha(), 0);
}
