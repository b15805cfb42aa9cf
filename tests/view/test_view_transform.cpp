// View transform, coordinate mapping, view reset and the ants timer.
#include <gtest/gtest.h>

#include <cmath>

#include "view_fixture.h"

TEST(ViewTransform, NewViewCentresTheCanvas) {
    ViewFixture f(854, 480, 800, 600);
    EXPECT_EQ(f.view->_transform().map(QPointF(427, 240)), QPointF(400, 300));
    EXPECT_EQ(f.view->screen_to_canvas(QPointF(400, 300)), QPoint(427, 240));
}

TEST(ViewTransform, TwoWidgetPixelsPerCanvasPixelAtZoomTwo) {
    ViewFixture f(100, 80, 400, 300);
    f.view->_zoom = 2.0;
    // w/2 + 3 maps to W/2 + 1.5, column W/2 + 1.
    EXPECT_EQ(f.view->screen_to_canvas(QPointF(200 + 3, 150)).x(), 51);
}

TEST(ViewTransform, TruncatesTowardZero) {
    ViewFixture f(100, 80, 100, 80);
    // Zoom 1, no offset: widget x maps to canvas x.
    EXPECT_EQ(f.view->screen_to_canvas(QPointF(-0.5, 10)).x(), 0);
    EXPECT_EQ(f.view->screen_to_canvas(QPointF(-0.7, 10)).x(), 0);
    EXPECT_EQ(f.view->screen_to_canvas(QPointF(-1.5, 10)).x(), -1);
    EXPECT_EQ(f.view->screen_to_canvas(QPointF(10, -1.2)).y(), -1);
}

// The canvas centre (50, 40) lands on (200, 150). The point 20 to its right comes out 20 below it,
// at (200, 170), since widget y grows downwards and positive angles turn clockwise.
TEST(ViewTransform, NinetyDegreesTurnsRightToBelow) {
    ViewFixture f(100, 80, 400, 300);
    f.view->_angle = 90;
    const QPointF w = f.view->_transform().map(QPointF(70, 40));  // right of the centre
    EXPECT_NEAR(w.x(), 200, 1e-9);
    EXPECT_NEAR(w.y(), 150 + 20, 1e-9);
}

struct RoundTrip {
    double zoom, angle, ox, oy;
};
class ViewRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ViewRoundTrip, ScreenToCanvasInvertsTheTransform) {
    const RoundTrip t = GetParam();
    ViewFixture f(97, 61, 640, 480);
    f.view->_zoom = t.zoom;
    f.view->_angle = t.angle;
    f.view->_offset = QPointF(t.ox, t.oy);
    const QTransform m = f.view->_transform();
    for (int y = -3; y < 64; y += 2)
        for (int x = -3; x < 100; x += 3) {
            // Pixel centres lie half a pixel from the nearest border, so small rounding errors in
            // the map and its inverse cannot tip a point into the next column or row.
            const QPointF w = m.map(QPointF(x + 0.5, y + 0.5));
            const QPoint back = f.view->screen_to_canvas(w);
            // Truncation toward zero: -0.5 lands on column 0.
            const int ex = x < 0 ? x + 1 : x, ey = y < 0 ? y + 1 : y;
            ASSERT_EQ(back, QPoint(ex, ey)) << "at " << x << "," << y;
        }
}

// At zoom 0.05 twenty canvas pixels share one widget pixel, so that entry passes only while
// fractional widget positions are kept. The angle 400 goes beyond a full turn.
INSTANTIATE_TEST_SUITE_P(Table, ViewRoundTrip,
                         ::testing::Values(RoundTrip{1, 0, 0, 0}, RoundTrip{2, 0, 13, -7},
                                           RoundTrip{0.125, 0, 0, 0}, RoundTrip{0.05, 33, 5, 5},
                                           RoundTrip{32, 0, -400, 300}, RoundTrip{3.7, 17.5, 21, -9},
                                           RoundTrip{1, 90, 0, 0}, RoundTrip{1, 180, 3, 3},
                                           RoundTrip{1.5, -30.7, -50, 20}, RoundTrip{8, 400, 0, 0},
                                           RoundTrip{0.5, 359.9, 100, 100}));

// A reset may come while the space key is down, so the flags for it survive; losing the focus is
// what clears them, as FocusLossEndsSpaceDrag checks.
TEST(ViewTransform, ResetKeepsSpaceAndDragState) {
    ViewFixture f;
    f.view->_zoom = 3;
    f.view->_offset = QPointF(10, 20);
    f.view->_angle = 45;
    f.view->_space_held = true;
    f.view->_view_drag_active = true;
    f.view->reset_view();
    EXPECT_EQ(f.view->_zoom, 1.0);
    EXPECT_EQ(f.view->_offset, QPointF(0, 0));
    EXPECT_EQ(f.view->_angle, 0.0);
    EXPECT_TRUE(f.view->_space_held);
    EXPECT_TRUE(f.view->_view_drag_active);
}

TEST(ViewTransform, ConstructorState) {
    ViewFixture f;
    EXPECT_EQ(f.canvas->canvas_view, f.view.get());
    EXPECT_EQ(f.view->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(f.view->hasMouseTracking());
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(f.view->_cursor_pos, QPointF(-999, -999));
    EXPECT_TRUE(f.view->_pen_in_proximity);
    EXPECT_FALSE(f.view->main_window);
    EXPECT_EQ(f.view->_march_timer->interval(), 80);
    EXPECT_TRUE(f.view->_march_timer->isActive());
}

// The tick handler is called directly, and with no event loop running here the timer cannot add
// ticks of its own. The mask is all zero but has a size: its presence is enough, not its content.
TEST(ViewTransform, AntsAdvanceOnlyWithASelectionToolMaskAndRect) {
    ViewFixture f;
    Canvas& c = *f.canvas;
    c.tool = TOOL_RECT;
    c.auto_sel_mask = cv::Mat(c.H, c.W, CV_8UC1, cv::Scalar(0));
    c.sel_rect = QRect(0, 0, 2, 2);
    // Thirteen ticks go once round the cycle of 12: 11, then 0 at the twelfth, then 1, the value
    // that has to stay through the two refused ticks below.
    for (int i = 1; i <= 13; ++i) {
        f.view->_on_march_tick();
        EXPECT_EQ(f.view->_march_offset, i % 12);
    }
    c.tool = TOOL_PEN;
    f.view->_on_march_tick();
    EXPECT_EQ(f.view->_march_offset, 1);
    c.tool = TOOL_LASSO;
    c.auto_sel_mask = cv::Mat();
    f.view->_on_march_tick();
    EXPECT_EQ(f.view->_march_offset, 1);
}

// Without the focus the view would not get the key's release, so the loss itself has to end the
// drag and the stroke, while the zoom reached so far stays.
TEST(ViewTransform, FocusLossEndsSpaceDrag) {
    ViewFixture f;
    f.view->_space_held = true;
    f.view->_view_drag_active = true;
    f.view->_zoom = 2.5;
    f.canvas->drawing = true;
    QFocusEvent ev(QEvent::FocusOut);
    QCoreApplication::sendEvent(f.view.get(), &ev);
    EXPECT_FALSE(f.view->_space_held);
    EXPECT_FALSE(f.view->_view_drag_active);
    EXPECT_FALSE(f.canvas->drawing);
    EXPECT_EQ(f.view->_zoom, 2.5);
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);

    f.view->_space_held = true;
    QEvent deact(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(f.view.get(), &deact);
    EXPECT_FALSE(f.view->_space_held);
}
