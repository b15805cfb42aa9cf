// The strip: geometry, pixel probes of its painting, clicks and range
// selection, drags and reorderings.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "../common/scripted_prompt.h"
#include "app/constants.h"
#include "strip_fixture.h"

namespace {

using TW = TimelineWidget;
// Fixed ids let the tests fill the tag map directly and compare against known values.
const TagId T1 = QStringLiteral("000000a1");
const TagId T2 = QStringLiteral("000000a2");

// ---- Geometry ----

TEST(StripGeometry, RowsAndSize) {
    StripDoc d(2);
    TW& ts = *d.ts;
    const auto rows = ts._cell_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].is_rough);
    EXPECT_TRUE(rows[1].is_rough);
    EXPECT_EQ(rows[1].name, "ラフ");
    // A cell row is 46 pixels high and the rough row 22: 90 + 46 = 136 and 136 + 22 = 158. The
    // index one past the last row gives the bottom edge, and the widget's height adds 4 pixels to
    // it.
    EXPECT_EQ(ts._row_y(0), 90);
    EXPECT_EQ(ts._row_y(1), 136);
    EXPECT_EQ(ts._row_y(2), 158);
    EXPECT_EQ(ts.sizeHint(), QSize(600, 162));
    EXPECT_EQ(ts.height(), 162);
    EXPECT_EQ(ts.minimumHeight(), 162);
    EXPECT_EQ(ts.maximumHeight(), 162);
    // The label column of 60 pixels, two frames of 64 and 4 pixels more: 60 + 128 + 4 = 192.
    EXPECT_EQ(ts.minimumWidth(), 192);
    EXPECT_EQ(TW(d.c).minimumHeight(), 126);
}

TEST(StripGeometry, ColumnsAndHits) {
    StripDoc d(3);
    // A frame's column is 64 pixels times its hold. Holds of 2, 1 and 3 put the left edges at 60,
    // 60 + 128 = 188 and 188 + 64 = 252, and the right end at 252 + 192 = 444.
    d.c->frame_hold = {2, 1, 3};
    TW& ts = *d.ts;
    EXPECT_EQ(ts._frame_x(0), 60);
    EXPECT_EQ(ts._frame_x(1), 188);
    EXPECT_EQ(ts._frame_x(2), 252);
    EXPECT_EQ(ts._frame_w(0), 128);
    EXPECT_EQ(ts._frame_w(2), 192);
    // An index past the last frame gets the width of a frame held once.
    EXPECT_EQ(ts._frame_w(5), 64);
    struct X {
        double x;
        int fi;
    };
    // A column includes its left edge and excludes its right one: 187.5 is still frame 0 and 188
    // is frame 1. The label column and everything from 444 on give -1.
    for (X k : {X{187.5, 0}, X{188, 1}, X{443.9, 2}, X{444, -1}, X{59.9, -1}, X{-3, -1}, X{60, 0}})
        EXPECT_EQ(ts._frame_at_x(k.x), k.fi) << k.x;
    struct Y {
        double y;
        int ri;
    };
    // Above the rows the answer is -1, but below them it is the last row, however far down.
    // Presses under the strip's rows therefore act on the rough row.
    for (Y k : {Y{89, -1}, Y{89.9, -1}, Y{90, 0}, Y{135.9, 0}, Y{136, 1}, Y{5000, 1}})
        EXPECT_EQ(ts._row_at_y(k.y), k.ri) << k.y;
    // The bands follow the same half-open rule: 14 no longer belongs to the tag band, nor 90,
    // where the first cell row starts, to the thumbnails.
    EXPECT_TRUE(TW::_is_in_tag_row(13.9));
    EXPECT_FALSE(TW::_is_in_tag_row(14));
    EXPECT_TRUE(TW::_is_in_thumb_row(34));
    EXPECT_FALSE(TW::_is_in_thumb_row(90));
    EXPECT_TRUE(TW::_is_in_label_col(-3));
}

TEST(StripGeometry, EscapeAndLeave) {
    StripDoc d(6);
    TW& ts = *d.ts;
    ts._sel_frames = {2, 3, 4};
    ts._sel_anchor = 2;
    // An unrelated key comes first, to show that it is Escape and not just any key press that
    // clears the range.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier);
    QCoreApplication::sendEvent(&ts, &other);
    EXPECT_EQ(ts._sel_frames, (QList<int>{2, 3, 4}));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&ts, &esc);
    EXPECT_TRUE(ts._sel_frames.isEmpty());
    // The anchor is reset along with the selection. Otherwise the next Shift press would still
    // extend from the old frame.
    EXPECT_EQ(ts._sel_anchor, -1);
    move_to(ts, d.at(3, 0), Qt::NoButton);
    EXPECT_EQ(ts._hover_frame, 3);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&ts, &leave);
    // -1 means that no frame is hovered, so the highlight goes away with the pointer.
    EXPECT_EQ(ts._hover_frame, -1);
}

// ---- Painting ----

struct Probe {
    const char* what;
    int x, y;
    QColor want;
};

// Colours are compared as #AARRGGBB text. QColor's own comparison also looks at how a colour is
// stored, and the text makes a failure readable next to the probe's name.
void expect_probes(const QImage& img, const std::vector<Probe>& probes) {
    for (const Probe& p : probes)
        EXPECT_EQ(img.pixelColor(p.x, p.y).name(QColor::HexArgb), p.want.name(QColor::HexArgb)) << p.what;
}

TEST(StripPaint, BandsTagsAndRange) {
    StripDoc d(6, 2);
    TW& ts = *d.ts;
    // Holding frame 3 twice makes the tag on frames 2 to 4 cover 1 + 2 + 1 = 4 column widths,
    // which the block's probes depend on.
    d.c->frame_hold[3] = 2;
    d.c->frame_tag_defs.insert_or_assign(T1, TagDef{QStringLiteral("walk"), QStringLiteral("#112233")});
    d.tl->_tag_map()[2] = T1;
    d.tl->_tag_map()[3] = T1;
    d.tl->_tag_map()[4] = T1;
    d.tl->_ab_a = 1;
    d.tl->_ab_b = 2;
    // Frame 5 lies outside both the tag and the A/B range, so the tint of the current frame's
    // header does not mix with theirs.
    d.c->go_to_frame(5);
    // The hold was written straight into the list, so the strip has to be told to take its new
    // size before it is painted.
    ts.update_size();
    const QImage img = shot(ts);
    const int x2 = ts._frame_x(2), x5 = ts._frame_x(5);
    EXPECT_EQ(x5 - x2, 4 * TW::FRAME_W);  // the tag block covers the held frame's width
    // Translucent paint is expected as the blend of the band's background and the tag colour at
    // alpha 210. The probes compare final pixels, not the brush colours.
    const QColor tag = over(QColor("#181818"), QColor(0x11, 0x22, 0x33, 210));
    const QColor range = over(QColor("#2a2a2a"), QColor(180, 90, 10, 100));
    expect_probes(img, {
                           {"untagged band", ts._frame_x(0) + 30, 5, QColor("#181818")},
                           {"band bottom line", ts._frame_x(0) + 30, 13, QColor("#333")},
                           {"tag block start", x2 + 1, 12, tag},
                           {"tag block end", x5 - 2, 12, tag},
                           {"corner triangle", x2 + 1, 1, over(tag, QColor(255, 255, 255, 180))},
                           {"after the block", x5 + 2, 12, QColor("#181818")},
                           {"A/B range", ts._frame_x(1) + 50, TW::TAG_H + 2, range},
                           {"outside the range", ts._frame_x(0) + 50, TW::TAG_H + 2, QColor("#2a2a2a")},
                           {"current frame header", ts._frame_x(5) + 50, TW::TAG_H + 2,
                            over(QColor("#2a2a2a"), QColor(80, 140, 220, 120))},
                       });
    // The same range changes from the dim to the bright orange once the loop runs. This probe sits
    // on frame 2, so it also shows that the B end is part of the range.
    d.tl->_ab_loop_active = true;
    expect_probes(shot(ts), {{"A/B range, loop on", ts._frame_x(2) + 50, TW::TAG_H + 2,
                              over(QColor("#2a2a2a"), QColor(220, 120, 20, 180))}});
}

TEST(StripPaint, RowsHoldsCurrentAndHover) {
    StripDoc d(4, 2);
    TW& ts = *d.ts;
    // Frame 1 is then 192 pixels wide. The probe at x1 + 100 falls into the second of its three
    // 64-pixel units and checks that the box fills the whole hold.
    d.c->frame_hold[1] = 3;
    ts.update_size();
    d.c->go_to_frame(2);
    d.c->current_layer = d.c->cells[1].color;  // row 1 active
    // Set directly instead of by a mouse move. Current frame 2 and hovered frame 3 differ, so each
    // highlight can be probed by itself.
    ts._hover_frame = 3;
    const QImage img = shot(ts);
    const QColor base0(cell_color_at(0)), base1(cell_color_at(1));
    // With two cells the rough row has index 2.
    const int y0 = ts._row_y(0), y1 = ts._row_y(1), yr = ts._row_y(2);
    const int x1 = ts._frame_x(1), x2 = ts._frame_x(2), x3 = ts._frame_x(3);
    EXPECT_EQ(x2 - x1, 192);
    expect_probes(img, {
                           {"inactive label", 50, y0 + 43, QColor("#252525")},
                           {"inactive band", 1, y0 + 20, base0},
                           {"active band", 3, y1 + 20, base1},
                           {"active label", 50, y1 + 43, over(QColor("#1e1e1e"), QColor(base1.red(), base1.green(), base1.blue(), 80))},
                           {"held frame box", x1 + 100, y0 + 40, QColor("#242424")},
                           {"frame line", x1, y0 + 40, QColor("#333")},
                           {"current frame box, inactive row", x2 + 10, y0 + 30, QColor("#2a3a4a")},
                           {"active row, current", x2 + 10, y1 + 40, over(QColor("#1e1e1e"), QColor(base1.red(), base1.green(), base1.blue(), 90))},
                           {"active row, other", x3 + 10, y1 + 40, over(QColor("#1e1e1e"), QColor(base1.red(), base1.green(), base1.blue(), 38))},
                           {"hover, inactive row", x3 + 10, y0 + 40, QColor("#333")},
                           {"hover, rough row", x3 + 10, yr + 19, QColor("#333")},
                           {"even frame, rough row", ts._frame_x(0) + 10, yr + 19, QColor("#222")},
                           {"bottom line", ts._frame_x(0) + 10, yr + TW::ROUGH_H, QColor("#333")},
                       });
    // The 2-pixel outline of the current frame straddles its left edge.
    auto outlined = [&](int y, const QColor& want) {
        // Either of the two columns at the edge may carry the outline, so the check does not
        // depend on how the line is rounded to pixels.
        return img.pixelColor(x2, y) == want || img.pixelColor(x2 + 1, y) == want;
    };
    EXPECT_TRUE(outlined(y0 + 30, QColor(100, 180, 255)));
    EXPECT_TRUE(outlined(y1 + 30, base1));
    EXPECT_TRUE(outlined(yr + 11, QColor(100, 180, 255)));
}

TEST(StripPaint, ThumbnailsSelectionAndDragIndicator) {
    StripDoc d(4, 2, 64);
    TW& ts = *d.ts;
    QImage red = d.c->frames.layer(0, d.c->cells[0].line);
    red.fill(Qt::red);
    // The fill changed the local image only. It has to be stored back before the thumbnails are
    // refreshed, or the strip would have nothing red to show.
    d.c->frames.set_layer(0, d.c->cells[0].line, red);
    d.tl->refresh_current_thumb();
    ts._sel_frames = {1, 2};
    const QImage img = shot(ts);
    // The vertical middle of the thumbnail band. Together with 32, half of a 64-pixel column, this
    // probes the centre of a picture.
    const int ty = TW::TAG_H + TW::HEADER_H + TW::THUMB_H / 2;
    // The selection tint lies over the thumbnails and cell boxes but not over the header, hence
    // the probe there that expects the plain background.
    const QColor sel(100, 200, 255, 55);
    expect_probes(img, {
                           {"frame thumbnail", ts._frame_x(0) + 32, ty, QColor(Qt::red)},
                           {"cell thumbnail", ts._frame_x(0) + 32, ts._row_y(0) + 23, QColor(Qt::red)},
                           {"empty thumbnail on white", ts._frame_x(1) + 32, ty, over(Qt::white, sel)},
                           {"selected cell box", ts._frame_x(1) + 5, ts._row_y(1) + 3, over(QColor("#242424"), sel)},
                           {"unselected cell box", ts._frame_x(3) + 5, ts._row_y(1) + 3, QColor("#242424")},
                           {"no selection in the header", ts._frame_x(1) + 50, TW::TAG_H + 2, QColor("#2a2a2a")},
                       });
    // A row drag from row 0 over row 1.
    ts._sel_frames.clear();
    // The drag is described by its state alone, without mouse events, so this part depends on the
    // painting and not on the gesture code.
    ts._drag_active = true;
    ts._drag_start_pos = QPointF(30, ts._row_y(0) + 5);
    ts._drag_start_ri = 0;
    ts._drag_ghost_ri = 1;
    const QImage dr = shot(ts);
    const int yl = ts._row_y(1);
    const QColor line(255, 200, 60);
    // The line is drawn on the border between the rows, so the pixel on either side of it is
    // accepted.
    EXPECT_TRUE(dr.pixelColor(ts._frame_x(3) + 5, yl) == line || dr.pixelColor(ts._frame_x(3) + 5, yl - 1) == line);
    // Row 0 (the active row) under the source tint.
    const QColor row0 = img.pixelColor(ts._frame_x(3) + 5, ts._row_y(0) + 3);
    // The untinted colour comes from the earlier picture. Frame 3 was not among the selected
    // frames 1 and 2 there, so it is a clean reference for the drag tint.
    EXPECT_EQ(dr.pixelColor(ts._frame_x(3) + 5, ts._row_y(0) + 3), over(row0, QColor(255, 200, 60, 40)));
    // Over the rough row nothing is drawn.
    ts._drag_ghost_ri = 2;
    // The row's colour must be back to the reference: with the rough row as target even the tint
    // of the dragged row is left out.
    EXPECT_EQ(shot(ts).pixelColor(ts._frame_x(3) + 5, ts._row_y(0) + 3), row0);
}

TEST(StripPaint, PartialPaintMatchesTheWholeStrip) {
    StripDoc d(30, 2);
    TW& ts = *d.ts;
    d.c->frame_hold[4] = 2;
    ts.update_size();
    // The widget takes its full width, so that the reference picture holds the whole strip and not
    // just a window of it.
    ts.resize(ts.minimumWidth(), ts.height());
    const QImage whole = shot(ts);
    QImage part(ts.size(), QImage::Format_ARGB32_Premultiplied);
    part.fill(0);
    // The region starts 7 pixels inside frame 3, runs over the held frame 4 and ends inside frame
    // 6, so columns are cut at both sides.
    const QRect r(ts._frame_x(3) + 7, 0, 300, ts.height());
    // QWidget::render puts the region's top left corner at the target offset. Pixel x of the part
    // therefore corresponds to r.x() + x of the whole.
    ts.render(&part, QPoint(), QRegion(r));
    for (int y = 0; y < r.height(); y += 3)
        for (int x = 0; x < r.width(); ++x)
            ASSERT_EQ(part.pixel(x, y), whole.pixel(r.x() + x, y)) << x << "," << y;
}

// ---- Clicks ----

TEST(StripClicks, PlainPressKeepsTheLayerKind) {
    StripDoc d(6, 2);
    TW& ts = *d.ts;
    // The press lands in another cell's row. The colour layer of the first cell must become the
    // colour layer of the second, not its line layer, and the tool stays.
    d.w->layer_panel->select_layer(d.c->cells[0].color);
    d.w->_set_tool(TOOL_PEN, false);
    press(ts, d.at(3, 1, 0.25, 0.75));
    release(ts, d.at(3, 1, 0.25, 0.75));
    EXPECT_EQ(d.c->current_frame, 3);
    EXPECT_TRUE(ts._sel_frames.isEmpty());
    EXPECT_EQ(ts._sel_anchor, 3);
    EXPECT_EQ(d.c->current_layer, d.c->cells[1].color);
    EXPECT_EQ(d.c->tool, TOOL_PEN);
}

// A label press differs from a press on a frame: it takes the line layer whatever kind was
// current, switches to the pen, and leaves the current frame and the selection alone.
TEST(StripClicks, LabelPressTakesThePen) {
    StripDoc d(6, 2);
    TW& ts = *d.ts;
    d.w->_set_tool(TOOL_FILL, false);
    d.w->layer_panel->select_layer(d.c->cells[0].shadow);
    ts._sel_frames = {1, 2};
    press(ts, QPointF(30.5, ts._row_y(1) + 10.5));
    release(ts, QPointF(30.5, ts._row_y(1) + 10.5));
    EXPECT_EQ(d.c->tool, TOOL_PEN);
    EXPECT_EQ(d.c->current_layer, d.c->cells[1].line);
    EXPECT_EQ(d.c->current_frame, 0);
    EXPECT_EQ(ts._sel_frames, (QList<int>{1, 2}));
}

TEST(StripClicks, ShiftRanges) {
    StripDoc d(8);
    TW& ts = *d.ts;
    // A plain press sets the anchor that the Shift presses below extend from.
    press(ts, d.at(2, 0));
    release(ts, d.at(2, 0));
    struct Step {
        int fi;
        QList<int> sel;
        int anchor;
    };
    // The range is rebuilt from anchor 2 at each press, not added to. After 2 to 5, a press on
    // frame 0 gives 0 to 2, in ascending order, and the current frame does not follow.
    for (const Step& s : {Step{5, {2, 3, 4, 5}, 2}, Step{0, {0, 1, 2}, 2}}) {
        press(ts, d.at(s.fi, 0, 0.7), Qt::LeftButton, Qt::ShiftModifier);
        release(ts, d.at(s.fi, 0, 0.7));
        EXPECT_EQ(ts._sel_frames, s.sel);
        EXPECT_EQ(ts._sel_anchor, s.anchor);
        EXPECT_EQ(d.c->current_frame, 2);
    }
    // After Escape the first Shift press anchors at the current frame.
    d.c->go_to_frame(4);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&ts, &esc);
    press(ts, d.at(1, 0), Qt::LeftButton, Qt::ShiftModifier);
    release(ts, d.at(1, 0));
    // Escape left no anchor, so current frame 4 takes its place and the press on frame 1 selects 1
    // to 4.
    EXPECT_EQ(ts._sel_frames, (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(ts._sel_anchor, 4);
}

TEST(StripClicks, ShiftWideningFollowsThePointerUntilTheDrag) {
    StripDoc d(8);
    TW& ts = *d.ts;
    ts._sel_anchor = 2;
    // 3.5 pixels left of frame 6, so the press is on frame 5 and a small move already reaches the
    // next column.
    const QPointF p(ts._frame_x(6) - 3.5, ts._row_y(0) + 10);
    press(ts, p, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(ts._sel_frames, (QList<int>{2, 3, 4, 5}));
    // Exactly 6 pixels on both axes is not yet a drag, since each axis is measured by itself. The
    // pointer is now over frame 6, so the selection grows by it.
    move_to(ts, p + QPointF(6, 6), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(ts._sel_frames, (QList<int>{2, 3, 4, 5, 6}));
    EXPECT_FALSE(ts._drag_active);
    // 70 pixels pass the threshold. From here on the selection is the block being carried and no
    // longer grows, although the pointer is over frame 7.
    move_to(ts, p + QPointF(70, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(ts._drag_active);
    EXPECT_EQ(ts._sel_frames, (QList<int>{2, 3, 4, 5, 6}));
    // The ghost is where the last move left it (frame 7): the block moves by one.
    release(ts, p + QPointF(6.4, 0));
    // The strip has eight frames, so a block on 2 to 6 can go right by one at most.
    EXPECT_EQ(ts._sel_frames, (QList<int>{3, 4, 5, 6, 7}));
}

TEST(StripClicks, TableOfPlaces) {
    struct Case {
        const char* what;
        std::function<QPointF(StripDoc&)> where;
        Qt::MouseButton button;
        int frame;           // current frame afterwards
        QList<int> sel;      // selection afterwards (starting from {2, 3, 4})
        bool layer_moved;    // the current layer left cell A's line
    };
    // The rows differ in what they do to the selection: the thumbnail band changes the frame but
    // keeps the range, the header and the rows clear it. The place below the rows behaves like the
    // rough row because the row lookup stops at the last one.
    const std::vector<Case> cases = {
        {"thumbnail row", [](StripDoc& d) { return QPointF(d.ts->_frame_x(6) + 9.5, 60.25); }, Qt::LeftButton, 6,
         {2, 3, 4}, false},
        {"header", [](StripDoc& d) { return d.at(5, -1); }, Qt::LeftButton, 5, {}, false},
        {"right of the frames", [](StripDoc& d) { return QPointF(d.ts->_frame_x(8) + 1.5, d.ts->_row_y(0) + 3.0); },
         Qt::LeftButton, 0, {2, 3, 4}, false},
        {"middle button", [](StripDoc& d) { return d.at(5, 0); }, Qt::MiddleButton, 0, {2, 3, 4}, false},
        {"rough row", [](StripDoc& d) { return d.at(1, 1); }, Qt::LeftButton, 1, {}, true},
        {"below the rows", [](StripDoc& d) { return QPointF(d.ts->_frame_x(1) + 3.5, d.ts->_row_y(2) + 2.5); },
         Qt::LeftButton, 1, {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StripDoc d(8);
        d.ts->_sel_frames = {2, 3, 4};
        // Taken before the press, to see afterwards whether the current layer changed at all.
        const int layer = d.c->current_layer;
        const QPointF p = k.where(d);
        press(*d.ts, p, k.button);
        release(*d.ts, p, k.button);
        EXPECT_EQ(d.c->current_frame, k.frame);
        EXPECT_EQ(d.ts->_sel_frames, k.sel);
        EXPECT_EQ(d.c->current_layer != layer, k.layer_moved);
    }
}

// The first press on the rough row enters the rough layer with its own pen, and the next one
// returns to the layer that was current before, even on another frame.
TEST(StripClicks, RoughRowAlternates) {
    StripDoc d(3);
    TW& ts = *d.ts;
    const int line = d.c->current_layer;
    press(ts, d.at(1, 1));
    release(ts, d.at(1, 1));
    EXPECT_EQ(d.c->current_layer, LAYER_ROUGH);
    EXPECT_EQ(d.c->tool, TOOL_ROUGH_PEN);
    press(ts, d.at(2, 1));
    release(ts, d.at(2, 1));
    EXPECT_EQ(d.c->current_layer, line);
}

TEST(StripClicks, TagBand) {
    auto prompt_guard = std::make_unique<ScriptedPrompt>();
    // The raw pointer stays usable for queueing answers after ownership has moved to set_prompt.
    // Use it only while this prompt is installed.
    ScriptedPrompt* sp = prompt_guard.get();
    auto previous = set_prompt(std::move(prompt_guard));
    {
        // The inner block ends the document's life before the previous prompt is put back.
        StripDoc d(6);
        TW& ts = *d.ts;
        // Untagged frame: a new tag from the selection (here: the current frame).
        sp->texts.push_back(QStringLiteral("walk"));
        // Both answers must be queued before the press, because the new tag asks for its name and
        // colour while the press is handled.
        sp->colors.push_back(QColor("#336699"));
        press(ts, QPointF(ts._frame_x(0) + 10.5, 6.5));
        release(ts, QPointF(ts._frame_x(0) + 10.5, 6.5));
        ASSERT_TRUE(d.c->tag_of(0));
        const TagId t = *d.c->tag_of(0);
        EXPECT_EQ(d.c->frame_tag_defs.find(t)->name, "walk");
        // Tagged frame: activated as the A/B loop, a tag drag armed.
        d.c->go_to_frame(4);
        press(ts, QPointF(ts._frame_x(0) + 30.5, 3.25));
        EXPECT_EQ(d.tl->_ab_a, 0);
        EXPECT_EQ(d.tl->_ab_b, 0);
        EXPECT_TRUE(d.tl->_ab_loop_active);
        EXPECT_EQ(d.c->current_frame, 0);
        // The press alone arms the drag by storing the tag's id. A release without movement clears
        // it and leaves the loop running.
        EXPECT_EQ(ts._tag_drag_tid, t);
        release(ts, QPointF(ts._frame_x(0) + 30.5, 3.25));
        EXPECT_FALSE(ts._tag_drag_tid);
        // Over the label column or right of the frames: nothing.
        const size_t calls = sp->calls.size();
        for (QPointF p : {QPointF(20.5, 5), QPointF(ts._frame_x(6) + 3.5, 5)}) {
            press(ts, p);
            release(ts, p);
            press(ts, p, Qt::RightButton);
        }
        EXPECT_EQ(sp->calls.size(), calls);
    }
    set_prompt(std::move(previous));
}

// ---- Drags ----

// Tag T1 ("one") on the frames of `one`, T2 ("two") on those of `two`.
void tag_frames(StripDoc& d, std::initializer_list<int> one, std::initializer_list<int> two) {
    d.c->frame_tag_defs.insert_or_assign(T1, TagDef{"one", "#112233"});
    d.c->frame_tag_defs.insert_or_assign(T2, TagDef{"two", "#332211"});
    auto& map = d.tl->_tag_map();
    for (int fi : one) map[fi] = T1;
    for (int fi : two) map[fi] = T2;
    d.ts->update_size();
}

TEST(StripDrags, FrameSwapCarriesEverythingButTheTag) {
    StripDoc d(6);
    TW& ts = *d.ts;
    // Distinct holds of 1 to 6 identify the frames: after the swap of 2 and 4 the list reads 1, 2,
    // 5, 4, 3, 6.
    for (int k = 0; k < 6; ++k) d.c->frame_hold[k] = k + 1;
    // One undo entry marks frame 2, so that its history can be followed to position 4.
    d.c->undo_stack[2].push_back(d.c->_compress_layers(d.c->frames.layers(2)));
    d.c->frame_tag_defs.insert_or_assign(T1, TagDef{"t", "#112233"});
    d.tl->_tag_map()[2] = T1;
    ts.update_size();
    // A single frame changes places with the one it is dropped on. Frame 3 between them stays,
    // where an insertion would have shifted it.
    drag(ts, d.at(2, 0, 0.5), d.at(4, 0, 0.25, 3.5));
    EXPECT_EQ(d.order(), (std::vector<int>{0, 1, 4, 3, 2, 5}));
    EXPECT_EQ(d.c->frame_hold, (QList<int>{1, 2, 5, 4, 3, 6}));
    EXPECT_EQ(d.c->undo_stack[4].size(), 1u);
    EXPECT_EQ(d.c->undo_stack[2].size(), 0u);
    EXPECT_EQ(d.c->tag_of(2), T1);  // the tag stays on its position
    EXPECT_EQ(d.c->tag_of(4), std::nullopt);
    // The dragged frame stays current at its new position.
    EXPECT_EQ(d.c->current_frame, 4);
    EXPECT_FALSE(ts._drag_active);
    EXPECT_FALSE(ts._drag_start_pos);
}

// One frame dragged across a tag's edge, or a block moved over it: the tag
// keeps its positions in one run, so a press on it loops over the frames it
// covers and it can still be dropped onto another tag.
TEST(StripDrags, TagsStayWholeOnTheirPositions) {
    struct Case {
        const char* what;
        int anchor;  // -1: a plain drag of one frame
        int press_fi, drop_fi;
        std::vector<int> order;
    };
    // A block move is marked by its anchor. With anchor 0 and a press on 1 the block is 0 and 1,
    // and dropping it on 3 shifts it by two, to positions 2 and 3.
    for (const Case& k : {
             Case{"into the tag from the left", -1, 1, 2, {0, 2, 1, 3, 4, 5}},
             Case{"out of the tag to the right", -1, 3, 4, {0, 1, 2, 4, 3, 5}},
             Case{"a block over the tag", 0, 1, 3, {2, 3, 0, 1, 4, 5}},
         }) {
        SCOPED_TRACE(k.what);
        StripDoc d(6);
        TW& ts = *d.ts;
        tag_frames(d, {2, 3}, {5});
        if (k.anchor >= 0) {
            ts._sel_anchor = k.anchor;
            drag(ts, d.at(k.press_fi, 0), d.at(k.drop_fi, 0, 0.5, 1.5), Qt::ShiftModifier);
        } else {
            drag(ts, d.at(k.press_fi, 0), d.at(k.drop_fi, 0, 0.5, 1.5));
        }
        ASSERT_EQ(d.order(), k.order);
        EXPECT_EQ(d.tl->tag_frame_range(T1), (std::vector<int>{2, 3}));
        EXPECT_EQ(d.tl->tag_frame_range(T2), (std::vector<int>{5}));
        // A press on the tag loops over its own positions ...
        press(ts, QPointF(ts._frame_x(2) + 10.5, 6.5));
        release(ts, QPointF(ts._frame_x(2) + 10.5, 6.5));
        EXPECT_EQ(d.tl->_ab_a, 2);
        EXPECT_EQ(d.tl->_ab_b, 3);
        // ... and dropping it onto the other tag exchanges the two blocks.
        const std::vector<int> before = d.order();
        press(ts, QPointF(ts._frame_x(2) + 10.5, 6.5));
        move_to(ts, QPointF(ts._frame_x(5) + 10.5, 6.5));
        release(ts, QPointF(ts._frame_x(5) + 10.5, 6.5));
        // The blocks differ in length, so the frame between them keeps its place in the sequence
        // while the tags move. In the first case 0, 2, 1, 3, 4, 5 becomes 0, 2, 5, 4, 1, 3.
        EXPECT_EQ(d.order(), (std::vector<int>{before[0], before[1], before[5], before[4], before[2], before[3]}));
        // Unlike a frame drag, a tag drop takes the tag along: its two frames now end the strip at
        // 4 and 5.
        EXPECT_EQ(d.tl->tag_frame_range(T1), (std::vector<int>{4, 5}));
    }
}

TEST(StripDrags, BlockMoves) {
    struct Case {
        const char* what;
        int anchor, press_fi, drop_fi, current;
        std::vector<int> order;
        QList<int> sel;
        int current_after;
    };
    // The block shifts by the distance from the pressed to the drop frame, cut off at the strip's
    // ends. In the third case 1 and 2 would go right by 4, but only 3 fit, so they end at 4 and 5.
    for (const Case& k : {
             Case{"right by two", 1, 2, 4, 1, {0, 3, 4, 1, 2, 5}, {3, 4}, 3},
             Case{"current outside keeps its place", 1, 2, 4, 4, {0, 3, 4, 1, 2, 5}, {3, 4}, 4},
             Case{"limited at the end", 2, 1, 5, 0, {0, 3, 4, 5, 1, 2}, {4, 5}, 0},
             Case{"limited at the start", 3, 4, 0, 3, {3, 4, 0, 1, 2, 5}, {0, 1}, 0},
         }) {
        SCOPED_TRACE(k.what);
        StripDoc d(6);
        TW& ts = *d.ts;
        d.c->go_to_frame(k.current);
        ts._sel_anchor = k.anchor;
        drag(ts, d.at(k.press_fi, 0), d.at(k.drop_fi, 0, 0.5, 1.5), Qt::ShiftModifier);
        EXPECT_EQ(d.order(), k.order);
        EXPECT_EQ(ts._sel_frames, k.sel);
        EXPECT_EQ(ts._sel_anchor, k.sel.front());
        // A current frame inside the block travels with it, 1 to 3 in the first case. One outside
        // keeps its position, even if another frame now stands there.
        EXPECT_EQ(d.c->current_frame, k.current_after);
    }
}

TEST(StripDrags, StaleSelectionMovesNothing) {
    StripDoc d(6);
    TW& ts = *d.ts;
    ts._sel_anchor = 1;
    press(ts, d.at(2, 0), Qt::LeftButton, Qt::ShiftModifier);
    // The higher index goes first, so the second deletion still hits the intended frame.
    d.tl->delete_frame_at(5);  // while the button is held
    d.tl->delete_frame_at(4);
    move_to(ts, d.at(3, 0));
    // Only 0 to 3 are left, so index 4 is out of range. The release must then drop the move as a
    // whole and not shift the frames that do exist.
    ts._sel_frames = {2, 3, 4};  // names a frame that is gone
    release(ts, d.at(3, 0));
    EXPECT_EQ(d.order(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(StripDrags, FramesGoneDuringTheDrag) {
    StripDoc d(6);
    TW& ts = *d.ts;
    // Here the dragged frame itself, 5, is deleted before the release, which must leave the
    // remaining four in order.
    press(ts, d.at(5, 0));
    move_to(ts, d.at(1, 0));
    d.tl->delete_frame_at(5);
    d.tl->delete_frame_at(4);
    release(ts, d.at(1, 0));
    EXPECT_EQ(d.order(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(StripDrags, ThresholdsAndDirections) {
    struct Case {
        const char* what;
        std::function<void(StripDoc&)> gesture;
        std::vector<int> order;
        std::vector<QString> first_cells;  // labels of cells by position, "" to skip
    };
    const std::vector<Case> cases = {
        {"exactly 6 pixels is no drag",
         [](StripDoc& d) { drag(*d.ts, d.at(2, 0), d.at(2, 0) + QPointF(6, 0)); }, {0, 1, 2, 3}, {}},
        {"6.5 pixels across onto the next frame",
         [](StripDoc& d) {
             // 3 pixels left of frame 3. A move of 6.5 passes the 6-pixel threshold and ends 3.5
             // pixels inside that frame, so 2 and 3 swap.
             const QPointF p(d.ts->_frame_x(3) - 3.0, d.ts->_row_y(0) + 10);
             drag(*d.ts, p, p + QPointF(6.5, 0));
         },
         {0, 1, 3, 2}, {}},
        {"there and back", [](StripDoc& d) {
             press(*d.ts, d.at(1, 0));
             move_to(*d.ts, d.at(3, 0));
             // The drag is under way but returns to the frame it began on, so there is nothing to
             // swap.
             move_to(*d.ts, d.at(1, 0, 1.5));
             release(*d.ts, d.at(1, 0, 1.5));
         }, {0, 1, 2, 3}, {}},
        {"right button release", [](StripDoc& d) {
             press(*d.ts, d.at(1, 0));
             move_to(*d.ts, d.at(3, 0));
             // Releasing another button ends the drag without a drop, and the left release that
             // follows finds nothing to finish.
             release(*d.ts, d.at(3, 0), Qt::RightButton);
             release(*d.ts, d.at(3, 0));
         }, {0, 1, 2, 3}, {}},
        {"label: 3 down, 40 across", [](StripDoc& d) {
             // The pointer leaves the label column but stays in row 0. A drag begun on a label
             // concerns rows, so no frame may move either.
             drag(*d.ts, QPointF(20.5, d.ts->_row_y(0) + 10), QPointF(60.5, d.ts->_row_y(0) + 13));
         }, {0, 1, 2, 3}, {"a", "b"}},
        {"vertical from a frame swaps rows", [](StripDoc& d) {
             // 46 pixels is one cell row, while 3 across stay under the threshold. The direction
             // of the movement decides that rows and not frames are swapped.
             drag(*d.ts, d.at(1, 0), d.at(1, 0) + QPointF(3, 46));
         }, {0, 1, 2, 3}, {"b", "a"}},
        {"label onto the rough row", [](StripDoc& d) {
             // The rough row can be neither the target of a row drag nor, in the next case, its
             // source.
             drag(*d.ts, QPointF(20, d.ts->_row_y(1) + 10), QPointF(20, d.ts->_row_y(2) + 10));
         }, {0, 1, 2, 3}, {"a", "b"}},
        {"rough label upwards", [](StripDoc& d) {
             drag(*d.ts, QPointF(20, d.ts->_row_y(2) + 10), QPointF(20, d.ts->_row_y(0) + 10));
         }, {0, 1, 2, 3}, {"a", "b"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StripDoc d(4, 2);
        // Labels travel with a cell, whereas the names A and B are given by position. Only the
        // labels can show a swap, and the names must read A, B in all cases.
        d.c->cells[0].label = QStringLiteral("a");
        d.c->cells[1].label = QStringLiteral("b");
        k.gesture(d);
        EXPECT_EQ(d.order(), k.order);
        if (!k.first_cells.empty()) {
            EXPECT_EQ(d.c->cells[0].label, k.first_cells[0]);
            EXPECT_EQ(d.c->cells[1].label, k.first_cells[1]);
        }
        EXPECT_EQ(d.c->cells[0].name, "A");
        EXPECT_EQ(d.c->cells[1].name, "B");
        EXPECT_FALSE(d.ts->_drag_active);
    }
}

TEST(StripDrags, RowSwapKeepsBlendModesAndLayer) {
    StripDoc d(2, 2);
    TW& ts = *d.ts;
    // Blend modes are stored under the cell's name. Since names stay with the position, the entry
    // has to move from A to B for the cell to keep its mode.
    d.c->cell_blend_modes[QStringLiteral("A")] = QStringLiteral("multiply");
    const CellInfo a = d.c->cells[0];
    d.w->layer_panel->select_layer(a.color);
    drag(ts, QPointF(30.25, ts._row_y(0) + 20.5), QPointF(31.75, ts._row_y(1) + 20.5));
    EXPECT_EQ(d.c->cells[1].line, a.line);
    EXPECT_EQ(d.c->cells[1].name, "B");
    EXPECT_EQ(d.c->cell_blend_modes[QStringLiteral("B")], "multiply");
    // Asked with count, because indexing would create the entry it looks for.
    EXPECT_FALSE(d.c->cell_blend_modes.count(QStringLiteral("A")));
    // The label press chose the cell's black line; it stays current in its new row.
    EXPECT_EQ(d.c->current_layer, a.line);
    ASSERT_EQ(d.w->layer_panel->cell_rows.size(), 2);
}

TEST(StripDrags, TagDrops) {
    struct Case {
        const char* what;
        double dx;       // from frame 0's tag, across
        double y;        // release height
        std::vector<int> order;
    };
    // The press is at x = 70.5, so three columns further, 262.5, lies in frame 3 and on the other
    // tag. The release height of 100.5, over a cell row, does not matter. The other drops leave
    // the order alone.
    for (const Case& k : {
             Case{"onto the other tag, over a cell row", 3 * 64.0, 100.5, {3, 4, 2, 0, 1}},
             Case{"exactly 6 pixels", 6.0, 5.5, {0, 1, 2, 3, 4}},
             Case{"onto an untagged frame", 2 * 64.0, 5.5, {0, 1, 2, 3, 4}},
             Case{"onto the same tag", 64.0, 5.5, {0, 1, 2, 3, 4}},
             Case{"past the last frame", 9 * 64.0, 5.5, {0, 1, 2, 3, 4}},
         }) {
        SCOPED_TRACE(k.what);
        StripDoc d(5);
        TW& ts = *d.ts;
        tag_frames(d, {0, 1}, {3, 4});
        const QPointF p(ts._frame_x(0) + 10.5, 6.5);
        press(ts, p);
        move_to(ts, QPointF(p.x() + k.dx, k.y));
        release(ts, QPointF(p.x() + k.dx, k.y));
        EXPECT_EQ(d.order(), k.order);
        // The press activated the dragged tag; the drop leaves the range.
        EXPECT_EQ(d.tl->_ab_a, 0);
        EXPECT_EQ(d.tl->_ab_b, 1);
        EXPECT_FALSE(ts._tag_drag_tid);
        EXPECT_FALSE(ts._tag_drag_active);
    }
}

TEST(StripDrags, HoverStopsDuringADrag) {
    StripDoc d(6);
    TW& ts = *d.ts;
    move_to(ts, d.at(1, 0), Qt::NoButton);
    EXPECT_EQ(ts._hover_frame, 1);
    press(ts, d.at(1, 0));
    move_to(ts, d.at(4, 0));
    // The hover stays where it was when the button went down, while the ghost follows the pointer.
    EXPECT_EQ(ts._hover_frame, 1);
    EXPECT_EQ(ts._drag_ghost_fi, 4);
    move_to(ts, QPointF(20, 5000));
    // Unlike the plain lookups, which give -1 outside, the ghost is held within the strip: the
    // label column counts as frame 0, far right as the last frame, and above the rows as row 0.
    EXPECT_EQ(ts._drag_ghost_fi, 0);
    EXPECT_EQ(ts._drag_ghost_ri, 1);
    move_to(ts, QPointF(5000, 20));
    EXPECT_EQ(ts._drag_ghost_fi, 5);
    EXPECT_EQ(ts._drag_ghost_ri, 0);
    release(ts, QPointF(5000, 20));
}

}  // namespace
