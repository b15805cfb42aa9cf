// Moving, rotating and scaling the floating selection, with the Ctrl drags
// of the selection tools and with the move and rotate tools.
#include <gtest/gtest.h>

#include "test_selection_fixture.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"

using namespace sel_test;

namespace {

// Opaque pixels of a layer plus those of its floating piece.
int art_count(Canvas& c, int li) {
    // The lookup gives null for a layer without a piece, so the sum also works when nothing
    // floats. A cut only moves pixels from the layer to the piece, which leaves the sum unchanged
    // and lets it show art that was really lost.
    const QImage* p = c.sel_pixmap_layers.find(li);
    return opaque_count(c.current_layers()[li]) + (p ? opaque_count(*p) : 0);
}

}  // namespace

TEST(SelectionTransform, CtrlPressStartsMoveRotateOrScale) {
    struct Case {
        Qt::KeyboardModifiers m;
        const char* mode;
    };
    // Ctrl is needed in every case. Shift or Alt alone beside it picks rotate or scale, but both
    // together cancel out and give a plain move.
    const Case cases[] = {
        {Qt::ControlModifier, "move"},
        {Qt::ControlModifier | Qt::ShiftModifier, "rotate"},
        {Qt::ControlModifier | Qt::AltModifier, "scale"},
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, "move"},
    };
    for (const Case& k : cases) {
        auto c = make_doc();
        draw_scene(*c);
        // A refused start must leave no undo step behind, or the user would get an undo that
        // changes nothing.
        EXPECT_FALSE(c->_start_sel_xform(QPoint(5, 5), k.m));  // nothing selected
        EXPECT_TRUE(c->undo_stack[0].empty());
        c->select_all();
        EXPECT_FALSE(c->_start_sel_xform(QPoint(5, 5), Qt::ShiftModifier));  // no Ctrl
        ASSERT_TRUE(c->_start_sel_xform(QPoint(5, 5), k.m));
        EXPECT_EQ(c->_sel_xform, QString::fromLatin1(k.mode));
        EXPECT_EQ(c->undo_stack[0].size(), 1u);  // the mask was lifted first
        EXPECT_TRUE(floating(*c));
        EXPECT_TRUE(c->drawing);
        // The whole 40 x 30 canvas is selected, so the centre is (20, 15). It is the exact centre,
        // where the integer centre of a QRect would be (19, 14).
        EXPECT_EQ(c->_sel_xform_center, QPointF(20, 15));
    }
}

TEST(SelectionTransform, MoveStepShiftsOriginRectAndMask) {
    auto c = make_doc();
    draw_scene(*c);
    // The square touches the left edge, in columns 0 to 9, so any step to the left pushes part of
    // the mask off the canvas.
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(0, 2, 10, 10)), QStringLiteral("new"), cv::Mat());
    // A step moves by the distance from last_point, so it has to be set before the first one: 5 -
    // 5 = 0, then -5 - 5 = -10.
    c->last_point = QPointF(5, 5);
    c->_sel_drag_step(QPoint(5, 5), false);  // (0, 0): nothing moves
    EXPECT_EQ(c->sel_origin, QPoint(0, 2));
    c->_sel_drag_step(QPoint(-5, 5), false);  // 10 left: the mask's left part is lost
    EXPECT_EQ(c->sel_origin, QPoint(-10, 2));
    EXPECT_EQ(c->sel_rect, QRect(-10, 2, 10, 10));
    // The mask has the size of the canvas and cannot hold columns -10 to -1, so all 100 pixels go.
    // The origin and the rectangle may lie outside, and the pieces keep their pixels.
    EXPECT_EQ(mask_count(c->auto_sel_mask), 0);
    c->_sel_drag_step(QPoint(5, 5), false);  // and back: the pieces are whole, the mask is not
    EXPECT_EQ(c->sel_origin, QPoint(0, 2));
    EXPECT_EQ(mask_count(c->auto_sel_mask), 0);
    EXPECT_GT(opaque_in_pieces(*c), 0);
}

TEST(SelectionTransform, QuarterTurnOfATenByFourPieceKeepsAllFortyPixels) {
    auto c = make_doc(40, 40);
    paint(*c, LAYER_LINE, QRect(10, 20, 10, 4), INK);
    // Mask and rectangle are only kept here. The Ctrl press below has to lift them before it can
    // turn anything.
    c->auto_sel_mask = rect_mask(*c, QRect(10, 20, 10, 4));
    c->sel_rect = QRect(10, 20, 10, 4);
    c->set_tool(TOOL_RECT);
    // Centre (15, 22): from straight right of it to straight below is +90.
    c->_press(QPoint(25, 22), Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(c->_sel_xform, QStringLiteral("rotate"));
    c->_move(QPoint(15, 32), Qt::ControlModifier | Qt::ShiftModifier);
    const QImage& piece = *c->sel_pixmap_layers.find(LAYER_LINE);
    EXPECT_EQ(piece.size(), QSize(4, 10));
    // The 4 x 10 piece is laid around the centre (15, 22): 15 - 2 = 13 and 22 - 5 = 17.
    EXPECT_EQ(c->sel_origin, QPoint(13, 17));  // the centre stays put
    EXPECT_EQ(opaque_count(piece), 40);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 40);
    c->_release(QPoint(15, 32), Qt::NoModifier);
    EXPECT_FALSE(c->_sel_xform);
    EXPECT_EQ(art_count(*c, LAYER_LINE), 40);
    c->_commit_sel();
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_LINE]), 40);
    // The turned bar covers columns 13 to 16 and rows 17 to 26, so (14, 18) has ink. The point
    // (11, 21) had ink only before the turn.
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 14, 18), 255);
    EXPECT_EQ(alpha_at(*c, LAYER_LINE, 11, 21), 0);
}

TEST(SelectionTransform, TurnBackToTheStartRestoresThePieces) {
    auto c = make_doc();
    draw_scene(*c);
    c->_cut_rect(QRect(2, 2, 20, 14));
    // This is a copy, not a reference, since the drag replaces the piece in the container.
    const QImage before = *c->sel_pixmap_layers.find(LAYER_SHADOW);
    ASSERT_TRUE(c->_start_sel_xform(QPoint(30, 9), Qt::ControlModifier | Qt::ShiftModifier));
    // The centre of the cut is (12, 9). The press lies straight right of it and this point
    // straight below, a quarter turn, so the 20 x 14 piece changes its size.
    c->_apply_sel_xform_rotate(QPoint(12, 29));
    EXPECT_NE(c->sel_pixmap_layers.find(LAYER_SHADOW)->size(), before.size());
    // The angle counts from the press, so the press point again means 0 degrees. The images are
    // compared in one common format, because equal pixels in different formats would not compare
    // equal.
    c->_apply_sel_xform_rotate(QPoint(30, 9));
    EXPECT_EQ(c->sel_origin, QPoint(2, 2));
    EXPECT_EQ(c->sel_pixmap_layers.find(LAYER_SHADOW)->size(), before.size());
    EXPECT_EQ(c->sel_pixmap_layers.find(LAYER_SHADOW)->convertToFormat(LAYER_FORMAT),
              before.convertToFormat(LAYER_FORMAT));
}

TEST(SelectionTransform, ScaleByTwentyStaysWithinTheCanvas) {
    auto c = make_doc(300, 200, 2);
    // With both cells selected, the size limit is checked on the pieces of every cell, not only on
    // those of the current one.
    c->cell_mode = QStringLiteral("all");
    draw_scene(*c);
    c->select_all();
    // Centre (150, 100); the press 1 pixel right of it, the drag 100 away.
    c->set_tool(TOOL_RECT);
    c->_press(QPoint(151, 100), Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(c->_sel_xform, QStringLiteral("scale"));
    // The distance from the centre grows from 1 to 100. Even a factor of 20 would mean pieces of
    // 6000 x 4000 pixels for a 300 x 200 canvas, so they have to be cut to the canvas while they
    // are made.
    c->_move(QPoint(250, 100), Qt::ControlModifier | Qt::AltModifier);
    for (auto& [li, piece] : c->sel_pixmap_layers) {
        EXPECT_LE(piece.width(), c->W) << li;
        EXPECT_LE(piece.height(), c->H) << li;
    }
    EXPECT_EQ(c->sel_origin, QPoint(0, 0));
    c->_release(QPoint(250, 100), Qt::NoModifier);
    EXPECT_FALSE(c->_sel_xform);
    // Enlarged about the canvas centre, the full mask still covers every pixel, and the release
    // leaves the pieces at exactly the canvas size.
    EXPECT_EQ(mask_count(c->auto_sel_mask), c->W * c->H);
    for (auto& [li, piece] : c->sel_pixmap_layers) EXPECT_EQ(piece.size(), QSize(c->W, c->H));

    // Onto the centre: 0.05, and no piece under 1 x 1.
    auto d = make_doc(40, 30);
    draw_scene(*d);
    d->_cut_rect(QRect(10, 10, 10, 10));
    ASSERT_TRUE(d->_start_sel_xform(QPoint(25, 15), Qt::ControlModifier | Qt::AltModifier));
    // The drag point is the centre (15, 15) itself, so the distance is 0. At 0.05 the 10 pixels
    // would become 0.5, which is raised to 1. The origin would be 15 - 0.5 = 14.5 and lands on 14.
    d->_apply_sel_xform_scale(QPoint(15, 15));
    EXPECT_EQ(d->sel_pixmap_layers.front().second.size(), QSize(1, 1));
    EXPECT_EQ(d->sel_origin, QPoint(14, 14));
}

TEST(SelectionTransform, ScaleDragKeepsTheMaskUntilTheRelease) {
    auto c = make_doc(40, 30);
    draw_scene(*c);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(10, 10, 10, 10)), QStringLiteral("new"), cv::Mat());
    ASSERT_TRUE(c->_start_sel_xform(QPoint(25, 15), Qt::ControlModifier | Qt::AltModifier));
    // The distance from the centre (15, 15) grows from 10 to 20. The 10 x 10 piece becomes 20 x
    // 20, with its corner at 15 - 10 = 5. During the drag only the pieces and the rectangle
    // follow, and the mask keeps its old 100 pixels.
    c->_apply_sel_xform_scale(QPoint(35, 15));  // scale 2
    EXPECT_EQ(c->sel_origin, QPoint(5, 5));
    EXPECT_EQ(c->sel_rect, QRect(5, 5, 20, 20));
    EXPECT_EQ(mask_count(c->auto_sel_mask), 100);
    // With true as the last argument the same scale also takes the mask along: 20 x 20 = 400.
    c->_apply_sel_xform_scale(QPoint(35, 15), true);
    EXPECT_EQ(mask_count(c->auto_sel_mask), 400);
}

TEST(SelectionTransform, PastedPiecesWithoutAMaskRotateAndScaleAlone) {
    auto c = make_doc(40, 30);
    draw_scene(*c);
    c->_cut_rect(QRect(2, 2, 10, 10));
    c->copy_selection();
    c->paste();
    // Pasted pieces float without a mask. The turn has to cope with the empty matrix and must not
    // build a mask from it.
    ASSERT_TRUE(c->auto_sel_mask.empty());
    const QRect rect = *c->sel_rect;
    ASSERT_TRUE(c->_start_sel_xform(QPoint(30, 17), Qt::ControlModifier | Qt::ShiftModifier));
    c->_apply_sel_xform_rotate(QPoint(17, 30));
    EXPECT_EQ(c->sel_rect, rect);
    EXPECT_TRUE(c->auto_sel_mask.empty());
}

TEST(SelectionTransform, MoveToolDragsFloatingPiecesAndRecutsAtRelease) {
    auto c = make_doc(40, 30);
    draw_scene(*c);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(2, 2, 10, 10)), QStringLiteral("new"), cv::Mat());
    // Layer and piece are counted together, so the number can be compared whether the ink floats
    // or lies on the layer.
    const int art = art_count(*c, LAYER_LINE);
    c->set_tool(TOOL_MOVE);
    c->_press(QPoint(5, 5), Qt::NoModifier);
    c->_move(QPoint(15, 12), Qt::NoModifier);
    // The drag is 10 right and 7 down, so the origin goes from (2, 2) to (12, 9). The recut at the
    // release must find the pieces at that same place.
    EXPECT_EQ(c->sel_origin, QPoint(12, 9));
    c->_release(QPoint(15, 12), Qt::NoModifier);
    EXPECT_TRUE(floating(*c));
    EXPECT_EQ(c->sel_origin, QPoint(12, 9));
    EXPECT_EQ(art_count(*c, LAYER_LINE), art);
}

TEST(SelectionTransform, MoveAndRotateToolReleasesRefreshWhenLayersChanged) {
    struct Case {
        ToolId tool;
        QPoint to;
    };
    // Nothing is selected, so both tools change the layers of the cell itself. The rotate drag
    // goes from right of the centre (20, 15) to below it.
    for (const Case& k : {Case{TOOL_MOVE, QPoint(8, 5)}, Case{TOOL_ROTATE, QPoint(20, 25)}}) {
        auto c = make_doc(40, 30);
        Timeline tl(c.get(), nullptr);
        c->timeline = &tl;
        draw_scene(*c);
        c->set_tool(k.tool);
        c->_press(QPoint(30, 15), Qt::NoModifier);
        c->_move(k.to, Qt::NoModifier);
        // The planted 1 x 1 image goes in after the last move. Only the release can then be what
        // removes it.
        c->_composite_cache.insert_or_assign(c->current_frame, QImage(1, 1, LAYER_FORMAT));
        c->_release(k.to, Qt::NoModifier);
        EXPECT_FALSE(c->_composite_cache.contains(c->current_frame)) << k.tool.toStdString();
        // The timeline is a local that is destroyed before the canvas, so the canvas must not keep
        // a pointer to it.
        c->timeline = nullptr;
    }
}

TEST(SelectionTransform, MoveToolWithoutSelectionMovesTheCell) {
    auto c = make_doc(40, 30, 2);
    draw_scene(*c);
    c->current_layer = LAYER_ROUGH;  // the first cell moves, the rough layer does not
    const auto before = frame_bytes(*c);
    c->set_tool(TOOL_MOVE);
    c->_press(QPoint(10, 10), Qt::NoModifier);
    // The cell goes 20 to the right and then 20 back. The shadow pixel at x = 22 would land on 42,
    // outside the 40 columns, and is lost, while the one at x = 5 goes to 25 and returns.
    c->_move(QPoint(30, 10), Qt::NoModifier);
    c->_move(QPoint(10, 10), Qt::NoModifier);
    c->_release(QPoint(10, 10), Qt::NoModifier);
    EXPECT_EQ(frame_bytes(*c)[LAYER_ROUGH], before[LAYER_ROUGH]);
    // Layer 6 belongs to the second cell, which must stay as it was.
    EXPECT_EQ(frame_bytes(*c)[6], before[6]);
    EXPECT_EQ(alpha_at(*c, LAYER_SHADOW, 22, 16), 0);  // pushed past the edge and gone
    EXPECT_EQ(alpha_at(*c, LAYER_SHADOW, 5, 8), 255);
    // The whole drag is one undo step, and it also brings back what was pushed over the edge.
    c->undo();
    EXPECT_EQ(frame_bytes(*c), before);
}

TEST(SelectionTransform, RotateToolTurnsFloatingPiecesWithoutLosingArt) {
    auto c = make_doc(60, 60);
    paint(*c, LAYER_LINE, QRect(20, 28, 20, 4), INK);
    c->_cut_rect(QRect(20, 28, 20, 4));
    c->set_tool(TOOL_ROTATE);
    // Centre (30, 30): +45 degrees.
    c->_press(QPoint(40, 30), Qt::NoModifier);
    c->_move(QPoint(40, 40), Qt::NoModifier);
    c->_release(QPoint(40, 40), Qt::NoModifier);
    EXPECT_TRUE(floating(*c));
    const QImage& piece = *c->sel_pixmap_layers.find(LAYER_LINE);
    // A 20 x 4 bar at 45 degrees needs a box of about 17 x 17. A piece held to the old box would
    // lose both ends of the bar.
    EXPECT_GT(piece.height(), 4);  // not cut to the press-time box
    // A slanted turn resamples the edges, so the count has a lower bound of 70 instead of the
    // bar's exact 80.
    EXPECT_GE(opaque_count(piece), 70);
    // Turned back in a second drag: the whole bar again.
    c->_press(QPoint(40, 40), Qt::NoModifier);
    c->_move(QPoint(40, 30), Qt::NoModifier);
    c->_release(QPoint(40, 30), Qt::NoModifier);
    EXPECT_GE(opaque_count(*c->sel_pixmap_layers.find(LAYER_LINE)), 70);
    // The sum equals the piece alone, so no ink was left behind on the layer.
    EXPECT_EQ(art_count(*c, LAYER_LINE), opaque_count(*c->sel_pixmap_layers.find(LAYER_LINE)));
}

namespace {
// Whether every opaque pixel of the floating pieces lies under the mask.
bool pieces_under_mask(const Canvas& c) {
    for (auto& [li, piece_in] : c.sel_pixmap_layers) {
        // The pixels are read as 32-bit values with alpha in the top byte, so the piece is first
        // brought into the layer format.
        const QImage piece = to_layer_format(piece_in);
        for (int y = 0; y < piece.height(); ++y)
            for (int x = 0; x < piece.width(); ++x) {
                if (!(raw(piece, x, y) >> 24)) continue;
                const QPoint p = *c.sel_origin + QPoint(x, y);
                // The mask ends at the canvas edge, so this check must come before the lookup. An
                // opaque pixel outside the canvas counts as not covered. The caller makes sure
                // that the selection floats, since the origin is read without a check.
                if (p.x() < 0 || p.y() < 0 || p.x() >= c.W || p.y() >= c.H) return false;
                if (!c.auto_sel_mask.at<uchar>(p.y(), p.x())) return false;
            }
    }
    return true;
}
}  // namespace

TEST(SelectionTransform, RotateToolTurnsKeepThePivotAndTheMarqueeOnThePieces) {
    // A 20 x 8 selection centred on (30, 30) whose art is only its top three
    // rows, so the art's own box is off the selection's centre.
    auto c = make_doc(60, 60);
    paint(*c, LAYER_LINE, QRect(20, 26, 20, 3), INK);
    c->_apply_sel_shape_mask(rect_mask(*c, QRect(20, 26, 20, 8)), QStringLiteral("new"), cv::Mat());
    ASSERT_TRUE(floating(*c));
    c->set_tool(TOOL_ROTATE);
    // A failed ASSERT_TRUE in here leaves only the lambda, not the test.
    auto quarter_turn = [&] {  // from straight right of the centre to straight below it
        c->_press(QPoint(40, 30), Qt::NoModifier);
        // The pivot is the centre of the selection. The art's own centre is (30, 27.5), and
        // turning about that would shift the pieces a little further with each drag.
        EXPECT_EQ(c->rotate_center, QPointF(30, 30));
        c->_move(QPoint(30, 40), Qt::NoModifier);
        c->_release(QPoint(30, 40), Qt::NoModifier);
        ASSERT_TRUE(floating(*c));
        const QImage& piece = *c->sel_pixmap_layers.find(LAYER_LINE);
        EXPECT_EQ(c->sel_rect, QRect(*c->sel_origin, piece.size()));
        // The centre is taken from a QRectF because the sides are even: QRect would round it down
        // to (29, 29).
        EXPECT_EQ(QRectF(*c->sel_rect).center(), QPointF(30, 30));
        EXPECT_TRUE(pieces_under_mask(*c));
        EXPECT_EQ(art_count(*c, LAYER_LINE), 60);
    };
    quarter_turn();
    // The mask turned with the pieces: upright now.
    EXPECT_EQ(mask_count(c->auto_sel_mask), 160);
    // An 8 x 20 box around (30, 30) starts at 30 - 4 = 26 and 30 - 10 = 20.
    EXPECT_EQ(mask_bbox(c->auto_sel_mask), QRect(26, 20, 8, 20));
    quarter_turn();
    // Half a turn in all: the art lies along the bottom of the selection.
    EXPECT_EQ(mask_bbox(c->auto_sel_mask), QRect(20, 26, 20, 8));
    c->_commit_sel();
    // Half a turn sends row y to 59 - y, so the art moves from rows 26 to 28 into rows 31 to 33.
    // Row 32 has ink now and row 27 has none.
    for (int x : {20, 25, 39}) {
        EXPECT_EQ(alpha_at(*c, LAYER_LINE, x, 32), 255) << x;
        EXPECT_EQ(alpha_at(*c, LAYER_LINE, x, 27), 0) << x;
    }
    EXPECT_EQ(opaque_count(c->current_layers()[LAYER_LINE]), 60);
}

TEST(SelectionTransform, RotateToolWithoutSelectionTurnsTheCellAboutTheCanvasCentre) {
    auto c = make_doc(40, 30);
    draw_scene(*c);
    const auto before = frame_bytes(*c);
    c->set_tool(TOOL_ROTATE);
    c->_press(QPoint(30, 15), Qt::NoModifier);
    c->_move(QPoint(20, 25), Qt::NoModifier);
    EXPECT_NE(frame_bytes(*c)[LAYER_LINE], before[LAYER_LINE]);
    // Back at the start angle the layers match byte for byte, so the earlier quarter turn must not
    // leave a trace. The move tool differs: there, art pushed over the edge stays lost until undo.
    c->_move(QPoint(30, 15), Qt::NoModifier);  // back to the start angle
    c->_release(QPoint(30, 15), Qt::NoModifier);
    EXPECT_EQ(frame_bytes(*c), before);
}

namespace {
// Pixels that differ, and the largest difference of a channel.
std::pair<int, int> difference(const QImage& a, const QImage& b) {
    // Both images must have the same size, since the loops run over the first and read the second
    // at the same places. Equal images give {0, 0}.
    int n = 0, most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const quint32 u = raw(a, x, y), v = raw(b, x, y);
            if (u == v) continue;
            ++n;
            for (int k = 0; k < 32; k += 8)
                most = std::max(most, std::abs(static_cast<int>((u >> k) & 255) - static_cast<int>((v >> k) & 255)));
        }
    return {n, most};
}
}  // namespace

TEST(SelectionPixels, TurnedWindowMatchesTheToolkit) {
    QImage src(300, 200, LAYER_FORMAT);
    src.fill(0);
    {
        // The painter lives in its own block so that it has ended before the image is read.
        QPainter p(&src);
        p.setPen(QPen(INK, 3));
        p.drawLine(10, 10, 120, 60);
        p.drawLine(250, 20, 260, 190);
        p.fillRect(QRect(140, 120, 30, 20), HALF);
    }
    for (double a : {17.0, 33.3, -61.0, 90.0, 135.0, 180.0}) {
        QTransform t;
        t.translate(37, 11);  // dropped, as the toolkit drops it
        t.rotate(a);
        const QImage full = src.transformed(t, Qt::SmoothTransformation).convertToFormat(LAYER_FORMAT);
        const QSize size = transformed_size(src.size(), t);
        // The sizes must agree before pixels are compared, as a window is a part of this full
        // result.
        ASSERT_EQ(size, full.size()) << a;
        // Empty tiles are skipped; where a drawn span then starts elsewhere
        // the filter's 1/16 weight steps may round the other way.
        for (const QRect& part : {QRect(QPoint(0, 0), size), QRect(10, 20, size.width() / 2, size.height() / 3)}) {
            const QImage w = transformed_window(src, t, part, true);
            ASSERT_EQ(w.size(), part.size());
            const auto [n, most] = difference(w, full.copy(part));
            // At most one pixel in 500 may differ: for the whole 300 x 200 image at 180 degrees
            // that is 60000 / 500 = 120. The second bound keeps those few pixels close in colour.
            EXPECT_LE(n, part.width() * part.height() / 500) << a;
            EXPECT_LE(most, 16) << a;
        }
    }
}

TEST(SelectionPixels, ScaledWindowIsNearestNeighbour) {
    // Each pixel gets its own colour, from x * 30 and y * 40, so a pick from the wrong source
    // pixel is seen at once.
    QImage src(7, 5, LAYER_FORMAT);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) src.setPixelColor(x, y, QColor(x * 30, y * 40, 100, 255));
    // The sizes cover doubling, stretching in one direction only, shrinking by an uneven factor
    // and no change at all.
    for (QSize to : {QSize(14, 10), QSize(21, 5), QSize(3, 2), QSize(7, 5)}) {
        const QImage ref = src.scaled(to, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(LAYER_FORMAT);
        EXPECT_EQ(scale_window(src, to.width(), to.height(), QRect(QPoint(0, 0), to)), ref) << to.width();
        // This window leaves out the first row and column. Its pixels must be chosen by their
        // place in the full result, not counted from the window's own corner.
        const QRect part(1, 1, to.width() - 1, to.height() - 1);
        EXPECT_EQ(scale_window(src, to.width(), to.height(), part), ref.copy(part)) << to.width();
    }
}
