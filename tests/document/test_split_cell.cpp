// Splitting a cell by a selection.
#include <gtest/gtest.h>

#include <set>

#include "tools/test_selection_fixture.h"

using namespace sel_test;

namespace {

// Checks _split_cell_by_selection, which moves the pixels under a mask out of one cell into a new
// cell. The new cell takes the source's place in the cell list and the source follows right after
// it, so splitting position 0 leaves the new cell at 0 and the source at 1. On the current frame,
// floating pieces land where they float; on other frames the masked pixels change layers without
// moving. Tests copy the CellInfo they need before the split, since list positions and names shift
// while the source's layer indices stay.
void add_frames(Canvas& c, int n) {
    while (c.frames.size() < n) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
}

int opaque_in(Canvas& c, int fi, int li) { return opaque_count(c.frames.layer(fi, li)); }

}  // namespace

TEST(SplitCell, RefusesAPositionOutsideTheCellList) {
    auto c = make_doc();
    const cv::Mat m = rect_mask(*c, QRect(0, 0, 5, 5));
    EXPECT_FALSE(c->_split_cell_by_selection(-1, m));
    EXPECT_FALSE(c->_split_cell_by_selection(1, m));
    // The position is valid here, so the mask's size alone must cause the refusal.
    EXPECT_FALSE(c->_split_cell_by_selection(0, cv::Mat::zeros(3, 3, CV_8UC1)));  // not canvas-sized
    EXPECT_EQ(c->cells.size(), 1u);
    // A refused split must not leave an undo record behind, or the next undo would appear to do
    // nothing.
    EXPECT_TRUE(c->undo_stack[0].empty());
}

TEST(SplitCell, NewCellTakesTheNextFreeIndicesAndIsLetteredByPosition) {
    auto c = make_doc();
    ASSERT_TRUE(c->_split_cell_by_selection(0, rect_mask(*c, QRect(0, 0, 5, 5))));
    ASSERT_EQ(c->cells.size(), 2u);
    // The first cell and the rough layer occupy 0 to 3, so the new layers follow in the order
    // colour, shadow, line.
    EXPECT_EQ(c->cells[0].color, 4);
    EXPECT_EQ(c->cells[0].shadow, 5);
    EXPECT_EQ(c->cells[0].line, 6);
    EXPECT_FALSE(c->cells[0].label);
    EXPECT_EQ(c->cells[1].line, LAYER_LINE);
    // Letters follow the position, so the source, A until now, becomes B.
    EXPECT_EQ(c->cells[0].name, QStringLiteral("A"));
    EXPECT_EQ(c->cells[1].name, QStringLiteral("B"));

    // A then B (B at 4, 5, 6): splitting B puts 7, 8, 9 between them, and
    // names stay unique.
    auto d = make_doc(40, 30, 2);
    ASSERT_TRUE(d->_split_cell_by_selection(1, rect_mask(*d, QRect(0, 0, 5, 5))));
    EXPECT_EQ(d->cells[1].color, 7);
    EXPECT_EQ(d->cells[1].shadow, 8);
    EXPECT_EQ(d->cells[1].line, 9);
    EXPECT_EQ(d->cells[2].line, 6);
    ASSERT_TRUE(d->_split_cell_by_selection(0, rect_mask(*d, QRect(0, 0, 5, 5))));
    // A set drops duplicates, so it is as large as the list only if no two cells share a name.
    std::set<QString> names;
    for (const CellInfo& cell : d->cells) names.insert(cell.name);
    EXPECT_EQ(names.size(), d->cells.size());
}

TEST(SplitCell, BlendModeAndOpacityMoveToTheNewCell) {
    auto c = make_doc(40, 30, 2);
    const CellInfo b = c->cells[1];
    // Blend modes are stored by name, and a split can rename cells. The checks below therefore
    // look them up through each cell's name after the split.
    c->cell_blend_modes[b.name] = QStringLiteral("multiply");
    c->cell_blend_modes[QStringLiteral("A")] = QStringLiteral("add");
    for (int li : {b.line, b.color, b.shadow}) c->layer_opacity[li] = 0.4;
    ASSERT_TRUE(c->_split_cell_by_selection(1, rect_mask(*c, QRect(0, 0, 5, 5))));
    const CellInfo fresh = c->cells[1];
    EXPECT_EQ(c->cell_blend_modes[fresh.name], QStringLiteral("multiply"));
    // Uses count because operator[] would insert an empty entry for the source.
    EXPECT_FALSE(c->cell_blend_modes.count(c->cells[2].name));
    EXPECT_EQ(c->cell_blend_modes[c->cells[0].name], QStringLiteral("add"));
    // Of the opacities only the line layer's moves: the new line gets 0.4 and the source's line
    // returns to 1.0, while the source's colour layer keeps its 0.4.
    EXPECT_DOUBLE_EQ(c->opacity_of(fresh.line), 0.4);
    EXPECT_DOUBLE_EQ(c->opacity_of(fresh.color), 1.0);
    EXPECT_DOUBLE_EQ(c->opacity_of(b.line), 1.0);
    EXPECT_DOUBLE_EQ(c->opacity_of(b.color), 0.4);
}

TEST(SplitCell, AllCellsModeLosesNothing) {
    auto c = make_doc(40, 30, 2);
    c->cell_mode = QStringLiteral("all");
    add_frames(*c, 2);
    draw_scene(*c);  // frame 0
    c->go_to_frame(1);
    draw_scene(*c);  // frame 1
    c->go_to_frame(0);
    // Counts opaque pixels in all layers but the rough one. The layer count is read on each call,
    // so layers added by the split are included.
    auto total = [&](int fi) {
        int n = 0;
        for (int li = 0; li < c->frames.layer_count(fi); ++li)
            if (li != LAYER_ROUGH) n += opaque_in(*c, fi, li);
        return n;
    };
    const int before1 = total(1);

    // A selection over both cells, moved, then cell A split off.
    c->current_layer = LAYER_LINE;
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(0, 0, 16, 16)), QStringLiteral("new"), cv::Mat());
    // Two cells with line, colour and shadow each give six lifted pieces.
    ASSERT_EQ(c->sel_pixmap_layers.size(), 6);
    c->last_point = QPointF(0, 0);
    // Drags from (0, 0) to (10, 0), so all pieces float 10 pixels to the right of where they were
    // lifted.
    c->_sel_drag_step(QPoint(10, 0), false);
    // Cloned because copies of a cv::Mat share their data, and the split empties the canvas's own
    // mask.
    const cv::Mat mask = c->auto_sel_mask.clone();
    const CellInfo a = c->cells[0];
    const CellInfo b = c->cells[1];
    const LayerMap pieces = c->sel_pixmap_layers;
    const QPoint origin = *c->sel_origin;
    int a_px = 0;
    for (int li : {a.line, a.color, a.shadow}) a_px += opaque_count(*pieces.find(li));
    ASSERT_TRUE(c->_split_cell_by_selection(0, mask));
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->sel_pixmap_layers.empty());
    EXPECT_FALSE(c->sel_rect);
    EXPECT_TRUE(c->auto_sel_mask.empty());

    const CellInfo fresh = c->cells[0];
    // Cell A's pieces are in the new cell where they floated; A keeps its hole.
    int fresh_px = 0;
    for (int li : {fresh.line, fresh.color, fresh.shadow}) fresh_px += opaque_in(*c, 0, li);
    // Equal counts mean no pixel of A was lost: the selection ends before x = 16 and, moved by 10,
    // still fits the width of 40.
    EXPECT_EQ(fresh_px, a_px);
    // The pixel lifted at (2, 3) lands at (12, 3), and its old place in A stays empty.
    EXPECT_EQ(alpha_at(*c, fresh.line, 12, 3), 255);
    EXPECT_EQ(alpha_at(*c, a.line, 2, 3), 0);
    // Cell B's pieces went back into B's layers where they floated.
    int b_px = 0;
    for (int li : {b.line, b.color, b.shadow}) {
        const QImage& piece = *pieces.find(li);
        for (int y = 0; y < piece.height(); ++y)
            for (int x = 0; x < piece.width(); ++x) {
                const QPoint at = origin + QPoint(x, y);
                // Transparent piece pixels leave the layer below as it is, and those past the
                // right edge have nowhere to land.
                if (!(raw(piece, x, y) >> 24) || at.x() >= c->W) continue;
                EXPECT_EQ(raw_at(*c, li, at.x(), at.y()), raw(piece, x, y));
                ++b_px;
            }
    }
    // Makes sure the loop above really compared something.
    EXPECT_GT(b_px, 0);
    EXPECT_EQ(alpha_at(*c, b.shadow, 4 + 10, 9), 255);
    // Frame 1: the pixels under the mask moved from A to the new cell in place.
    int moved = 0;
    for (int li : {fresh.line, fresh.color, fresh.shadow}) moved += opaque_in(*c, 1, li);
    EXPECT_GT(moved, 0);
    // An unchanged total shows the pixels were moved and not copied.
    EXPECT_EQ(total(1), before1);

    // One undo per frame: the current frame's snapshot was taken with B's
    // pieces in place and A's lifted.
    EXPECT_EQ(c->undo_stack[0].size(), 2u);
    EXPECT_EQ(c->undo_stack[1].size(), 1u);
}

TEST(SplitCell, OtherFramesMovePixelsInPlaceAndEmptyFramesStayEmpty) {
    auto c = make_doc(40, 30);
    add_frames(*c, 3);
    c->go_to_frame(1);
    paint(*c, LAYER_LINE, QRect(0, 0, 20, 20), INK);
    paint(*c, LAYER_SHADOW, QRect(0, 0, 20, 20), HALF);
    c->go_to_frame(0);
    const cv::Mat m = rect_mask(*c, QRect(5, 5, 10, 10));
    ASSERT_TRUE(c->_split_cell_by_selection(0, m));
    const CellInfo fresh = c->cells[0];
    const CellInfo src = c->cells[1];
    // The mask covers 10 x 10 of the 20 x 20 pixels painted: 100 move and 300 stay.
    EXPECT_EQ(opaque_in(*c, 1, fresh.line), 100);
    EXPECT_EQ(opaque_in(*c, 1, src.line), 300);
    EXPECT_EQ(raw(c->frames.layer(1, fresh.shadow), 7, 7) >> 24, 100u);  // partial alpha as it was
    EXPECT_EQ(opaque_in(*c, 2, fresh.line), 0);
    // Frame 2 gains no pixels but still gets the three new layers, 4 + 3 = 7, so layer indices
    // mean the same in each frame.
    EXPECT_EQ(c->frames.layer_count(2), 7);
    // Undo in a frame brings its pixels back.
    c->go_to_frame(1);
    c->undo();
    EXPECT_EQ(opaque_in(*c, 1, LAYER_LINE), 400);
}
