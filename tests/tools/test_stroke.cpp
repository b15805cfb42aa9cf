// The incremental pen stroke: layer choice, spacing, spans, pressure,
// the selection clip at the end and the background picture.
#include <QPainter>
#include <QCoreApplication>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>

#include "test_stroke_fixture.h"
#include "view/canvas_view.h"

namespace {

using Stroke = DrawFixture;

// The press alone opens the stroke and paints the dot, which is why alpha is checked before the
// release. Between strokes _stroke_layer_idx is -1 and _stroke_pts is empty, and the release must
// bring both back to that state.
TEST_F(Stroke, ClickDrawsADotOfThePenWidth) {
    c->brush_size = 5;
    c->_press(QPoint(20, 20));
    EXPECT_EQ(c->_stroke_layer_idx, LAYER_LINE);
    EXPECT_GT(alpha(LAYER_LINE, 20, 20), 0);
    c->_release(QPoint(20, 20));
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    EXPECT_TRUE(c->_stroke_pts.isEmpty());
    // The round dot of a 5-pixel pen, as the aliased raster draws it.
    EXPECT_GE(column_count(LAYER_LINE, 20), 4);
    EXPECT_LE(column_count(LAYER_LINE, 20), 5);
    EXPECT_EQ(px(LAYER_LINE, 20, 20), QColor(Qt::black));
    EXPECT_FALSE(c->drawing);
}

// The distance is measured from the last kept point, and a gap of exactly 3 is kept.
TEST_F(Stroke, PointsCloserThanThreePixelsAreDropped) {
    c->_press(QPoint(10, 10));
    c->_move(QPoint(12, 12));  // 2.83 px
    EXPECT_EQ(c->_stroke_pts.size(), 1);
    // Only 2.24 px from the dropped (12, 12), but 3 px from the kept (10, 10), so it counts.
    c->_move(QPoint(13, 10));  // exactly 3 px
    EXPECT_EQ(c->_stroke_pts.size(), 2);
    c->_stroke_add(QPointF(15.9, 10));  // 2.9 px from the last kept
    EXPECT_EQ(c->_stroke_pts.size(), 2);
    // The release point is added without the test.
    c->_stroke_pts.append(QPointF(14, 10));
    EXPECT_EQ(c->_stroke_pts.size(), 3);
    c->_release(QPoint(14, 10));
    EXPECT_EQ(c->_stroke_layer_idx, -1);
}

// Each move paints its new span straight into the layer and leaves the earlier spans alone. The
// test wipes the layer mid-stroke, so paint found at an old position afterwards could only come
// from redrawing.
TEST_F(Stroke, SpansAreDrawnOnceAndNeverRedrawn) {
    c->brush_size = 1;
    c->_press(QPoint(5, 30));
    c->_move(QPoint(25, 30));
    c->_move(QPoint(45, 40));
    // Wipe what is drawn so far: a later span must not bring it back.
    layer(LAYER_LINE).fill(Qt::transparent);
    c->_move(QPoint(55, 20));
    EXPECT_EQ(alpha(LAYER_LINE, 10, 30), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 30, 31), 0);
    // The last move must still have drawn something, or the two zero checks above would prove
    // nothing.
    EXPECT_GT(opaque_count(LAYER_LINE), 0);
    c->_release(QPoint(55, 20));
}

// The current layer only tells which cell is meant; the tool then picks the layer within that
// cell. With b.shadow current, the pen draws on b.line, not on the shadow layer and not on the
// first cell's line layer.
TEST_F(Stroke, LayerChoice) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    struct Case {
        ToolId tool;
        int current;
        int expected;
    } cases[] = {
        {TOOL_PEN, LAYER_ROUGH, LAYER_LINE},
        {TOOL_COLOR_PEN, LAYER_ROUGH, LAYER_COLOR},
        {TOOL_PEN, LAYER_SHADOW, LAYER_LINE},
        {TOOL_PEN, b.shadow, b.line},
        {TOOL_COLOR_PEN, b.line, b.color},
    };
    for (const Case& k : cases) {
        c->tool = k.tool;
        c->current_layer = k.current;
        c->_stroke_begin(QPointF(3, 3));
        EXPECT_EQ(c->_stroke_layer_idx, k.expected) << k.tool.toStdString() << " " << k.current;
        // Closes the stroke so that the next case begins with none open.
        c->_stroke_end();
    }
}

// When the chosen layer index lies outside the frame, _stroke_begin leaves the stroke closed.
// Adding a point and drawing a segment must then do nothing, so callers need not check whether the
// begin succeeded.
TEST_F(Stroke, StrokeLayerPastTheFrameOpensNothing) {
    c->cells[0].line = 40;  // no such layer in the frame
    c->_stroke_begin(QPointF(3, 3));
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    EXPECT_TRUE(c->_stroke_pts.isEmpty());
    c->_stroke_add(QPointF(20, 20));
    c->_stroke_draw_last_segment();
    EXPECT_TRUE(c->_stroke_pts.isEmpty());
}

// In these cases the width is size times pressure, but at least 1: 10 at 0.5 gives 5, while 3 at
// 0.1 is 0.3 and gives 1. With enabled false the pressure is ignored, so 7 at 0.1 stays 7.
struct WidthCase {
    bool enabled;
    double pressure;
    int size;
    int expected;
};

class PenWidth : public DrawFixture, public ::testing::WithParamInterface<WidthCase> {};

// A horizontal stroke's painted column is the pen width.
TEST_P(PenWidth, PressureScalesTheWidth) {
    const WidthCase k = GetParam();
    c->pen_pressure_enabled = k.enabled;
    c->pressure = k.pressure;
    c->brush_size = k.size;
    c->_press(QPoint(10, 30));
    c->_move(QPoint(40, 30));
    c->_release(QPoint(50, 30));
    // Column 25 lies well inside the stroke from x 10 to 50, so the round ends do not affect the
    // count.
    EXPECT_EQ(column_count(LAYER_LINE, 25), k.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PenWidth,
                         ::testing::Values(WidthCase{true, 0.1, 3, 1}, WidthCase{true, 0.5, 10, 5},
                                           WidthCase{true, 0.05, 10, 1}, WidthCase{false, 0.1, 7, 7},
                                           WidthCase{true, 1.0, 4, 4}));

// A pen press, move and release sent to the view: the view writes each
// event's pressure into the document, and the stroke is drawn with it.
TEST_F(Stroke, PressureFromATabletEvent) {
    CanvasView view(c.get());
    view.resize(200, 200);
    const QPointingDevice pen(QStringLiteral("stylus"), 1, QInputDevice::DeviceType::Stylus,
                              QPointingDevice::PointerType::Pen,
                              QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                              1, 3);
    const QTransform t = view._transform();
    auto send = [&](QEvent::Type type, QPointF cp, Qt::MouseButtons buttons) {
        // The half pixel aims at the centre of the canvas pixel, away from the edge where rounding
        // could pick its neighbour.
        const QPointF sp = t.map(cp + QPointF(0.5, 0.5));
        QTabletEvent ev(type, &pen, sp, view.mapToGlobal(sp), 0.3, 0, 0, 0, 0, 0, Qt::NoModifier,
                        Qt::LeftButton, buttons);
        // sendEvent delivers before it returns, so the checks below need no event loop.
        QCoreApplication::sendEvent(&view, &ev);
    };
    c->pen_pressure_enabled = true;
    c->brush_size = 10;
    send(QEvent::TabletPress, QPointF(10, 30), Qt::LeftButton);
    send(QEvent::TabletMove, QPointF(40, 30), Qt::LeftButton);
    send(QEvent::TabletRelease, QPointF(50, 30), Qt::NoButton);
    EXPECT_DOUBLE_EQ(c->pressure, 0.3);
    // A width of 10 at pressure 0.3 gives 3 pixels, and the whole press, move and release makes
    // one undo entry.
    EXPECT_EQ(column_count(LAYER_LINE, 25), 3);
    EXPECT_FALSE(c->drawing);
    EXPECT_EQ(undo_depth(), 1u);
}

// The selection covers x 20 to 39. The stroke runs freely across its edges until the release,
// which then puts back the earlier pixels outside it.
TEST_F(Stroke, SelectionClipsTheStrokeAtTheEnd) {
    // Paint outside the selection and away from the stroke: it shows that the clip restores the
    // old content and does not just erase everything outside.
    paint(LAYER_LINE, QRect(0, 0, 4, 4), QColor(10, 200, 10));
    select(QRect(20, 0, 20, 64));
    c->brush_size = 3;
    c->_press(QPoint(2, 30));
    c->_move(QPoint(30, 30));
    // Unclipped while drawn.
    EXPECT_GT(alpha(LAYER_LINE, 10, 30), 0);
    c->_move(QPoint(60, 30));
    c->_release(QPoint(62, 30));
    EXPECT_EQ(alpha(LAYER_LINE, 10, 30), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 2, 30), 0);    // the press dot too
    EXPECT_EQ(alpha(LAYER_LINE, 50, 30), 0);
    EXPECT_GT(alpha(LAYER_LINE, 30, 30), 0);
    EXPECT_EQ(px(LAYER_LINE, 1, 1), QColor(10, 200, 10));  // untouched outside
}

// With the onion skin on, the view builds no picture, so the request flag stays set for the whole
// stroke and only the release clears it.
TEST_F(Stroke, NoBackgroundPictureWithTheOnionSkinOn) {
    CanvasView view(c.get());
    c->onion_skin = true;
    c->_press(QPoint(10, 10));
    EXPECT_TRUE(c->_stroke_bg_cache_needed);
    EXPECT_FALSE(view._paint_bg_cache.has_value());
    c->_release(QPoint(10, 10));
    EXPECT_FALSE(c->_stroke_bg_cache_needed);
}

// The press makes the view build one flat picture of the background and the visible layers except
// the one being drawn on. Once it is built the request flag is cleared, and the release discards
// the picture.
TEST_F(Stroke, BackgroundPictureHoldsEverythingButTheStrokeLayer) {
    CanvasView view(c.get());
    c->bg_color = QColor(1, 2, 3);
    c->_add_cell();
    const CellInfo b = c->cells[1];
    paint(LAYER_SHADOW, QRect(0, 0, 10, 10), QColor(200, 0, 0));
    paint(b.line, QRect(0, 0, 5, 5), QColor(0, 200, 0));
    paint(LAYER_LINE, QRect(30, 30, 5, 5), Qt::black);
    paint(LAYER_COLOR, QRect(40, 40, 5, 5), Qt::blue);
    c->layer_visible[LAYER_COLOR] = false;
    // Pressed at (60, 60), clear of the pixels probed below. The view is never shown, so the
    // picture does not depend on a paint event.
    c->_press(QPoint(60, 60));
    ASSERT_TRUE(view._paint_bg_cache.has_value());
    EXPECT_FALSE(c->_stroke_bg_cache_needed);
    // This refers to the image inside the view's optional, which the release empties, so every
    // probe must come before the release.
    const QImage& pic = *view._paint_bg_cache;
    EXPECT_EQ(pic.pixelColor(20, 20), QColor(1, 2, 3));
    // Inside the red 10-pixel square but outside the green 5-pixel one; (2, 2) lies in both and
    // shows which cell is on top.
    EXPECT_EQ(pic.pixelColor(7, 7), QColor(200, 0, 0));   // cell A's fill
    EXPECT_EQ(pic.pixelColor(2, 2), QColor(200, 0, 0));   // A over B
    EXPECT_EQ(pic.pixelColor(31, 31), QColor(1, 2, 3));   // the stroke layer is left out
    EXPECT_EQ(pic.pixelColor(41, 41), QColor(1, 2, 3));   // hidden
    c->_release(QPoint(60, 60));
    EXPECT_FALSE(view._paint_bg_cache.has_value());
}

// Smoothing moves each point only part of the way to the new position. The first move equals the
// press point, so spacing drops it, and the list holds just the press and (10.4, 10).
TEST_F(Stroke, SmoothedMovesFeedTheStroke) {
    c->smooth_level = 4;
    c->_press(QPoint(0, 10));
    c->_move(QPoint(0, 10));   // first move: unchanged
    c->_move(QPoint(20, 10));  // 0 + 0.52 * 20
    ASSERT_EQ(c->_stroke_pts.size(), 2);
    EXPECT_NEAR(c->_stroke_pts[1].x(), 10.4, 1e-9);
    // last_point keeps the smoothed position, not the raw one at x 20.
    EXPECT_NEAR(c->last_point->x(), 10.4, 1e-9);
    c->_release(QPoint(20, 10));
    // The next press starts with an empty memory.
    c->_press(QPoint(30, 30));
    EXPECT_TRUE(c->_smooth_buf.isEmpty());
    c->_release(QPoint(30, 30));
}

}  // namespace

namespace {

// Mouse drawing through the view, then undo and redo.
TEST_F(Stroke, MouseStrokeInTheViewUndoesAndRedoes) {
    CanvasView view(c.get());
    view.resize(200, 200);
    view.show();
    const QTransform t = view._transform();
    auto at = [&](int x, int y) { return t.map(QPointF(x + 0.5, y + 0.5)).toPoint(); };
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at(10, 20));
    // The steps of 4 canvas pixels are wider than the 3-pixel spacing of the stroke.
    for (int x = 14; x <= 50; x += 4) {
        QMouseEvent mv(QEvent::MouseMove, QPointF(at(x, 20)), view.mapToGlobal(QPointF(at(x, 20))),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &mv);
    }
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at(50, 20));
    EXPECT_GT(alpha(LAYER_LINE, 30, 20), 0);
    EXPECT_FALSE(c->drawing);
    // Taken before the undo, so that the redo can be compared pixel for pixel.
    const QImage drawn = layer(LAYER_LINE).copy();
    c->undo();
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    c->redo();
    EXPECT_EQ(layer(LAYER_LINE), drawn);
}

}  // namespace
