/*
 * Exercises the PNG sequence dialog, from its layout and example line to the files it writes, and
 * then the general export dialog and the menu command. A typical test sets holds and paint on the
 * fixture, builds the dialog, picks a mode, queues a folder in the scripted prompt, calls _export
 * and compares the status line with the folder's contents. Canvas changes come before the dialog
 * is built, since it sets up its cell ticks and tag list from the canvas. One file is expected per
 * tick of hold, multiplied by the cells or layers that the mode separates.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>

#include "export/export_dialog.h"
#include "export/png_export_dialog.h"
#include "export_fixture.h"

namespace {

// For the mode group, 0 is one composite, 1 splits line, colour and fill, 2 splits cells and 3
// splits cells and layers. setChecked emits toggled but not clicked, so the dialog has to follow
// the toggled state for these tests to work.
void choose(QButtonGroup* g, int index) { g->buttons()[index]->setChecked(true); }

// The map has one slot per frame, grown with empty entries up to the index needed. A frame holds
// one tag, so tagging it again replaces the earlier one; an empty frame list defines a tag that no
// frame uses.
void add_tag(Canvas& c, const TagId& id, const QString& name, const std::vector<int>& frames) {
    c.frame_tag_defs.insert_or_assign(id, TagDef{name, "#4477cc"});
    for (int fi : frames) {
        while (c.frame_tag_map.size() <= fi) c.frame_tag_map.append(std::nullopt);
        c.frame_tag_map[fi] = id;
    }
}

// Queues the fixture's own folder as the answer to the folder question, exports, and returns the
// status line.
QString run(ExportFixture& f, PngExportDialog& d) {
    f.prompt->files.push_back(f.dir.path());
    d._export();
    return d.status->text();
}

}  // namespace

TEST(PngSequenceDialog, DefaultsAndExampleLine) {
    ExportFixture f(4, 4, 3);
    PngExportDialog d(f.w.get(), f.c);
    EXPECT_EQ(d.windowTitle(), "PNG連番出力");
    EXPECT_EQ(d._preview_lbl->text(), "例:  output_0001.png");
    // isHidden tells whether the widget itself was hidden; isVisible would be false for every
    // child here, because the dialog is never shown.
    EXPECT_TRUE(d._cells_widget->isHidden());
    EXPECT_EQ(d._tag_combo->count(), 1);
    choose(d._mode_grp, 1);
    choose(d._dig_grp, 1);
    // Digit choice 1 pads to three places and choice 2 to four; choice 0 does not pad.
    EXPECT_EQ(d._preview_lbl->text(), "例:  output_主線_001.png  /  output_色線_001.png  /  output_塗り_001.png");
    choose(d._mode_grp, 3);
    choose(d._dig_grp, 2);
    EXPECT_FALSE(d._cells_widget->isHidden());
    EXPECT_EQ(d._preview_lbl->text(), "例:  output_A_主線_0001.png  /  output_A_色線_0001.png  /  …");
    // The example must show the name as it will be written: outer spaces trimmed, slash and colon
    // replaced.
    d.fn->setText("  a/b:c ");
    choose(d._dig_grp, 0);
    choose(d._mode_grp, 0);
    EXPECT_EQ(d._preview_lbl->text(), "例:  a_b_c_1.png");
    EXPECT_EQ(d._cell_checks.size(), 3);
    EXPECT_EQ(d._cell_checks["B"]->text(), "セル B");
}

// In a per-cell mode the dialog lies within the screen's free area however
// many cells there are: the cell list scrolls, and its last box can be
// scrolled to.
TEST(PngSequenceDialog, PerCellModesFitTheScreenWithManyCells) {
    for (int cells : {12, 40}) {
        SCOPED_TRACE(cells);
        ExportFixture f(4, 4, cells);
        // Laptop screens, before the dialog is shown: it asks for no more.
        for (const QRect free : {QRect(0, 0, 1366, 768), QRect(0, 24, 1280, 696)}) {
            PngExportDialog d(f.w.get(), f.c);
            choose(d._mode_grp, 2);
            // The free area is passed in, so laptop sizes can be tried whatever screen the test
            // runs on.
            d._fit_within(free);
            EXPECT_LE(d.minimumHeight(), free.height());
            // It opens as wide as it asks for, at least its minimum.
            const int w = std::max(d.sizeHint().width(), d.minimumWidth());
            // The example line wraps, so the height needed depends on the width and has to be
            // asked for at the width the dialog opens with.
            EXPECT_LE(d.layout()->totalHeightForWidth(w), free.height());
            // The list's height limit is below its full height, which means it really scrolls here
            // instead of fitting by chance.
            EXPECT_LT(d._cells_scroll->maximumHeight(), d._cells_widget->sizeHint().height());
        }
        // Shown on the screen there is.
        PngExportDialog d(f.w.get(), f.c);
        d.show();
        // Layout and resizing happen through posted events, so sizes are only read after these
        // have been processed.
        QCoreApplication::processEvents();
        choose(d._mode_grp, 2);
        QCoreApplication::processEvents();
        const QRect free = d.screen()->availableGeometry();
        EXPECT_TRUE(free.contains(d.frameGeometry())) << d.frameGeometry().height() << " on " << free.height();
        QCheckBox* last = d._cell_checks[d._cell_order.back()];
        d._cells_scroll->ensureWidgetVisible(last);
        QCoreApplication::processEvents();
        const QWidget* port = d._cells_scroll->viewport();
        // Two steps: the last box lies wholly inside the scroll area's viewport, and the viewport
        // lies wholly inside the dialog. The first alone would pass even if the dialog cut the
        // list off.
        EXPECT_TRUE(port->rect().contains(QRect(last->mapTo(port, QPoint(0, 0)), last->size())));
        EXPECT_TRUE(d.rect().contains(QRect(port->mapTo(&d, QPoint(0, 0)), port->size())));
    }
}

// Leaving a per-cell mode, the dialog gives back the cell list's room: it
// is as tall as the mode it shows needs, no taller than it opened when it
// is back in the first mode.
TEST(PngSequenceDialog, LeavingAPerCellModeGivesBackTheListsHeight) {
    ExportFixture f(4, 4, 12);
    // Three ways back: straight to mode 0, straight to mode 1, and through 1 to 0, so that height
    // left over from a middle step is noticed.
    for (const std::vector<int>& back : {std::vector<int>{0}, {1}, {1, 0}}) {
        SCOPED_TRACE(testing::Message() << "back through " << back.size() << " modes to " << back.back());
        PngExportDialog d(f.w.get(), f.c);
        d.show();
        QCoreApplication::processEvents();
        const int opened = d.height();
        choose(d._mode_grp, 2);
        QCoreApplication::processEvents();
        const int listed = d.height();
        // If the list did not make the dialog taller, the checks for giving the height back would
        // prove nothing.
        ASSERT_GT(listed, opened);
        choose(d._mode_grp, 3);  // the list stays: so does the height
        QCoreApplication::processEvents();
        EXPECT_EQ(d.height(), listed);
        for (int mode : back) {
            choose(d._mode_grp, mode);
            QCoreApplication::processEvents();
            EXPECT_EQ(d.height(), d.minimumHeight());
        }
        EXPECT_LT(d.height(), listed);
        // Only mode 0 is compared with the opening height, as it is the mode the dialog opened in;
        // mode 1 has a longer example line and may need more.
        if (back.back() == 0) EXPECT_LE(d.height(), opened);
        EXPECT_TRUE(d.screen()->availableGeometry().contains(d.frameGeometry()));
    }
}

// The example line wraps in a narrow dialog; it is given the height of
// every line it wraps to, in each mode and with a long prefix.
TEST(PngSequenceDialog, ExampleLineIsNeverClipped) {
    ExportFixture f(4, 4, 3);
    PngExportDialog d(f.w.get(), f.c);
    d.show();
    QCoreApplication::processEvents();
    const QString prefixes[] = {QStringLiteral("output"), QStringLiteral("a_rather_long_prefix_for_every_file_of_the_shot")};
    for (const QString& prefix : prefixes) {
        d.fn->setText(prefix);
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << prefix.toStdString() << " mode " << mode);
            choose(d._mode_grp, mode);
            QCoreApplication::processEvents();
            QLabel* l = d._preview_lbl;
            // heightForWidth gives the height of the wrapped text at the label's present width, so
            // a smaller label would cut lines off.
            EXPECT_GE(l->height(), l->heightForWidth(l->width()));
            EXPECT_TRUE(d.screen()->availableGeometry().contains(d.frameGeometry()));
        }
    }
}

TEST(PngSequenceWriting, NamesAndCountsPerMode) {
    struct Case {
        int mode;
        std::vector<QString> unchecked;
        QStringList first_names;  // the files of the first tick, in writing order
        int total;
        QString closing;
    };
    // Holds of 1, 2 and 1 make 4 ticks. Mode 1 writes 3 layers * 4 = 12 files even with A
    // unticked, since cell ticks do not apply there. Mode 2 with two cells ticked writes 2 * 4 =
    // 8, and mode 3 writes 2 cells * 3 layers * 4 = 24.
    const Case cases[] = {
        {0, {}, {"output_0000.png"}, 4, "OK 4枚保存: "},
        {1, {"A"}, {"output_主線_0000.png", "output_色線_0000.png", "output_塗り_0000.png"}, 12,
         "OK 12枚保存 (主線/色線/塗り): "},
        {2, {"A"}, {"output_B_0000.png", "output_C_0000.png"}, 8, "OK 8枚保存 (セル別合成): "},
        {3, {"C"},
         {"output_A_主線_0000.png", "output_A_色線_0000.png", "output_A_影塗り_0000.png", "output_B_主線_0000.png",
          "output_B_色線_0000.png", "output_B_影塗り_0000.png"},
         24, "OK 24枚保存 (セル×レイヤー別): "},
    };
    for (const Case& k : cases) {
        ExportFixture f(4, 4, 3);
        f.set_holds({1, 2, 1});
        PngExportDialog d(f.w.get(), f.c);
        choose(d._mode_grp, k.mode);
        for (const QString& n : k.unchecked) d._cell_checks[n]->setChecked(false);
        const QString st = run(f, d);
        EXPECT_EQ(st, k.closing + f.dir.path() + "/") << k.mode;
        const QStringList files = f.files();
        EXPECT_EQ(files.size(), k.total) << k.mode;
        for (const QString& n : k.first_names) {
            EXPECT_TRUE(files.contains(n)) << n.toStdString();
            QString last = n;
            // The fourth and last tick is number 0003, so finding it as well shows that the name
            // runs through the whole sequence.
            last.replace("0000", "0003");
            EXPECT_TRUE(files.contains(last)) << last.toStdString();
        }
    }
}

TEST(PngSequenceWriting, HoldsRepeatTheSamePictureAndNumberingContinues) {
    ExportFixture f(4, 4, 1);
    f.set_holds({1, 3, 1});
    f.paint(1, f.c->cells[0].line, 1, 1, Qt::black);
    PngExportDialog d(f.w.get(), f.c);
    run(f, d);
    EXPECT_EQ(f.files(), QStringList({"output_0000.png", "output_0001.png", "output_0002.png", "output_0003.png",
                                      "output_0004.png"}));
    // Frame 1 is held for ticks 1 to 3, so these three files must match byte for byte while the
    // numbers keep counting.
    const QByteArray held = read_bytes(f.path("output_0001.png"));
    EXPECT_EQ(read_bytes(f.path("output_0002.png")), held);
    EXPECT_EQ(read_bytes(f.path("output_0003.png")), held);
    EXPECT_NE(read_bytes(f.path("output_0000.png")), held);
    EXPECT_EQ(QImage(f.path("output_0002.png")).pixelColor(1, 1), QColor(Qt::black));
}

TEST(PngSequenceWriting, TagRangeNumbersFromZeroAndTagNameCannotLeaveTheFolder) {
    ExportFixture f(4, 4, 1);
    f.set_holds({1, 1, 1, 1, 1, 2, 1, 1, 1, 1});
    // The tag covers frames 4, 5 and 9, and frame 5 is held for 2 ticks: 1 + 2 + 1 = 4 files,
    // numbered from 0000 and not from their place on the timeline. Ids are made from both text and
    // integers, as the document allows either.
    add_tag(*f.c, TagId(QString("0000abcd")), "walk", {4, 5, 9});
    add_tag(*f.c, TagId(qint64(2)), "../../escape:/abs", {0});
    add_tag(*f.c, TagId(qint64(3)), "", {1});
    add_tag(*f.c, TagId(qint64(4)), "unused", {});
    PngExportDialog d(f.w.get(), f.c);
    // One entry for no tag plus the four tags, so combo index 1 is the first tag added.
    ASSERT_EQ(d._tag_combo->count(), 5);
    d._tag_combo->setCurrentIndex(1);
    EXPECT_EQ(run(f, d), "OK 4枚保存: " + f.dir.path() + "/");
    EXPECT_EQ(f.files(), QStringList({"output_walk_0000.png", "output_walk_0001.png", "output_walk_0002.png",
                                      "output_walk_0003.png"}));

    QTemporaryDir other;
    // The target lies two folders deep, so a name that climbed two levels would still land under
    // this root and show in the listing.
    QDir(other.path()).mkpath("deep/inside");
    const QString target = other.path() + "/deep/inside";
    d._tag_combo->setCurrentIndex(2);
    f.prompt->files.push_back(target);
    d._export();
    // In the tag name both slashes of the climb become underscores, and the colon and slash before
    // abs give two in a row.
    EXPECT_EQ(all_files_below(other.path()), QStringList({"deep/inside/output_.._.._escape__abs_0000.png"}));

    // An empty tag name is left out together with its underscore, so the file is named as if no
    // tag were chosen.
    d._tag_combo->setCurrentIndex(3);
    QTemporaryDir third;
    f.prompt->files.push_back(third.path());
    d._export();
    EXPECT_EQ(QDir(third.path()).entryList(QDir::Files), QStringList({"output_0000.png"}));

    d._tag_combo->setCurrentIndex(4);
    QTemporaryDir fourth;
    f.prompt->files.push_back(fourth.path());
    d._export();
    // A tag without frames is not an error: the export ends with a count of zero and an empty
    // folder.
    EXPECT_EQ(d.status->text(), "OK 0枚保存: " + fourth.path() + "/");
    EXPECT_TRUE(QDir(fourth.path()).entryList(QDir::Files).isEmpty());
}

TEST(PngSequenceWriting, CellNamesFromTheProjectCannotLeaveTheFolder) {
    ExportFixture f(4, 4, 2);
    // The names are changed on the canvas itself, before the dialog reads them.
    f.c->cells[0].name = "../../x";
    f.c->cells[1].name = "/tmp/abs";
    QTemporaryDir root;
    QDir(root.path()).mkpath("out");
    PngExportDialog d(f.w.get(), f.c);
    choose(d._mode_grp, 2);
    f.prompt->files.push_back(root.path() + "/out");
    d._export();
    // The listing starts at the root above the chosen folder, so a file outside out would appear.
    // The absolute name gives a double underscore: one joins the parts, the other replaces its
    // leading slash.
    EXPECT_EQ(all_files_below(root.path()), QStringList({"out/output_.._.._x_0000.png", "out/output__tmp_abs_0000.png"}));
}

TEST(PngSequenceWriting, NoCheckedCellAndCancelledFolderWriteNothing) {
    ExportFixture f(4, 4, 2);
    PngExportDialog d(f.w.get(), f.c);
    d._export();  // folder dialog cancelled
    // A cancelled folder question leaves the status line empty, with neither success nor failure
    // reported.
    EXPECT_EQ(d.status->text(), "");
    choose(d._mode_grp, 3);
    for (QCheckBox* cb : d._cell_checks) cb->setChecked(false);
    EXPECT_EQ(run(f, d), "NG 出力するセルが選択されていません");
    EXPECT_TRUE(f.files().isEmpty());
    // With no cell ticked the export stops before the progress box opens.
    EXPECT_TRUE(f.prompt->of("progress").empty());
}

TEST(PngSequenceWriting, CancelDuringFrameThreeOfTenKeepsFramesZeroToThreeOnly) {
    ExportFixture f(4, 4, 1);
    f.set_holds(std::vector<int>(10, 1));
    f.prompt->progress_cancel_after = 4;  // pressed while frame 3 is written: seen before frame 4
    PngExportDialog d(f.w.get(), f.c);
    // A cancelled run still reports OK, with the number of files really written, and keeps them.
    EXPECT_EQ(run(f, d), "OK 4枚保存: " + f.dir.path() + "/");
    EXPECT_EQ(f.files(), QStringList({"output_0000.png", "output_0001.png", "output_0002.png", "output_0003.png"}));
}

TEST(PngSequenceWriting, FailedWritesAreCountedAsFailuresNotAsSaved) {
    ExportFixture f(4, 4, 1);
    f.set_holds({1, 2});
    PngExportDialog d(f.w.get(), f.c);
    // The missing folder is not created for the user; each of the 1 + 2 ticks counts as a failed
    // file.
    const QString missing = f.dir.path() + "/no/such/folder";
    f.prompt->files.push_back(missing);
    d._export();
    // Below the count, the first file that failed and why.
    EXPECT_EQ(d.status->text(), "NG 書き込み失敗 3件 / 0枚保存: " + missing + "/\n保存に失敗しました:\n" + missing +
                                    "/output_0000.png\nファイルまたはフォルダが見つかりません");
    // One file in the way of the second name: the rest are written.
    QDir(f.dir.path()).mkpath("output_0001.png");
    // A folder already has the name of the second file, so only that write fails: 0000 and 0002
    // are saved, giving 2 saved and 1 failed.
    EXPECT_EQ(run(f, d), "NG 書き込み失敗 1件 / 2枚保存: " + f.dir.path() + "/\n保存に失敗しました:\n" + f.dir.path() +
                             "/output_0001.png\nフォルダです");
}

TEST(PngSequenceWriting, DigitCounts) {
    ExportFixture f(2, 2, 1);
    // One frame held for 12 ticks gives numbers 0 to 11, enough to show one and two digits without
    // padding.
    f.set_holds({12});
    PngExportDialog d(f.w.get(), f.c);
    choose(d._dig_grp, 0);
    run(f, d);
    EXPECT_TRUE(f.files().contains("output_0.png"));
    EXPECT_TRUE(f.files().contains("output_11.png"));
    // The digit choice is a least width, never a limit: 10000 stays whole with four places, and
    // 1234 with three. Cutting digits would make two files share a name.
    EXPECT_EQ(d._fmt_idx(10000), "10000");
    choose(d._dig_grp, 2);
    EXPECT_EQ(d._fmt_idx(10000), "10000");
    EXPECT_EQ(d._fmt_idx(7), "0007");
    choose(d._dig_grp, 1);
    EXPECT_EQ(d._fmt_idx(1234), "1234");
}

TEST(PngSequenceWriting, FilesAreTransparentRgbaOfCanvasSize) {
    ExportFixture f(7, 5, 2);
    const CellInfo b = f.c->cells[1];
    f.paint(0, b.color, 2, 2, QColor(255, 0, 0, 128));
    f.paint(0, f.c->cells[0].line, 3, 3, Qt::black);
    while (f.c->layer_visible.size() <= b.shadow) f.c->layer_visible.append(true);
    // The loop above makes sure the list reaches this entry, as it can be shorter than the number
    // of layers.
    f.c->layer_visible[f.c->cells[0].line] = false;
    PngExportDialog d(f.w.get(), f.c);
    choose(d._mode_grp, 3);
    run(f, d);
    const QImage col(f.path("output_B_色線_0000.png"));
    ASSERT_FALSE(col.isNull());
    EXPECT_EQ(col.size(), QSize(7, 5));
    EXPECT_TRUE(col.hasAlphaChannel());
    EXPECT_NEAR(col.pixelColor(2, 2).alpha(), 128, 1);
    // A hidden layer still gets its file, only empty, so the set of files does not depend on
    // visibility.
    EXPECT_EQ(QImage(f.path("output_A_主線_0000.png")).pixelColor(3, 3).alpha(), 0);  // hidden
    const QString id = identify(f.path("output_B_色線_0000.png"), "%w %h %A %[channels]");
    if (id.isEmpty()) GTEST_SKIP() << "ImageMagick identify not installed";
    EXPECT_TRUE(id.startsWith("7 5 ")) << id.toStdString();
    EXPECT_TRUE(id.contains("srgba") || id.contains("rgba")) << id.toStdString();
    // Either word is accepted for the alpha channel, since ImageMagick does not name it the same
    // way everywhere.
    EXPECT_TRUE(id.contains("Blend") || id.contains("True")) << id.toStdString();
}

TEST(GeneralExportDialog, PngRowWritesEveryTickWithHiddenLayersAndReportsThePattern) {
    ExportFixture f(4, 4, 1);
    f.set_holds({2, 1, 3});
    const CellInfo a = f.c->cells[0];
    f.paint(2, a.line, 0, 0, Qt::black);
    while (f.c->layer_visible.size() <= a.line) f.c->layer_visible.append(true);
    f.c->layer_visible[a.line] = false;
    ExportDialog d(f.w.get(), f.c);
    EXPECT_EQ(d.windowTitle(), "出力");
    EXPECT_EQ(d.fps_spin->value(), 12);
    f.prompt->files.push_back(f.dir.path());
    d._export();
    EXPECT_EQ(d.status->text(), "OK 6枚保存: " + f.dir.path() + "/output_XXXX.png");
    EXPECT_EQ(f.files().size(), 6);
    // Holds 2, 1 and 3 make six ticks, and frame 2 covers 3 to 5. Its line layer is hidden but
    // comes out black, so this dialog draws hidden layers, unlike the sequence dialog. Tick 1
    // belongs to the unpainted frame 0.
    EXPECT_EQ(QImage(f.path("output_0005.png")).pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(QImage(f.path("output_0001.png")).pixelColor(0, 0).alpha(), 0);
    ASSERT_EQ(f.prompt->of("folder").size(), 1u);
    EXPECT_EQ(f.prompt->of("folder")[0].title, "出力フォルダ");
}

// The video writer lives in the video library, which this binary does not
// link: the dialog asks for the file, then says the build has no video
// export (tests/video covers the written file).
TEST(GeneralExportDialog, VideoRowsAskForAFileThenNeedTheVideoLibrary) {
    ExportFixture f(4, 4, 1);
    ExportDialog d(f.w.get(), f.c);
    d.fmt_btns["WebM(VP9)"]->click();
    f.prompt->files.push_back(f.path("v.webm"));
    d._export();
    const auto saves = f.prompt->of("save_file");
    // Asserted before saves[0] is read, because indexing an empty list would be undefined.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].title, "WebM(VP9)保存");
    EXPECT_TRUE(saves[0].text.startsWith("output.webm|"));
    ASSERT_EQ(f.prompt->of("critical").size(), 1u);
    EXPECT_EQ(f.prompt->of("critical")[0].text, "このビルドには動画出力が含まれていません");
    // The failure must come before the chosen file is created.
    EXPECT_FALSE(QFileInfo::exists(f.path("v.webm")));
    EXPECT_EQ(d.status->text(), "");
}

TEST(ExportMenuCommands, PngEntryOpensTheSequenceDialog) {
    ExportFixture f(4, 4, 1);
    // This function stands in for the user while the dialog is open, so it drives the very dialog
    // the command built. It captures the fixture by reference, which outlives the call.
    f.prompt->dialogs.push_back([&](QDialog* dlg) {
        auto* d = qobject_cast<PngExportDialog*>(dlg);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function must
        // return an int; the check after it guards the null case.
        EXPECT_NE(d, nullptr);
        if (d) run(f, *d);
        return int(QDialog::Accepted);
    });
    f.w->_export_png();
    EXPECT_EQ(f.files(), QStringList({"output_0000.png"}));
}

TEST(PngSequenceWriting, ParkedFramesStayParkedAndOnlyAFewAreWhole) {
    ExportFixture f(64, 48, 2);
    f.set_holds(std::vector<int>(16, 1));
    // Each frame has its pixel at (fi, fi), so a file made from the wrong frame would miss it.
    for (int fi = 0; fi < 16; ++fi) f.paint(fi, f.c->cells[1].line, fi, fi, Qt::black);
    f.c->frames.set_focus(0);
    f.c->frames.park_outside_window();
    f.c->frames.wait_idle();
    // The peak is reset only after parking has finished, so frames that were whole while being
    // painted do not count.
    f.c->frames.reset_peak_whole();
    PngExportDialog d(f.w.get(), f.c);
    EXPECT_EQ(run(f, d), "OK 16枚保存: " + f.dir.path() + "/");
    // With 16 frames to write, a peak of at most 5 shows that they are not all restored at once.
    EXPECT_LE(f.c->frames.peak_whole_frames(), 5);
    EXPECT_TRUE(f.c->frames.is_parked(10, f.c->cells[1].line));
    EXPECT_EQ(QImage(f.path("output_0010.png")).pixelColor(10, 10), QColor(Qt::black));
}
