// The panel's controls: construction state, colour arithmetic, A/B buttons,
// navigation, onion and loop switches, refresh heights.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <optional>

#include "../common/scripted_prompt.h"
#include "panels/layer_panel.h"
#include "timeline/timeline_widget.h"
#include "strip_fixture.h"
#include "view/canvas_view.h"

namespace {

TEST(TimelinePanel, ConstructionState) {
    TimelineDoc d(1);
    Timeline& t = *d.tl;
    EXPECT_EQ(t._hold_btns_tl[0]->styleSheet(), t._tl_hold_on_style);
    EXPECT_EQ(t._hold_btns_tl[1]->styleSheet(), t._tl_hold_off_style);
    EXPECT_TRUE(t.onion_btn->isChecked());
    EXPECT_FALSE(t.line_onion_btn->isChecked() || t.color_onion_btn->isChecked() || t.loop_btn->isChecked());
    EXPECT_TRUE(t.ab_loop_btn->isEnabled());
    EXPECT_FALSE(t.timer->isActive());
    EXPECT_EQ(t.timer->parent(), &t);
    EXPECT_EQ(t.play_btn->text(), "▶ 再生\nF/Shift+F");
    EXPECT_EQ(d.c->onion_line_prev_count, 3);
    EXPECT_EQ(t.ts_widget->metaObject()->className(), QString("TimelineWidget"));
    EXPECT_EQ(d.w->_timeline_dock->widget(), &t);
    t.fps_spin->setValue(0);
    EXPECT_EQ(t.fps_spin->value(), 1);
    t.fps_spin->setValue(120);
    EXPECT_EQ(t.fps_spin->value(), 60);
}

TEST(TimelinePanel, LightenAndDarken) {
    EXPECT_EQ(Timeline::_lighten("#3a3000"), "#524818");
    EXPECT_EQ(Timeline::_darken("#3a3000"), "#2a2000");
    EXPECT_EQ(Timeline::_lighten("#f0ff08"), "#ffff20");
    EXPECT_EQ(Timeline::_darken("#0a0510"), "#000000");
    for (const char* bad : {"#334", "334455", "#zz0000", ""}) {
        EXPECT_EQ(Timeline::_lighten(bad), bad);
        EXPECT_EQ(Timeline::_darken(bad), bad);
    }
}

TEST(TimelinePanel, OnionModeFollowsBothButtons) {
    struct Case {
        bool line, color;
        const char* mode;
    };
    TimelineDoc d(1);
    for (const Case& k : {Case{true, true, "both"}, Case{true, false, "line"}, Case{false, true, "color"},
                          Case{false, false, "off"}}) {
        d.tl->line_onion_btn->setChecked(k.line);
        d.tl->color_onion_btn->setChecked(k.color);
        d.tl->_toggle_line_onion();
        EXPECT_EQ(d.c->onion_line_mode, k.mode);
        EXPECT_EQ(d.tl->line_onion_btn->styleSheet(), k.line ? d.tl->_lonly_on_style : d.tl->_lonly_off_style);
        EXPECT_EQ(d.tl->color_onion_btn->styleSheet(), k.color ? d.tl->_conly_on_style : d.tl->_conly_off_style);
    }
    d.tl->toggle_onion();
    EXPECT_FALSE(d.c->onion_skin);
    d.tl->toggle_onion();
    EXPECT_TRUE(d.c->onion_skin);
    d.tl->toggle_loop();
    EXPECT_EQ(d.tl->loop_btn->styleSheet(), d.tl->_loop_on_style);
}

TEST(TimelinePanel, OnionOpacitiesAndColours) {
    TimelineDoc d(1);
    d.tl->_lo_prev_sliders[2]->setValue(0);
    EXPECT_EQ(d.c->onion_line_prev_opacity, (QList<int>{60, 40, 0}));
    d.tl->_on_lo_next_opac(4, 70);
    EXPECT_EQ(d.c->onion_line_next_opacity, (QList<int>{60, 40, 20, 30, 70}));
    PromptGuard sp;
    sp->colors.push_back(QColor(1, 2, 3));
    sp->colors.push_back(QColor());  // cancelled
    d.tl->_lo_next_color_btns[1]->click();
    EXPECT_EQ(d.c->onion_line_next_colors[1], QColor(1, 2, 3));
    EXPECT_TRUE(d.tl->_lo_next_color_btns[1]->styleSheet().contains("rgb(1,2,3)"));
    const QString before = d.tl->_lo_next_sliders[1]->styleSheet();
    d.tl->_lo_next_color_btns[1]->click();
    EXPECT_EQ(d.c->onion_line_next_colors[1], QColor(1, 2, 3));
    EXPECT_EQ(d.tl->_lo_next_sliders[1]->styleSheet(), before);
}

TEST(TimelinePanel, ABButtons) {
    TimelineDoc d(8);
    Timeline& t = *d.tl;
    d.c->go_to_frame(5);
    t.ab_a_btn->click();
    d.c->go_to_frame(2);
    t.ab_b_btn->click();
    EXPECT_EQ(t._ab_a, 5);
    EXPECT_EQ(t._ab_b, 2);
    t.ab_loop_btn->click();
    EXPECT_TRUE(t._ab_loop_active);
    t.ab_a_btn->click();  // cleared, not moved
    EXPECT_EQ(t._ab_a, -1);
    EXPECT_TRUE(t._ab_loop_active);
    t.ab_b_btn->click();
    EXPECT_FALSE(t._ab_loop_active);
    EXPECT_FALSE(t.ab_loop_btn->isEnabled());
    EXPECT_FALSE(t.ab_loop_btn->isChecked());
    t.ab_b_btn->click();
    EXPECT_TRUE(t.ab_loop_btn->isEnabled());
    t._clear_ab();
    EXPECT_EQ(t._ab_b, -1);
    EXPECT_FALSE(t.ab_loop_btn->isEnabled());
}

TEST(TimelinePanel, PreviousAndNextWrapOnlyWithTheLoopSwitch) {
    struct Case {
        int frames, current;
        bool loop, next;
        int expect;
    };
    for (const Case& k : {Case{4, 0, false, false, 0}, Case{4, 0, true, false, 3}, Case{4, 3, false, true, 3},
                          Case{4, 3, true, true, 0}, Case{1, 0, true, true, 0}, Case{4, 1, false, true, 2}}) {
        TimelineDoc d(k.frames);
        d.c->go_to_frame(k.current);
        d.tl->loop_btn->setChecked(k.loop);
        k.next ? d.tl->go_next() : d.tl->go_prev();
        EXPECT_EQ(d.c->current_frame, k.expect);
    }
}

// Up to five cells the whole strip shows; with more, five whole cell rows
// above the scroll bar.
TEST(TimelinePanel, HeightsFollowTheCellCount) {
    using TW = TimelineWidget;
    for (auto [cells, area] : std::vector<std::pair<int, int>>{{1, 180}, {5, 364}, {7, 0}}) {
        SCOPED_TRACE(cells);
        TimelineDoc d(1);
        // Wide enough for the control row to need no scroll bar of its own.
        d.w->resize(2600, 1000);
        d.w->show();
        QCoreApplication::processEvents();
        ASSERT_FALSE(d.tl->_ctrl_row->horizontalScrollBar()->isVisible());
        while (static_cast<int>(d.c->cells.size()) < cells) d.c->_add_cell();
        d.tl->_rebuild_cell_rows();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        if (area) {
            EXPECT_EQ(d.tl->_ts_scroll->maximumHeight(), area);
        } else {
            EXPECT_EQ(d.tl->_ts_scroll->viewport()->height(), TW::ROWS_TOP + 5 * TW::CELL_H);
        }
        EXPECT_EQ(d.tl->maximumHeight(), d.tl->_ts_scroll->maximumHeight() + 56);
        EXPECT_EQ(d.tl->_ts_scroll->verticalScrollBarPolicy(),
                  cells > 5 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    }
}

// Cell rows the strip shows in its visible part: every row where the whole
// strip fits, else whole cell rows only (its height less the bands above
// them is a multiple of the row height).
int rows_seen(const TimelineDoc& d) {
    using TW = TimelineWidget;
    const QScrollArea& s = *d.tl->_ts_scroll;
    const int seen = s.viewport()->height();
    if (s.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) {
        EXPECT_GE(seen, d.tl->ts_widget->height());
        return static_cast<int>(d.c->cells.size());
    }
    EXPECT_EQ((seen - TW::ROWS_TOP) % TW::CELL_H, 0) << seen << " px show a row in part";
    return (seen - TW::ROWS_TOP) / TW::CELL_H;
}

// In a low window the strip shows only as many cell rows as leave the view
// half of the window's height (one at the least) and scrolls the rest; in
// a tall one it shows five as before.
TEST(TimelinePanel, CellRowsShownKeepHalfTheWindowForTheView) {
    struct Case {
        int w, h, cells;
        int rows;  // cell rows shown; 0: as many as keep half
    };
    for (const Case& k : {Case{1366, 768, 12, 0}, Case{1280, 720, 6, 0}, Case{1280, 720, 3, 0},
                          Case{1366, 768, 1, 1}, Case{1600, 1400, 12, 5}, Case{1600, 1400, 4, 4}}) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << ", " << k.cells << " cells");
        TimelineDoc d(1);
        while (static_cast<int>(d.c->cells.size()) < k.cells) d.c->_add_cell();
        d.tl->_rebuild_cell_rows();
        d.w->resize(k.w, k.h);
        d.w->show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(d.w->height(), k.h);
        using TW = TimelineWidget;
        const int rows = rows_seen(d);
        EXPECT_EQ(d.tl->_ts_scroll->height(), d.tl->_ts_scroll->maximumHeight());
        EXPECT_GE(rows, 1);
        const int view = d.w->canvas_view->height();
        if (k.rows) {
            EXPECT_EQ(rows, k.rows);
        } else {
            EXPECT_GE(2 * view, k.h) << rows << " rows";
            // One row more would have taken the view below half.
            if (rows < std::min(k.cells, 5)) {
                EXPECT_LT(2 * (view - TW::CELL_H), k.h) << rows << " rows";
            }
        }
    }
}

// The rows shown follow the window as it is resized.
TEST(TimelinePanel, CellRowsShownFollowTheWindowsHeight) {
    TimelineDoc d(1);
    while (d.c->cells.size() < 12) d.c->_add_cell();
    d.tl->_rebuild_cell_rows();
    d.w->show();
    std::vector<int> rows;
    for (const QSize size : {QSize(1366, 768), QSize(1600, 1400), QSize(1366, 768)}) {
        d.w->resize(size);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        rows.push_back(rows_seen(d));
        EXPECT_GE(2 * d.w->canvas_view->height(), size.height());
    }
    EXPECT_LT(rows[0], 5);
    EXPECT_EQ(rows[1], 5);
    EXPECT_EQ(rows[2], rows[0]);
}

// The current cell's row lies wholly in the strip's visible part, below
// the bands that stay at its top.
void expect_current_row_seen(const TimelineDoc& d) {
    const int pos = d.tl->_current_cell_pos();
    ASSERT_GE(pos, 0);
    const QScrollArea& s = *d.tl->_ts_scroll;
    const int top = d.tl->ts_widget->_row_y(pos) - s.verticalScrollBar()->value();
    EXPECT_GE(top, TimelineWidget::ROWS_TOP) << "row " << pos;
    EXPECT_LE(top + TimelineWidget::CELL_H, s.viewport()->height()) << "row " << pos;
}

void stroke(Canvas& c) {
    c._press(QPoint(2, 2));
    c._move(QPoint(8, 6));
    c._release(QPoint(8, 6));
}

// A stroke (with the full refresh after it) on a cell whose row lies below
// the strip's first view: the strip shows that row and, while it is in
// view, keeps still; otherwise it moves by the least amount.
TEST(TimelinePanel, TheCurrentCellsRowStaysInViewThroughRefreshes) {
    struct Case {
        int w, h, cells, current;
    };
    for (const Case& k : {Case{1280, 720, 3, 2}, Case{1366, 768, 12, 9}, Case{1366, 768, 12, 11}}) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << ", cell " << k.current + 1 << " of " << k.cells);
        TimelineDoc d(3);
        while (static_cast<int>(d.c->cells.size()) < k.cells) d.c->_add_cell();
        d.w->layer_panel->_rebuild_rows();
        d.tl->_rebuild_cell_rows();
        d.w->resize(k.w, k.h);
        d.w->show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_LT(rows_seen(d), k.current + 1) << "the row is in the first view";
        // The user scrolls the strip to the row and clicks it.
        TimelineWidget& ts = *d.tl->ts_widget;
        QScrollBar& bar = *d.tl->_ts_scroll->verticalScrollBar();
        bar.setValue(bar.maximum());
        const int y = ts._row_y(k.current) + 20;
        ASSERT_GE(y - bar.value(), 0);
        ts._focus_cell_by_row(k.current);
        ASSERT_EQ(d.tl->_current_cell_pos(), k.current);
        expect_current_row_seen(d);
        const int scrolled = bar.value();
        SCOPED_TRACE("a stroke");
        stroke(*d.c);
        QCoreApplication::processEvents();
        EXPECT_GT(d.c->frames.layer(0, d.c->cells[k.current].line).pixelColor(5, 4).alpha(), 0);
        expect_current_row_seen(d);
        EXPECT_EQ(bar.value(), scrolled);
        // A press on a frame of another row in view (or of this one where
        // it is the only one) makes that cell current and leaves the strip
        // where it is.
        const int seen = d.tl->_ts_scroll->viewport()->height();
        int other = k.current;
        for (int ri = 0; ri < k.cells; ++ri) {
            const int top = ts._row_y(ri) - bar.value();
            if (ri != k.current && top >= TimelineWidget::ROWS_TOP && top + TimelineWidget::CELL_H <= seen)
                other = ri;
        }
        {
            SCOPED_TRACE("a press on a frame of row " + std::to_string(other));
            const QPointF at(ts._frame_x(1) + 20, ts._row_y(other) + 20);
            press(ts, at);
            release(ts, at);
            EXPECT_EQ(d.tl->_current_cell_pos(), other);
            EXPECT_EQ(d.c->current_frame, 1);
            EXPECT_EQ(bar.value(), scrolled);
            expect_current_row_seen(d);
        }
        ts._focus_cell_by_row(k.current);
        // From the strip's top, the least scroll that shows the row.
        bar.setValue(0);
        d.c->go_to_frame(2);
        {
            SCOPED_TRACE("a frame change from the strip's top");
            expect_current_row_seen(d);
            EXPECT_EQ(bar.value() + seen, ts._row_y(k.current) + TimelineWidget::CELL_H);
        }
        // The window growing and shrinking again.
        for (const QSize size : {QSize(k.w, 1400), QSize(k.w, k.h)}) {
            SCOPED_TRACE(testing::Message() << "the window at " << size.width() << "x" << size.height());
            d.w->resize(size);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            expect_current_row_seen(d);
        }
        // The first cell's row shows only at the strip's top: the refresh
        // goes there.
        ts._focus_cell_by_row(0);
        bar.setValue(bar.maximum());
        stroke(*d.c);
        EXPECT_EQ(bar.value(), 0);
    }
}

// A cell added below the current one, at the foot of a low window's strip,
// shows its row at once.
TEST(TimelinePanel, AnAddedCellsRowComesIntoView) {
    TimelineDoc d(1);
    d.w->resize(1280, 720);
    d.w->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    for (int cells = 2; cells <= 6; ++cells) {
        SCOPED_TRACE(cells);
        d.tl->_add_cell_below_from_timeline();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(d.tl->_current_cell_pos(), cells - 1);
        expect_current_row_seen(d);
    }
}

// Laid out in a shown window, the panel is as tall as its control row (with
// the row's own scroll bar where the row does not fit across) and the strip
// together: the strip's scroll area, bar included, lies wholly inside it.
TEST(TimelinePanel, TheStripsScrollAreaFitsUnderAControlRowOfAnyHeight) {
    // A fresh window at each width, and one window resized through them.
    const std::vector<int> widths = {900, 1600, 2600};
    TimelineDoc resized(30);
    for (int round = 0; round < 2; ++round) {
        for (int width : round == 0 ? widths : std::vector<int>{2600, 1600, 900, 2600, 1600}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", width " << width);
            std::optional<TimelineDoc> fresh;
            if (round == 0) fresh.emplace(30);
            TimelineDoc& d = round == 0 ? *fresh : resized;
            d.w->resize(width, 1000);
            d.w->show();
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            Timeline& tl = *d.tl;
            ASSERT_TRUE(tl._ctrl_row);
            const QRect row = tl._ctrl_row->geometry();
            const QRect strip = tl._ts_scroll->geometry();
            if (width == 900) EXPECT_TRUE(tl._ctrl_row->horizontalScrollBar()->isVisible());
            if (width == 2600) EXPECT_FALSE(tl._ctrl_row->horizontalScrollBar()->isVisible());
            EXPECT_EQ(row.height(), tl._ctrl_row->sizeHint().height());
            EXPECT_LT(row.bottom(), strip.top());
            EXPECT_EQ(strip.height(), tl._ts_scroll->maximumHeight());
            EXPECT_LT(strip.bottom(), tl.height());
            EXPECT_EQ(tl.height(), tl.maximumHeight());
            const QScrollBar* bar = tl._ts_scroll->horizontalScrollBar();
            EXPECT_TRUE(bar->isVisible());
            EXPECT_LE(bar->mapTo(&tl, QPoint(0, bar->height() - 1)).y(), tl.height() - 1);
        }
    }
}

TEST(TimelinePanel, RefreshCurrentThumbDropsOnlyTheCurrentFrame) {
    TimelineDoc d(3);
    d.c->go_to_frame(1);
    for (int fi : {0, 1}) d.c->_composite_cache.insert_or_assign(fi, QImage(1, 1, LAYER_FORMAT));
    d.tl->ts_widget->_cell_thumb_cache[{0, 0}] = QImage(1, 1, LAYER_FORMAT);
    d.tl->ts_widget->_cell_thumb_cache[{1, 0}] = QImage(1, 1, LAYER_FORMAT);
    d.tl->refresh_current_thumb();
    EXPECT_TRUE(d.c->_composite_cache.contains(0));
    EXPECT_FALSE(d.c->_composite_cache.contains(1));
    EXPECT_TRUE(d.tl->ts_widget->_cell_thumb_cache.count({0, 0}));
    EXPECT_FALSE(d.tl->ts_widget->_cell_thumb_cache.count({1, 0}));
    EXPECT_EQ(d.tl->frame_label->text(), "2 / 3");
}

TEST(TimelinePanel, CellThumbnailsAreRefreshedOncePerChange) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> before;  // state the change starts from
        std::function<void(Canvas&)> change;
    };
    const std::vector<Case> cases = {
        {"frame_change", [](Canvas&) {}, [](Canvas& c) { c.go_to_frame(1); }},
        {"frame_change_with_a_rectangle_selected", [](Canvas& c) { c.sel_rect = QRect(1, 1, 4, 4); },
         [](Canvas& c) { c.go_to_frame(1); }},
        {"stroke_release", [](Canvas& c) { c.tool = TOOL_PEN; },
         [](Canvas& c) {
             c._press(QPoint(2, 2));
             c._release(QPoint(9, 9));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(3);
        Canvas& c = *d.c;
        c.current_layer = c.cells[0].line;
        k.before(c);
        LayerPanel* lp = d.w->layer_panel.data();
        ASSERT_TRUE(lp);
        const int before = lp->cell_thumb_refreshes();
        k.change(c);
        EXPECT_EQ(lp->cell_thumb_refreshes() - before, 1);
    }
}

}  // namespace
