/*
 * Drives the still-image dialog and the sprite sheet command through an ExportFixture whose prompt
 * records the boxes shown and hands out queued answers. Files, colours and dialog handlers must be
 * queued before the call that uses them; with no file queued, the save dialog counts as cancelled.
 * The tests then compare the recorded texts, the dialog's state and the pixels read back from
 * disk. Checks made through identify are skipped when it returns an empty string.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "export/sprite_sheet.h"
#include "export/still_export_dialog.h"
#include "export_fixture.h"

// No file is queued here, so the three _export() calls stop at the save prompt and leave records
// 0, 1 and 2. A record's text is the suggested name, a bar and the file filter.
TEST(StillExport, DefaultsSuggestedNamesAndJpegRows) {
    ExportFixture f(4, 4, 1);
    StillExportDialog d(f.w.get(), f.c);
    EXPECT_TRUE(d._quality_widget->isHidden());
    d._export();  // save dialog cancelled: nothing, dialog stays
    ASSERT_EQ(f.prompt->of("save_file").size(), 1u);
    EXPECT_EQ(f.prompt->of("save_file")[0].text, "frame.png|PNG Image (*.png)");
    EXPECT_TRUE(f.prompt->of("information").empty());
    d.fmt_btns["JPEG"]->click();
    EXPECT_FALSE(d._quality_widget->isHidden());
    EXPECT_FALSE(d._bg_widget->isHidden());
    // A name of spaces alone falls back to "frame", now with the JPEG extension.
    d.fn->setText("   ");
    d._export();
    EXPECT_EQ(f.prompt->of("save_file")[1].text, "frame.jpg|JPEG Image (*.jpg *.jpeg)");
    // Outer spaces are trimmed and the inner one is kept.
    d.fn->setText("  my shot ");
    d._export();
    EXPECT_TRUE(f.prompt->of("save_file")[2].text.startsWith("my shot.jpg|"));
    d._quality_sl->setValue(1);
    EXPECT_EQ(d._quality_lbl->text(), "1");
    // A cancelled colour dialog keeps the colour.
    d._pick_bg();
    EXPECT_EQ(d._bg_color, QColor(255, 255, 255));
    f.prompt->colors.push_back(QColor(10, 20, 30));
    d._pick_bg();
    EXPECT_EQ(d._bg_color, QColor(10, 20, 30));
    // The style sheet holds the colour in hex: 10, 20, 30 become 0a, 14, 1e.
    EXPECT_TRUE(d._bg_btn->styleSheet().startsWith("background:#0a141e;"));
}

// Choosing JPEG shows its rows in room kept for them: the dialog keeps its
// size and its export button stays where it was.
TEST(StillExport, JpegRowsNeitherGrowTheDialogNorMoveTheExportButton) {
    ExportFixture f(4, 4, 1);
    StillExportDialog d(f.w.get(), f.c);
    d.show();
    // Lets the pending layout work finish, so that the size and position taken below are the
    // settled ones.
    QCoreApplication::processEvents();
    QPushButton* go = nullptr;
    // The button is found by its visible label, so a change of that text stops the test at the
    // assertion below.
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("書き出し")) go = b;
    ASSERT_TRUE(go);
    const QSize size = d.size();
    const QPoint at = go->pos();
    d.fmt_btns["JPEG"]->click();
    // Qt puts off layout changes until events run; without this call the comparison could pass
    // before the dialog had a chance to grow.
    QCoreApplication::processEvents();
    EXPECT_EQ(d.size(), size);
    EXPECT_EQ(go->pos(), at);
}

TEST(StillExport, PngKeepsTransparencyJpegLiesOverTheBackground) {
    ExportFixture f(16, 16, 1);
    f.set_holds({1, 4});
    // Frame 1 is both the current frame and the only one painted, so exporting frame 0 instead
    // would give an empty picture.
    f.c->current_frame = 1;
    const CellInfo a = f.c->cells[0];
    f.paint(1, a.line, 2, 2, Qt::black);
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 16; ++x) f.paint(1, a.color, x, y, QColor(255, 0, 0, 128));
    {
        // A fresh dialog is used for each format, so choices made for one export do not carry over
        // to the other.
        StillExportDialog d(f.w.get(), f.c);
        f.prompt->files.push_back(f.path("still.png"));
        d._export();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    ASSERT_EQ(f.prompt->of("information").size(), 1u);
    EXPECT_EQ(f.prompt->of("information")[0].text, "静止画を保存しました:\n" + f.path("still.png"));
    const QImage png(f.path("still.png"));
    EXPECT_EQ(png.pixelColor(2, 2), QColor(Qt::black));
    EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0);
    {
        StillExportDialog d(f.w.get(), f.c);
        d.fmt_btns["JPEG"]->click();
        f.prompt->colors.push_back(QColor(0, 0, 255));
        d._pick_bg();
        d._quality_sl->setValue(100);
        f.prompt->files.push_back(f.path("looks.png"));  // a .png name still gets JPEG data
        d._export();
    }
    const QByteArray jb = read_bytes(f.path("looks.png"));
    ASSERT_GE(jb.size(), 3);
    EXPECT_EQ(jb.left(3), QByteArray("\xff\xd8\xff", 3));
    // The format is named outright and the data comes from memory, because the file's .png name
    // says nothing true about its content.
    const QImage jpg = QImage::fromData(jb, "JPEG");
    EXPECT_NEAR(jpg.pixelColor(0, 0).blue(), 255, 4);
    EXPECT_NEAR(jpg.pixelColor(0, 0).red(), 0, 4);
    // Red at alpha 128 over opaque blue gives red 255 * 128 / 255 = 128 and blue 255 * 127 / 255 =
    // 127. The tolerance allows for lossy JPEG coding.
    EXPECT_NEAR(jpg.pixelColor(12, 12).red(), 128, 12);  // half red over blue
    EXPECT_NEAR(jpg.pixelColor(12, 12).blue(), 127, 12);
    const QString id = identify(f.path("looks.png"), "%m %w %h %A");
    if (!id.isEmpty()) {
        EXPECT_TRUE(id.startsWith("JPEG 16 16 ")) << id.toStdString();
        EXPECT_FALSE(id.endsWith("True") || id.endsWith("Blend")) << id.toStdString();  // no alpha
    }
    const QString pid = identify(f.path("still.png"), "%m %w %h %A");
    if (!pid.isEmpty()) {
        EXPECT_TRUE(pid.startsWith("PNG 16 16 ")) << pid.toStdString();
    }
}

TEST(StillExport, FailedWriteIsReportedAndLeavesTheOldFile) {
    ExportFixture f(4, 4, 1);
    StillExportDialog d(f.w.get(), f.c);
    // The parent folders do not exist, so the file cannot be created. The error is told through
    // the critical box alone: the dialog still ends as accepted.
    const QString bad = f.path("missing/dir/x.png");
    f.prompt->files.push_back(bad);
    d._export();
    ASSERT_EQ(f.prompt->of("critical").size(), 1u);
    EXPECT_EQ(f.prompt->of("critical")[0].text, "保存に失敗しました:\n" + bad + "\nファイルまたはフォルダが見つかりません");
    EXPECT_TRUE(f.prompt->of("information").empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// The expected pairs follow cols = ceil(sqrt(n)) and rows = ceil(n / cols). So 7 gives 3 by 3, 17
// gives 5 by 4 and 26 gives 6 by 5. Values on and just past a square catch rounding slips.
TEST(SpriteSheet, GridTable) {
    const std::tuple<int, int, int> t[] = {{1, 1, 1},  {2, 2, 1},  {3, 2, 2},  {4, 2, 2},  {5, 3, 2},  {6, 3, 2},
                                           {7, 3, 3},  {10, 4, 3}, {12, 4, 3}, {16, 4, 4}, {17, 5, 4}, {26, 6, 5}};
    for (auto [n, cols, rows] : t) EXPECT_EQ(sprite_grid(n), std::make_pair(cols, rows)) << n;
}

namespace {

// Runs the command with the range item `item` and the file `path`.
void run_sheet(ExportFixture& f, int item, const QString& path) {
    // The handler runs later, when the command opens its dialog, so it captures the item by value.
    // The cast makes the lambda return an int rather than the enum.
    f.prompt->dialogs.push_back([item](QDialog* d) {
        d->findChild<QComboBox*>()->setCurrentIndex(item);
        return int(QDialog::Accepted);
    });
    // An empty path queues nothing, so a save prompt would be cancelled if the command got that
    // far.
    if (!path.isEmpty()) f.prompt->files.push_back(path);
    f.w->_export_spritesheet();
}

}  // namespace

TEST(SpriteSheet, LayoutOrderAndTransparentPadding) {
    ExportFixture f(5, 3, 2);
    // Three drawings need a grid of 2 by 2, so the sheet is 2 * 5 by 2 * 3 = 10 by 6 pixels. The
    // hold of 3 must not repeat its drawing.
    f.set_holds({1, 3, 1});
    const CellInfo a = f.c->cells[0], b = f.c->cells[1];
    const QColor marks[] = {Qt::red, Qt::green, Qt::blue};
    // Each frame has its own colour and its own x, so a swapped or shifted tile shows up.
    for (int fi = 0; fi < 3; ++fi) f.paint(fi, a.line, fi, 0, marks[fi]);
    f.paint(0, a.color, 4, 2, Qt::red);     // the fill over the colour line, as on screen
    f.paint(0, a.shadow, 4, 2, Qt::green);
    f.paint(0, b.shadow, 4, 1, Qt::blue);   // the first cell covers a later one, as on screen
    f.paint(0, a.line, 4, 1, Qt::black);
    // The rough layer must stay out of the sheet; pixel (3, 2) is checked for zero alpha below.
    f.paint(0, LAYER_ROUGH, 3, 2, Qt::red);
    run_sheet(f, 0, f.path("sheet"));
    const QImage s(f.path("sheet"), "PNG");
    ASSERT_EQ(s.size(), QSize(10, 6));
    EXPECT_EQ(s.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(s.pixelColor(5 + 1, 0), QColor(Qt::green));  // frame 1 once, at (1, 0)
    EXPECT_EQ(s.pixelColor(2, 3), QColor(Qt::blue));       // frame 2 at (0, 1)
    EXPECT_EQ(s.pixelColor(4, 2), QColor(Qt::green));
    EXPECT_EQ(s.pixelColor(4, 1), QColor(Qt::black));
    EXPECT_EQ(s.pixelColor(3, 2).alpha(), 0);
    // The fourth place of the grid has no frame and must stay transparent.
    for (int y = 3; y < 6; ++y)
        for (int x = 5; x < 10; ++x) EXPECT_EQ(s.pixelColor(x, y).alpha(), 0);
    ASSERT_EQ(f.prompt->of("information").size(), 1u);
    EXPECT_EQ(f.prompt->of("information")[0].text, "スプライトシートを保存しました:\n2列 x 2行\n" + f.path("sheet"));
    const QString id = identify(f.path("sheet"), "%m %w %h");
    if (!id.isEmpty()) {
        EXPECT_EQ(id, "PNG 10 6");
    }
}

TEST(SpriteSheet, TagFramesPackedAndEmptyTagWarns) {
    ExportFixture f(2, 2, 1);
    f.set_holds(std::vector<int>(8, 1));
    // The red value names the frame: 60 is frame 2, 90 is frame 3 and 210 is frame 7.
    for (int fi = 0; fi < 8; ++fi) f.paint(fi, f.c->cells[0].line, 0, 0, QColor(fi * 30, 0, 0));
    f.c->frame_tag_defs.insert_or_assign(TagId(qint64(1)), TagDef{"a/../b", "#fff"});
    f.c->frame_tag_defs.insert_or_assign(TagId(qint64(2)), TagDef{"none", "#fff"});
    // Tag 1 lies on frames 2, 3 and 7, which must be packed without gaps into a 2 by 2 grid. Tag 2
    // lies on none.
    f.c->frame_tag_map = {std::nullopt, std::nullopt, TagId(qint64(1)), TagId(qint64(1)), std::nullopt,
                          std::nullopt, std::nullopt, TagId(qint64(1))};
    run_sheet(f, 1, f.path("t.png"));
    // The slashes in the tag name become underscores, so the suggestion holds no path separators;
    // the dots stay.
    EXPECT_TRUE(f.prompt->of("save_file")[0].text.startsWith("spritesheet_a_.._b.png|"));
    const QImage s(f.path("t.png"));
    ASSERT_EQ(s.size(), QSize(4, 4));
    EXPECT_EQ(s.pixelColor(0, 0).red(), 60);
    EXPECT_EQ(s.pixelColor(2, 0).red(), 90);
    EXPECT_EQ(s.pixelColor(0, 2).red(), 210);
    // Item 2 is the tag without frames. The warning must come before the save prompt, so the count
    // of save prompts stays at 1.
    run_sheet(f, 2, QString());
    ASSERT_EQ(f.prompt->of("warning").size(), 1u);
    EXPECT_EQ(f.prompt->of("warning")[0].text, "出力するフレームがありません");
    EXPECT_EQ(f.prompt->of("save_file").size(), 1u);
}

TEST(SpriteSheet, CancelWritesNothingAndShowsNothing) {
    ExportFixture f(2, 2, 1);
    f.set_holds(std::vector<int>(5, 1));
    // The target already holds a file, so a cancelled run can be seen to leave its bytes alone.
    // Closing it flushes the text to disk first.
    QFile old(f.path("s.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    f.prompt->progress_cancel_after = 2;
    run_sheet(f, 0, f.path("s.png"));
    EXPECT_EQ(read_bytes(f.path("s.png")), QByteArray("old"));
    EXPECT_TRUE(f.prompt->of("information").empty());
    EXPECT_TRUE(f.prompt->of("critical").empty());
}

TEST(SpriteSheet, TooLargeToAllocateShowsTheErrorBox) {
    ExportFixture f(4096, 4096, 1);
    // Forty frames need 7 by 6 places, or 28672 by 24576 pixels. At 4 bytes a pixel that is
    // 2,818,572,288 bytes, more than a signed 32-bit int can hold.
    f.set_holds(std::vector<int>(40, 1));  // blank frames share one layer
    run_sheet(f, 0, f.path("huge.png"));
    ASSERT_EQ(f.prompt->of("critical").size(), 1u);
    EXPECT_EQ(f.prompt->of("critical")[0].text, "保存に失敗しました:\n" + f.path("huge.png") + "\nメモリが足りません");
    EXPECT_FALSE(QFileInfo::exists(f.path("huge.png")));
}

TEST(ExportMenuCommands, StillEntryRunsTheStillDialog) {
    ExportFixture f(4, 4, 1);
    f.prompt->dialogs.push_back([&](QDialog* dlg) {
        auto* d = dynamic_cast<StillExportDialog*>(dlg);
        // ASSERT macros return void and so cannot be used in a lambda that returns int. EXPECT
        // carries on after a failure, hence the null test that follows.
        EXPECT_NE(d, nullptr);
        if (d) {
            f.prompt->files.push_back(f.path("menu.png"));
            d->_export();
        }
        return int(QDialog::Accepted);
    });
    f.w->_export_still();
    EXPECT_TRUE(QFileInfo::exists(f.path("menu.png")));
    EXPECT_EQ(f.prompt->of("dialog")[0].title, "静止画出力");
}
