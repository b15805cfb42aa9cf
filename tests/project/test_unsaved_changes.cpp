// Unsaved changes: what counts as one, and the question that closing the
// window, a new project, opening a project and every import ask first.
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <functional>

#include "formats/format_test_support.h"
#include "formats/gif_writer.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "project/unsaved_changes.h"
#include "test_project_commands_fixture.h"
#include "view/canvas_view.h"

namespace {

// Returns false at the first step that fails. The varying channel is 40 * i, so the three frames
// used here get 0, 40 and 80 and differ. It is narrowed to 8 bits, so i = 7 would wrap from 280 to
// 24.
bool write_gif(const QString& path, int frames) {
    GifWriter gw;
    if (!gw.open(path, 8, 6)) return false;
    for (int i = 0; i < frames; ++i)
        if (!gw.add_frame(solid(8, 6, uint8_t(40 * i), 0, 200, 255), 100)) return false;
    return bool(gw.finish());
}

// Each test starts on a document with an extra frame and a stroke that have not been saved, so it
// counts as changed from the start. A test that needs a clean document calls _mark_saved() or
// save_as_kept() first.
class UnsavedTest : public WindowTest {
protected:
    void SetUp() override {
        // The base class runs first because doc() needs the window it sets up.
        WindowTest::SetUp();
        append_frame(doc(), 1);
        pen_stroke(doc(), QPoint(2, 2), QPoint(20, 12));
    }
    // The document as the project file on record has it.
    void save_as_kept() {
        w->_save_project(path("kept.anime"));
        // Drops the prompts recorded so far, so later counts and first_call() see only what the
        // step under test asks.
        p->calls.clear();
    }
    // With nothing recorded it gives a default PromptCall, so a missing prompt fails the
    // comparison instead of reading the front of an empty list.
    PromptCall first_call() { return p->calls.empty() ? PromptCall{} : p->calls.front(); }
};

TEST_F(UnsavedTest, EveryKindOfStoredChangeCountsAndReadingDoesNot) {
    Canvas& c = doc();
    // The entries run in this order on one document and build on each other: the undo needs the
    // stroke and clear before it, and the move, hold and tag need the second frame from SetUp.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"stroke", [&] { pen_stroke(c, QPoint(30, 3), QPoint(35, 20)); }},
        {"clear", [&] { w->_clear_active_layer(); }},
        {"undo", [&] { c.undo(); }},
        {"frame", [&] { w->timeline->insert_frame_after(); }},
        {"frame order", [&] { c.frames.move(0, 1); }},
        {"hold", [&] { w->timeline->set_frame_hold_at(1, 3); }},
        {"tag", [&] { w->timeline->add_tag(0, 1, QStringLiteral("walk"), QStringLiteral("#4477cc")); }},
        {"cell", [&] { w->timeline->_add_cell_below_from_timeline(); }},
        {"palette", [&] { w->palette_panel->palette.append(PaletteEntry{"x", "#123456"}); }},
        {"frame rate", [&] { w->timeline->fps_spin->setValue(24); }},
        {"blend mode", [&] { c.cell_blend_modes[QStringLiteral("A")] = QStringLiteral("multiply"); }},
        {"opacity", [&] { c.layer_opacity[LAYER_LINE] = 0.5; }},
        {"visibility", [&] { c.layer_visible[LAYER_LINE] = false; }},
    };
    for (const auto& [name, change] : changes) {
        // Marking before every entry makes each change count alone. Without it the first stroke
        // would leave the document changed and the later entries would pass whatever they did.
        w->_mark_saved();
        ASSERT_FALSE(w->_has_unsaved_changes()) << name;
        change();
        EXPECT_TRUE(w->_has_unsaved_changes()) << name;
    }

    // Redo after a save brings back a layer the saved file does not hold.
    pen_stroke(c, QPoint(5, 20), QPoint(25, 25));
    c.undo();
    // The mark is taken while the stroke is undone, so the saved state lacks it and the redo has
    // to show up as a difference.
    w->_mark_saved();
    c.redo();
    EXPECT_TRUE(w->_has_unsaved_changes());

    // Looking, stepping through the frames (which packs and unpacks them)
    // and padding lists with their defaults change nothing stored.
    for (int i = 0; i < 4; ++i) append_frame(c, 1);
    FrameList::Limits tight = c.frames.limits();
    // With both byte limits at zero, frames away from the current one can be packed even in a
    // document this small.
    tight.window_bytes = 0;
    tight.touched_bytes = 0;
    c.frames.set_limits(tight);
    c.go_to_frame(0);
    pen_stroke(c, QPoint(5, 20), QPoint(25, 25));
    // Kept because the parked check below asks about one layer of frame 0, the one just drawn on.
    const int drawn = c.current_layer;
    w->_mark_saved();
    w->show();
    w->canvas_view->grab();
    // The loop ends on the last frame, so frame 0 is no longer current and may be parked.
    for (int fi = 0; fi < c.frames.size(); ++fi) c.go_to_frame(fi);
    c.frames.park_outside_window();
    c.frames.wait_idle();
    // Without this the test could pass with nothing ever packed, and the check that packing is no
    // change would prove nothing.
    ASSERT_TRUE(c.frames.is_parked(0, drawn));
    // Going back brings the packed layer into use again, so the comparison covers a layer that has
    // been through both steps.
    c.go_to_frame(0);
    c.frames.wait_idle();
    w->canvas_view->grab();
    w->timeline->_tag_map();
    c.layer_visible.append(true);
    c.layer_opacity.append(1.0);
    w->timeline->_refresh();
    EXPECT_FALSE(w->_has_unsaved_changes());
    // Playback hides the rough layer only while it runs.
    w->timeline->toggle_play();
    // Makes sure the next check really runs during playback; the one after the second toggle
    // covers the state that stopping restores.
    ASSERT_TRUE(w->timeline->playing);
    EXPECT_FALSE(w->_has_unsaved_changes());
    w->timeline->toggle_play();
    EXPECT_FALSE(w->_has_unsaved_changes());
}

// Uses no fixture, since SetUp there draws on the document. The guard is declared before the
// window and so outlives it, catching prompts up to the end.
TEST(Unsaved, ANewWindowClosesWithoutAQuestion) {
    PromptGuard p;
    MainWindow fresh(64, 48, 12, QColor(Qt::white), 2);
    fresh.show();
    QCoreApplication::processEvents();
    fresh.canvas_view->grab();
    EXPECT_FALSE(fresh._has_unsaved_changes());
    EXPECT_TRUE(fresh.close());
    EXPECT_TRUE(p->calls.empty());
}

TEST_F(UnsavedTest, AFloatingPieceCountsAsAChange) {
    Canvas& c = doc();
    w->_mark_saved();
    // Only the selection fields are set and no layer is touched, so the change can be noticed only
    // by looking at the floating piece itself.
    c.sel_origin = QPoint(3, 3);
    c.sel_pixmap = make_blank_layer(4, 4);
    EXPECT_TRUE(w->_has_unsaved_changes());
}

TEST_F(UnsavedTest, ALabelBeingTypedIsAskedAboutAndSaved) {
    w->show();
    // Typing goes to an edit field that needs keyboard focus, so the window has to be active
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    const struct {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"new", [&] { w->_file_new(); }},  // the start-up dialog is answered with a close
        {"close", [&] { EXPECT_TRUE(w->close()); }},
    };
    // Both cases share one window, so the order matters: "new" ends at the cancelled dialog and
    // leaves the document in place, while "close" has to come last.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        save_as_kept();
        ASSERT_FALSE(w->_has_unsaved_changes());
        // The double space checks that inner spaces survive the save. The case name makes the text
        // differ, so the second case cannot pass on the label the first one wrote.
        const QString typed = QStringLiteral("keep  free ") + QString::fromLatin1(k.name);
        CellRow* row = w->layer_panel->cell_rows[0];
        row->_start_label_edit();
        // No Enter follows, so the edit is still open when the command runs, and the command
        // itself has to take the text in.
        QTest::keyClicks(row->_label_edit, typed);
        p->choices.push_back(static_cast<int>(UnsavedAnswer::Save));
        k.leave();
        ASSERT_EQ(p->of("choice").size(), 1u);
        EXPECT_TRUE(p->of("question").empty());
        // The label is read back from the file, not from the window, which shows that the text was
        // taken in before the save wrote it.
        auto r = decode_project(file_bytes(path("kept.anime")), QSize(40, 30));
        ASSERT_TRUE(r) << r.error.toStdString();
        EXPECT_EQ(r->cells[0].label, std::optional<QString>(typed));
    }
}

// The four entry points, each without changes and with each answer.
enum class Entry { Close, New, Open, Import };
enum class Answer { None, Save, Discard, Cancel, Closed };

TEST_F(UnsavedTest, EachEntryPointAsksOnlyWithChangesAndFollowsTheAnswer) {
    const struct {
        Answer answer;
        bool goes_on;
    } answers[] = {{Answer::None, true},
                   {Answer::Save, true},
                   {Answer::Discard, true},
                   {Answer::Cancel, false},
                   {Answer::Closed, false}};
    for (Entry entry : {Entry::Close, Entry::New, Entry::Open, Entry::Import}) {
        for (const auto& a : answers) {
            // The enum values serve as labels in failure messages: "entry 2 answer 3" is Open
            // answered with Cancel.
            const std::string what = "entry " + std::to_string(int(entry)) + " answer " + std::to_string(int(a.answer));
            // A case may close the window or replace its document, so each of the 20 combinations
            // gets a fresh fixture. The calls stay paired, as the framework adds the first SetUp
            // and the last TearDown.
            TearDown();
            SetUp();
            p->calls.clear();
            // Queued answers may go unused, such as the one for New's own question when there are
            // changes, and must not answer a prompt in the next case.
            p->choices.clear();
            p->questions.clear();
            p->files.clear();
            ASSERT_TRUE(write_gif(path("in.gif"), 3));
            {
                // A project of another size to open.
                MainWindow other(24, 20, 12, QColor(Qt::white));
                other._save_project(path("other.anime"));
            }
            save_as_kept();
            const QByteArray kept_before = file_bytes(path("kept.anime"));
            if (a.answer != Answer::None) pen_stroke(doc(), QPoint(30, 3), QPoint(35, 20));
            switch (a.answer) {
            // The numbers are button positions in the order the box lists them: 0 saves, 1
            // discards, 2 cancels.
            case Answer::Save: p->choices.push_back(0); break;
            case Answer::Discard: p->choices.push_back(1); break;
            case Answer::Cancel: p->choices.push_back(2); break;
            default: break;  // Closed: the box closed without a choice answers -1
            }
            // Taken after the extra stroke, so a refused command has to leave that stroke in place
            // too.
            const QImage line_before = doc().frames.layer(0, LAYER_LINE);

            bool went_on = false;
            switch (entry) {
            case Entry::Close:
                w->show();
                went_on = w->close();
                EXPECT_EQ(w->isVisible(), !went_on) << what;
                break;
            case Entry::New:
                // The command's own question comes only without changes;
                // the start-up dialog (cancelled) shows that it went on.
                p->questions.push_back(true);
                w->_file_new();
                went_on = !p->of("dialog").empty();
                ASSERT_EQ(p->of("question").size(), a.answer == Answer::None ? 1u : 0u) << what;
                if (a.answer == Answer::None) {
                    EXPECT_EQ(p->of("question")[0].title, QStringLiteral("新規ファイル")) << what;
                }
                break;
            case Entry::Open:
                p->files.push_back(path("other.anime"));
                w->_file_open();
                // The other project was made 24 pixels wide, so the width tells whether it was
                // loaded. The file dialog must have appeared in exactly the same cases.
                went_on = doc().W == 24;
                EXPECT_EQ(!p->of("open_file").empty(), went_on) << what;
                break;
            case Entry::Import:
                p->files.push_back(path("in.gif"));
                w->_import_gif();
                // in.gif was written with three frames, so this count is the sign that the import
                // replaced the document.
                went_on = doc().frames.size() == 3;
                EXPECT_EQ(!p->of("open_file").empty(), went_on) << what;
                break;
            }
            EXPECT_EQ(went_on, a.goes_on) << what;
            if (!went_on) {
                EXPECT_TRUE(same_image(doc().frames.layer(0, LAYER_LINE), line_before)) << what;
                EXPECT_TRUE(w->_has_unsaved_changes()) << what;
            }
            if (a.answer == Answer::None) {
                EXPECT_TRUE(p->of("choice").empty()) << what;
                continue;
            }
            // Asked first, with the three answers, before anything else.
            EXPECT_EQ(first_call().kind, "choice") << what;
            EXPECT_EQ(first_call().title, UNSAVED_TITLE) << what;
            EXPECT_EQ(first_call().text, QStringLiteral("保存されていない変更があります。保存しますか？|保存/保存しない/キャンセル"))
                << what;
            EXPECT_EQ(p->of("choice").size(), 1u) << what;
            // Only a save writes the project on record, over its own file.
            EXPECT_EQ(file_bytes(path("kept.anime")) != kept_before, a.answer == Answer::Save) << what;
            EXPECT_TRUE(p->of("save_file").empty()) << what;
        }
    }
}

TEST_F(UnsavedTest, AFailedOrCancelledSaveKeepsTheWindowOpen) {
    w->show();
    // No file yet, and the save-as dialog cancelled.
    p->choices.push_back(0);
    // No file name is queued, so the save-as dialog comes back cancelled, and that has to stop the
    // close as well.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(p->of("save_file").size(), 1u);

    // A file that cannot be written.
    w->_current_file = path("missing/folder/x.anime");
    p->choices.push_back(0);
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    // The count covers the whole test so far, so it also shows that the cancelled dialog above
    // raised no error box.
    ASSERT_EQ(p->of("critical").size(), 1u);
    EXPECT_EQ(p->of("critical")[0].title, QStringLiteral("保存エラー"));
    EXPECT_TRUE(w->_has_unsaved_changes());

    // Saved under a new name from the dialog: then it closes.
    w->_current_file.reset();
    p->choices.push_back(0);
    // The name is given without an extension; the file expected below has .anime added.
    p->files.push_back(path("named"));
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(QFileInfo::exists(path("named.anime")));
}

TEST_F(UnsavedTest, EveryImportAsksBeforeItsFileDialog) {
    const std::pair<const char*, std::function<void()>> imports[] = {
        {"ase", [&] { w->_import_ase(); }},
        {"psd", [&] { w->_import_psd(); }},
        {"gif", [&] { w->_import_gif(); }},
        {"sequence", [&] { w->_import_seq_to_rough(); }},
    };
    // All four imports can share one document, because neither answer gets as far as importing: it
    // stays changed, and the next import has to ask again.
    for (const auto& [name, run] : imports) {
        p->calls.clear();
        p->choices = {2};  // キャンセル: no dialog, nothing changes
        run();
        ASSERT_EQ(p->calls.size(), 1u) << name;
        EXPECT_EQ(p->calls[0].kind, "choice") << name;
        p->calls.clear();
        p->choices = {1};  // 保存しない: the file dialog (cancelled here)
        run();
        ASSERT_EQ(p->calls.size(), 2u) << name;
        // Only the start of the kind is compared, so a dialog that picks several files passes too
        // if its kind begins the same way.
        EXPECT_TRUE(p->calls[1].kind.startsWith("open_file")) << name;
    }
    // With nothing changed, nothing is asked.
    w->_mark_saved();
    p->calls.clear();
    w->_import_gif();
    ASSERT_EQ(p->calls.size(), 1u);
    EXPECT_EQ(p->calls[0].kind, "open_file");
}

}  // namespace
