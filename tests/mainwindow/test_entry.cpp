/*
 * Runs the program's entry function against a scripted startup dialog, once rejected and once
 * accepted, and checks the returned status and window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/main/entry.h"
#include "common/scripted_prompt.h"
#include "mainwindow/main_window.h"
#include "panels/color_palette_panel.h"
#include "timeline/timeline.h"
#include "project/startup_dialog.h"

namespace {

TEST(Entry, RejectedStartupDialogEndsWithStatusZeroAndNoWindow) {
    PromptGuard p;
    p->dialogs.push_back([](QDialog* d) {
        d->reject();
        return static_cast<int>(QDialog::Rejected);
    });
    QTemporaryDir fonts;
    EntryResult r = run_entry(*qApp, fonts.path(), false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.window, nullptr);
    // An assertion that stops the test here, since the next line indexes element 0.
    ASSERT_EQ(p->of("dialog").size(), 1u);
    EXPECT_EQ(p->of("dialog")[0].title, QString("ぬるこま - FrameKiln — 新規プロジェクト"));
    // A null result alone would not reveal a main window created but not returned, so the
    // application's top-level widgets are searched too.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<MainWindow*>(w), nullptr);
}

TEST(Entry, AcceptedStartupDialogShowsWindowWithTheChoices) {
    PromptGuard p;
    p->dialogs.push_back([](QDialog* d) {
        // The cast is unchecked, so the first dialog shown must be the startup dialog.
        auto* s = static_cast<StartupDialog*>(d);
        s->chosen_w = 320;
        s->chosen_h = 240;
        s->chosen_fps = 24;
        s->chosen_hold = 2;
        return static_cast<int>(QDialog::Accepted);
    });
    QTemporaryDir fonts;
    EntryResult r = run_entry(*qApp, fonts.path(), false);
    ASSERT_NE(r.window, nullptr);
    EXPECT_TRUE(r.window->isVisible());
    EXPECT_EQ(r.window->windowTitle(), QString("ぬるこま - FrameKiln"));
    EXPECT_EQ(r.window->timeline->fps_spin->value(), 24);
    EXPECT_EQ(r.window->timeline->_hold_val, 2);
    EXPECT_FALSE(r.window->_current_file.has_value());
    // The appearance is in place before the first window.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(35, 35, 35));
    // The test deletes the window itself; left alive, it would still be among the top-level
    // widgets that the rejection test searches.
    delete r.window;
}

}  // namespace
