// Exports on a full disk (or a read-only one): each says why, in its error
// box or its status line, and leaves the file that was there byte for byte.
#include <gtest/gtest.h>

#include <QLabel>
#include <functional>

#include "export/png_export_dialog.h"
#include "export/still_export_dialog.h"
#include "export_fixture.h"
#include "full_disk.h"

// Three exporters are each pointed at an existing 3000-byte file on a disk with no room left.
TEST(ExportFullDisk, ErrorBoxesGiveTheReasonAndOldFilesStay) {
    FullDisk disk;
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const QByteArray old(3000, 'o');
    struct Case {
        const char* name;
        const char* file;
        std::function<void(ExportFixture&)> run;
    };
    const Case cases[] = {
        {"still", "still.png", [](ExportFixture& f) {
             StillExportDialog d(f.w.get(), f.c);
             d._export();
         }},
        {"sprite sheet", "sheet.png", [](ExportFixture& f) {
             // The sprite sheet command opens an options dialog first; it is accepted unchanged,
             // and the path queued in the loop answers the file question after it.
             f.prompt->dialogs.push_back([](QDialog*) { return int(QDialog::Accepted); });
             f.w->_export_spritesheet();
         }},
        {"gif", "anim.gif", [](ExportFixture& f) { f.w->_export_gif(); }},
    };
    // The old files must go on the disk before it is filled, as there would be no room for them
    // later.
    for (const Case& c : cases) FullDisk::put(disk.path(QString::fromLatin1(c.file)), old);
    ASSERT_TRUE(disk.fill());
    for (const Case& c : cases) {
        ExportFixture f(24, 24, 1);
        f.set_holds({1, 2});
        f.paint(0, f.c->cells[0].line, 3, 3, Qt::black);
        f.paint(1, f.c->cells[0].shadow, 5, 5, QColor(10, 200, 30));
        const QString path = disk.path(QString::fromLatin1(c.file));
        f.prompt->files.push_back(path);
        c.run(f);
        ASSERT_EQ(f.prompt->of("critical").size(), 1u) << c.name;
        const QString text = f.prompt->of("critical")[0].text;
        EXPECT_TRUE(text.contains(path)) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("\nディスクの空き容量がありません"))) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(f.prompt->of("information").empty()) << c.name;
        EXPECT_EQ(read_bytes(path), old) << c.name;
    }
    // Exactly the three old names: a partly written or temporary file left beside them would show
    // here.
    EXPECT_EQ(disk.files(), (QStringList{"anim.gif", "sheet.png", "still.png"}));
}

// Runs once per way of spoiling the disk, each on a fresh one, with the expected reason taken from
// the same table row.
TEST(ExportFullDisk, PngSequenceSaysWhyItsFirstFileFailed) {
    const QByteArray old(3000, 'o');
    for (const SpoiledDisk& k : SPOILED_DISKS) {
        FullDisk disk;
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const QString folder = disk.folder();
        FullDisk::put(disk.path("output_0000.png"), old);
        // The spoiling step is a member function pointer and must report success, or the export
        // would meet a usable disk.
        ASSERT_TRUE((disk.*k.spoil)()) << k.what;
        ExportFixture f(24, 24, 1);
        f.set_holds({1, 2});
        f.paint(0, f.c->cells[0].line, 3, 3, Qt::black);
        PngExportDialog d(f.w.get(), f.c);
        f.prompt->files.push_back(folder);
        d._export();
        // Holds of 1 and 2 make three files, so three failures are counted, but only the first is
        // named with its reason.
        EXPECT_EQ(d.status->text(), "NG 書き込み失敗 3件 / 0枚保存: " + folder + "/\n保存に失敗しました:\n" + folder +
                                        "/output_0000.png\n" + QString::fromUtf8(k.why))
            << k.what;
        EXPECT_EQ(read_bytes(disk.path("output_0000.png")), old) << k.what;
        EXPECT_EQ(disk.files(), QStringList{"output_0000.png"}) << k.what;
    }
}
