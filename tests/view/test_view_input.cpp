// Pointer routing of the view: what each press, move and release becomes,
// with the tool dispatch replaced by a recorder; tablet pressure, proximity
// and repaint rectangles.
#include <gtest/gtest.h>

#include "view_fixture.h"

namespace {
struct Call {
    char kind;  // 'p' press, 'm' move, 'r' release, 'e' eyedropper
    QPoint pos;
    Qt::KeyboardModifiers mods;
};

struct Recorded : ViewFixture {
    std::vector<Call> calls;
    explicit Recorded(int w = 40, int h = 30) : ViewFixture(w, h) {
        auto& t = view->tool_calls;
        t.press = [this](const QPoint& p, Qt::KeyboardModifiers m) { calls.push_back({'p', p, m}); };
        t.move = [this](const QPoint& p, Qt::KeyboardModifiers m) { calls.push_back({'m', p, m}); };
        t.release = [this](const QPoint& p, Qt::KeyboardModifiers m) { calls.push_back({'r', p, m}); };
        t.eyedropper = [this](const QPoint& p) { calls.push_back({'e', p, {}}); };
    }
    std::string kinds() const {
        std::string s;
        for (const Call& c : calls) s += c.kind;
        return s;
    }
};
}  // namespace

TEST(ViewInput, PlainDragGoesToTheToolInCanvasPoints) {
    Recorded f;
    f.press(f.wpos(3, 4), Qt::ShiftModifier);
    f.move(f.wpos(5, 6), Qt::LeftButton, Qt::ControlModifier);
    f.mods_now = Qt::AltModifier;  // the release takes the live keyboard state
    f.release(f.wpos(7, 8));
    ASSERT_EQ(f.kinds(), "pmr");
    EXPECT_EQ(f.calls[0].pos, QPoint(3, 4));
    EXPECT_EQ(f.calls[0].mods, Qt::ShiftModifier);
    EXPECT_EQ(f.calls[1].pos, QPoint(5, 6));
    EXPECT_EQ(f.calls[1].mods, Qt::ControlModifier);
    EXPECT_EQ(f.calls[2].pos, QPoint(7, 8));
    EXPECT_EQ(f.calls[2].mods, Qt::AltModifier);
    EXPECT_FALSE(f.view->_press_in_canvas);
}

TEST(ViewInput, AltPressRoutingByTool) {
    const ToolId picks[] = {TOOL_ERASER, TOOL_MOVE, TOOL_ROTATE, TOOL_ROUGH_PEN, TOOL_SPLINE};
    const ToolId presses[] = {TOOL_PEN, TOOL_COLOR_PEN, TOOL_SHADOW_PEN, TOOL_FILL, TOOL_LASSO_FILL,
                              TOOL_ENCLOSED_FILL, TOOL_CURVE, TOOL_SCURVE, TOOL_RECT, TOOL_ELLIPSE,
                              TOOL_LASSO, TOOL_AUTO_SEL, TOOL_POLYLINE};
    for (const ToolId& t : picks) {
        Recorded f;
        f.canvas->tool = t;
        f.press(f.wpos(2, 2), Qt::AltModifier);
        f.move(f.wpos(3, 3));
        f.release(f.wpos(3, 3));
        EXPECT_EQ(f.kinds(), "emr") << t.toStdString();  // the drag still goes on
    }
    for (const ToolId& t : presses) {
        Recorded f;
        f.canvas->tool = t;
        f.press(f.wpos(2, 2), Qt::AltModifier);
        ASSERT_EQ(f.kinds(), "p") << t.toStdString();
        EXPECT_TRUE(f.calls[0].mods & Qt::AltModifier);
    }
    // The pen reaches the table with the pan tool too.
    Recorded f;
    f.canvas->tool = TOOL_PAN;
    EXPECT_TRUE(f.tablet(QEvent::TabletPress, f.wpos(2, 2), 0.5, Qt::AltModifier));
    EXPECT_EQ(f.kinds(), "e");
}

TEST(ViewInput, RightClicks) {
    Recorded f;
    f.canvas->tool = TOOL_FILL;
    f.press(f.wpos(4, 4), Qt::ControlModifier, Qt::RightButton);
    f.mouse(QEvent::MouseMove, f.wpos(5, 5), Qt::NoButton, Qt::RightButton);
    f.release(f.wpos(5, 5), Qt::RightButton);
    ASSERT_EQ(f.kinds(), "p");  // its drag and release never reach the tool
    EXPECT_EQ(f.calls[0].mods, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(f.view->_press_in_canvas);

    Recorded g;
    g.press(g.wpos(4, 4), Qt::NoModifier, Qt::MiddleButton);
    g.move(g.wpos(6, 6), Qt::MiddleButton);
    g.release(g.wpos(6, 6), Qt::MiddleButton);
    EXPECT_EQ(g.kinds(), "");  // moving with the middle button is hovering
    EXPECT_EQ(g.view->_prev_cursor_pos, g.wpos(6, 6));
}

TEST(ViewInput, RightClickWithTheSplineCommitsThroughTheClickedPoint) {
    ViewFixture f(40, 30);
    Canvas& c = *f.canvas;
    c.tool = TOOL_SPLINE;
    c.brush_size = 1;
    // No pending point: one is added, the commit draws nothing and empties.
    f.press(f.wpos(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(c.spline_pts.isEmpty());
    EXPECT_EQ(qAlpha(f.layer(LAYER_LINE).pixel(5, 5)), 0);
    // A pending point: the spline runs to the click, or with Ctrl to the
    // nearest line pixel within 50.
    c.spline_pts = {SplinePoint{QPointF(2, 2), false}};
    f.press(f.wpos(20, 2), Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(c.spline_pts.isEmpty());
    EXPECT_GT(qAlpha(f.layer(LAYER_LINE).pixel(12, 2)), 0);
    EXPECT_FALSE(f.view->_press_in_canvas);
    QImage line = make_blank_layer(c.W, c.H);
    line.setPixelColor(30, 25, Qt::black);
    f.layer(LAYER_LINE) = line;
    c._ctrl_mask_cache = cv::Mat();
    c._dbg_ctrl = true;
    c.spline_pts = {SplinePoint{QPointF(2, 25), false}};
    f.press(f.wpos(10, 20), Qt::NoModifier, Qt::RightButton);
    EXPECT_GT(qAlpha(f.layer(LAYER_LINE).pixel(20, 25)), 0);  // drawn along y = 25
}

TEST(ViewInput, SpaceAndPanDragTheView) {
    Recorded f;
    f.key(QEvent::KeyPress, Qt::Key_Space);
    EXPECT_FALSE(f.tablet(QEvent::TabletPress, f.wpos(2, 2), 0.7));  // ignored: comes as mouse
    f.press(QPointF(100, 100));
    EXPECT_TRUE(f.view->_view_drag_active);
    EXPECT_EQ(f.view->_view_drag_mode, QStringLiteral("pan"));
    EXPECT_EQ(f.view->cursor().shape(), Qt::ClosedHandCursor);
    f.move(QPointF(130, 90));
    EXPECT_EQ(f.view->_offset, QPointF(30, -10));
    f.release(QPointF(130, 90));
    EXPECT_FALSE(f.view->_view_drag_active);
    EXPECT_EQ(f.view->cursor().shape(), Qt::OpenHandCursor);  // still in Space mode
    EXPECT_EQ(f.kinds(), "");

    // Space with Ctrl and Shift: a reset, no drag; its release does nothing.
    f.view->_zoom = 3;
    f.press(QPointF(100, 100), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.view->_zoom, 1.0);
    EXPECT_FALSE(f.view->_view_drag_active);
    EXPECT_EQ(f.view->cursor().shape(), Qt::ArrowCursor);
    f.release(QPointF(100, 100));
    EXPECT_EQ(f.kinds(), "");
    f.key(QEvent::KeyRelease, Qt::Key_Space);

    // The pan tool pans on any left press, Alt included.
    f.canvas->tool = TOOL_PAN;
    f.press(QPointF(50, 50), Qt::AltModifier);
    f.move(QPointF(60, 50));
    f.release(QPointF(60, 50));
    EXPECT_EQ(f.view->_offset, QPointF(10, 0));
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(f.kinds(), "");
}

TEST(ViewInput, TabletPressureProximityAndRelease) {
    Recorded f;
    EXPECT_TRUE(f.tablet(QEvent::TabletMove, f.wpos(1, 1), 0.2));  // hovering
    EXPECT_TRUE(f.view->_tablet_active);
    EXPECT_DOUBLE_EQ(f.canvas->pressure, 0.2);
    EXPECT_TRUE(f.tablet(QEvent::TabletPress, f.wpos(2, 2), 0.6));
    EXPECT_TRUE(f.tablet(QEvent::TabletMove, f.wpos(3, 3), 0.8));
    f.mods_now = Qt::ControlModifier;
    EXPECT_TRUE(f.tablet(QEvent::TabletRelease, f.wpos(4, 4), 0.0));
    EXPECT_EQ(f.kinds(), "mpmr");
    EXPECT_EQ(f.calls[3].mods, Qt::ControlModifier);
    EXPECT_FALSE(f.view->_tablet_active);
    EXPECT_FALSE(f.view->_pen_in_proximity);
    EXPECT_EQ(f.view->_cursor_pos, QPointF(-999, -999));
    EXPECT_DOUBLE_EQ(f.canvas->pressure, 0.0);
    // Mouse strokes keep the pen's last pressure.
    f.press(f.wpos(2, 2));
    f.move(f.wpos(3, 3));
    f.release(f.wpos(3, 3));
    EXPECT_DOUBLE_EQ(f.canvas->pressure, 0.0);

    QTabletEvent enter(QEvent::TabletEnterProximity, ViewFixture::stylus(), QPointF(), QPointF(), 0,
                       0, 0, 0, 0, 0, Qt::NoModifier, Qt::NoButton, Qt::NoButton);
    QCoreApplication::sendEvent(f.view.get(), &enter);
    EXPECT_TRUE(f.view->_pen_in_proximity);
    f.view->_cursor_pos = QPointF(5, 5);
    QTabletEvent leave(QEvent::TabletLeaveProximity, ViewFixture::stylus(), QPointF(), QPointF(), 0,
                       0, 0, 0, 0, 0, Qt::NoModifier, Qt::NoButton, Qt::NoButton);
    QCoreApplication::sendEvent(f.view.get(), &leave);
    EXPECT_FALSE(f.view->_pen_in_proximity);
    EXPECT_EQ(f.view->_cursor_pos, QPointF(-999, -999));
}

TEST(ViewInput, AfterPenHoverMouseDragsReachPressAndReleaseOnly) {
    Recorded f;
    f.tablet(QEvent::TabletMove, f.wpos(1, 1), 0.3);
    f.calls.clear();
    f.press(f.wpos(2, 2));
    f.move(f.wpos(3, 3));
    f.release(f.wpos(4, 4));
    EXPECT_EQ(f.kinds(), "pr");
}

TEST(ViewInput, RepaintRectangles) {
    struct Case {
        ToolId tool;
        int size;
        double zoom;
        bool stroke;
        int side;
    };
    for (const Case& k : {Case{TOOL_PEN, 3, 1, true, 16}, Case{TOOL_PEN, 3, 4, true, 32},
                          Case{TOOL_PEN, 10, 2, false, 64}, Case{TOOL_ERASER, 20, 8, false, 168},
                          Case{TOOL_SHADOW_PEN, 30, 1, true, 68}}) {
        ViewFixture f;
        Canvas& c = *f.canvas;
        c.tool = k.tool;
        c.brush_size = c.eraser_size = c.shadow_pen_size = k.size;
        f.view->_zoom = k.zoom;
        const QPointF at(100.7, 50.2);
        const QRect r = k.stroke ? ViewPaintAccess::stroke_rect(*f.view, at)
                                 : ViewPaintAccess::hover_rect(*f.view, at);
        EXPECT_EQ(r.size(), QSize(k.side, k.side)) << k.tool.toStdString();
        EXPECT_EQ(r.topLeft(), QPoint(static_cast<int>(100.7 - k.side / 2),
                                      static_cast<int>(50.2 - k.side / 2)));
    }
    // United with the previous stroke point and the previous hover position.
    ViewFixture f;
    f.canvas->last_point = QPointF(0, 0);
    const QPointF lp = f.view->_transform().map(QPointF(0, 0));
    const QRect r = ViewPaintAccess::stroke_rect(*f.view, QPointF(300, 300));
    EXPECT_TRUE(r.contains(lp.toPoint()) && r.contains(QPoint(300, 300)));
    // A fast move: the segment from the point before the move is covered.
    f.canvas->last_point = QPointF(30, 20);
    const QPointF from = f.view->_transform().map(QPointF(2, 2));
    const QPointF to = f.view->_transform().map(QPointF(30, 20));
    const QRect seg = ViewPaintAccess::stroke_rect(*f.view, to, QPointF(2, 2));
    for (double t = 0; t <= 1.0; t += 0.05)
        EXPECT_TRUE(seg.contains((from + (to - from) * t).toPoint())) << t;
    f.view->_prev_cursor_pos = QPointF(10, 10);
    EXPECT_TRUE(ViewPaintAccess::hover_rect(*f.view, QPointF(300, 300)).contains(QPoint(10, 10)));
}

TEST(ViewInput, ReplaceEyedropperTakesThePress) {
    Recorded f;
    f.canvas->_replace_eyedrop_waiting = true;
    f.view->setCursor(Qt::CrossCursor);
    f.press(f.wpos(2, 2));
    f.release(f.wpos(2, 2));
    EXPECT_EQ(f.kinds(), "");
    EXPECT_FALSE(f.canvas->_replace_eyedrop_waiting);
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);
    // A right press does not pick and leaves it armed.
    f.canvas->_replace_eyedrop_waiting = true;
    f.press(f.wpos(2, 2), Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(f.canvas->_replace_eyedrop_waiting);
    // The pen: accepted, no tool press.
    EXPECT_TRUE(f.tablet(QEvent::TabletPress, f.wpos(2, 2), 0.5));
    EXPECT_FALSE(f.canvas->_replace_eyedrop_waiting);
    EXPECT_EQ(f.kinds(), "");
}

TEST(ViewInput, HoverRepaintCoversTheCursorPaintedByAnotherRepaint) {
    ViewFixture f;
    // Hovering: the cursor was painted where the last hover left it.
    f.move(QPointF(100, 100), Qt::NoButton);
    f.render();
    EXPECT_EQ(ViewPaintAccess::hover_rects(*f.view, QPointF(104, 100)).size(), 1u);
    // A view drag ends far away and its repaint paints the cursor there.
    f.canvas->tool = TOOL_PAN;
    f.press(QPointF(100, 100));
    f.move(QPointF(300, 250));
    f.release(QPointF(300, 250));
    f.canvas->tool = TOOL_PEN;
    f.render();
    const auto rects = ViewPaintAccess::hover_rects(*f.view, QPointF(50, 50));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(rects[1].contains(QPoint(300, 250)));
}
