// Pen gestures: the Shift straight line, pixel-perfect pens, curves and
// splines.
#include "test_stroke_fixture.h"

namespace {

using Gestures = DrawFixture;
const Qt::KeyboardModifiers SHIFT = Qt::ShiftModifier;

// Every release leaves its position as the start of the next Shift line. The drag ends at (10,
// 13), the first line runs from there to (40, 13), and the second goes on from (40, 13) to (40,
// 50). The drag and the two lines make one undo entry each.
TEST_F(Gestures, ShiftClicksChainStraightLines) {
    c->brush_size = 1;
    drag({QPoint(10, 10), QPoint(10, 13)});  // ends at (10, 13)
    c->_press(QPoint(40, 13), SHIFT);
    c->_release(QPoint(40, 13), SHIFT);
    for (int x = 10; x <= 40; ++x) EXPECT_GT(alpha(LAYER_LINE, x, 13), 0) << x;
    c->_press(QPoint(40, 50), SHIFT);
    c->_release(QPoint(40, 50), SHIFT);
    for (int y = 13; y <= 50; ++y) EXPECT_GT(alpha(LAYER_LINE, 40, y), 0) << y;
    EXPECT_EQ(undo_depth(), 3u);
}

// A new document has no last pen position, so the press has nothing to join to and paints nothing.
// The moves then draw segments from the press point without opening an ordinary stroke, and the
// release records the end for the next line.
TEST_F(Gestures, ShiftPressWithoutAStartDrawsSegmentsFromTheDrag) {
    c->brush_size = 1;
    c->_press(QPoint(10, 30), SHIFT);
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    c->_move(QPoint(30, 30), SHIFT);
    c->_move(QPoint(50, 30), SHIFT);
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    for (int x = 10; x <= 50; ++x) EXPECT_GT(alpha(LAYER_LINE, x, 30), 0) << x;
    c->_release(QPoint(50, 30), SHIFT);
    EXPECT_EQ(*c->last_pen_pos, QPointF(50, 30));
}

TEST_F(Gestures, ShiftLineIsClippedToTheSelection) {
    // Gives the columns outside the selection some content in rows 40 to 42, so the comparison
    // covers painted pixels as well as empty ones.
    paint(LAYER_LINE, QRect(0, 40, 64, 3), Qt::green);
    const QImage before = layer(LAYER_LINE).copy();
    select(QRect(20, 0, 20, 64));
    c->last_pen_pos = QPointF(0, 20);
    c->_press(QPoint(63, 20), SHIFT);
    c->_release(QPoint(63, 20), SHIFT);
    EXPECT_GT(alpha(LAYER_LINE, 30, 20), 0);
    // The selection covers x 20 to 39, so columns 19 and 40 are the nearest ones that must stay
    // unchanged.
    for (int y = 0; y < 64; ++y)
        for (int x : {0, 10, 19, 40, 63}) EXPECT_EQ(layer(LAYER_LINE).pixel(x, y), before.pixel(x, y));
}

TEST_F(Gestures, ShiftWithTheShadowPenIsAPlainStroke) {
    c->tool = TOOL_SHADOW_PEN;
    // A start is available, so a Shift line would be possible here. It would pass through (5, 5),
    // which is checked to be empty after the release.
    c->last_pen_pos = QPointF(0, 0);
    c->_press(QPoint(30, 30), SHIFT);
    EXPECT_FALSE(c->shift_line_active);
    EXPECT_GT(alpha(LAYER_SHADOW, 30, 30), 0);
    c->_release(QPoint(30, 30), SHIFT);
    EXPECT_EQ(alpha(LAYER_SHADOW, 5, 5), 0);
    EXPECT_FALSE(c->_shadow_pen_backup.has_value());
}

// The one-pixel mode needs pixel_perfect and a size of 1; at size 2 the same flag gives an
// ordinary dot.
TEST_F(Gestures, PixelPerfectClickSetsOnePixel) {
    c->pixel_perfect = true;
    c->brush_size = 1;
    c->pen_color = QColor(10, 20, 30);
    drag({QPoint(20, 20)});
    EXPECT_EQ(opaque_count(LAYER_LINE), 1);
    EXPECT_EQ(px(LAYER_LINE, 20, 20), QColor(10, 20, 30));
    EXPECT_FALSE(c->_pp_expanded.has_value());
    EXPECT_FALSE(c->_pp_backup.has_value());
    c->brush_size = 2;  // the ordinary stroke
    drag({QPoint(40, 40)});
    EXPECT_GT(opaque_count(LAYER_LINE), 2);
}

// The path turns at (1, 0), but (0, 0) and (1, 1) already touch diagonally, so the corner pixel is
// removed to keep the line one pixel thin.
TEST_F(Gestures, PixelPerfectDragDropsCornerDots) {
    c->pixel_perfect = true;
    c->brush_size = 1;
    c->_press(QPoint(0, 0));
    c->_move(QPoint(1, 0));
    c->_move(QPoint(1, 1));
    c->_release(QPoint(1, 1));
    EXPECT_EQ(alpha(LAYER_LINE, 0, 0), 255);
    EXPECT_EQ(alpha(LAYER_LINE, 1, 0), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 1, 1), 255);
}

TEST_F(Gestures, PixelPerfectColourPenDrawsItsOwnLayer) {
    c->tool = TOOL_COLOR_PEN;
    c->current_layer = LAYER_LINE;  // another layer of the cell is current
    c->pixel_perfect = true;
    // The colour pen's width comes from color_pen_size, not brush_size. From x 5 to 9 it paints
    // exactly 5 pixels.
    c->color_pen_size = 1;
    paint(LAYER_LINE, QRect(0, 0, 64, 64), Qt::black);
    drag({QPoint(5, 5), QPoint(9, 5)});
    EXPECT_EQ(px(LAYER_COLOR, 7, 5), QColor(0, 0, 255));
    EXPECT_EQ(opaque_count(LAYER_COLOR), 5);
    EXPECT_EQ(px(LAYER_LINE, 7, 5), QColor(Qt::black));
}

// The first click only stores a point. The second press stores the middle point, and its release
// gives the end and commits, so the curve passes through all three and the two gestures share one
// undo entry.
TEST_F(Gestures, CurveThroughThreePoints) {
    c->tool = TOOL_CURVE;
    c->brush_size = 1;
    c->_press(QPoint(5, 40));
    c->_release(QPoint(5, 40));
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    c->_press(QPoint(30, 10));
    c->_move(QPoint(55, 40));
    c->_release(QPoint(55, 40));
    EXPECT_GT(alpha(LAYER_LINE, 5, 40), 0);
    EXPECT_GT(alpha(LAYER_LINE, 30, 10), 0);
    EXPECT_GT(alpha(LAYER_LINE, 55, 40), 0);
    EXPECT_TRUE(c->curve_pts.isEmpty());
    EXPECT_FALSE(c->curve_drag_pos.has_value());
    EXPECT_FALSE(c->curve_drawing);
    EXPECT_EQ(undo_depth(), 1u);
}

// With Ctrl held, the press at (10, 30) is stored as (10, 20), on the painted row above it.
TEST_F(Gestures, CurvePointsSnapWithCtrl) {
    paint(LAYER_LINE, QRect(0, 20, 64, 1), Qt::black);
    c->tool = TOOL_CURVE;
    c->_press(QPoint(10, 30), Qt::ControlModifier);
    ASSERT_EQ(c->curve_pts.size(), 1);
    EXPECT_EQ(c->curve_pts[0], QPointF(10, 20));
    c->_release(QPoint(10, 30));
}

// Two clicks store two points; the third press adds another and its release supplies the end, so
// this curve takes four positions.
TEST_F(Gestures, SCurveCommitsOnTheThirdRelease) {
    c->tool = TOOL_SCURVE;
    for (QPoint p : {QPoint(5, 5), QPoint(20, 40)}) {
        c->_press(p);
        c->_release(p);
        EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    }
    c->_press(QPoint(40, 5));
    c->_release(QPoint(60, 40));
    EXPECT_GT(alpha(LAYER_LINE, 60, 40), 0);
    EXPECT_TRUE(c->curve_pts.isEmpty());
}

TEST_F(Gestures, CurveCommitWithTheWrongCountDrawsNothing) {
    c->tool = TOOL_SCURVE;
    // Two stored points and the end make three, one too few for this tool. The commit must still
    // clear the points and the drag position, or they would leak into the next curve.
    c->curve_pts = {QPointF(5, 5), QPointF(20, 20)};
    c->curve_drag_pos = QPointF(1, 1);
    c->_curve_commit(QPoint(40, 40));
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    EXPECT_TRUE(c->curve_pts.isEmpty());
    EXPECT_FALSE(c->curve_drag_pos.has_value());
}

TEST_F(Gestures, CurveIsClippedToTheSelection) {
    select(QRect(0, 0, 32, 64));
    c->tool = TOOL_CURVE;
    // All three points lie on row 30, so the curve stays on that row and crosses the selection's
    // edge at x 32.
    c->curve_pts = {QPointF(5, 30), QPointF(30, 30)};
    c->_curve_commit(QPoint(60, 30));
    EXPECT_GT(alpha(LAYER_LINE, 20, 30), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 45, 30), 0);
}

// Each press adds a point, and Shift marks that point as a line point, which makes the spans on
// both sides of it straight. The path is then just the three points, with no samples between them.
TEST_F(Gestures, SplineShiftPointHasStraightSpans) {
    c->tool = TOOL_SPLINE;
    c->_press(QPoint(5, 50));
    c->_move(QPoint(20, 20));   // a drag adds nothing
    c->_release(QPoint(20, 20));
    c->_press(QPoint(30, 10), SHIFT);
    c->_press(QPoint(55, 50));
    ASSERT_EQ(c->spline_pts.size(), 3);
    EXPECT_TRUE(c->spline_pts[1].line);
    // The single undo entry already exists before the commit, however many points were added.
    EXPECT_EQ(undo_depth(), 1u);
    EXPECT_EQ(Canvas::_catmull_rom_path(c->spline_pts),
              (std::vector<QPointF>{QPointF(5, 50), QPointF(30, 10), QPointF(55, 50)}));
    c->brush_size = 1;
    c->_spline_commit();
    EXPECT_TRUE(c->spline_pts.isEmpty());
    EXPECT_FALSE(c->spline_drawing);
    // On the straight line from (5, 50) to (30, 10), at its middle.
    EXPECT_GT(alpha(LAYER_LINE, 17, 30) + alpha(LAYER_LINE, 18, 30), 0);
}

// One point has no span to draw, but the commit still empties the list.
TEST_F(Gestures, SplineCommitOfOnePointDrawsNothing) {
    c->spline_pts = {SplinePoint{QPointF(9, 9), false}};
    c->_spline_commit();
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    EXPECT_TRUE(c->spline_pts.isEmpty());
}

TEST_F(Gestures, SplineWidthFollowsPressure) {
    const struct {
        bool on;
        double p;
        int expected;
    } cases[] = {{true, 0.0, 1}, {true, 0.6, 3}, {false, 0.0, 5}};
    for (const auto& k : cases) {
        // A new document for each case, since paint left by the previous one would add to the
        // column count.
        SetUp();
        c->brush_size = 5;
        c->pen_pressure_enabled = k.on;
        c->pressure = k.p;
        c->spline_pts = {SplinePoint{QPointF(5, 30), false}, SplinePoint{QPointF(60, 30), false}};
        c->_spline_commit();
        // Size 5 gives 1 at pressure 0, as the width never falls below one pixel, 3 at 0.6, and
        // the full 5 with pressure off.
        EXPECT_EQ(column_count(LAYER_LINE, 30), k.expected) << k.p;
    }
}

TEST_F(Gestures, PixelPerfectSplineIsOnePixelWide) {
    c->pixel_perfect = true;
    c->brush_size = 1;
    c->spline_pts = {SplinePoint{QPointF(5, 5), false}, SplinePoint{QPointF(30, 20), false},
                     SplinePoint{QPointF(60, 5), false}};
    c->_spline_commit();
    for (int x = 6; x < 60; ++x) EXPECT_EQ(column_count(LAYER_LINE, x), 1) << x;
    // A path that rounds to one pixel draws nothing.
    SetUp();
    // SetUp replaced the document, so the pen settings must be made again. Both points below round
    // to (5, 5).
    c->pixel_perfect = true;
    c->brush_size = 1;
    c->spline_pts = {SplinePoint{QPointF(5, 5), false}, SplinePoint{QPointF(5.2, 5.1), false}};
    c->_spline_commit();
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
}

// The spline commit applies the selection as well: x 20 is inside 0 to 31 and keeps its paint,
// while x 45 is outside and loses it.
TEST_F(Gestures, SplineOverASelection) {
    select(QRect(0, 0, 32, 64));
    c->spline_pts = {SplinePoint{QPointF(5, 30), false}, SplinePoint{QPointF(60, 30), false}};
    c->_spline_commit();
    EXPECT_GT(alpha(LAYER_LINE, 20, 30), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 45, 30), 0);
}

}  // namespace
