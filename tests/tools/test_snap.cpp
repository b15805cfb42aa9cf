// Line snapping (the line mask, the Ctrl-snapped stroke, the pending end
// snap) and the smart traces, through the document.
#include "test_stroke_fixture.h"

namespace {

struct Snap : DrawFixture {
    // A vertical black line at column x on cell A's black line layer.
    void vline(int x, int li = LAYER_LINE) { paint(li, QRect(x, 0, 1, c->H), Qt::black); }
    // Pixels of layer li of colour `col` in row y.
    std::vector<int> row_pixels(int li, int y, const QColor& col) {
        // Only an exact match of the colour counts, so half-covered pixels and the black lines are
        // left out. The columns come in rising order and can be compared with a span.
        std::vector<int> xs;
        for (int x = 0; x < c->W; ++x)
            if (px(li, x, y) == col) xs.push_back(x);
        return xs;
    }
};

TEST_F(Snap, LineMaskPerCellAndAll) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    paint(LAYER_LINE, QRect(1, 1, 1, 1), QColor(250, 250, 250, 3));  // pale still counts
    paint(b.line, QRect(5, 5, 1, 1), Qt::black);
    paint(LAYER_COLOR, QRect(9, 9, 1, 1), Qt::black);  // colour lines never count
    c->current_layer = LAYER_ROUGH;                     // the first cell's mask
    cv::Mat m = c->_build_ctrl_mask();
    EXPECT_EQ(cv::countNonZero(m), 1);
    EXPECT_NE(m.at<uchar>(1, 1), 0);
    // Cached until an invalidation.
    EXPECT_EQ(c->_build_ctrl_mask().data, m.data);
    // The mode and the visibility are set directly on the fields, so the cache is dropped by hand
    // before each new build. Otherwise the mask of the first cell would come back.
    c->_invalidate_wall_cache();
    c->cell_mode = QStringLiteral("all");
    m = c->_build_ctrl_mask();
    EXPECT_EQ(cv::countNonZero(m), 2);
    c->_invalidate_wall_cache();
    // The list may be shorter than the layer index, so it is grown before the flag is set. The
    // hidden line then leaves the mask, and 2 becomes 1.
    c->layer_visible.resize(b.line + 1);
    c->layer_visible[b.line] = false;
    EXPECT_EQ(cv::countNonZero(c->_build_ctrl_mask()), 1);
}

TEST_F(Snap, CtrlStrokeJoinsBothEnds) {
    vline(40);
    c->_dbg_ctrl = true;  // the key filter saw Ctrl go down
    c->brush_size = 1;
    const size_t depth = undo_depth();
    c->_press(QPoint(30, 10), Qt::ControlModifier);
    EXPECT_EQ(undo_depth(), depth + 1);
    EXPECT_TRUE(c->ctrl_snap_active);
    // The connector from the press point to the line.
    for (int x = 30; x <= 40; ++x) EXPECT_GT(alpha(LAYER_LINE, x, 10), 0) << x;
    c->_move(QPoint(30, 20), Qt::ControlModifier);
    c->_move(QPoint(33, 30), Qt::ControlModifier);
    c->_release(QPoint(33, 30), Qt::ControlModifier);  // 7 to the left of the line
    for (int x = 33; x <= 40; ++x) EXPECT_GT(alpha(LAYER_LINE, x, 30), 0) << x;
    // The pen position is the joint on the line, not the release point (33, 30), so a next stroke
    // that starts from it joins on.
    EXPECT_EQ(*c->last_pen_pos, QPointF(40, 30));
    EXPECT_FALSE(c->ctrl_snap_active);
    EXPECT_TRUE(c->_dark_mask.empty());
    EXPECT_FALSE(c->drawing);
}

TEST_F(Snap, SnapRadii) {
    vline(40);
    c->_dbg_ctrl = true;
    c->brush_size = 1;
    // 16 to the left at the press: nothing within 15.
    c->_press(QPoint(24, 10), Qt::ControlModifier);
    // The line is 40 - 24 = 16 away, so no connector may cross column 30.
    EXPECT_EQ(alpha(LAYER_LINE, 30, 10), 0);
    c->_move(QPoint(24, 20), Qt::ControlModifier);
    c->_release(QPoint(32, 30), Qt::ControlModifier);  // 8 to the left: no joint
    EXPECT_EQ(alpha(LAYER_LINE, 36, 30), 0);
    // The radius is smaller at the end than at the press: 7 joined in the test above, 8 does not.
    // Without a joint the position stays at the release point.
    EXPECT_EQ(*c->last_pen_pos, QPointF(32, 30));
}

TEST_F(Snap, PixelPerfectCtrlPressDrawsOnlyTheConnector) {
    vline(40);
    c->pixel_perfect = true;
    c->brush_size = 1;
    c->_press(QPoint(35, 10), Qt::ControlModifier);
    ASSERT_TRUE(c->_pp_expanded.has_value());
    // Only the end of the connector is held as the point to go on from. The next move thus runs
    // from (40, 10) to (45, 10) and does not draw the connector again.
    EXPECT_EQ(*c->_pp_expanded, (QList<QPoint>{QPoint(40, 10)}));
    EXPECT_EQ(alpha(LAYER_LINE, 35, 10), 255);  // connector start
    EXPECT_EQ(alpha(LAYER_LINE, 41, 10), 0);
    c->_move(QPoint(45, 10), Qt::ControlModifier);
    for (int x = 40; x <= 45; ++x) EXPECT_EQ(alpha(LAYER_LINE, x, 10), 255) << x;
    c->_release(QPoint(45, 10), Qt::ControlModifier);
    EXPECT_FALSE(c->_pp_expanded.has_value());
}

TEST_F(Snap, PendingEndSnap) {
    struct Case {
        const char* name;
        bool ctrl_release_before_end;
        bool alt_pressed;
        bool joined;
    } cases[] = {{"held", false, false, true},
                 {"released", true, false, false},
                 {"alt while ctrl", false, true, false}};
    for (const Case& k : cases) {
        // Each case needs a fresh document, so the fixture's setup is run again by hand.
        SetUp();
        vline(40);
        c->brush_size = 1;
        c->_press(QPoint(10, 10));
        c->_move(QPoint(20, 20));
        // The key filter arms the snap when Ctrl goes down during a stroke.
        c->_dbg_ctrl = true;
        c->ctrl_snap_end_pending = true;
        c->_snap_pending_mask = c->_build_ctrl_mask();
        if (k.alt_pressed) c->_ctrl_alt_was_pressed = true;
        if (k.ctrl_release_before_end) {
            // These three lines undo the arming, as when Ctrl goes up before the stroke ends. The
            // Ctrl modifier at the release must then not bring the joint back.
            c->_dbg_ctrl = false;
            c->ctrl_snap_end_pending = false;
            c->_snap_pending_mask = cv::Mat();
        }
        c->_move(QPoint(35, 30));
        c->_release(QPoint(35, 30), Qt::ControlModifier);
        // The release is 5 from the line, well within reach. Column 38 lies in that gap, so it has
        // ink only if the connector was drawn.
        EXPECT_EQ(alpha(LAYER_LINE, 38, 30) > 0, k.joined) << k.name;
        // The pending mask and the Alt flag must be gone in every case, joined or not, or they
        // would affect the next stroke.
        EXPECT_TRUE(c->_snap_pending_mask.empty()) << k.name;
        EXPECT_FALSE(c->_ctrl_alt_was_pressed) << k.name;
    }
}

// Smart traces across three vertical lines at x = 15, 30 and 45 (pen 1).
struct Trace : Snap {
    void SetUp() override {
        // The base setup makes the document, so it must run before the brush and the lines are
        // set. Red ink can be told from the black lines in the same layer.
        Snap::SetUp();
        c->brush_size = 1;
        c->pen_color = QColor(255, 0, 0);
        vline(15);
        vline(30);
        vline(45);
    }
    std::vector<int> red_row() { return row_pixels(LAYER_LINE, 20, QColor(255, 0, 0)); }
    // Both ends belong to the span, and a start beyond the end gives an empty list.
    static std::vector<int> span(int a, int b) {
        std::vector<int> v;
        for (int x = a; x <= b; ++x) v.push_back(x);
        return v;
    }
    static std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(Trace, AltTraceDrawsUpToLineOneAndBetweenTwoAndThree) {
    const size_t depth = undo_depth();
    c->_press(QPoint(5, 20), Qt::AltModifier);
    EXPECT_EQ(undo_depth(), depth + 1);
    EXPECT_TRUE(c->alt_smart_active);
    // The three lines fill one column each, so any further opaque pixel would come from the press.
    EXPECT_EQ(opaque_count(LAYER_LINE), 3 * c->H);  // the press draws nothing
    for (int x = 10; x <= 60; x += 10) c->_move(QPoint(x, 20), Qt::NoModifier);  // Alt let go
    c->_release(QPoint(60, 20));
    // Each line switches the pen: off at 15, on at 30, off at 45. The line columns stay black, so
    // the runs stop at 14 and 44 and start at 31.
    EXPECT_EQ(red_row(), join(span(5, 14), span(31, 44)));
    EXPECT_FALSE(c->alt_smart_active);
    EXPECT_TRUE(c->_dark_mask.empty());
    EXPECT_TRUE(c->_alt_stop_mask.empty());
}

TEST_F(Trace, CtrlAltTraceDrawsBetweenOneAndTwoAndAfterThree) {
    const auto ca = Qt::ControlModifier | Qt::AltModifier;
    c->_press(QPoint(5, 20), ca);
    EXPECT_TRUE(c->ctrl_smart_active);
    EXPECT_TRUE(c->ctrlalt_smart_active);
    for (int x = 10; x <= 60; x += 10) c->_move(QPoint(x, 20), ca);
    c->_release(QPoint(60, 20), ca);
    // The same switching starts with the pen off: on at 15, off at 30, on at 45 and then up to the
    // release at 60.
    EXPECT_EQ(red_row(), join(span(16, 29), span(46, 60)));
    EXPECT_FALSE(c->ctrl_smart_active);
    EXPECT_FALSE(c->ctrlalt_smart_active);
}

TEST_F(Trace, CtrlAltStartingOnALine) {
    const auto ca = Qt::ControlModifier | Qt::AltModifier;
    c->_press(QPoint(15, 20), ca);
    c->_move(QPoint(60, 20), ca);
    c->_release(QPoint(60, 20), ca);
    // The line under the press does not count as a crossing. The pen stays off until 30 and goes
    // off again at 45, although one single move crosses both lines.
    EXPECT_EQ(red_row(), span(31, 44));
}

TEST_F(Trace, CtrlUpTurnsTheTraceIntoAPlainStroke) {
    const auto ca = Qt::ControlModifier | Qt::AltModifier;
    c->_press(QPoint(5, 20), ca);
    c->_move(QPoint(25, 20), ca);   // draws 16..25
    c->_move(QPoint(40, 20), Qt::AltModifier);  // Ctrl up: a plain segment 25..40
    EXPECT_FALSE(c->ctrl_smart_active);
    EXPECT_FALSE(c->ctrlalt_smart_active);  // cleared with the trace
    EXPECT_TRUE(c->_dark_mask.empty());
    c->_move(QPoint(55, 20), Qt::NoModifier);
    c->_release(QPoint(55, 20));
    const std::vector<int> row = red_row();
    ASSERT_FALSE(row.empty());
    // Only the ends of the row are checked. The trace began after the line at 15, and the plain
    // stroke goes on over the other lines up to the release.
    EXPECT_EQ(row.front(), 16);
    EXPECT_EQ(row.back(), 55);
    EXPECT_FALSE(c->drawing);
}

TEST_F(Trace, AllCellModeDrawsIntoEveryCellsLayer) {
    c->_add_cell();
    const CellInfo b = c->cells[1];
    c->cell_mode = QStringLiteral("all");
    c->_press(QPoint(5, 20), Qt::AltModifier);
    c->_move(QPoint(12, 20), Qt::AltModifier);
    c->_release(QPoint(12, 20));
    // No line lies between 5 and 12, so the whole run is drawn, and it must be the same in both
    // cells.
    EXPECT_EQ(row_pixels(b.line, 20, QColor(255, 0, 0)), span(5, 12));
    EXPECT_EQ(red_row(), span(5, 12));
}

TEST_F(Trace, SelectionDoesNotClipTheTrace) {
    // The selection covers columns 0 to 7, and the trace must go on past it to 12.
    select(QRect(0, 0, 8, 64));
    c->_press(QPoint(5, 20), Qt::AltModifier);
    c->_move(QPoint(12, 20), Qt::AltModifier);
    c->_release(QPoint(12, 20));
    EXPECT_EQ(red_row(), span(5, 12));
}

TEST_F(Trace, MoveWithoutARunLeavesTheCacheFlag) {
    c->_press(QPoint(20, 20), Qt::ControlModifier | Qt::AltModifier);
    // The flag is set by hand after the press. From 20 to 25 no line is crossed, the pen is still
    // off and no layer changes, so the move has no reason to drop the cache.
    c->_base_layer_cache = true;
    c->_move(QPoint(25, 20), Qt::ControlModifier | Qt::AltModifier);  // before any line
    EXPECT_TRUE(c->_base_layer_cache);
    c->_release(QPoint(25, 20), Qt::ControlModifier | Qt::AltModifier);
}

}  // namespace
