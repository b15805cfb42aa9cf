// A stroke belongs to the frame and the cell it began on; undo is per
// frame; ending a stroke early keeps its clip; the Ctrl+Alt trace's block
// of the end snap ends with the trace.
#include "test_stroke_fixture.h"

namespace {

using Faults = DrawFixture;

bool blank(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y))) return false;
    return true;
}

TEST_F(Faults, FrameChangeWhileHeldEndsTheStrokeInItsFrame) {
    add_frame();
    select(QRect(0, 0, 30, 64));
    c->_press(QPoint(5, 30));
    c->_move(QPoint(20, 30));
    c->_move(QPoint(45, 30));  // crosses the selection's edge, unclipped yet
    c->go_to_frame(1);
    c->_move(QPoint(50, 40));
    c->_move(QPoint(60, 50));
    c->_release(QPoint(60, 50));
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    EXPECT_FALSE(c->drawing);
    for (int li = 0; li < 4; ++li) EXPECT_TRUE(blank(c->frames.layer(1, li))) << li;
    const QImage f0 = c->frames.layer(0, LAYER_LINE);
    EXPECT_GT(qAlpha(f0.pixel(15, 30)), 0);
    EXPECT_EQ(qAlpha(f0.pixel(40, 30)), 0);  // the clip was applied
    EXPECT_TRUE(c->undo_stack[1].empty());
}

TEST_F(Faults, FrameChangeWithoutTheHookIsCaughtByTheNextMove) {
    add_frame();
    c->tool = TOOL_ERASER;
    for (int fi = 0; fi < 2; ++fi) c->frames.set_layer(fi, LAYER_LINE, [&] {
        QImage img(64, 64, LAYER_FORMAT);
        img.fill(Qt::black);
        return img;
    }());
    c->_press(QPoint(5, 30));
    c->_move(QPoint(20, 30));
    c->current_frame = 1;  // a command that bypassed go_to_frame
    c->_move(QPoint(40, 30));
    c->_release(QPoint(50, 30));
    EXPECT_EQ(qAlpha(c->frames.layer(1, LAYER_LINE).pixel(30, 30)), 255);
    EXPECT_EQ(qAlpha(c->frames.layer(0, LAYER_LINE).pixel(10, 30)), 0);
    EXPECT_FALSE(c->drawing);
}

TEST_F(Faults, StrokeClipStaysInItsFrameWhenTheFrameChangedBehindIt) {
    add_frame();
    QImage other(64, 64, LAYER_FORMAT);
    other.fill(QColor(0, 90, 0));
    c->frames.set_layer(1, LAYER_LINE, other);
    select(QRect(0, 0, 30, 64));
    c->_press(QPoint(5, 30));
    c->_move(QPoint(45, 30));
    c->current_frame = 1;  // a command that bypassed go_to_frame
    c->_move(QPoint(50, 40));
    c->_release(QPoint(50, 40));
    // Frame 1 keeps every pixel; frame 0 has the stroke, clipped.
    EXPECT_EQ(c->frames.layer(1, LAYER_LINE), other);
    const QImage f0 = c->frames.layer(0, LAYER_LINE);
    EXPECT_GT(qAlpha(f0.pixel(15, 30)), 0);
    EXPECT_EQ(qAlpha(f0.pixel(40, 30)), 0);
}

TEST_F(Faults, CellChangeWhileHeldPaintsNothingIntoTheOtherCell) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    for (const ToolId& t : {TOOL_PEN, TOOL_ERASER, TOOL_SHADOW_PEN}) {
        SetUp();
        c->_add_cell();
        for (int li : {b.line, b.color, b.shadow}) layer(li).fill(QColor(1, 2, 3));
        const QImage before_b[3] = {layer(b.line).copy(), layer(b.color).copy(), layer(b.shadow).copy()};
        c->tool = t;
        c->_press(QPoint(5, 30));
        c->_move(QPoint(20, 30));
        c->current_layer = b.line;  // a cell key
        c->_move(QPoint(40, 30));
        c->_move(QPoint(50, 40));
        c->_release(QPoint(50, 40));
        EXPECT_EQ(layer(b.line), before_b[0]) << t.toStdString();
        EXPECT_EQ(layer(b.color), before_b[1]) << t.toStdString();
        EXPECT_EQ(layer(b.shadow), before_b[2]) << t.toStdString();
        EXPECT_FALSE(c->drawing);
    }
}

TEST_F(Faults, EndOpenStrokeAppliesTheClip) {
    select(QRect(0, 0, 30, 64));
    c->_press(QPoint(5, 30));
    c->_move(QPoint(45, 30));
    c->_end_open_stroke();  // as the tool switch does first
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    EXPECT_FALSE(c->_stroke_backup.has_value());
    EXPECT_FALSE(c->drawing);
    EXPECT_GT(alpha(LAYER_LINE, 15, 30), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 40, 30), 0);
    // A later release and moves draw nothing more.
    c->_move(QPoint(45, 50));
    c->_release(QPoint(45, 50));
    EXPECT_EQ(alpha(LAYER_LINE, 20, 50), 0);
}

TEST_F(Faults, EndOpenStrokeEndsEveryPenMode) {
    c->last_pen_pos = QPointF(1, 1);
    c->_press(QPoint(20, 20), Qt::ShiftModifier);
    ASSERT_TRUE(c->shift_line_active);
    c->_end_open_stroke();
    EXPECT_FALSE(c->shift_line_active);
    c->_release(QPoint(20, 20), Qt::ShiftModifier);
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);  // the pending line is dropped

    c->pixel_perfect = true;
    c->brush_size = 1;
    c->_press(QPoint(20, 20));
    c->_end_open_stroke();
    EXPECT_FALSE(c->_pp_expanded.has_value());
    EXPECT_EQ(opaque_count(LAYER_LINE), 1);  // what was drawn stays

    c->_press(QPoint(20, 20), Qt::AltModifier);
    c->_end_open_stroke();
    EXPECT_FALSE(c->alt_smart_active);
    EXPECT_TRUE(c->_dark_mask.empty());
    EXPECT_TRUE(c->_alt_stop_mask.empty());

    c->tool = TOOL_ERASER;
    c->_press(QPoint(5, 5), Qt::ControlModifier);
    c->_move(QPoint(40, 5));
    c->_end_open_stroke();
    EXPECT_TRUE(c->lasso_pts.isEmpty());
}

TEST_F(Faults, EndOpenStrokeWithNothingOpenChangesNothing) {
    c->last_pen_pos = QPointF(3, 4);
    c->spline_pts = {SplinePoint{QPointF(1, 1), false}};
    c->curve_pts = {QPointF(2, 2)};
    c->_end_open_stroke();
    EXPECT_EQ(*c->last_pen_pos, QPointF(3, 4));
    EXPECT_EQ(c->spline_pts.size(), 1);
    EXPECT_EQ(c->curve_pts.size(), 1);
}

TEST_F(Faults, CtrlAltFlagIsClearedAtEveryRelease) {
    const auto ca = Qt::ControlModifier | Qt::AltModifier;
    // A normal end and an end after Ctrl went up.
    c->_press(QPoint(5, 5), ca);
    c->_release(QPoint(5, 5), ca);
    EXPECT_FALSE(c->ctrlalt_smart_active);
    c->_press(QPoint(5, 5), ca);
    c->_move(QPoint(10, 5), Qt::AltModifier);
    c->_release(QPoint(10, 5), Qt::NoModifier);
    EXPECT_FALSE(c->ctrlalt_smart_active);
    // Ended by a cancel (the view's Space key goes through undo).
    c->_press(QPoint(5, 5), ca);
    c->undo();
    EXPECT_FALSE(c->ctrlalt_smart_active);
    EXPECT_FALSE(c->ctrl_smart_active);
    c->_release(QPoint(5, 5), Qt::NoModifier);

    // So the next plain stroke's end snap still works.
    paint(LAYER_LINE, QRect(40, 0, 1, 64), Qt::black);
    c->_invalidate_wall_cache();
    c->brush_size = 1;
    c->_press(QPoint(20, 30));
    // Ctrl goes down during the stroke: the key filter arms the snap.
    c->ctrl_snap_end_pending = true;
    c->_snap_pending_mask = c->_build_ctrl_mask();
    c->_move(QPoint(35, 30));
    c->_release(QPoint(35, 30), Qt::ControlModifier);
    EXPECT_GT(alpha(LAYER_LINE, 38, 30), 0);
}

TEST_F(Faults, UndoWhileHeldEndsTheStroke) {
    c->_press(QPoint(5, 30));
    c->_move(QPoint(20, 30));
    c->undo();
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    EXPECT_FALSE(c->drawing);
    c->_move(QPoint(40, 30));
    c->_release(QPoint(50, 30));
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
}

TEST_F(Faults, UndoOfAStrokeLeavesOtherFramesAlone) {
    add_frame();
    drag({QPoint(5, 5), QPoint(30, 5)});
    c->go_to_frame(1);
    drag({QPoint(5, 40), QPoint(30, 40)});
    c->undo();
    EXPECT_TRUE(blank(c->frames.layer(1, LAYER_LINE)));
    c->go_to_frame(0);
    EXPECT_GT(qAlpha(c->frames.layer(0, LAYER_LINE).pixel(15, 5)), 0);
    c->undo();
    EXPECT_TRUE(blank(c->frames.layer(0, LAYER_LINE)));
    c->redo();
    EXPECT_GT(qAlpha(c->frames.layer(0, LAYER_LINE).pixel(15, 5)), 0);
    EXPECT_TRUE(blank(c->frames.layer(1, LAYER_LINE)));
}

}  // namespace
