// Zoom, pan and rotate drags, the wheel and the pixel-zoom steps.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWheelEvent>

#include "view/window_links.h"
#include "view_fixture.h"

namespace {
void space_drag(ViewFixture& f, Qt::KeyboardModifiers m, const QPointF& from, const QPointF& to) {
    f.key(QEvent::KeyPress, Qt::Key_Space, m);
    f.press(from, m);
    f.move(to, Qt::LeftButton, m);
}

void wheel(ViewFixture& f, QPoint delta, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWheelEvent ev(QPointF(10, 10), QPointF(10, 10), QPoint(), delta, Qt::NoButton, m,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.view.get(), &ev);
}
}  // namespace

// The zoom follows exp(-0.007 * dy) from 1: 100 pixels up give exp(0.7) = 2.01375, and 495 up give
// 31.976. One pixel more would be 32.2 and is held at 32; 428 down would be 0.04997 and is held at
// 0.05. The 50 pixels of sideways motion must not count.
TEST(ViewGestures, ZoomDragFollowsTheVerticalMotion) {
    struct Case {
        double dy;
        double zoom;
    };
    for (const Case& k : {Case{-100, 2.0137527}, Case{-496, 32.0}, Case{-495, 31.976},
                          Case{100, 0.4965853}, Case{428, 0.05}}) {
        ViewFixture f;
        space_drag(f, Qt::ControlModifier, QPointF(200, 200), QPointF(250, 200 + k.dy));
        EXPECT_NEAR(f.view->_zoom, k.zoom, 1e-3) << k.dy;
        EXPECT_EQ(f.view->_view_drag_mode, QStringLiteral("zoom"));
    }
}

TEST(ViewGestures, ZoomDragKeepsThePressPointInPlaceAtAnyRotation) {
    for (double angle : {0.0, 30.0, 135.0}) {
        ViewFixture f(100, 80, 400, 300);
        f.view->_angle = angle;
        f.view->_offset = QPointF(12, -7);
        const QPointF press(120, 90);
        // The canvas point under the press has to be taken before the drag changes the transform.
        const QPointF under = f.view->_transform().inverted().map(press);
        space_drag(f, Qt::ControlModifier, press, press + QPointF(0, -70));
        const QPointF now = f.view->_transform().map(under);
        EXPECT_NEAR(now.x(), press.x(), 1e-6);
        EXPECT_NEAR(now.y(), press.y(), 1e-6);
    }
}

// The angle grows by 0.4 degrees per pixel of sideways motion from the press at x = 10: 90 pixels
// give 36, and 1000 give 400 rather than 40.
TEST(ViewGestures, RotateDragDoesNotWrap) {
    ViewFixture f;
    space_drag(f, Qt::ShiftModifier, QPointF(10, 10), QPointF(100, 40));
    EXPECT_DOUBLE_EQ(f.view->_angle, 36.0);
    f.move(QPointF(1010, 40), Qt::LeftButton);  // modifiers no longer matter
    EXPECT_DOUBLE_EQ(f.view->_angle, 400.0);
    // A move without the left button applies nothing.
    f.move(QPointF(10, 10), Qt::NoButton);
    EXPECT_DOUBLE_EQ(f.view->_angle, 400.0);
}

TEST(ViewGestures, PixelZoomSteps) {
    struct Case {
        double z, step;
    };
    // Nearest by plain distance, and a tie goes to the lower step: 3 is as far from 2 as from 4
    // and gives 2. Results stay within 0.125 and 16, so 32 comes down to 16.
    for (const Case& k : {Case{0.75, 0.5}, Case{3, 2}, Case{6, 4}, Case{12, 8}, Case{32, 16},
                          Case{1.4, 1}, Case{1.5, 1}, Case{1.6, 2}, Case{0.01, 0.125}})
        EXPECT_EQ(CanvasView::nearest_zoom_step(k.z), k.step) << k.z;
    ViewFixture f;
    f.view->_zoom = 1.6;
    f.view->_snap_zoom_to_power2();
    EXPECT_EQ(f.view->_zoom, 2.0);
    // Off without a main window, or with a window that has no such button.
    EXPECT_FALSE(f.view->_pixel_zoom_on());
    MainWindow w(16, 12, 12, QColor(Qt::white));
    EXPECT_FALSE(view_links::pixel_zoom_on(&w));
    w._pixel_zoom_btn->setChecked(true);
    EXPECT_TRUE(view_links::pixel_zoom_on(&w));
}

TEST(ViewGestures, WheelSteps) {
    struct Case {
        double from;
        int dy, dx;
        bool ctrl;
        double to;
    };
    // Ctrl steps by powers of two from the power nearest in ratio: 3 counts as 4 and steps down to
    // 2, 1.99 counts as 2 and steps up to 4. Without Ctrl the factor is 1.1 or 0.9, held within
    // 0.1 and 16, a narrower range than the drag's. A horizontal delta with no vertical part zooms
    // out.
    for (const Case& k : {Case{1, 120, 0, true, 2}, Case{1.99, 120, 0, true, 4},
                          Case{3, -120, 0, true, 2}, Case{20, 120, 0, true, 16},
                          Case{0.06, -120, 0, true, 0.125}, Case{2, 0, 120, true, 1},
                          Case{1, 120, 0, false, 1.1}, Case{32, 120, 0, false, 16},
                          Case{0.05, -120, 0, false, 0.1}, Case{1, 0, 120, false, 0.9}}) {
        ViewFixture f;
        f.view->_zoom = k.from;
        f.view->_offset = QPointF(5, 6);
        wheel(f, QPoint(k.dx, k.dy), k.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_NEAR(f.view->_zoom, k.to, 1e-12) << k.from << " " << k.dy;
        EXPECT_EQ(f.view->_offset, QPointF(5, 6));
    }
    // A step in and a step out do not cancel: 1 * 1.1 * 0.9 is 0.99.
    ViewFixture f;
    wheel(f, QPoint(0, 120));
    wheel(f, QPoint(0, -120));
    EXPECT_NEAR(f.view->_zoom, 0.99, 1e-12);
}
