// The main window: construction and layout, the tool bar, presets, panel
// toggles, the overlay and the manual.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolBar>

#include "common/scripted_prompt.h"
#include "main_window_fixture.h"
#include "mainwindow/file_opener.h"
#include "mainwindow/shortcut_overlay.h"
#include "panels/brush_size_panel.h"

namespace {

// The fixture's arguments are width, height, frame rate and paper colour. The test reads the state
// that construction leaves behind, and its one change, to the brush spin box, comes after the
// default sizes are checked. It does not show the window, so visibility is read with isHidden,
// isVisibleTo or an action's own flag; isVisible would be false for a child of an unshown window.
TEST(MainWindowBuild, LinksLayoutAndInitialState) {
    WindowFixture f(64, 48, 12, QColor("#fffde7"));
    MainWindow& w = *f.w;
    Canvas& c = *f.c;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ぬるこま - FrameKiln"));
    EXPECT_FALSE(w.menuBar()->isVisibleTo(&w));
    // Back-links.
    EXPECT_EQ(c.main_window, &w);
    // Compared as pointers, because the canvas must hold the very panels the window displays; a
    // second instance would take the canvas's updates without showing them.
    EXPECT_EQ(c.layer_panel, w.layer_panel);
    EXPECT_EQ(c.timeline, w.timeline);
    EXPECT_EQ(c.canvas_view, w.canvas_view);
    EXPECT_EQ(w.canvas_view->main_window, &w);
    ASSERT_TRUE(c._eyedropper_callback);
    EXPECT_TRUE(c.isHidden());
    // Docks: no features, no title, fixed left width, corner to the bottom.
    for (QDockWidget* d : {w._left_dock, w._timeline_dock}) {
        EXPECT_EQ(d->features(), QDockWidget::NoDockWidgetFeatures);
        // A dock with no title bar widget draws the default title bar, so a replacement widget
        // must be set for the title to be gone.
        ASSERT_NE(d->titleBarWidget(), nullptr);
    }
    EXPECT_EQ(w.dockWidgetArea(w._left_dock), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w.dockWidgetArea(w._timeline_dock), Qt::BottomDockWidgetArea);
    // Equal minimum and maximum widths pin the column at 280, so neither a splitter drag nor a
    // wide child can change it.
    EXPECT_EQ(w._left_dock->minimumWidth(), 280);
    EXPECT_EQ(w._left_dock->maximumWidth(), 280);
    // With the corner given to the bottom area, the timeline runs under the left dock to the
    // window's edge.
    EXPECT_EQ(w.corner(Qt::BottomLeftCorner), Qt::BottomDockWidgetArea);
    EXPECT_EQ(w._timeline_dock->widget(), w.timeline);
    auto* scroll = w.left_panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(scroll->widgetResizable());
    // Tool options above the palette, in the scrolling column.
    EXPECT_EQ(w.brush_panel->parentWidget(), scroll->widget());
    EXPECT_EQ(w.palette_panel->parentWidget(), scroll->widget());
    // indexOf returns -1 for a widget outside the layout, and -1 is less than a valid index, so
    // the order check is paired with the parent checks above.
    EXPECT_LT(scroll->widget()->layout()->indexOf(w.brush_panel),
              scroll->widget()->layout()->indexOf(w.palette_panel));
    // The centre: the view, then the cell panel at the right.
    QLayout* row = w.centralWidget()->layout();
    // The count must hold before itemAt(1) is dereferenced, since itemAt returns null past the
    // end. The overlay is a child of the same central widget but takes no place in this row, so
    // the count stays at two.
    ASSERT_EQ(row->count(), 2);
    EXPECT_EQ(row->itemAt(1)->widget(), w.layer_panel);
    // The view sits one level deeper than the cell panel, inside a container of its own, whereas
    // the overlay is a direct child of the centre and can be placed over the whole of it.
    EXPECT_EQ(w.canvas_view->parentWidget()->parentWidget(), w.centralWidget());
    EXPECT_EQ(w.shortcut_overlay->parentWidget(), w.centralWidget());
    EXPECT_TRUE(w.shortcut_overlay->isHidden());
    EXPECT_TRUE(w._panels_visible);
    // Unplaced controls: never shown, and construction wrote no sizes.
    EXPECT_EQ(w.rough_size_spin->value(), 3);
    // The spin box above shows 3 while the canvas keeps 5. Had construction let the spin box write
    // its starting value through, this would read 3 as well.
    EXPECT_EQ(c.rough_pen_size, 5);
    EXPECT_EQ(c.brush_size, 3);
    EXPECT_EQ(c.eraser_size, 20);
    EXPECT_EQ(w.brush_spin->maximum(), 100);
    EXPECT_EQ(w.eraser_spin->maximum(), 200);
    EXPECT_EQ(w.rough_size_spin->maximum(), 20);
    // Asserted, not just expected, because entries 0 and 4 are indexed next.
    ASSERT_EQ(w.pen_color_btns.size(), 8);
    EXPECT_TRUE(w.pen_color_btns[0]->is_selected());
    EXPECT_EQ(w.pen_color_btns[4]->toolTip(), QStringLiteral("黄"));
    EXPECT_EQ(w.pen_color_btns[4]->color, QColor("#ffdd00"));
    EXPECT_EQ(w.fill_indicator->color, QColor(Qt::black));
    EXPECT_EQ(w.rough_color_btn->color, QColor(200, 100, 100));
    // A spin box writes its value through.
    w.brush_spin->setValue(9);
    // The size was 3 a few lines up, so 9 can have come only through the spin box.
    EXPECT_EQ(c.brush_size, 9);
    // Drawing settings match the document's defaults; the light-table list is untouched.
    EXPECT_FALSE(w._pressure_btn_tb->isChecked());
    EXPECT_EQ(w._smooth_sl->value(), 4);
    EXPECT_EQ(w._smooth_val_lbl->text(), QStringLiteral("4"));
    EXPECT_TRUE(c.light_table_frames.isEmpty());
    // A widget placed in a tool bar is shown and hidden through its action, so the action is what
    // tells whether the strip is on.
    EXPECT_FALSE(w._hsl_action->isVisible());
    // The paper colour's preset is checked.
    EXPECT_TRUE(w._bg_tb_btns[1].second->isChecked());
    // The fixture was given #fffde7, which selects entry 1. With the default paper colour entry 0
    // is the checked one, as the PaperColours test expects.
    EXPECT_FALSE(w._bg_tb_btns[0].second->isChecked());
}

// The fifth fixture argument is the starting hold. It has to reach both the canvas, as the hold of
// its one frame, and the timeline's own setting. A new window is built for each value because the
// hold is given at construction.
TEST(MainWindowBuild, InitialHold) {
    for (int hold : {1, 3}) {
        WindowFixture f(16, 12, 12, QColor(Qt::white), hold);
        EXPECT_EQ(f.c->frame_hold, QList<int>{hold});
        EXPECT_EQ(f.w->timeline->_hold_val, hold);
    }
}

TEST(MainWindowBuild, OpensAtAUsableSize) {
    WindowFixture f;
    const QSize avail = QGuiApplication::primaryScreen()->availableGeometry().size();
    // The lower bound shrinks with the screen: 1280 is required on a 1920 wide screen, but 1024 on
    // a 1024 wide one. The width also has an upper bound, so the window may not open wider than
    // the space available.
    EXPECT_GE(f.w->width(), std::min(1280, avail.width()));
    EXPECT_GE(f.w->height(), std::min(800, avail.height()));
    EXPECT_LE(f.w->width(), avail.width());
    // A bar wider than the screen goes on two rows; the right group keeps its order.
    if (f.w->_tool_bar_right) {
        // _tool_bar_right is null when there is no second bar, so these checks run only on a split
        // bar. A break before it is what puts it on a row of its own.
        EXPECT_EQ(f.w->toolBarBreak(f.w->_tool_bar_right), true);
        EXPECT_TRUE(f.w->_tool_bar_right->widgetForAction(f.w->_tool_bar_right->actions().at(1)));
    }
}

// Ctrl+U shows the hue/saturation/lightness strip on a row of the bar, not
// in its overflow; hidden again, the bar has its rows as before.
TEST(MainWindowBuild, TheShownHslStripIsOnARowOfTheBar) {
    WindowFixture f;
    MainWindow& w = *f.w;
    const QRect free = w.screen()->availableGeometry();
    w.resize(free.width(), free.height());
    w.show();
    QCoreApplication::processEvents();
    // Counts the visible bars that hold at least one action; an empty bar adds nothing to the
    // count. It reads the live widgets on every call, so it can be compared before and after a
    // toggle.
    const auto rows = [&w] {
        int n = 0;
        for (const QToolBar* b : w.findChildren<QToolBar*>())
            if (b->isVisible() && !b->actions().isEmpty()) ++n;
        return n;
    };
    const int rows_before = rows();
    // Each round shows the strip and hides it again. The second round starts from what the first
    // left behind, so a row that was not given back would show up in its count.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w._toggle_hsl_panel();
        // Layout changes arrive as posted events, and handling one can post more. Several passes
        // let the bars settle before any geometry is read.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(w._hsl_widget->isVisible());
        // qobject_cast gives null when the parent is not a tool bar, and the assertion then stops
        // the test before bar is used.
        const auto* bar = qobject_cast<QToolBar*>(w._hsl_widget->parentWidget());
        ASSERT_TRUE(bar);
        // mapTo gives the strip's place in window coordinates for the check against the window.
        // The next check uses pos(), which is relative to the bar, so the two rectangles are not
        // interchangeable.
        const QRect strip(w._hsl_widget->mapTo(&w, QPoint(0, 0)), w._hsl_widget->size());
        EXPECT_TRUE(w.rect().contains(strip));
        EXPECT_TRUE(bar->rect().contains(QRect(w._hsl_widget->pos(), w._hsl_widget->size())));
        // Its row holds it whole.
        EXPECT_LE(bar->sizeHint().width(), bar->width());
        w._toggle_hsl_panel();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(w._hsl_widget->isVisible());
        // Compared with the count taken before the first toggle, not with a fixed number, since
        // the number of rows depends on the screen.
        EXPECT_EQ(rows(), rows_before);
    }
    // On laptop and desktop screens every row, the strip's included, fits.
    w._toggle_hsl_panel();
    // The width is passed to _fit_tool_bar and the window is not resized, so a width larger than
    // the test machine's screen can be tried too. For that reason the size hints are measured
    // here, not the actual widths.
    for (int width : {1280, 1366, 1920}) {
        SCOPED_TRACE(width);
        w._fit_tool_bar(width);
        QCoreApplication::processEvents();
        const QToolBar* strip_row = nullptr;
        for (const QToolBar* b : w.findChildren<QToolBar*>()) {
            if (b->isHidden() || b->actions().isEmpty()) continue;
            EXPECT_LE(b->sizeHint().width(), width);
            if (b->actions().contains(w._hsl_action)) strip_row = b;
        }
        // Finding the strip's action on one of the measured bars shows that the row holding the
        // strip was among those that fit.
        EXPECT_TRUE(strip_row);
    }
}

TEST(MainWindowBuild, FitsAScreenOf1280AndTheTimelineRowScrolls) {
    // The timeline's button row alone is wider than many screens; it must not
    // push the window (and the cell panel at its right) past the screen edge.
    WindowFixture f;
    f.w->show();
    // Qt does not shrink a window below its layout's minimum, so a larger minimum here would also
    // make the resize to 1280 below come out wider.
    EXPECT_LE(f.w->minimumSizeHint().width(), 1280);
    f.w->resize(1280, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.w->width(), 1280);
    // Looked up by object name, so the test depends on the timeline keeping "timeline_controls" as
    // the name of this scroll area.
    auto* row = f.w->timeline->findChild<QScrollArea*>(QStringLiteral("timeline_controls"));
    ASSERT_TRUE(row);
    // Narrower than the buttons: the row scrolls and its bar does not cover them.
    EXPECT_GT(row->horizontalScrollBar()->maximum(), 0);
    // The viewport's height leaves out the scroll bar. If it is at least as tall as the buttons
    // ask for, the bar has its own space below them.
    EXPECT_GE(row->viewport()->height(), row->widget()->sizeHint().height());
    // Wide enough: no scroll bar, no space kept for one.
    f.w->resize(4000, 800);
    QCoreApplication::processEvents();
    // A platform may refuse a 4000 pixel window. The checks run only if the window really came out
    // wide enough for the buttons, with 8 pixels to spare.
    if (f.w->width() >= row->widget()->sizeHint().width() + 8) {
        EXPECT_EQ(row->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(row->height(), row->widget()->sizeHint().height());
    }
}

TEST(ToolBar, OrderAndTexts) {
    WindowFixture f;
    const QStringList expected = {
        "新規", "|", "入力", "保存", "出力", "|",
        "投縄 Q", "四角 R", "丸 Sh+R", "自動 Alt+Q", "[swatch]", "＋", "－", "反", "|",
        "{色置換: [swatch] → [swatch] 適用}",
        "倍拡縮", "|",
        "{色調整: {H [slider] 0} {S [slider] 0} {L [slider] 0} 現セル 適用 ×}", "|",
        "[spacer]", "|",
        "筆圧", "{手ブレ: [slider] 4}", "|",
        "ﾗｲﾄﾃｰﾌﾞﾙ", "F:", "[field]", "透明度:", "[slider]", "|",
        "取消", "戻す",
        "背景:", "[swatch]", "[swatch]", "[swatch]", "[swatch]", "…", "|",
        "FPS:", "2", "4", "6", "8", "12", "24",
        "|", "|", "|",
        "ヒント", "S一覧", "Doc"};
    EXPECT_EQ(bar_items(*f.w), expected);
    MainWindow& w = *f.w;
    EXPECT_FALSE(w._tool_bar->isMovable());
    EXPECT_EQ(w._tool_bar->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(w._save_btn->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(w.toolBarArea(w._tool_bar), Qt::TopToolBarArea);
    EXPECT_TRUE(w._hint_btn->isChecked());
    EXPECT_EQ(w._hint_btn->width(), 44);
    EXPECT_FALSE(w._pixel_zoom_btn->isChecked());
    EXPECT_EQ(w._sel_color_val, QColor("#888888"));
    EXPECT_FALSE(w._sel_color_eyedrop);
    EXPECT_EQ(w._sel_color_btn->toolTip(),
              QStringLiteral("色選択: クリックするとスポイト待機\nキャンバスをクリックした色のピクセル全域を選択"));
    EXPECT_EQ(w.tool_btns.size(), 4u);
    // The starting tool is not one of the four selection tools, so no button may be checked yet.
    for (auto& [id, b] : w.tool_btns) EXPECT_FALSE(b->isChecked()) << id.toStdString();
}

// On a wide window the free width goes to the spacer alone: the labels of
// the smoothing control and of the colour-adjustment rows stay by their sliders.
TEST(ToolBar, OnlyTheSpacerStretches) {
    // The strip is switched on first so that its rows are measured as well, and 3200 pixels leave
    // plenty of free width to hand out.
    WindowFixture f;
    f.w->_toggle_hsl_panel();
    f.w->show();
    f.w->resize(3200, 900);
    QCoreApplication::processEvents();
    int spacers = 0;
    for (QToolBar* tb : {f.w->_tool_bar, f.w->_tool_bar_right}) {
        // The right-hand bar exists only when the controls were split over two rows.
        if (!tb) continue;
        for (QAction* a : tb->actions()) {
            QWidget* wd = tb->widgetForAction(a);
            if (a->isSeparator() || !wd || !wd->isVisible()) continue;
            if (describe(wd) == "[spacer]") {
                ++spacers;
                EXPECT_GT(wd->width(), 200);
                continue;
            }
            // The limit is the larger of the size hint and the minimum width, since a control with
            // a set minimum may rightly be wider than its hint.
            EXPECT_LE(wd->width(), std::max(wd->sizeHint().width(), wd->minimumWidth()))
                << describe(wd).toStdString();
            // A compound control can keep its own width while a row inside it spreads out, so its
            // direct children with a layout are measured too. Labels and sliders are left out.
            for (QWidget* row : wd->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!qobject_cast<QLabel*>(row) && !qobject_cast<QSlider*>(row) && row->layout())
                    EXPECT_LE(row->width(), row->sizeHint().width()) << describe(row).toStdString();
        }
    }
    // Exactly one over both bars. A count of zero would also mean that the width check on the
    // spacer had not run.
    EXPECT_EQ(spacers, 1);
}

// At its smallest the window still leaves the canvas view room to work in.
TEST(MainWindowBuild, MinimumSizeKeepsTheViewUsable) {
    WindowFixture f;
    f.w->show();
    // A request for 1 by 1 is raised to the smallest size the window allows, so the test needs no
    // number of its own for that size.
    f.w->resize(1, 1);
    QCoreApplication::processEvents();
    EXPECT_GE(f.w->canvas_view->width(), 200);
    EXPECT_GT(f.w->canvas_view->height(), 0);
}

TEST(ToolBar, MenuEntriesWithTheirSpaces) {
    WindowFixture f;
    struct Case {
        QMenu* menu;
        QStringList entries;
    };
    // The builders are called directly, without a click, so no menu runs here. Each returns a menu
    // that the test may delete, which makes repeated builds independent of one another.
    const Case cases[] = {
        {f.w->_build_file_menu(),
         {"読み込み…            Ctrl+O", "-", "インポート: Aseprite (.ase/.aseprite)…",
          "インポート: PSD (.psd)…", "インポート: GIF (.gif)…", "インポート: 画像連番をラフに読み込み…"}},
        {f.w->_build_save_menu(), {"上書き保存        Ctrl+S", "別名で保存…      Ctrl+Shift+S"}},
        {f.w->_build_export_menu(),
         {"PNG連番出力…", "GIF出力…", "スプライトシート出力…", "-", "静止画出力（現在フレーム）…",
          "PSD書き出し（現在フレーム）…", "Aseprite書き出し（全フレーム）…", "-", "MP4出力…",
          "WebM出力…"}},
    };
    for (const Case& k : cases) {
        // The runs of spaces before the key names are part of the compared text, so a change in
        // the padding fails here.
        EXPECT_EQ(menu_items(k.menu), k.entries);
        EXPECT_EQ(k.menu->parent(), f.w.get());
        // The window is the menu's parent and would keep it until the window goes. Deleting it
        // here also takes it off the parent's child list, so it is not deleted twice.
        delete k.menu;
    }
}

// The guard is declared before the window, so it is destroyed after it and stays in place while
// the window is torn down.
TEST(ToolBar, MenusRunUnderTheirButtonsAndTheirEntries) {
    PromptGuard p;
    WindowFixture f;
    // The save menu's second entry asks for a name.
    p->menus.push_back([](QMenu* m) {
        // The script plays the user: it triggers the entry at index 1, 別名で保存…, and returns that
        // action as the one chosen.
        QAction* a = m->actions().at(1);
        a->trigger();
        return a;
    });
    f.w->_save_btn->click();
    ASSERT_EQ(p->of("menu").size(), 1u);
    ASSERT_EQ(p->of("save_file").size(), 1u);
    EXPECT_EQ(p->of("save_file")[0].title, QStringLiteral("名前を付けて保存"));
    // Closed without a choice: nothing runs.
    f.w->file_btn->click();
    // The one queued script was used up by the save menu, so this menu closes without a choice.
    // Calls accumulate in the record, which makes the count 2 here.
    EXPECT_EQ(p->of("menu").size(), 2u);
    EXPECT_TRUE(p->of("open_file").empty());
}

TEST(ToolBar, AMenuButtonDropsItsHoverLookWhenThePointerLeftWhileItsMenuWasOpen) {
    PromptGuard p;
    WindowFixture f;
    f.w->show();
    QPushButton* b = f.w->file_btn;
    // The pointer is over the button when it is pressed, and elsewhere when
    // the menu closes.
    b->setAttribute(Qt::WA_UnderMouse, true);
    // Runs while the menu is open: it moves the pointer 50 pixels past the button's right edge and
    // well below it, then returns null for no choice.
    p->menus.push_back([b](QMenu*) {
        QCursor::setPos(b->mapToGlobal(QPoint(b->width() + 50, b->height() + 300)));
        return nullptr;
    });
    b->click();
    // Where setPos has no effect the pointer may still be over the button, and the hover look
    // would then be right. The test is skipped in that case.
    if (b->rect().contains(b->mapFromGlobal(QCursor::pos()))) GTEST_SKIP() << "this platform cannot move the pointer";
    EXPECT_FALSE(b->testAttribute(Qt::WA_UnderMouse));
    EXPECT_FALSE(b->isDown());
}

TEST(ToolBar, SelectionButtonsFollowTheTool) {
    WindowFixture f;
    f.w->tool_btns[TOOL_LASSO]->click();
    EXPECT_EQ(f.c->tool, TOOL_LASSO);
    f.w->tool_btns[TOOL_LASSO]->click();  // the current tool's button stays checked
    EXPECT_TRUE(f.w->tool_btns[TOOL_LASSO]->isChecked());
    for (const ToolId& t : {TOOL_RECT, TOOL_ELLIPSE, TOOL_AUTO_SEL})
        EXPECT_FALSE(f.w->tool_btns[t]->isChecked());
    // The tool is changed without a click, so the buttons have to follow the tool itself and not
    // just their own presses.
    f.w->_set_tool(TOOL_PEN);
    for (auto& [id, b] : f.w->tool_btns) EXPECT_FALSE(b->isChecked());
}

TEST(ToolBar, PixelZoomSnapsWhenSwitchedOn) {
    struct Case {
        double from, to;
    };
    // The results are powers of two at or below the start: 3 goes to 2 although 4 is just as near,
    // 0.3 goes to 0.25 and 20 to 16. A zoom already on a step, such as 1, stays.
    for (const Case& k : {Case{3, 2}, Case{0.3, 0.25}, Case{20, 16}, Case{1, 1}}) {
        WindowFixture f;
        f.w->canvas_view->_zoom = k.from;
        f.w->_pixel_zoom_btn->click();
        EXPECT_TRUE(f.w->_pixel_zoom_btn->isChecked());
        // Exact comparison works because powers of two have exact double values.
        EXPECT_EQ(f.w->canvas_view->_zoom, k.to) << k.from;
        // The unsnapped zoom is put back before switching off; otherwise a snap on the way out
        // would go unnoticed.
        f.w->canvas_view->_zoom = k.from;
        f.w->_pixel_zoom_btn->click();  // off: the zoom stays
        EXPECT_EQ(f.w->canvas_view->_zoom, k.from);
    }
}

TEST(ToolBar, SelectByColourArmsAndPicks) {
    WindowFixture f;
    // The three pixels differ only in blue: 0x99, 0x9f and 0xb0 are 153, 159 and 176, so the
    // second is 6 away from the first and the third is 23 away.
    f.paint(LAYER_SHADOW, 2, 2, QColor("#336699"));
    f.paint(LAYER_SHADOW, 5, 5, QColor("#33669f"));  // within 12
    f.paint(LAYER_SHADOW, 7, 7, QColor("#3366b0"));  // not
    f.w->_sel_color_btn->click();
    EXPECT_TRUE(f.w->_sel_color_eyedrop);
    EXPECT_EQ(f.w->canvas_view->cursor().shape(), Qt::CrossCursor);
    // Arming changes the border but not the fill, which keeps the old colour until one is picked.
    EXPECT_EQ(f.w->_sel_color_btn->styleSheet(),
              QStringLiteral("background:#888888;border:2px solid #ffff00;border-radius:3px;"));
    // The view takes a position in its own coordinates. Mapping (2.5, 2.5), the centre of pixel
    // (2, 2), through the view's transform hits that pixel whatever the zoom.
    f.w->canvas_view->_sel_color_eyedrop_press(f.w->canvas_view->_transform().map(QPointF(2.5, 2.5)), false);
    EXPECT_FALSE(f.w->_sel_color_eyedrop);
    EXPECT_EQ(f.w->_sel_color_val, QColor("#336699"));
    ASSERT_FALSE(f.c->auto_sel_mask.empty());
    // The picked pixel and the near match at (5, 5) are selected though they do not touch, so the
    // selection reaches beyond the connected area.
    EXPECT_EQ(cv::countNonZero(f.c->auto_sel_mask), 2);
}

TEST(Presets, FrameRateButtonsFollowTheSpinBox) {
    WindowFixture f(16, 12, 24);
    Timeline& tl = *f.w->timeline;
    ASSERT_EQ(tl._fps_preset_btns.size(), 6);
    // Returns the texts of the checked buttons and, on the way, checks that each button's style
    // agrees with its state. Calling it therefore tests the looks as well.
    auto checked = [&] {
        QStringList on;
        for (QPushButton* b : tl._fps_preset_btns)
            if (b->isChecked()) {
                on << b->text();
                EXPECT_EQ(b->styleSheet(), MainWindow::_fps_btn_on_tb);
            } else {
                EXPECT_EQ(b->styleSheet(), MainWindow::_fps_btn_off_tb);
            }
        return on;
    };
    EXPECT_EQ(tl.fps_spin->value(), 24);
    EXPECT_EQ(checked(), QStringList{"24"});
    tl.fps_spin->setValue(30);  // a project's rate that is no preset
    EXPECT_TRUE(checked().isEmpty());
    // During playback a click re-times the running timer.
    tl.playing = true;
    tl.timer->start(83);
    tl._fps_preset_btns[3]->click();
    EXPECT_EQ(tl.fps_spin->value(), 8);
    // The interval is 1000 divided by the rate, in whole milliseconds: 1000 / 8 = 125, and 1000 /
    // 24 = 41.67 becomes 41 below.
    EXPECT_EQ(tl.timer->interval(), 125);
    tl._fps_preset_btns[5]->click();
    EXPECT_EQ(tl.timer->interval(), 41);
    // 7 is a marker that differs from the 41 this preset gives, so it survives only if the click
    // leaves the timer alone.
    tl.timer->setInterval(7);
    tl._fps_preset_btns[5]->click();  // the current preset: checked, no re-timing
    EXPECT_EQ(checked(), QStringList{"24"});
    EXPECT_EQ(tl.timer->interval(), 7);
    tl.timer->stop();
}

TEST(Presets, PaperColours) {
    PromptGuard p;
    WindowFixture f;
    MainWindow& w = *f.w;
    EXPECT_TRUE(w._bg_tb_btns[0].second->isChecked());
    struct Case {
        const char* col;
        const char* text;
    };
    // Two neighbouring greys pin the switch of the text colour: 0x80 still gets white text and
    // 0x81 gets black.
    for (const Case& k : {Case{"#808080", "color:#fff"}, Case{"#818181", "color:#000"}}) {
        // Queues one answer for the colour dialog. The click uses it up, so the later click with
        // nothing queued counts as a cancelled dialog.
        p->colors.push_back(QColor(k.col));
        w._bg_custom_btn->click();
        EXPECT_EQ(*f.c->bg_color, QColor(k.col));
        EXPECT_TRUE(w._bg_custom_btn->styleSheet().contains(k.text)) << k.col;
        for (auto& [col, b] : w._bg_tb_btns) EXPECT_FALSE(b->isChecked());
    }
    EXPECT_EQ(p->of("color").back().title, QStringLiteral("背景色を選択"));
    // Cancelled: nothing changes.
    w._bg_custom_btn->click();
    EXPECT_EQ(*f.c->bg_color, QColor("#818181"));
    // A preset: only it checked, "…" plain again.
    w._bg_tb_btns[2].second->click();
    EXPECT_EQ(*f.c->bg_color, QColor("#aaaaaa"));
    EXPECT_FALSE(w._bg_custom_btn->styleSheet().contains("#55aaff"));
    for (size_t i = 0; i < w._bg_tb_btns.size(); ++i)
        EXPECT_EQ(w._bg_tb_btns[i].second->isChecked(), i == 2);
}

TEST(PanelToggles, TabShiftTabCtrlTab) {
    WindowFixture f;
    MainWindow& w = *f.w;
    w.show();
    // Three digits, for the cell panel, the left dock and the timeline dock in that order; "110"
    // means that the timeline alone is hidden.
    auto shown = [&] {
        return QString("%1%2%3").arg(w.layer_panel->isVisible()).arg(w._left_dock->isVisible())
            .arg(w._timeline_dock->isVisible());
    };
    EXPECT_EQ(shown(), "111");
    w._toggle_timeline();
    EXPECT_EQ(shown(), "110");
    w._toggle_panels();
    EXPECT_EQ(shown(), "000");
    EXPECT_FALSE(w._panels_visible);
    // Bringing back one panel by its own key leaves _panels_visible false. The next _toggle_panels
    // therefore shows all three, the timeline hidden on its own earlier included, where it would
    // otherwise have hidden them.
    w._toggle_cell_panel();
    EXPECT_EQ(shown(), "100");
    EXPECT_FALSE(w._panels_visible);
    w._toggle_panels();
    EXPECT_EQ(shown(), "111");
    EXPECT_TRUE(w._panels_visible);
}

TEST(ShortcutOverlay, GeometryNeverNegative) {
    struct Case {
        QSize parent;
        QRect rect;
    };
    // There is a margin of 8 on each side and a largest size of 580 by 680, placed at the right.
    // For 400x300 that is 400 - 16 = 384 by 284; for 1200 the width stops at 580 and x is 1200 -
    // 580 - 8 = 612. For a width of 10, 10 - 16 is clamped to 0 and x becomes 10 - 0 - 8 = 2, and
    // for 0 it becomes -8.
    for (const Case& k : {Case{{400, 300}, {8, 8, 384, 284}}, Case{{1200, 900}, {612, 8, 580, 680}},
                          Case{{16, 16}, {8, 8, 0, 0}}, Case{{10, 5}, {2, 8, 0, 0}},
                          Case{{0, 0}, {-8, 8, 0, 0}}}) {
        const QRect r = shortcut_overlay_geometry(k.parent);
        EXPECT_EQ(r, k.rect) << k.parent.width() << "x" << k.parent.height();
        EXPECT_GE(r.width(), 0);
        EXPECT_GE(r.height(), 0);
    }
}

TEST(ShortcutOverlay, ShownHiddenAndPlaced) {
    WindowFixture f;
    MainWindow& w = *f.w;
    w.resize(1300, 900);
    w.show();
    ShortcutOverlay& o = *w.shortcut_overlay;
    EXPECT_EQ(o.text_view->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_TRUE(o.text_view->isReadOnly());
    w._help_btn->click();
    EXPECT_TRUE(o.isVisible());
    // The overlay is placed against the central widget, which is smaller than the window by the
    // bars and docks.
    EXPECT_EQ(o.geometry(), shortcut_overlay_geometry(w.centralWidget()->size()));
    w._help_btn->click();
    EXPECT_FALSE(o.isVisible());
    w._toggle_help();
    o.findChild<QPushButton*>()->click();  // the close button
    EXPECT_FALSE(o.isVisible());
    // The overlay was closed just above, so this also shows that it is placed while hidden and is
    // right when next shown.
    w.resize(500, 400);  // placed anew on every resize
    EXPECT_EQ(o.geometry(), shortcut_overlay_geometry(w.centralWidget()->size()));
}

// One test for both cases: they share the file beside the test program.
TEST(Manual, MissingFileOrTheWholePathHandedToTheOpener) {
    PromptGuard p;
    WindowFixture f;
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("manual.pdf");
    // A file left by an earlier run would make the first case find a manual.
    QFile::remove(path);
    QStringList opened;
    bool opener_ok = true;
    // The opener is replaced for the whole process and captures local variables by reference.
    // Changing opener_ok later steers it, and the old opener must be put back before those
    // variables go out of scope.
    FileOpener old = set_file_opener([&](const QString& s, QString* err) {
        opened << s;
        if (!opener_ok) *err = QStringLiteral("viewer missing");
        return opener_ok;
    });
    // Missing: the message names the path tried, and nothing is opened.
    f.w->_doc_btn->click();
    ASSERT_EQ(p->of("information").size(), 1u);
    EXPECT_EQ(p->of("information")[0].title, QStringLiteral("マニュアル"));
    EXPECT_EQ(p->of("information")[0].text,
              QStringLiteral("マニュアルが見つかりません:\n") + path +
                  QStringLiteral("\n\nmanual.pdf を実行ファイルと同じフォルダに置いてください。"));
    EXPECT_TRUE(opened.isEmpty());
    // Present: the opener gets the whole path as one argument.
    QFile file(path);
    // An empty file is enough, because the replaced opener just records the path.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    f.w->_doc_btn->click();
    EXPECT_EQ(opened, QStringList{path});
    EXPECT_TRUE(p->of("warning").empty());
    // The opener fails: a warning with its own text.
    opener_ok = false;
    f.w->_doc_btn->click();
    ASSERT_EQ(p->of("warning").size(), 1u);
    EXPECT_EQ(p->of("warning")[0].title, QStringLiteral("エラー"));
    EXPECT_EQ(p->of("warning")[0].text, QStringLiteral("PDFを開けませんでした:\nviewer missing"));
    // Put back while opened and opener_ok still exist. The file is removed as well, so that the
    // next run starts without it.
    set_file_opener(old);
    QFile::remove(path);
}

}  // namespace
