// The selection's states, the target-layer rule, tool switching, Return and
// layer clearing.
#include <gtest/gtest.h>

#include "test_selection_fixture.h"

using namespace sel_test;

TEST(SelectionState, EmptyKeptMaskAndFloating) {
    auto c = make_doc();
    draw_scene(*c);
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);

    c->select_all();  // kept mask: a mask and its rectangle, nothing floats
    EXPECT_EQ(mask_count(c->auto_sel_mask), c->W * c->H);
    EXPECT_EQ(c->sel_rect, QRect(0, 0, c->W, c->H));
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());

    // The recut lifts the pixels under the mask off the layers. The result is three pieces, as
    // many as a cell has target layers, and an extra combined pixmap.
    c->_recut_by_mask(c->auto_sel_mask);  // floating
    EXPECT_TRUE(floating(*c));
    EXPECT_TRUE(c->sel_pixmap);
    EXPECT_EQ(c->sel_pixmap_layers.size(), 3);

    c->_commit_sel();  // back to empty
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);
}

TEST(SelectionState, TargetLayersFollowTheCellMode) {
    auto c = make_doc(40, 30, 3);  // A (2, 0, 1), B (6, 4, 5), C (9, 7, 8)
    c->current_layer = c->cells[1].color;
    EXPECT_EQ(c->target_layers(), (std::vector<int>{6, 4, 5}));
    c->current_layer = LAYER_ROUGH;  // the rough layer belongs to no cell: the first cell
    EXPECT_EQ(c->target_layers(), (std::vector<int>{2, 0, 1}));
    c->cell_mode = QStringLiteral("all");
    // In this mode the current layer, still the rough one here, no longer picks a cell: the cells'
    // triples follow each other in cell order.
    EXPECT_EQ(c->target_layers(), (std::vector<int>{2, 0, 1, 6, 4, 5, 9, 7, 8}));
    // Indices the current frame does not have are skipped.
    c->current_layers().resize(7);
    // Indices 0 to 6 remain, so cell B's 6, 4 and 5 still fit, while cell C's 9, 7 and 8 all drop
    // out. The order of the rest does not change.
    EXPECT_EQ(c->target_layers(), (std::vector<int>{2, 0, 1, 6, 4, 5}));
}

TEST(SelectionState, SwitchingToAPenKeepsTheMaskAndPutsThePixelsBack) {
    auto c = make_doc();
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->_cut_lasso({QPointF(1, 1), QPointF(30, 2), QPointF(28, 25), QPointF(3, 20)});
    // The mask is replaced by a 10 x 10 square that differs from the lasso's own shape. The 100
    // pixels found after the switch then show that the mask was kept as it stood, not built again
    // from the pieces or the rectangle.
    const cv::Mat shape = rect_mask(*c, QRect(5, 5, 10, 10));
    c->auto_sel_mask = shape;
    const QRect rect = *c->sel_rect;
    c->set_tool(TOOL_PEN);
    EXPECT_EQ(frame_bytes(*c), before);
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());
    EXPECT_EQ(mask_count(c->auto_sel_mask), 100);
    EXPECT_EQ(c->sel_rect, rect);
    EXPECT_EQ(c->tool, TOOL_PEN);
}

TEST(SelectionState, MoveToolLiftsAKeptMaskOnce) {
    auto c = make_doc();
    draw_scene(*c);
    // Setting the mask and its rectangle by hand gives the kept state without a cut, so the lift
    // can only come from the tool switch.
    c->auto_sel_mask = rect_mask(*c, QRect(4, 4, 8, 8));
    c->sel_rect = QRect(4, 4, 8, 8);
    const size_t undo0 = c->undo_stack[0].size();
    c->set_tool(TOOL_MOVE);
    EXPECT_TRUE(floating(*c));
    // The lift takes pixels out of the layers and so costs one undo step. A second step for the
    // same tool would make the user undo twice.
    EXPECT_EQ(c->undo_stack[0].size(), undo0 + 1);
    c->set_tool(TOOL_MOVE);  // already floating: nothing more
    EXPECT_EQ(c->undo_stack[0].size(), undo0 + 1);
}

TEST(SelectionState, MoveToolWithoutAMaskChangesNothing) {
    auto c = make_doc();
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    // This mask is allocated but has no pixel set, so a test for an empty matrix alone would take
    // it for a selection. It must count as nothing to lift, without an undo step.
    c->auto_sel_mask = cv::Mat::zeros(c->H, c->W, CV_8UC1);
    c->set_tool(TOOL_MOVE);
    EXPECT_FALSE(c->sel_origin);
    EXPECT_EQ(frame_bytes(*c), before);
    EXPECT_TRUE(c->undo_stack[0].empty());
}

TEST(SelectionState, PanDropsTheSelectionRotateKeepsItFloating) {
    auto c = make_doc();
    draw_scene(*c);
    // The cut gives the pieces and the next line adds a matching mask, so both parts of the
    // selection are there to be kept or dropped.
    c->_cut_rect(QRect(2, 2, 10, 10));
    c->auto_sel_mask = rect_mask(*c, QRect(2, 2, 10, 10));
    c->set_tool(TOOL_ROTATE);
    EXPECT_TRUE(floating(*c));
    c->set_tool(TOOL_PAN);
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);
}

TEST(SelectionState, SwitchResetsThePenModes) {
    auto c = make_doc();
    // Each field gets a value other than its reset value, so a reset that is left out shows up.
    // Note that _smart_prev_on_line goes back to true, not to false like the flags around it.
    c->last_pen_pos = QPointF(3, 3);
    c->shift_line_active = true;
    c->ctrl_snap_active = true;
    c->alt_smart_active = true;
    c->_smart_prev_on_line = false;
    c->drawing = true;
    c->lasso_pts = {QPointF(1, 1)};
    c->set_tool(TOOL_RECT);
    EXPECT_FALSE(c->last_pen_pos);
    EXPECT_FALSE(c->shift_line_active);
    EXPECT_FALSE(c->ctrl_snap_active);
    EXPECT_FALSE(c->alt_smart_active);
    EXPECT_TRUE(c->_smart_prev_on_line);
    EXPECT_FALSE(c->drawing);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
}

TEST(SelectionState, ReturnCommitsASplineFirstThenTheSelection) {
    auto c = make_doc();
    draw_scene(*c);
    // The tool is chosen before the cut because a switch can put floating pieces back, as the
    // switch to the pen does.
    c->set_tool(TOOL_SPLINE);
    c->_cut_rect(QRect(2, 2, 10, 10));
    c->spline_pts = {SplinePoint{QPointF(1, 1), false}};
    // One call finishes one thing: with a spline point waiting, the pieces stay afloat and need a
    // second call.
    c->confirm_selection();
    EXPECT_TRUE(c->spline_pts.isEmpty());
    EXPECT_TRUE(floating(*c));
    c->confirm_selection();
    EXPECT_FALSE(c->sel_origin);
}

TEST(SelectionState, ClearWritesPiecesBackThenClearsOnlyTheCurrentLayer) {
    auto c = make_doc();
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    // The cut leaves a hole in the layers of the cell. If the clear did not write the pieces back
    // first, the colour and shadow layers would keep that hole after the selection is gone.
    c->_cut_rect(QRect(0, 0, 20, 20));
    c->current_layer = LAYER_LINE;
    c->clear();
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_LINE]), 0);
    EXPECT_EQ(frame_bytes(*c)[LAYER_COLOR], before[LAYER_COLOR]);
    EXPECT_EQ(frame_bytes(*c)[LAYER_SHADOW], before[LAYER_SHADOW]);
    EXPECT_FALSE(c->sel_rect);
    EXPECT_FALSE(c->sel_pixmap);
    c->undo();  // the layer comes back with the pieces in place
    EXPECT_EQ(frame_bytes(*c), before);

    c->current_layer = LAYER_ROUGH;
    c->clear();
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_ROUGH]), 0);
    EXPECT_EQ(frame_bytes(*c)[LAYER_LINE], before[LAYER_LINE]);
}
