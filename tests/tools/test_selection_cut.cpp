// Rectangle, lasso, ellipse and automatic cuts, their refusal thresholds,
// and the commit that puts the pieces back.
#include <gtest/gtest.h>

#include "test_selection_fixture.h"

using namespace sel_test;

namespace {

// A release of a drag gesture of the current tool, as the dispatch makes it.
void drag(Canvas& c, QPoint a, QPoint b, Qt::KeyboardModifiers m = Qt::NoModifier) {
    c._press(a, m);
    c._move(b, m);
    c._release(b, Qt::NoModifier);
}

}  // namespace

TEST(SelectionCut, CommitWithoutAMoveRestoresEveryLayerByteForByte) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> cut;
    };
    const Case cases[] = {
        {"rect", [](Canvas& c) { c._cut_rect(QRect(3, 2, 25, 20)); }},
        {"rect at the corner", [](Canvas& c) { c._cut_rect(QRect(0, 0, 12, 9)); }},
        {"rect past the top left", [](Canvas& c) { c._cut_rect(QRect(-5, -4, 20, 16)); }},
        {"lasso", [](Canvas& c) {
             c._cut_lasso({QPointF(2, 2), QPointF(30, 4), QPointF(22, 27), QPointF(-3, 18)});
         }},
        {"re-cut", [](Canvas& c) { c._recut_by_mask(rect_mask(c, QRect(4, 4, 30, 20))); }},
        {"auto", [](Canvas& c) { c._auto_sel_apply(rect_mask(c, QRect(1, 6, 33, 9))); }},
    };
    for (const Case& k : cases) {
        for (const char* mode : {"per_cell", "all"}) {
            auto c = make_doc(40, 30, 3);
            c->cell_mode = QString::fromLatin1(mode);
            draw_scene(*c);
            const auto before = frame_bytes(*c);
            k.cut(*c);
            ASSERT_TRUE(floating(*c)) << k.name << " " << mode;
            EXPECT_NE(frame_bytes(*c), before) << k.name << " " << mode;
            c->_commit_sel();
            EXPECT_EQ(frame_bytes(*c), before) << k.name << " " << mode;
        }
    }
}

TEST(SelectionCut, RectCutLiftsTheTargetLayersOnly) {
    auto c = make_doc(40, 30, 2);
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->current_layer = c->cells[0].color;
    c->_cut_rect(QRect(0, 0, 40, 30));
    EXPECT_EQ(c->sel_pixmap_layers.keys(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(c->sel_origin, QPoint(0, 0));
    EXPECT_EQ(c->sel_rect, QRect(0, 0, 40, 30));
    for (int li : {2, 0, 1}) EXPECT_EQ(opaque_count(c->current_layers()[li]), 0);
    // The other cell and the rough layer stay where they are.
    EXPECT_EQ(frame_bytes(*c)[6], before[6]);
    EXPECT_EQ(frame_bytes(*c)[LAYER_ROUGH], before[LAYER_ROUGH]);
    // The current layer's piece is the one shown; partial alpha moves as is.
    EXPECT_EQ(c->sel_pixmap->cacheKey(), c->sel_pixmap_layers.find(0)->cacheKey());
    EXPECT_EQ(raw(*c->sel_pixmap_layers.find(1), 21, 15) >> 24, 100u);
}

TEST(SelectionCut, RectRefusalsAndEdges) {
    auto c = make_doc();
    draw_scene(*c);
    c->_cut_rect(QRect(5, 5, 1, 20));  // under 2 wide: nothing, no undo
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->undo_stack[0].empty());

    c->_cut_rect(QRect(-50, 5, 20, 20));  // wholly outside: empty pieces, still an undo step
    EXPECT_EQ(c->undo_stack[0].size(), 1u);
    ASSERT_TRUE(c->sel_origin);
    EXPECT_EQ(c->sel_rect->width(), 0);
    EXPECT_EQ(opaque_in_pieces(*c), 0);

    c->_cut_rect(QRect(-5, -4, 20, 16));
    EXPECT_EQ(c->sel_origin, QPoint(0, 0));
    EXPECT_EQ(c->sel_rect, QRect(0, 0, 15, 12));
}

TEST(SelectionCut, RoughLayerCurrentGivesATransparentShownPiece) {
    auto c = make_doc(40, 30, 2);
    draw_scene(*c);
    c->current_layer = LAYER_ROUGH;
    c->_cut_rect(QRect(2, 2, 9, 7));
    EXPECT_EQ(c->sel_pixmap_layers.keys(), (std::vector<int>{2, 0, 1}));
    ASSERT_TRUE(c->sel_pixmap);
    EXPECT_EQ(c->sel_pixmap->size(), QSize(9, 7));
    EXPECT_EQ(opaque_count(*c->sel_pixmap), 0);
    EXPECT_EQ(alpha_at(*c, LAYER_ROUGH, 3, 3), 180);
}

TEST(SelectionCut, LassoRefusals) {
    auto c = make_doc();
    draw_scene(*c);
    c->_cut_rect(QRect(2, 2, 10, 10));
    const size_t undo = c->undo_stack[0].size();
    c->_cut_lasso({QPointF(1, 1), QPointF(9, 9)});  // two points: the pending cut stays
    EXPECT_TRUE(floating(*c));
    c->_cut_lasso({QPointF(5, 1), QPointF(5, 9), QPointF(5, 20)});  // one column: commits only
    EXPECT_FALSE(c->sel_origin);
    EXPECT_EQ(c->undo_stack[0].size(), undo);
    c->_cut_lasso({QPointF(-10, -10), QPointF(20, -12), QPointF(12, 12)});
    EXPECT_EQ(c->sel_origin, QPoint(0, 0));  // clipped to the canvas
}

TEST(SelectionCut, RectangleGestureThresholds) {
    auto c = make_doc();
    draw_scene(*c);
    c->set_tool(TOOL_RECT);
    drag(*c, QPoint(2, 2), QPoint(6, 6));  // 5 x 5 selects
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(mask_count(c->auto_sel_mask), 25);
    drag(*c, QPoint(2, 2), QPoint(5, 10));  // 4 wide: deselects
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->auto_sel_mask.empty());
    // Partly outside: the mask is clipped, the cut gets the whole rectangle.
    drag(*c, QPoint(-5, -5), QPoint(10, 10));
    EXPECT_EQ(mask_count(c->auto_sel_mask), 11 * 11);
    EXPECT_EQ(c->sel_origin, QPoint(0, 0));
}

TEST(SelectionCut, LassoAndEllipseGestureThresholds) {
    auto c = make_doc();
    draw_scene(*c);
    c->set_tool(TOOL_LASSO);
    c->_press(QPoint(5, 5), Qt::NoModifier);
    c->_move(QPoint(6, 5), Qt::NoModifier);
    c->_release(QPoint(6, 5), Qt::NoModifier);  // two points: nothing
    EXPECT_FALSE(c->sel_origin);
    c->_press(QPoint(5, 5), Qt::NoModifier);
    for (QPoint p : {QPoint(20, 5), QPoint(20, 20), QPoint(5, 20)}) c->_move(p, Qt::NoModifier);
    c->_release(QPoint(5, 20), Qt::NoModifier);
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(mask_count(c->auto_sel_mask), 16 * 16);
    EXPECT_TRUE(c->lasso_pts.isEmpty());
    // A polygon of at most 4 pixels deselects.
    c->_press(QPoint(5, 5), Qt::NoModifier);
    for (QPoint p : {QPoint(6, 5), QPoint(6, 6), QPoint(5, 6)}) c->_move(p, Qt::NoModifier);
    c->_release(QPoint(5, 6), Qt::NoModifier);
    EXPECT_FALSE(c->sel_origin);
    EXPECT_TRUE(c->auto_sel_mask.empty());

    c->set_tool(TOOL_ELLIPSE);
    drag(*c, QPoint(4, 4), QPoint(20, 16));
    EXPECT_TRUE(floating(*c));
    EXPECT_GT(mask_count(c->auto_sel_mask), 100);
    drag(*c, QPoint(4, 4), QPoint(8, 20));  // 5 wide: still selects
    EXPECT_TRUE(floating(*c));
    drag(*c, QPoint(4, 4), QPoint(7, 20));  // 4 wide: deselects
    EXPECT_FALSE(c->sel_origin);
}

TEST(SelectionCut, AutoSelectTakesTheEnclosedRegionOnly) {
    auto c = make_doc(30, 20, 2);
    // A closed black outline on cell A's line layer, colour inside it.
    paint(*c, LAYER_LINE, QRect(5, 5, 10, 1), INK);
    paint(*c, LAYER_LINE, QRect(5, 14, 10, 1), INK);
    paint(*c, LAYER_LINE, QRect(5, 5, 1, 10), INK);
    paint(*c, LAYER_LINE, QRect(14, 5, 1, 10), INK);
    paint(*c, LAYER_SHADOW, QRect(0, 0, 30, 20), PAINT);
    paint(*c, c->cells[1].shadow, QRect(8, 8, 3, 3), BLUE);
    const cv::Mat inside = c->_auto_sel_flood(9, 9);
    EXPECT_EQ(mask_count(inside), 8 * 8);
    // A click on the line moves to the first open pixel of the nearest ring.
    const cv::Mat from_line = c->_auto_sel_flood(5, 9);
    EXPECT_EQ(from_line.at<uchar>(8, 4), MASK_ON);  // outside, up and left wins
    EXPECT_EQ(mask_count(from_line), 30 * 20 - 100);
    EXPECT_EQ(mask_count(c->_auto_sel_flood(-1, 3)), 0);

    c->_auto_sel_apply(inside);
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(c->sel_rect, QRect(6, 6, 8, 8));
    // Every cell's layers give up the region, whatever the cell mode; the
    // outline stays.
    EXPECT_EQ(alpha_at(*c, c->cells[1].shadow, 9, 9), 0);
    EXPECT_EQ(alpha_at(*c, LAYER_SHADOW, 9, 9), 0);
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 5, 9), 255);
    EXPECT_EQ(c->sel_pixmap_layers.size(), 6);
}

TEST(SelectionCut, AutoSelectWallsAndDiagonals) {
    auto c = make_doc(20, 20);
    // A one-pixel diagonal: its sides touch only at corners, two regions.
    QImage& line = c->current_layers()[LAYER_LINE];
    for (int i = 0; i < 20; ++i) line.setPixelColor(i, i, INK);
    const cv::Mat below = c->_auto_sel_flood(2, 10);
    EXPECT_EQ(mask_count(below), (20 * 20 - 20) / 2);
    // Hidden lines are no walls.
    c->layer_visible[LAYER_LINE] = false;
    EXPECT_EQ(mask_count(c->_auto_sel_flood(2, 10)), 400);
    c->layer_visible[LAYER_LINE] = true;
    // The middle of a band 11 pixels wide has no open pixel within 5.
    auto d = make_doc(20, 20);
    paint(*d, LAYER_LINE, QRect(0, 4, 20, 11), INK);
    EXPECT_EQ(mask_count(d->_auto_sel_flood(10, 9)), 0);
    EXPECT_GT(mask_count(d->_auto_sel_flood(10, 8)), 0);
}

TEST(SelectionCut, AutoSelectClickIsCommittedAndCutAgainAtRelease) {
    auto c = make_doc(30, 20);
    paint(*c, LAYER_SHADOW, QRect(0, 0, 30, 20), PAINT);
    const auto before = frame_bytes(*c);
    c->set_tool(TOOL_AUTO_SEL);
    c->_press(QPoint(3, 3), Qt::NoModifier);
    c->_release(QPoint(3, 3), Qt::NoModifier);
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(c->undo_stack[0].size(), 1u);
    c->_commit_sel();
    EXPECT_EQ(frame_bytes(*c), before);
    // An empty region leaves a pending selection floating and adds no undo.
    c->_cut_rect(QRect(1, 1, 5, 5));
    const size_t undo = c->undo_stack[0].size();
    c->_auto_sel_apply(cv::Mat::zeros(c->H, c->W, CV_8UC1));
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(c->undo_stack[0].size(), undo);
}

TEST(SelectionCut, CommitFootprintAndOffCanvasPieces) {
    auto c = make_doc(40, 30);
    paint(*c, LAYER_LINE, QRect(2, 2, 4, 4), INK);
    paint(*c, LAYER_SHADOW, QRect(20, 0, 20, 30), PAINT);
    c->_cut_rect(QRect(0, 0, 8, 8));
    c->last_point = QPointF(0, 0);
    c->_sel_drag_step(QPoint(22, 2), false);  // 22 right, 2 down
    c->_commit_sel();
    // Under the moved line art the fill is cleared, around it it stays.
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 25, 5), 255);
    EXPECT_EQ(alpha_at(*c, LAYER_SHADOW, 25, 5), 0);
    EXPECT_EQ(alpha_at(*c, LAYER_SHADOW, 22, 3), 255);
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 3, 3), 0);

    // Half off the canvas keeps its visible half; wholly off disappears.
    auto d = make_doc(40, 30);
    paint(*d, LAYER_LINE, QRect(0, 0, 10, 10), INK);
    d->_cut_rect(QRect(0, 0, 10, 10));
    d->sel_origin = QPoint(35, 0);
    d->_commit_sel();
    EXPECT_EQ(opaque_count(d->current_layers()[LAYER_LINE]), 5 * 10);
    d->_cut_rect(QRect(35, 0, 5, 10));
    d->sel_origin = QPoint(-100, -100);
    d->_commit_sel();
    EXPECT_EQ(opaque_count(d->current_layers()[LAYER_LINE]), 0);
}

TEST(SelectionCut, WritingIntoAPieceNeverReachesTheOldLayer) {
    // A rectangle's piece may share the pixels the layer had before the cut
    // (the undo snapshot's): writes into it must copy first.
    auto c = make_doc();
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->_cut_rect(QRect(0, 0, 30, 20));
    QImage* piece = c->sel_pixmap_layers.find(LAYER_SHADOW);
    {
        QPainter p(piece);
        p.fillRect(QRect(0, 0, 30, 20), RED);
    }
    reinterpret_cast<quint32*>(c->sel_pixmap_layers.find(LAYER_LINE)->scanLine(3))[3] = 0;
    EXPECT_EQ(QColor::fromRgba(raw(*piece, 5, 5)), RED);
    c->undo();
    EXPECT_EQ(frame_bytes(*c), before);
}

TEST(SelectionCut, ReleaseRecutFollowsTheCellModeAndLaterChanges) {
    auto c = make_doc(30, 20, 2);
    paint(*c, LAYER_SHADOW, QRect(0, 0, 30, 20), PAINT);
    paint(*c, c->cells[1].shadow, QRect(0, 0, 30, 20), BLUE);
    c->set_tool(TOOL_AUTO_SEL);
    // Per cell: the click lifts every cell, the release keeps the current one's.
    c->_press(QPoint(3, 3), Qt::NoModifier);
    EXPECT_EQ(c->sel_pixmap_layers.size(), 6);
    c->_release(QPoint(3, 3), Qt::NoModifier);
    EXPECT_EQ(c->sel_pixmap_layers.size(), 3);
    EXPECT_EQ(alpha_at(*c, c->cells[1].shadow, 3, 3), 255);
    c->_commit_sel();

    // A pixel drawn between the press and the release (where no piece is
    // opaque) is cut along.
    c->cell_mode = QStringLiteral("all");
    paint(*c, LAYER_SHADOW, QRect(0, 4, 30, 16), QColor(0, 0, 0, 0));
    paint(*c, c->cells[1].shadow, QRect(0, 4, 30, 16), QColor(0, 0, 0, 0));
    c->_press(QPoint(3, 3), Qt::NoModifier);
    paint(*c, LAYER_LINE, QRect(5, 5, 1, 1), RED);
    c->_release(QPoint(3, 3), Qt::NoModifier);
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 5, 5), 0);
    EXPECT_EQ(QColor::fromRgba(raw(*c->sel_pixmap_layers.find(LAYER_LINE), 5, 5)), RED);
}
