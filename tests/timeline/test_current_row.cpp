// The current row, whoever chose it: whole in the strip's view under its
// bands and in the cell panel's list, and marked in both as the screen shows
// them; the strip's view ends on row edges at every scroll position and size.
#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <functional>

#include "../common/scripted_prompt.h"
#include "app/constants.h"
#include "formats/rgba_image.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "strip_fixture.h"
#include "view/canvas_view.h"

namespace {

using TW = TimelineWidget;

void settle() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// A window of `size` (as maximised on that screen) on 3 frames of `cells`
// cells, cell A current.
struct RowWindow : TimelineDoc {
    PromptGuard prompt;
    LayerPanel* lp;
    TW* ts;
    RowWindow(QSize size, int cells) : TimelineDoc(3) {
        while (static_cast<int>(c->cells.size()) < cells) c->_add_cell();
        lp = w->layer_panel;
        ts = tl->ts_widget;
        lp->_rebuild_rows();
        tl->_rebuild_cell_rows();
        lp->_select(c->cells[0].line);
        w->resize(size);
        w->show();
        settle();
    }
    int cells() const { return static_cast<int>(c->cells.size()); }
    QScrollBar& strip_bar() const { return *tl->_ts_scroll->verticalScrollBar(); }
    QScrollBar& list_bar() const { return *lp->_scroll->verticalScrollBar(); }
    // The strip row of the current layer: its cell's, or the rough row.
    int current_row() const {
        const int pos = tl->_current_cell_pos();
        return pos >= 0 ? pos : c->current_layer == LAYER_ROUGH ? cells() : -1;
    }
    // Both lists scrolled by the user to their top or their end.
    void scroll_away(bool to_end) {
        strip_bar().setValue(to_end ? strip_bar().maximum() : 0);
        list_bar().setValue(to_end ? list_bar().maximum() : 0);
        settle();
    }
    // The last cell current, then both lists scrolled away.
    void start_on_last(bool to_end) {
        lp->_select(c->cells.back().line);
        scroll_away(to_end);
    }
    // The strip row ri in view, as the user scrolls to it before a click.
    void scroll_strip_to(int ri) {
        strip_bar().setValue(0);
        while (ts->_row_y(ri) - strip_bar().value() + TW::CELL_H > tl->_ts_scroll->viewport()->height() &&
               strip_bar().value() < strip_bar().maximum())
            strip_bar().setValue(strip_bar().value() + TW::CELL_H);
        settle();
    }
    void click_strip(QPointF at) {
        press(*ts, at);
        release(*ts, at);
        settle();
    }
    // What the window shows at point p of widget wd.
    QColor seen(QWidget& wd, QPoint p) const {
        const QImage img = w->screen()->grabWindow(w->winId()).toImage();
        return img.pixelColor(wd.mapTo(w.get(), p));
    }
};

// The strip's view: the bands at its top, whole rows below them, every one
// of its stops on a row edge.
void expect_whole_rows(RowWindow& d) {
    const int port = d.tl->_ts_scroll->viewport()->height();
    const int v = d.strip_bar().value();
    if (d.tl->_ts_scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
        EXPECT_EQ((port - TW::ROWS_TOP) % TW::CELL_H, 0) << port << " px of view";
        EXPECT_EQ(v % TW::CELL_H, 0) << "scrolled by " << v;
        EXPECT_EQ(d.strip_bar().maximum() % TW::CELL_H, 0);
    } else {
        EXPECT_GE(port, d.ts->height());
    }
    // The tag band and the frame numbers stand at the top of the view.
    EXPECT_EQ(d.seen(*d.ts, QPoint(TW::LABEL_W + 30, v + 4)), QColor("#181818"));
    EXPECT_EQ(d.seen(*d.ts, QPoint(TW::LABEL_W / 2, v + TW::TAG_H + 3)), QColor("#2a2a2a"));
}

// The current row whole in the strip (and, with `panel`, in the cell
// panel's list) and marked in both, as shown.
void expect_current_shown(RowWindow& d, int expect_row, bool panel = true) {
    settle();
    const int ri = d.current_row();
    ASSERT_GE(ri, 0);
    if (expect_row >= 0) {
        EXPECT_EQ(ri, expect_row);
    }
    SCOPED_TRACE(testing::Message() << "current row " << ri);
    expect_whole_rows(d);
    const bool rough = ri == d.cells();
    const int rh = rough ? TW::ROUGH_H : TW::CELL_H;
    const int top = d.ts->_row_y(ri) - d.strip_bar().value();
    EXPECT_GE(top, TW::ROWS_TOP) << "under the bands";
    EXPECT_LE(top + rh, d.tl->_ts_scroll->viewport()->height());
    // The strip marks it (a wide colour band at the left), and no other
    // row in view.
    const int port = d.tl->_ts_scroll->viewport()->height();
    for (int r = 0; r < d.cells(); ++r) {
        const int y = d.ts->_row_y(r) - d.strip_bar().value();
        if (y < TW::ROWS_TOP || y + TW::CELL_H > port) continue;
        const QColor band = d.seen(*d.ts, QPoint(3, d.ts->_row_y(r) + TW::CELL_H / 2));
        const QColor want = r == ri ? QColor(cell_color_at(r)) : QColor("#252525");
        EXPECT_EQ(band, want) << "row " << r;
    }
    // The panel marks it, and shows its row whole.
    const int cur = d.c->current_layer;
    if (!panel) return;
    EXPECT_EQ(d.lp->rough_btn->isChecked(), rough);
    ASSERT_EQ(d.lp->cell_rows.size(), d.cells());
    for (int r = 0; r < d.cells(); ++r) {
        CellRow* row = d.lp->cell_rows[r];
        EXPECT_EQ(row->_is_active_cell, r == ri) << "panel row " << r;
        if (r != ri) continue;
        ASSERT_TRUE(row->_btns.value(cur));
        EXPECT_TRUE(row->_btns.value(cur)->isChecked());
        QWidget* port_w = d.lp->_scroll->viewport();
        const QPoint at = row->mapTo(port_w, QPoint(0, 0));
        EXPECT_GE(at.y(), 0) << "panel row " << r;
        EXPECT_LE(at.y() + row->height(), port_w->height()) << "panel row " << r;
    }
}

struct Path {
    const char* name;
    // Chooses the current row by the path; returns the row expected, or -1
    // when the path decides (a split).
    std::function<int(RowWindow&)> act;
};

int last(RowWindow& d) { return d.cells() - 1; }

void stroke_on(Canvas& c, int li, QPoint at) {
    QImage img = c.frames.layer(c.current_frame, li);
    img.setPixelColor(at, QColor(Qt::black));
    c.frames.set_layer(c.current_frame, li, img);
}

const Path PATHS[] = {
    {"W", [](RowWindow& d) {
         d.start_on_last(false);
         d.lp->select_cell_above();
         return last(d) - 1;
     }},
    {"S", [](RowWindow& d) {
         d.scroll_away(true);
         d.lp->select_cell_below();
         return 1;
     }},
    {"Shift+W", [](RowWindow& d) {
         d.start_on_last(true);
         d.lp->select_cell_top();
         return 0;
     }},
    {"Shift+S", [](RowWindow& d) {
         d.lp->select_cell_bottom();
         return last(d);
     }},
    {"the panel's 黒線 button", [](RowWindow& d) {
         d.start_on_last(true);
         const int target = d.cells() > 2 ? 2 : 0;
         d.lp->cell_rows[target]->_btns.value(d.c->cells[target].line)->click();
         return target;
     }},
    {"the panel's thumbnail", [](RowWindow& d) {
         d.scroll_away(false);
         QWidget* t = d.lp->cell_rows[last(d)]->_thumb_lbl;
         QTest::mouseClick(t, Qt::LeftButton, Qt::NoModifier, t->rect().center());
         return last(d);
     }},
    {"the panel's 色線 button", [](RowWindow& d) {
         d.scroll_away(false);
         d.lp->cell_rows[last(d)]->_btns.value(d.c->cells.back().color)->click();
         return last(d);
     }},
    {"the strip's row label", [](RowWindow& d) {
         d.list_bar().setValue(0);
         d.scroll_strip_to(last(d));
         d.click_strip(QPointF(20, d.ts->_row_y(last(d)) + 20));
         return last(d);
     }},
    {"the strip's cell", [](RowWindow& d) {
         d.list_bar().setValue(0);
         d.scroll_strip_to(last(d));
         d.click_strip(QPointF(d.ts->_frame_x(1) + 20, d.ts->_row_y(last(d)) + 20));
         return last(d);
     }},
    {"the strip's rough row", [](RowWindow& d) {
         d.scroll_strip_to(d.cells());
         d.click_strip(QPointF(20, d.ts->_row_y(d.cells()) + 10));
         return d.cells();
     }},
    {"the pen from the rough layer", [](RowWindow& d) {
         d.lp->_select(LAYER_ROUGH);
         d.scroll_away(true);
         d.w->_set_tool(TOOL_PEN);
         return 0;
     }},
    {"the cell picker", [](RowWindow& d) {
         stroke_on(*d.c, d.c->cells.back().line, QPoint(3, 3));
         d.c->_pick_cell_at(QPoint(3, 3));
         return last(d);
     }},
    {"a cell added above the first from the strip's menu", [](RowWindow& d) {
         d.start_on_last(true);
         d.lp->_add_cell_at(0);
         return last(d);
     }},
    {"a cell added from the timeline", [](RowWindow& d) {
         d.start_on_last(false);
         d.tl->_add_cell_below_from_timeline();
         return last(d);
     }},
    {"a cell deleted in the panel", [](RowWindow& d) {
         d.start_on_last(false);
         d.lp->_delete_cell_row(d.lp->cell_rows[last(d)]);
         return last(d);
     }},
    {"a cell deleted from the timeline", [](RowWindow& d) {
         d.start_on_last(false);
         d.tl->_delete_current_cell_from_timeline();
         return last(d);
     }},
    {"a cell moved in the panel", [](RowWindow& d) {
         d.lp->_reorder_cells(0, last(d));
         return last(d);
     }},
    {"rows swapped in the strip", [](RowWindow& d) {
         d.start_on_last(false);
         d.ts->_swap_rows(last(d) - 1, last(d));
         return last(d) - 1;
     }},
    {"a cell merged down", [](RowWindow& d) {
         d.lp->_select(d.c->cells[last(d) - 1].line);
         d.scroll_away(false);
         d.tl->_merge_cell_down_from_timeline();
         return last(d);
     }},
    {"a cell split", [](RowWindow& d) {
         d.start_on_last(false);
         stroke_on(*d.c, d.c->cells.back().line, QPoint(3, 4));
         d.c->sel_rect = QRect(2, 3, 4, 5);
         d.tl->_split_cell_from_timeline();
         return -1;
     }},
    {"open", [](RowWindow& d) {
         QTemporaryDir dir;
         const QString path = QDir(dir.path()).filePath("rows.anime");
         d.lp->_select(d.c->cells.back().color);
         d.w->_save_project(path);
         d.lp->_select(d.c->cells[0].line);
         d.scroll_away(false);
         d.c->current_layer = d.c->cells.back().color;  // as the file has it
         d.w->_load_project(path);
         return last(d);
     }},
    {"an import of frames", [](RowWindow& d) {
         d.start_on_last(true);
         d.w->_apply_imported_frames({RgbaImage::blank(16, 16), RgbaImage::blank(16, 16)}, 16, 16, 12,
                                     QStringLiteral("two.gif"));
         return 0;
     }},
    {"undo", [](RowWindow& d) {
         d.lp->_select(d.c->cells.back().line);
         d.c->_press(QPoint(2, 2));
         d.c->_move(QPoint(8, 6));
         d.c->_release(QPoint(8, 6));
         d.scroll_away(false);
         d.c->undo();
         return last(d);
     }},
};

// A screen (the window maximised on it) and a number of cells.
struct Setting {
    QSize screen;
    int cells;
};

class CurrentRow : public testing::TestWithParam<Setting> {};

INSTANTIATE_TEST_SUITE_P(Screens, CurrentRow,
                         testing::Values(Setting{{1280, 720}, 3}, Setting{{1280, 720}, 12}, Setting{{1280, 720}, 20},
                                         Setting{{1366, 768}, 3}, Setting{{1366, 768}, 12}, Setting{{1366, 768}, 20}),
                         [](const testing::TestParamInfo<Setting>& i) {
                             return std::to_string(i.param.screen.width()) + "x" +
                                    std::to_string(i.param.screen.height()) + "_" + std::to_string(i.param.cells) +
                                    "_cells";
                         });

TEST_P(CurrentRow, EveryPathShowsAndMarksTheCurrentRow) {
    for (const Path& path : PATHS) {
        SCOPED_TRACE(path.name);
        RowWindow d(GetParam().screen, GetParam().cells);
        const int expect = path.act(d);
        expect_current_shown(d, expect);
    }
}

// S from A to the last cell, pressed as keys, one row at a time.
TEST_P(CurrentRow, SFromTheFirstCellToTheLast) {
    const auto [screen, cells] = GetParam();
    RowWindow d(screen, cells);
    d.w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.w.get()));
    d.w->canvas_view->setFocus();
    for (int i = 1; i < cells; ++i) {
        QTest::keyClick(d.w->windowHandle(), Qt::Key_S);
        expect_current_shown(d, i);
    }
    QTest::keyClick(d.w->windowHandle(), Qt::Key_W, Qt::ShiftModifier);
    expect_current_shown(d, 0);
    QTest::keyClick(d.w->windowHandle(), Qt::Key_S, Qt::ShiftModifier);
    expect_current_shown(d, cells - 1);
}

// The strip's view ends on row edges wherever it is scrolled to, after a
// stroke and a cell change, and through the window sizes a user tried; a
// resize keeps the current row whole.
TEST_P(CurrentRow, NoRowIsCutAtAnyScrollPositionOrSize) {
    const auto [screen, cells] = GetParam();
    RowWindow d(screen, cells);
    QScrollBar& bar = d.strip_bar();
    for (int v = 0; v <= bar.maximum() + 7; v += 7) {
        SCOPED_TRACE(testing::Message() << "scrolled to " << v);
        bar.setValue(v);
        settle();
        expect_whole_rows(d);
    }
    {
        SCOPED_TRACE("the wheel");
        QWheelEvent wheel(QPointF(30, 200), d.ts->mapToGlobal(QPointF(30, 200)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        bar.setValue(0);
        QCoreApplication::sendEvent(d.tl->_ts_scroll->viewport(), &wheel);
        settle();
        expect_whole_rows(d);
    }
    {
        SCOPED_TRACE("a stroke");
        d.lp->_select(d.c->cells.back().line);
        d.c->_press(QPoint(2, 2));
        d.c->_move(QPoint(8, 6));
        d.c->_release(QPoint(8, 6));
        expect_current_shown(d, cells - 1);
    }
    {
        SCOPED_TRACE("a cell added");
        d.tl->_add_cell_above_from_timeline();
        expect_current_shown(d, cells - 1);
    }
    for (const QSize size : {QSize(1230, 470), QSize(1266, 618), QSize(1066, 708), QSize(1316, 518),
                             screen}) {
        SCOPED_TRACE(testing::Message() << "the window at " << size.width() << "x" << size.height());
        d.w->resize(size);
        settle();
        expect_current_shown(d, cells - 1, false);
    }
}

// Playback may scroll the strip; once it stops the current row is back.
TEST(CurrentRowPlayback, BackInViewWhenPlaybackStops) {
    RowWindow d(QSize(1366, 768), 12);
    d.lp->select_cell_bottom();
    settle();
    d.tl->start_play();
    d.strip_bar().setValue(0);
    d.tl->_on_timer();
    d.tl->stop_play();
    expect_current_shown(d, 11);
}

}  // namespace
