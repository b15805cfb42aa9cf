// The new-project command: the question, the start-up dialog, and the old
// window really gone (with its document and timers) once the new one shows.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include "project/startup_dialog.h"
#include "test_project_commands_fixture.h"
#include "view/canvas_view.h"

namespace {

// Counts the top-level widgets that are a T, subclasses and hidden ones included. It works for
// Canvas as well as MainWindow because the document is a top-level widget of its own. A closed
// window whose deletion is still pending counts too, so call settle() before reading the number.
template <class T>
int alive() {
    int n = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (qobject_cast<T*>(t)) ++n;
    return n;
}

// deleteLater only posts an event, and the test bodies run no event loop to deliver it. The null
// receiver makes this deliver the pending deletions of all objects.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Builds a scripted answer for the start-up dialog: it writes the choices straight into the
// dialog's fields and reports Accepted. The values are captured by copy because the answer runs
// later, inside _file_new. The cast is unchecked, so queue this only where the next dialog is a
// StartupDialog.
std::function<int(QDialog*)> accept_with(int w, int h, int fps, int hold, QColor bg) {
    return [=](QDialog* d) {
        auto* s = static_cast<StartupDialog*>(d);
        s->chosen_w = w;
        s->chosen_h = h;
        s->chosen_fps = fps;
        s->chosen_hold = hold;
        s->chosen_bg = bg;
        return static_cast<int>(QDialog::Accepted);
    };
}

// Windows here delete themselves on close, so the first one is held by a QPointer, which turns
// null on deletion. An owning pointer, as WindowTest has, would delete it a second time.
class NewProject : public ::testing::Test {
protected:
    void SetUp() override {
        // A window from an earlier test that still waits for its deletion would break the count of
        // zero below.
        settle();
        ASSERT_EQ(alive<MainWindow>(), 0);
        old = new MainWindow(64, 48, 12, QColor(Qt::black));
        old->setAttribute(Qt::WA_DeleteOnClose, true);
        old->show();
        // Drawn before _mark_saved, so the window has paint to lose and yet counts as unchanged.
        pen_stroke(*old->canvas, QPoint(1, 1), QPoint(30, 30));
        old->_current_file = QStringLiteral("/tmp/old.anime");
        old->_mark_saved();  // as if saved there: the command asks only its own question
    }
    void TearDown() override {
        // Deleting a window deletes its document, another top-level widget.
        std::vector<QPointer<MainWindow>> windows;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* mw = qobject_cast<MainWindow*>(t)) windows.emplace_back(mw);
        // The windows are gathered first and deleted afterwards, since raw pointers from the
        // widget list could go stale on the way. A window already gone leaves a null QPointer, and
        // deleting null does nothing.
        for (auto& mw : windows) delete mw.data();
        settle();
    }
    // Gives the last match, or null if there is none. It does not check that there is just one, so
    // the tests pair it with alive<MainWindow>().
    MainWindow* only_window() {
        MainWindow* found = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* mw = qobject_cast<MainWindow*>(t)) found = mw;
        return found;
    }

    PromptGuard p;
    QPointer<MainWindow> old;
};

TEST_F(NewProject, NoOrACancelledDialogLeavesTheWindowAndItsProject) {
    // No; then Yes and a cancelled start-up dialog.
    p->questions = {false, true};
    // Round 0 uses up the false and stops at the question. Round 1 gets the true and reaches the
    // dialog, for which no answer is queued. That makes two questions but one dialog.
    for (int round = 0; round < 2; ++round) {
        old->_file_new();
        settle();
        ASSERT_FALSE(old.isNull()) << round;
        EXPECT_TRUE(old->isVisible());
        EXPECT_EQ(alive<MainWindow>(), 1);
        EXPECT_EQ(old->canvas->W, 64);
        EXPECT_TRUE(has_paint(old->canvas->frames.layer(0, LAYER_LINE)));
        EXPECT_EQ(old->_current_file, QStringLiteral("/tmp/old.anime"));
    }
    ASSERT_EQ(p->of("question").size(), 2u);
    EXPECT_EQ(p->of("question")[0].title, QStringLiteral("新規ファイル"));
    EXPECT_EQ(p->of("question")[0].text, QStringLiteral("現在の内容を破棄して新規作成しますか？"));
    // The dialog runs only after a Yes.
    EXPECT_EQ(p->of("dialog").size(), 1u);
}

TEST_F(NewProject, YesAndTheDialogsChoicesGiveAFreshWindowAndTheOldOneGoes) {
    QPointer<Canvas> old_doc = old->canvas;
    QPointer<QTimer> old_timer = old->canvas_view->_march_timer;
    // The timer has to be running beforehand, or finding it stopped later would prove nothing.
    ASSERT_TRUE(old_timer && old_timer->isActive());
    p->questions = {true};
    p->dialogs.push_back(accept_with(1920, 1080, 24, 2, QColor(Qt::white)));
    old->_file_new();

    // Shown before the old one closes; the old one's timers stopped at once.
    EXPECT_FALSE(old_timer && old_timer->isActive());
    settle();
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(old_doc.isNull());
    EXPECT_TRUE(old_timer.isNull());
    ASSERT_EQ(alive<MainWindow>(), 1);
    MainWindow* next = only_window();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isVisible());
    EXPECT_TRUE(next->testAttribute(Qt::WA_DeleteOnClose));
    const Canvas& c = *next->canvas;
    EXPECT_EQ(c.W, 1920);
    EXPECT_EQ(c.H, 1080);
    EXPECT_EQ(c.frames.size(), 1);
    EXPECT_EQ(c.frame_hold, QList<int>{2});
    EXPECT_EQ(next->timeline->_hold_val, 2);
    EXPECT_EQ(next->timeline->fps_spin->value(), 24);
    EXPECT_EQ(c.bg_color, QColor(Qt::white));
    EXPECT_FALSE(has_paint(c.frames.layer(0, LAYER_LINE)));
    EXPECT_EQ(next->palette_panel->palette, ANIME_PALETTE);
    EXPECT_EQ(next->windowTitle(), MainWindow::WINDOW_TITLE);
    EXPECT_FALSE(next->_current_file.has_value());
    // The new project has no current file, so saving has to ask for a path.
    next->_file_save();
    EXPECT_EQ(p->of("save_file").size(), 1u);
}

// With unsaved changes, 保存 or 保存しない is the one question: the start-up
// dialog follows it at once. Without changes the command's own question is
// the one asked.
TEST_F(NewProject, OneQuestionWhetherOrNotTheProjectChanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        bool changed;
        int choice;
        const char* asked;
    } cases[] = {{"保存しない", true, 1, "choice"}, {"保存", true, 0, "choice"}, {"no changes", false, -1, "question"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each pass works on the window that the pass before it created, so it is looked up
        // afresh.
        MainWindow* current = only_window();
        ASSERT_NE(current, nullptr);
        // This sets only the path and writes nothing, so the file being there at the end of a pass
        // shows that choice 0 really saved.
        current->_current_file = dir.filePath(QStringLiteral("old.anime"));
        current->_mark_saved();
        if (k.changed) pen_stroke(*current->canvas, QPoint(2, 20), QPoint(20, 2));
        p->calls.clear();
        if (k.choice >= 0) p->choices.push_back(k.choice);
        // Queued for all three cases, even where no question is expected; an unused answer is
        // cleared below so that it cannot answer a question in the next pass.
        p->questions.push_back(true);
        p->dialogs.push_back(accept_with(80, 60, 12, 1, QColor(Qt::white)));
        current->_file_new();
        settle();
        // The answers left over show what was not asked.
        if (k.changed) {
            EXPECT_TRUE(p->of("question").empty());
            p->questions.clear();
        } else {
            EXPECT_TRUE(p->of("choice").empty());
            ASSERT_EQ(p->of("question").size(), 1u);
            EXPECT_EQ(p->of("question")[0].title, QStringLiteral("新規ファイル"));
            EXPECT_EQ(p->of("question")[0].text, QStringLiteral("現在の内容を破棄して新規作成しますか？"));
        }
        ASSERT_FALSE(p->calls.empty());
        EXPECT_EQ(p->calls[0].kind, QString::fromLatin1(k.asked));
        EXPECT_EQ(p->of("dialog").size(), 1u);
        EXPECT_EQ(alive<MainWindow>(), 1);
        EXPECT_EQ(only_window()->canvas->W, 80);
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QStringLiteral("old.anime"))), k.choice == 0);
        QFile::remove(dir.filePath(QStringLiteral("old.anime")));
    }
}

TEST_F(NewProject, RepeatedNewProjectsKeepOneWindowAndOneDocument) {
    for (int i = 0; i < 5; ++i) {
        MainWindow* current = only_window();
        ASSERT_NE(current, nullptr);
        p->questions.push_back(true);
        // The first argument runs from 64 to 68, so from the second pass on it tells the new
        // window from the one it replaced.
        p->dialogs.push_back(accept_with(64 + i, 48, 12, 1, QColor(Qt::white)));
        current->_file_new();
        settle();
        EXPECT_EQ(alive<MainWindow>(), 1) << i;
        EXPECT_EQ(alive<Canvas>(), 1) << i;
        EXPECT_EQ(only_window()->canvas->W, 64 + i);
    }
}

}  // namespace
