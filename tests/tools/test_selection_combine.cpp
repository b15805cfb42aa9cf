// Adding shapes to and taking them from a selection.
#include <gtest/gtest.h>

#include "test_selection_fixture.h"

using namespace sel_test;

namespace {
const QString ADD = QStringLiteral("add");
const QString SUBTRACT = QStringLiteral("subtract");
const QString NEW = QStringLiteral("new");
}  // namespace

TEST(SelectionCombine, AddToAFloatingSelectionGrowsEveryPiece) {
    auto c = make_doc(40, 30);
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(10, 10, 10, 10)), NEW, cv::Mat());
    ASSERT_EQ(c->sel_origin, QPoint(10, 10));
    const size_t undo = c->undo_stack[0].size();
    // A shape above and to the left: the corner moves, the old pieces stay put.
    const cv::Mat base = c->auto_sel_mask.clone();
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(2, 3, 10, 10)), ADD, base);
    EXPECT_EQ(c->undo_stack[0].size(), undo + 1);
    EXPECT_EQ(c->sel_origin, QPoint(2, 3));
    for (auto& [li, piece] : c->sel_pixmap_layers) EXPECT_EQ(piece.size(), QSize(18, 17)) << li;
    EXPECT_EQ(c->sel_rect, QRect(2, 3, 18, 17));
    EXPECT_EQ(mask_count(c->auto_sel_mask), 200 - 6);
    c->_commit_sel();
    EXPECT_EQ(frame_bytes(*c), before);
}

TEST(SelectionCombine, AddInsideTheBaseMovesNothingButRecordsUndo) {
    auto c = make_doc();
    draw_scene(*c);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(2, 2, 20, 20)), NEW, cv::Mat());
    const QRect rect = *c->sel_rect;
    const size_t undo = c->undo_stack[0].size();
    const int lifted = opaque_in_pieces(*c);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(5, 5, 4, 4)), ADD, c->auto_sel_mask.clone());
    EXPECT_EQ(c->undo_stack[0].size(), undo + 1);
    EXPECT_EQ(c->sel_rect, rect);
    EXPECT_EQ(opaque_in_pieces(*c), lifted);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 400);
}

TEST(SelectionCombine, NewPixelsAreCompositedOverOldOnes) {
    auto c = make_doc();
    paint(*c, LAYER_LINE, QRect(0, 0, 40, 30), RED);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(0, 0, 10, 10)), NEW, cv::Mat());
    // The piece moves over ground that has blue on it; adding that ground
    // puts the new (blue) pixels over the floating red ones.
    c->last_point = QPointF(0, 0);
    c->_sel_drag_step(QPoint(5, 0), false);
    paint(*c, LAYER_LINE, QRect(5, 0, 10, 5), BLUE);
    c->_merge_lasso_add(rect_mask(*c, QRect(5, 0, 10, 5)));
    const QImage& piece = *c->sel_pixmap_layers.find(LAYER_LINE);
    EXPECT_EQ(c->sel_origin, QPoint(5, 0));
    EXPECT_EQ(QColor::fromRgba(raw(piece, 1, 1)), BLUE);
    EXPECT_EQ(QColor::fromRgba(raw(piece, 1, 7)), RED);
}

TEST(SelectionCombine, AddToAKeptMaskFloatsOnlyTheAddedRegion) {
    auto c = make_doc();
    draw_scene(*c);
    c->auto_sel_mask = rect_mask(*c, QRect(2, 2, 10, 10));
    c->sel_rect = QRect(2, 2, 10, 10);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(8, 8, 10, 10)), ADD, c->auto_sel_mask.clone());
    EXPECT_EQ(mask_count(c->auto_sel_mask), 200 - 16);
    EXPECT_EQ(c->sel_origin, QPoint(8, 8));
    EXPECT_EQ(c->sel_rect, QRect(2, 2, 16, 16));
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 3, 4), 255);  // the old area stays in the layer
    EXPECT_EQ(alpha_at(*c, LAYER_SHADOW, 15, 12), 0);  // the added area floats
}

TEST(SelectionCombine, SubtractWritesBackAtTheMovedPlace) {
    auto c = make_doc();
    paint(*c, LAYER_LINE, QRect(0, 0, 10, 10), INK);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(0, 0, 10, 10)), NEW, cv::Mat());
    c->last_point = QPointF(0, 0);
    c->_sel_drag_step(QPoint(20, 5), false);
    paint(*c, LAYER_LINE, QRect(20, 5, 10, 10), RED);  // ground under the moved piece
    const size_t undo = c->undo_stack[0].size();
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(20, 5, 5, 10)), SUBTRACT, c->auto_sel_mask.clone());
    EXPECT_EQ(c->undo_stack[0].size(), undo + 1);
    EXPECT_EQ(QColor::fromRgba(raw_at(*c, LAYER_LINE, 21, 6)), INK);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 50);
    EXPECT_EQ(c->sel_rect, QRect(25, 5, 5, 10));
    // The pieces keep their size; the returned part is empty in them.
    EXPECT_EQ(c->sel_pixmap_layers.find(LAYER_LINE)->size(), QSize(10, 10));
    EXPECT_EQ(opaque_in_pieces(*c), 50);
}

TEST(SelectionCombine, SubtractingEverythingClearsTheSelection) {
    auto c = make_doc();
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(2, 2, 10, 10)), NEW, cv::Mat());
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(0, 0, 40, 30)), SUBTRACT, c->auto_sel_mask.clone());
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);
    EXPECT_FALSE(c->sel_pixmap);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());
    EXPECT_EQ(frame_bytes(*c), before);
    // A shape that misses the base: no snapshot, the base stays.
    c->auto_sel_mask = rect_mask(*c, QRect(2, 2, 4, 4));
    const size_t undo = c->undo_stack[0].size();
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(20, 20, 4, 4)), SUBTRACT, c->auto_sel_mask.clone());
    EXPECT_EQ(c->undo_stack[0].size(), undo);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 16);
}

TEST(SelectionCombine, MergeRebasesPiecesOfLayersOutsideTheTargets) {
    // Lifted in cell A, added to with cell B current: A's pieces must keep
    // their canvas place when the corner moves.
    auto c = make_doc(40, 30, 2);
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->current_layer = c->cells[0].line;
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(10, 10, 10, 10)), NEW, cv::Mat());
    c->current_layer = c->cells[1].line;
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(0, 0, 12, 12)), ADD, c->auto_sel_mask.clone());
    EXPECT_EQ(c->sel_origin, QPoint(0, 0));
    for (auto& [li, piece] : c->sel_pixmap_layers) EXPECT_EQ(piece.size(), QSize(20, 20)) << li;
    EXPECT_EQ(c->sel_pixmap_layers.size(), 6);
    // Cell A's fill piece still shows A's pixel (10, 10) at canvas (10, 10).
    const QImage& a_fill = *c->sel_pixmap_layers.find(LAYER_SHADOW);
    EXPECT_EQ(QColor::fromRgba(raw(a_fill, 10, 10)), PAINT);
    EXPECT_EQ(raw(a_fill, 9, 9), 0u);
    // Committed with B current, A's layers (no targets now) get exactly
    // their pixels back.
    c->_commit_sel();
    for (int li : {0, 1, 2}) EXPECT_EQ(frame_bytes(*c)[li], before[li]) << li;
}

TEST(SelectionCombine, GestureModesFromShiftAndAlt) {
    auto c = make_doc();
    draw_scene(*c);
    c->set_tool(TOOL_RECT);
    auto drag = [&](QPoint a, QPoint b, Qt::KeyboardModifiers m) {
        c->_press(a, m);
        c->_move(b, m);
        c->_release(b, Qt::NoModifier);
    };
    drag(QPoint(2, 2), QPoint(11, 11), Qt::NoModifier);
    drag(QPoint(10, 10), QPoint(19, 19), Qt::ShiftModifier | Qt::AltModifier);  // Shift wins
    EXPECT_EQ(mask_count(c->auto_sel_mask), 200 - 4);
    EXPECT_EQ(c->_rect_mode, NEW);
    drag(QPoint(0, 0), QPoint(39, 11), Qt::AltModifier);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 10 * 8);
    EXPECT_EQ(c->sel_rect, QRect(10, 12, 10, 8));
}

TEST(SelectionCombine, AutoSelectShiftAndAltClicks) {
    auto c = make_doc(30, 20);
    paint(*c, LAYER_LINE, QRect(5, 5, 10, 10), INK);
    paint(*c, LAYER_LINE, QRect(6, 6, 8, 8), QColor(0, 0, 0, 0));
    paint(*c, LAYER_SHADOW, QRect(0, 0, 30, 20), PAINT);
    c->set_tool(TOOL_AUTO_SEL);
    c->_press(QPoint(9, 9), Qt::NoModifier);
    c->_release(QPoint(9, 9), Qt::NoModifier);
    ASSERT_EQ(mask_count(c->auto_sel_mask), 64);
    const size_t undo = c->undo_stack[0].size();
    c->_press(QPoint(9, 9), Qt::ShiftModifier);  // nothing new: still one undo step
    c->_release(QPoint(9, 9), Qt::NoModifier);
    EXPECT_EQ(c->undo_stack[0].size(), undo + 1);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 64);
    c->_press(QPoint(9, 9), Qt::AltModifier);  // takes the whole selection away
    c->_release(QPoint(9, 9), Qt::NoModifier);
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);
    EXPECT_FALSE(c->sel_pixmap);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_SHADOW]), 30 * 20);
}
