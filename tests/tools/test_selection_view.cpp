// The selection through the canvas view: mouse drags reach the selection
// tools and the view paints the floating pieces where they float.
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>

#include "test_selection_fixture.h"
#include "view/canvas_view.h"

using namespace sel_test;

namespace {

// The view works on a bare pointer to the canvas, so the canvas has to be there before the view
// and outlive it.
struct Shown {
    std::unique_ptr<Canvas> canvas = make_doc(80, 60);
    std::unique_ptr<CanvasView> view;
    Qt::KeyboardModifiers mods = Qt::NoModifier;

    Shown() {
        view = std::make_unique<CanvasView>(canvas.get());
        view->resize(320, 240);
        // QTest::mouseMove takes no modifiers, so the view asks this function for the keys, and
        // drag() sets them for its duration.
        view->keyboard_modifiers = [this] { return mods; };
    }
    ~Shown() { view.reset(); }

    QPoint widget(int x, int y) const {
        // The centre of the canvas pixel is mapped, not its corner, so rounding down stays inside
        // that pixel at any zoom of the view.
        const QPointF w = view->_transform().map(QPointF(x + 0.5, y + 0.5));
        return QPoint(static_cast<int>(std::floor(w.x())), static_cast<int>(std::floor(w.y())));
    }
    void drag(QPoint a, QPoint b, Qt::KeyboardModifiers m = Qt::NoModifier) {
        mods = m;
        QTest::mousePress(view.get(), Qt::LeftButton, m, widget(a.x(), a.y()));
        // A stop halfway makes the drag more than a single jump, as with a real mouse.
        QTest::mouseMove(view.get(), widget((a.x() + b.x()) / 2, (a.y() + b.y()) / 2));
        QTest::mouseMove(view.get(), widget(b.x(), b.y()));
        QTest::mouseRelease(view.get(), Qt::LeftButton, m, widget(b.x(), b.y()));
        mods = Qt::NoModifier;
    }
    QRgb shown_at(int x, int y) {
        QImage shot(view->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(0);
        view->render(&shot);
        const QPoint p = widget(x, y);
        return shot.pixel(p.x(), p.y());
    }
};

}  // namespace

TEST(SelectionView, RectangleThenMoveToolThroughTheView) {
    Shown s;
    paint(*s.canvas, LAYER_LINE, QRect(10, 10, 12, 12), RED);
    s.canvas->set_tool(TOOL_RECT);
    s.drag(QPoint(8, 8), QPoint(25, 25));
    ASSERT_TRUE(floating(*s.canvas));
    // Both corner pixels belong to the rectangle, so 8 to 25 is 18 pixels a side.
    EXPECT_EQ(mask_count(s.canvas->auto_sel_mask), 18 * 18);

    s.canvas->set_tool(TOOL_MOVE);
    s.drag(QPoint(15, 15), QPoint(45, 30));
    // The drag is 30 right and 15 down: 8 + 30 = 38 and 8 + 15 = 23. The red square then shows at
    // columns 40 to 51 and rows 25 to 36, still as floating pieces.
    EXPECT_EQ(s.canvas->sel_origin, QPoint(38, 23));
    // (Away from the release point, where the view draws its cursor.)
    EXPECT_EQ(QColor(s.shown_at(50, 35)), RED);
    EXPECT_EQ(QColor(s.shown_at(41, 26)), RED);
    EXPECT_NE(QColor(s.shown_at(15, 15)), RED);
    s.canvas->deselect();
    // Ending the selection writes the pieces into the layer where they float, not where they were
    // cut.
    EXPECT_EQ(alpha_at(*s.canvas, LAYER_LINE, 46, 31), 255);
    EXPECT_EQ(alpha_at(*s.canvas, LAYER_LINE, 15, 15), 0);
}

TEST(SelectionView, CtrlDragOfTheRectangleToolMovesTheSelection) {
    Shown s;
    paint(*s.canvas, LAYER_SHADOW, QRect(10, 10, 12, 12), PAINT);
    s.canvas->set_tool(TOOL_RECT);
    s.drag(QPoint(8, 8), QPoint(25, 25));
    s.drag(QPoint(15, 15), QPoint(35, 15), Qt::ControlModifier);
    // The 20 pixels to the right give 8 + 20 = 28, and the row stays. The paint then covers
    // columns 30 to 41.
    EXPECT_EQ(s.canvas->sel_origin, QPoint(28, 8));
    EXPECT_EQ(QColor(s.shown_at(40, 15)), PAINT);
}
