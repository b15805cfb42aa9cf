// A rectangle dragged in any direction selects the same pixels.
#include <gtest/gtest.h>

#include "test_selection_fixture.h"

namespace {

using namespace sel_test;

TEST(SelectionDragDirection, EveryDirectionSelectsTheSameRectangle) {
    // The expected rectangle is built from these two points, so a must stay the top left corner
    // and b the bottom right.
    const QPoint a(5, 5), b(10, 12);
    const std::pair<QPoint, QPoint> drags[] = {
        {a, b}, {b, a}, {QPoint(10, 5), QPoint(5, 12)}, {QPoint(5, 12), QPoint(10, 5)}};
    for (auto [from, to] : drags) {
        auto c = make_doc();
        paint(*c, LAYER_LINE, QRect(0, 0, 40, 30), INK);
        c->tool = TOOL_RECT;
        c->_press(from);
        c->_move(to);
        ASSERT_TRUE(c->sel_rect.has_value());
        // Checked before the release: the rectangle must already be normalised while dragging.
        EXPECT_EQ(*c->sel_rect, QRect(a, b)) << from.x() << "," << from.y();
        c->_release(to);
        ASSERT_FALSE(c->auto_sel_mask.empty());
        // Both corner pixels count: 5 to 10 is 6 columns, 5 to 12 is 8 rows.
        EXPECT_EQ(cv::countNonZero(c->auto_sel_mask), 6 * 8) << from.x() << "," << from.y();
    }
}

}  // namespace
