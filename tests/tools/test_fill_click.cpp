// The fill tool's press, row by row.
#include <gtest/gtest.h>

#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "tools/test_fill_support.h"

using namespace fill_test;

namespace {

constexpr Qt::KeyboardModifiers NONE = Qt::NoModifier;
constexpr Qt::KeyboardModifiers SHIFT = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers CTRL = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers ALT = Qt::AltModifier;

// A black box split by a colour line at column 7.
constexpr const char* BOX =
    "################\n"
    "#..............#\n"
    "#..............#\n"
    "#..............#\n"
    "################";
// Drawn on the colour layer over the box's inner rows 1 to 3. Together they leave two areas:
// columns 1 to 6 on the left and 8 to 14 on the right.
constexpr const char* SPLIT =
    "................\n"
    ".......b........\n"
    ".......b........\n"
    ".......b........\n"
    "................";

// A canvas of 16 by 5 pixels carrying the box and the split. The member is initialised before
// SetUp runs, so the layers can be written there.
struct ClickFill : ::testing::Test {
    std::unique_ptr<Canvas> c = make_canvas(16, 5);
    void SetUp() override {
        set_layer(*c, LAYER_LINE, BOX);
        set_layer(*c, LAYER_COLOR, SPLIT);
    }
};

}  // namespace

TEST_F(ClickFill, PlainClickIsBoundedByBlackAndColourLines) {
    // These copies hold the layers as they were, so the comparisons after the click prove that
    // only the fill layer was painted.
    const QImage line = c->current_layers()[LAYER_LINE];
    const QImage color = c->current_layers()[LAYER_COLOR];
    c->_fill_tool_press({2, 2}, NONE);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW),
              "................\n"
              ".######.........\n"
              ".######.........\n"
              ".######.........\n"
              "................");
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 3), FILL);
    EXPECT_TRUE(c->current_layers()[LAYER_LINE] == line);
    EXPECT_TRUE(c->current_layers()[LAYER_COLOR] == color);
    EXPECT_EQ(undo_depth(*c), 1u);
}

TEST_F(ClickFill, PlainClickRespectsExistingFillAndRecoloursPaint) {
    set_layer(*c, LAYER_COLOR, "");
    set_layer(*c, LAYER_SHADOW,
              "................\n"
              "..........pp....\n"
              "..........pp....\n"
              "..........pp....\n"
              "................");
    c->_fill_tool_press({2, 2}, NONE);
    // Existing paint is a wall for a plain click. The fill runs from column 1 up to column 9,
    // stops at the paint in columns 10 and 11, and never gets to column 14.
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 9, 2), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 2), PAINT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 14, 2).alpha(), 0);  // behind the paint
    // A click on paint recolours exactly that paint.
    c->fill_color = RED;
    // Starting on paint changes the meaning of the click: the connected paint takes the new
    // colour, and the earlier fill in column 9 next to it keeps its own.
    c->_fill_tool_press({11, 1}, NONE);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 3), RED);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 9, 3), FILL);
}

// The clicks write the fill layer in place; each undo step still gives back
// the layer as it was before its click, whether the fill layer is the
// current one (the snapshot hands it a copy of its own) or not (the
// snapshot shares it), and redo gives the clicks back.
TEST_F(ClickFill, UndoGivesBackTheLayerBeforeEachInPlaceClick) {
    for (int current : {LAYER_SHADOW, LAYER_LINE}) {
        SCOPED_TRACE(current);
        auto d = make_canvas(16, 5);
        set_layer(*d, LAYER_LINE, BOX);
        set_layer(*d, LAYER_COLOR, SPLIT);
        set_layer(*d, LAYER_SHADOW, "\n..........pp");
        d->current_layer = current;
        // A deep copy is needed here. A plain QImage assignment would share the pixels, and that
        // extra reference could by itself force a detach and hide a fault in the in-place writing.
        const QImage start = d->current_layers()[LAYER_SHADOW].copy();
        d->_fill_tool_press({2, 2}, NONE);
        const QImage first = d->current_layers()[LAYER_SHADOW].copy();
        d->fill_color = RED;
        d->_fill_tool_press({11, 1}, NONE);    // recolours the paint
        d->_fill_tool_press({12, 3}, SHIFT | CTRL);
        const QImage last = d->current_layers()[LAYER_SHADOW].copy();
        // Without a real change at each stage, the undo and redo comparisons below would pass
        // without proving anything.
        ASSERT_NE(first, start);
        ASSERT_NE(last, first);
        // Three clicks made three steps: two undos return to the state after the first click, the
        // third to the start. One redo then brings back the first click, and two more the last.
        d->undo();
        d->undo();
        EXPECT_EQ(d->current_layers()[LAYER_SHADOW], first);
        d->undo();
        EXPECT_EQ(d->current_layers()[LAYER_SHADOW], start);
        d->redo();
        EXPECT_EQ(d->current_layers()[LAYER_SHADOW], first);
        d->redo();
        d->redo();
        EXPECT_EQ(d->current_layers()[LAYER_SHADOW], last);
    }
}

TEST_F(ClickFill, CtrlClickIgnoresColourLines) {
    // Ctrl looks at the black lines only, so the fill crosses column 7 and covers all 14 inner
    // columns, including the pixels under the colour line.
    c->_fill_tool_press({2, 2}, CTRL);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW),
              "................\n"
              ".##############.\n"
              ".##############.\n"
              ".##############.\n"
              "................");
}

TEST_F(ClickFill, CtrlClickOnPaintMovesOffIt) {
    set_layer(*c, LAYER_COLOR, "");
    // Each newline starts the next row, so the paint is the single pixel at column 2, row 2, right
    // under the click.
    set_layer(*c, LAYER_SHADOW, "\n\n..p");
    // Paint is a wall for Ctrl: the click moves next to it and the region
    // flows around it, keeping the paint as it was.
    c->_fill_tool_press({2, 2}, CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 2, 2), PAINT);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 1, 2), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 14, 2), FILL);
}

TEST_F(ClickFill, ShiftClearsTheConnectedSameColour) {
    set_layer(*c, LAYER_SHADOW,
              "................\n"
              ".pppp.pp........\n"
              ".pppr.pp........\n"
              "................\n"
              "................");
    // Clears columns 1 to 4 of row 1 and 1 to 3 of row 2. The red pixel at (4, 2) touches the area
    // but has another colour, and the paint in columns 6 and 7 has the same colour but is cut off
    // by the empty column 5.
    c->_fill_tool_press({1, 1}, SHIFT);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW),
              "................\n"
              "......##........\n"
              "....#.##........\n"
              "................\n"
              "................");
    EXPECT_EQ(undo_depth(*c), 1u);
    // On unpainted paper nothing happens, but the undo step is there.
    c->_fill_tool_press({10, 3}, SHIFT);
    EXPECT_EQ(undo_depth(*c), 2u);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 6, 1), PAINT);
}

TEST_F(ClickFill, ShiftCtrlFillsOnlyUnpaintedPixels) {
    // Puts two faint pixels on either side of the limit for what counts as painted: column 3 with
    // alpha 8 is still treated as empty, column 4 with alpha 11 is not.
    set_layer(*c, LAYER_SHADOW, "\n...ab", {{'a', QColor(9, 9, 9, 8)}, {'b', QColor(9, 9, 9, 11)}});
    c->_fill_tool_press({8, 2}, SHIFT | CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 1), FILL);          // alpha 8 is overwritten
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 4, 1).alpha(), 11);    // alpha 11 keeps its colour
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 7, 2), FILL);          // colour lines are no walls here
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 0, 0).alpha(), 0);     // black lines are
}

TEST_F(ClickFill, ShiftCtrlWithoutGapOnALineChangesNothing) {
    // The click is on the left wall of the box. The result is compared with the fill layer of a
    // new canvas, so no pixel may be painted, though the undo step is still pushed.
    c->_fill_tool_press({0, 2}, SHIFT | CTRL);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW), painted_ascii(*make_canvas(16, 5), LAYER_SHADOW));
    EXPECT_EQ(undo_depth(*c), 1u);
}

TEST_F(ClickFill, ShiftCtrlWithGapStopsShortOfTheThickenedLines) {
    auto big = make_canvas(20, 20);
    set_layer(*big, LAYER_LINE,
              "####################\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "#..................#\n"
              "####################");
    // A gap of 2 thickens each wall by two pixels inwards: the left wall at column 0 covers 0 to 2
    // and the right wall at column 19 covers 17 to 19. That leaves 3 to 16 to be filled, and the
    // checks sit on both sides of those borders.
    big->fill_gap_close_px = 2;
    big->_fill_tool_press({1, 1}, SHIFT | CTRL);  // on the thickened line: moved inside
    EXPECT_EQ(pixel(*big, LAYER_SHADOW, 2, 3).alpha(), 0);
    EXPECT_EQ(pixel(*big, LAYER_SHADOW, 3, 3), FILL);
    EXPECT_EQ(pixel(*big, LAYER_SHADOW, 16, 16), FILL);
    EXPECT_EQ(pixel(*big, LAYER_SHADOW, 17, 16).alpha(), 0);
}

TEST_F(ClickFill, SelectionConfinesTheWallFillsButNotShiftCtrl) {
    // The mask covers columns 0 to 3. With the wall in column 0, a plain click can paint only
    // columns 1 to 3.
    c->auto_sel_mask = rect_mask(*c, 0, 0, 4, 5);
    c->_fill_tool_press({2, 2}, NONE);
    EXPECT_EQ(painted_ascii(*c, LAYER_SHADOW),
              "................\n"
              ".###............\n"
              ".###............\n"
              ".###............\n"
              "................");
    // This click starts outside the selection and paints nothing. The same point with Shift+Ctrl
    // ignores both the selection and the colour line, so it fills column 10 and also reaches
    // column 5.
    c->_fill_tool_press({10, 2}, CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 2).alpha(), 0);
    c->_fill_tool_press({10, 2}, SHIFT | CTRL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 2), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 5, 2), FILL);
}

TEST_F(ClickFill, AltOnlyPicksAColour) {
    // The cache key changes when the image is altered, so an equal key says more than equal
    // pixels: the layer was not written at all.
    const qint64 key = c->current_layers()[LAYER_SHADOW].cacheKey();
    c->fill_color = RED;
    c->_fill_tool_press({2, 2}, ALT);
    EXPECT_EQ(undo_depth(*c), 0u);
    EXPECT_EQ(c->current_layers()[LAYER_SHADOW].cacheKey(), key);  // not even replaced
    // The picked colour is opaque, even though the fill layer has nothing painted at the clicked
    // point.
    EXPECT_EQ(c->fill_color.alpha(), 255);
}

TEST_F(ClickFill, CtrlAltPaintsAlternateAreasWithAnUndoStep) {
    // The click fills its own side of the split and leaves the other side clear. Adding Shift does
    // not turn this into another kind of fill.
    c->_fill_tool_press({2, 2}, CTRL | ALT | SHIFT);
    EXPECT_EQ(undo_depth(*c), 1u);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 2, 2), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 10, 2).alpha(), 0);
}

TEST_F(ClickFill, OffCanvasChangesNoPixelButKeepsTheUndoStep) {
    const QImage before = c->current_layers()[LAYER_SHADOW];
    // Four presses to the left of the canvas, plus one at row 5, just below the last row 4, give
    // the five undo steps.
    for (auto m : {NONE, CTRL, SHIFT, SHIFT | CTRL}) c->_fill_tool_press({-1, 2}, m);
    c->_fill_tool_press({2, 5}, NONE);
    EXPECT_EQ(undo_depth(*c), 5u);
    EXPECT_TRUE(c->current_layers()[LAYER_SHADOW] == before);
}

TEST_F(ClickFill, TranslucentFillColourReplacesWhatWasThere) {
    set_layer(*c, LAYER_SHADOW, "\n.p");
    c->fill_color = QColor(245, 184, 122, 128);
    c->fill_gap_close_px = 0;
    // The colour is written as it is, not blended. Laying alpha 128 over opaque paint would give
    // 255, but the pixel must end at 128, the same as on empty paper.
    c->_fill_tool_press({1, 1}, NONE);  // recolours the paint
    c->_fill_tool_press({3, 3}, NONE);  // fills the paper
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 1, 1).alpha(), 128);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 3, 3).alpha(), 128);
}

TEST_F(ClickFill, AllModeWallsFromEveryCellPaintTheCurrentCell) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    set_layer(*c, LAYER_LINE, "");
    set_layer(*c, LAYER_COLOR, "");
    // Only the second cell has walls now. The fill in the first cell must stop at them, which
    // shows that the walls come from both cells while the paint goes to the current one.
    set_layer(*c, b.line, BOX);
    c->cell_mode = QStringLiteral("all");
    c->current_layer = LAYER_LINE;
    c->_fill_tool_press({2, 2}, NONE);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 2, 2), FILL);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 0, 0).alpha(), 0);
    EXPECT_EQ(pixel(*c, b.shadow, 2, 2).alpha(), 0);
}

TEST_F(ClickFill, RoughLayerCurrentFillsTheFirstCell) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    // The rough layer is current, yet the click paints neither it nor the second cell: the fill
    // goes to the first cell's fill layer.
    c->current_layer = LAYER_ROUGH;
    c->_fill_tool_press({2, 2}, NONE);
    EXPECT_EQ(pixel(*c, LAYER_SHADOW, 2, 2), FILL);
    EXPECT_EQ(pixel(*c, b.shadow, 2, 2).alpha(), 0);
    EXPECT_EQ(pixel(*c, LAYER_ROUGH, 2, 2).alpha(), 0);
}

TEST_F(ClickFill, EndsWithAThumbnailRefresh) {
    Timeline timeline(c.get(), nullptr);
    c->timeline = &timeline;
    for (auto m : {NONE, SHIFT, CTRL | ALT}) {
        // Plants a dummy thumbnail for frame 0. The refresh shows only by its removal, so it has
        // to be put back before each click.
        timeline.ts_widget->_thumb_cache[0] = QImage(1, 1, QImage::Format_ARGB32);
        c->_fill_tool_press({2, 2}, m);
        EXPECT_EQ(timeline.ts_widget->_thumb_cache.count(0), 0u);
    }
    // The Alt pick does not refresh.
    timeline.ts_widget->_thumb_cache[0] = QImage(1, 1, QImage::Format_ARGB32);
    c->_fill_tool_press({2, 2}, ALT);
    EXPECT_EQ(timeline.ts_widget->_thumb_cache.count(0), 1u);
    // The local timeline is destroyed at the end of this test, before the fixture's canvas, so the
    // canvas must not keep a pointer to it.
    c->timeline = nullptr;
}
