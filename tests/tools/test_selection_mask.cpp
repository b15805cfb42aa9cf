// Grow, shrink, invert and select-all; delete, copy and paste; undo after
// each command.
#include <gtest/gtest.h>

#include <functional>

#include "test_selection_fixture.h"

using namespace sel_test;

TEST(SelectionMask, GrowingOnePixelGivesAPlus) {
    auto c = make_doc();
    cv::Mat m = cv::Mat::zeros(c->H, c->W, CV_8UC1);
    m.at<uchar>(10, 10) = MASK_ON;
    c->auto_sel_mask = m;
    c->expand_selection(1);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 5);
    EXPECT_EQ(c->auto_sel_mask.at<uchar>(9, 10), MASK_ON);
    EXPECT_EQ(c->auto_sel_mask.at<uchar>(9, 9), 0);
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(c->undo_stack[0].size(), 1u);
}

TEST(SelectionMask, GrowAndShrinkAtTheCanvasBorder) {
    auto c = make_doc();
    draw_scene(*c);
    // A band two pixels thick along the left edge: the outside counts as
    // selected, so shrinking keeps the column at the edge.
    c->auto_sel_mask = rect_mask(*c, QRect(0, 5, 2, 10));
    c->shrink_selection(1);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 8);
    EXPECT_EQ(c->auto_sel_mask.at<uchar>(8, 0), MASK_ON);
    EXPECT_EQ(c->auto_sel_mask.at<uchar>(8, 1), 0);
    // Growing at the edge takes nothing from outside the canvas.
    c->expand_selection(1);
    EXPECT_EQ(c->sel_rect, QRect(0, 5, 2, 10));
    c->select_all();
    c->shrink_selection(1);
    EXPECT_EQ(mask_count(c->auto_sel_mask), c->W * c->H);
    EXPECT_EQ(c->sel_pixmap_layers.size(), 3);
}

TEST(SelectionMask, ShrinkingAThinSelectionEmptiesIt) {
    auto c = make_doc();
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->_recut_by_mask(rect_mask(*c, QRect(5, 5, 20, 2)));
    const size_t undo = c->undo_stack[0].size();
    c->shrink_selection(1);
    EXPECT_EQ(c->undo_stack[0].size(), undo + 1);
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);
    EXPECT_FALSE(c->sel_origin);
    EXPECT_EQ(frame_bytes(*c), before);
}

TEST(SelectionMask, InvertAndSelectAll) {
    auto c = make_doc();
    draw_scene(*c);
    c->invert_selection();  // nothing selected: nothing happens
    EXPECT_TRUE(c->undo_stack[0].empty());
    c->select_all();
    c->invert_selection();  // the whole canvas inverted is nothing
    EXPECT_TRUE(c->auto_sel_mask.empty());
    EXPECT_FALSE(c->sel_rect);
    // A moved piece is written where it is, then everything else is lifted.
    c->_recut_by_mask(rect_mask(*c, QRect(2, 2, 6, 6)));
    c->last_point = QPointF(0, 0);
    c->_sel_drag_step(QPoint(20, 10), false);
    c->invert_selection();
    EXPECT_EQ(mask_count(c->auto_sel_mask), c->W * c->H - 36);
    EXPECT_EQ(c->sel_rect, QRect(0, 0, c->W, c->H));
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 22, 13), 255);  // the moved line art, in its layer now
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_LINE]), opaque_count(c->current_layers()[LAYER_LINE].copy(22, 12, 6, 6)));
}

TEST(SelectionMask, PasteFloatsAtTheCopiedOriginPlusTen) {
    auto c = make_doc(60, 50);
    draw_scene(*c);
    c->paste();  // nothing copied yet: nothing at all, not even a commit
    EXPECT_TRUE(c->undo_stack[0].empty());
    c->_cut_rect(QRect(3, 4, 10, 8));
    c->copy_selection();
    c->last_point = QPointF(0, 0);
    c->_sel_drag_step(QPoint(5, 5), false);  // copied where it floats, not moved afterwards
    c->copy_selection();
    c->_sel_drag_step(QPoint(30, 30), false);
    c->paste();
    EXPECT_EQ(c->sel_origin, QPoint(18, 19));
    EXPECT_EQ(c->sel_rect, QRect(18, 19, 10, 8));
    EXPECT_TRUE(c->auto_sel_mask.empty());
    c->_sel_drag_step(QPoint(40, 30), false);
    c->paste();  // again at the same place; the first one was committed where it floated
    EXPECT_EQ(c->sel_origin, QPoint(18, 19));
    // Copy with only a kept mask leaves the clipboard as it was.
    c->select_all();
    const QImage clip = *c->clipboard_pixmap;
    c->copy_selection();
    EXPECT_EQ(c->clipboard_pixmap->cacheKey(), clip.cacheKey());
}

TEST(SelectionMask, PasteInAnotherFrameLandsInTheSameLayers) {
    auto c = make_doc(40, 30, 2);
    c->frames.append(c->_blank_frame());
    c->frame_hold.append(1);
    c->undo_stack.emplace_back();
    paint(*c, c->cells[1].color, QRect(2, 2, 4, 4), RED);
    c->current_layer = c->cells[1].line;
    c->_cut_rect(QRect(0, 0, 10, 10));
    c->copy_selection();
    c->go_to_frame(1);
    c->current_layer = LAYER_LINE;
    c->paste();
    c->_commit_sel();
    EXPECT_EQ(opaque_count(c->current_layers()[c->cells[1].color]), 16);
    EXPECT_EQ(alpha_at(*c, c->cells[1].color, 12, 12), 255);
}

TEST(SelectionMask, DeleteFloatingAndKept) {
    auto c = make_doc(40, 30, 2);
    c->cell_mode = QStringLiteral("all");
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->delete_selection();  // nothing selected
    EXPECT_TRUE(c->undo_stack[0].empty());

    c->_cut_rect(QRect(0, 0, 10, 10));
    const auto lifted = frame_bytes(*c);
    c->delete_selection();
    EXPECT_FALSE(c->sel_origin);
    EXPECT_EQ(frame_bytes(*c), lifted);
    c->undo();  // back to the lifted state, nothing floating
    EXPECT_EQ(frame_bytes(*c), lifted);
    EXPECT_FALSE(c->sel_origin);
    c->undo();  // and the cut too
    EXPECT_EQ(frame_bytes(*c), before);

    // A kept mask: exactly the masked pixels of every cell's layers.
    c->auto_sel_mask = rect_mask(*c, QRect(4, 4, 3, 3));
    c->sel_rect = QRect(0, 0, 20, 20);
    c->delete_selection();
    for (const CellInfo& cell : c->cells) {
        EXPECT_EQ(alpha_at(*c, cell.shadow, 5, 6), 0);
        EXPECT_EQ(alpha_at(*c, cell.shadow, 8, 8), 255);
    }
    EXPECT_EQ(frame_bytes(*c)[LAYER_ROUGH], before[LAYER_ROUGH]);
    // A rectangle without a mask (a committed paste) clears the rectangle.
    c->sel_rect = QRect(0, 0, 40, 30);
    c->delete_selection();
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_SHADOW]), 0);
    EXPECT_FALSE(c->sel_rect);
}

TEST(SelectionMask, UndoAfterEachCommand) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> setup;
        std::function<void(Canvas&)> run;
    };
    auto nothing = [](Canvas&) {};
    const Case cases[] = {
        {"rect cut", nothing, [](Canvas& c) { c._cut_rect(QRect(1, 1, 20, 20)); }},
        {"lasso cut", nothing,
         [](Canvas& c) { c._cut_lasso({QPointF(1, 1), QPointF(30, 3), QPointF(10, 25)}); }},
        {"auto select", nothing, [](Canvas& c) { c._auto_sel_apply(c._auto_sel_flood(30, 20)); }},
        {"shape add", [](Canvas& c) { c._cut_rect(QRect(1, 1, 8, 8)); c.auto_sel_mask = rect_mask(c, QRect(1, 1, 8, 8)); },
         [](Canvas& c) {
             c._apply_sel_shape_mask(rect_mask(c, QRect(5, 5, 10, 10)), QStringLiteral("add"), c.auto_sel_mask.clone());
         }},
        {"grow", [](Canvas& c) { c.auto_sel_mask = rect_mask(c, QRect(4, 4, 6, 6)); },
         [](Canvas& c) { c.expand_selection(2); }},
        {"shrink", [](Canvas& c) { c.auto_sel_mask = rect_mask(c, QRect(4, 4, 9, 9)); },
         [](Canvas& c) { c.shrink_selection(1); }},
        {"invert", [](Canvas& c) { c.auto_sel_mask = rect_mask(c, QRect(4, 4, 9, 9)); },
         [](Canvas& c) { c.invert_selection(); }},
        {"paste", [](Canvas& c) { c._cut_rect(QRect(1, 1, 8, 8)); c.copy_selection(); c._commit_sel(); },
         [](Canvas& c) { c.paste(); }},
        {"delete kept", [](Canvas& c) { c.auto_sel_mask = rect_mask(c, QRect(4, 4, 9, 9)); c.sel_rect = QRect(4, 4, 9, 9); },
         [](Canvas& c) { c.delete_selection(); }},
        {"clear", nothing, [](Canvas& c) { c.clear(); }},
        {"move tool to kept mask", [](Canvas& c) { c.auto_sel_mask = rect_mask(c, QRect(4, 4, 9, 9)); },
         [](Canvas& c) { c.set_tool(TOOL_MOVE); }},
        {"ctrl move", [](Canvas& c) { c.select_all(); c.set_tool(TOOL_RECT); },
         [](Canvas& c) {
             c._press(QPoint(5, 5), Qt::ControlModifier);
             c._move(QPoint(9, 7), Qt::ControlModifier);
             c._release(QPoint(9, 7), Qt::NoModifier);
         }},
    };
    for (const Case& k : cases) {
        auto c = make_doc(40, 30, 2);
        c->cell_mode = QStringLiteral("all");
        draw_scene(*c);
        k.setup(*c);
        const auto before = frame_bytes(*c);
        const size_t undo = c->undo_stack[0].size();
        k.run(*c);
        EXPECT_EQ(c->undo_stack[0].size(), undo + 1) << k.name;
        c->undo();
        EXPECT_EQ(frame_bytes(*c), before) << k.name;
        EXPECT_FALSE(c->sel_origin) << k.name;
    }
}
