// The one atomic write path: a write that does not reach the file in full
// fails with the system's reason and leaves the old file byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "format_test_support.h"
#include "formats/file_io.h"
#include "formats/ase_writer.h"
#include "formats/gif_writer.h"
#include "formats/psd_writer.h"
#include "full_disk.h"

namespace {

// Runs the byte, PSD, Aseprite and GIF writers over files that already exist, makes each save
// fail, and checks that the target still holds its old bytes. The three failure tests loop over
// one table of writers and go in a fixed order: old files first, then the failing condition, then
// the saves, because the condition would stop the setup as well. The last two tests cover a
// completed replacement and a file dropped half way.
QByteArray old_contents() {
    QByteArray b;
    for (int i = 0; i < 3000; ++i) b += char('a' + i % 26);
    return b;
}

struct Writer {
    // Doubles as the file name in the test folder, so it must be unique in the table; a duplicate
    // would break the file counts below.
    const char* name;
    std::function<Status(const QString&)> write;
};

// Every output well under the 16 KiB a save file buffers before it writes.
const Writer writers[] = {
    {"bytes", [](const QString& p) { return write_file_atomically(p, QByteArray(8000, 'n')); }},
    {"pieces", [](const QString& p) {
         const QByteArray a(5000, 'p'), b(3000, 'q');
         // The spans only point into a and b, so both arrays have to live until the call returns.
         // Together they give 8000 bytes, as many as the single-array case.
         return write_file_atomically(p, {std::span(reinterpret_cast<const uint8_t*>(a.constData()), 5000),
                                          std::span(reinterpret_cast<const uint8_t*>(b.constData()), 3000)});
     }},
    {"psd", [](const QString& p) {
         return _write_psd(p, 16, 16, {PsdLayerSpec{QStringLiteral("a"), pattern(16, 16, 3)}});
     }},
    {"aseprite", [](const QString& p) {
         return _write_ase(p, 16, 16, {AseLayerSpec{QStringLiteral("a"), {pattern(16, 16, 4)}}}, {100});
     }},
    {"gif", [](const QString& p) {
         GifWriter w;
         Status s = w.open(p, 16, 16);
         // Each step runs only if the one before succeeded, so the first failure is what the test
         // sees, whether it comes from opening, adding the frame or finishing.
         if (s) s = w.add_frame(pattern(16, 16, 2), 100);
         if (s) s = w.finish();
         return s;
     }},
};

TEST(AtomicWrite, FullDiskReportsTheReasonAndKeepsTheOldFile) {
    FullDisk disk;
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    for (const Writer& w : writers) FullDisk::put(disk.path(QString::fromLatin1(w.name)), old_contents());
    ASSERT_TRUE(disk.fill());
    for (const Writer& w : writers) {
        const QString path = disk.path(QString::fromLatin1(w.name));
        const Status st = w.write(path);
        // EXPECT rather than ASSERT lets the loop go on, so one failing writer doesn't hide the
        // others.
        EXPECT_FALSE(st) << w.name;
        EXPECT_TRUE(st.error.contains(path)) << w.name << ": " << st.error.toStdString();
        EXPECT_TRUE(st.error.contains(QStringLiteral("ディスクの空き容量がありません"))) << w.name << ": " << st.error.toStdString();
        EXPECT_EQ(read_file(path), old_contents()) << w.name;
    }
    QStringList names;
    for (const Writer& w : writers) names << QString::fromLatin1(w.name);
    // Table order is bytes, pieces, psd, aseprite, gif; sorted, it is aseprite, bytes, gif,
    // pieces, psd.
    names.sort();
    EXPECT_EQ(disk.files(), names);  // no temporary file left behind
}

TEST(AtomicWrite, ReadOnlyFolderReportsTheReasonAndKeepsTheOldFile) {
    FullDisk disk;
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    for (const Writer& w : writers) FullDisk::put(disk.path(QString::fromLatin1(w.name)), old_contents());
    ASSERT_TRUE(disk.make_read_only());
    for (const Writer& w : writers) {
        const QString path = disk.path(QString::fromLatin1(w.name));
        const Status st = w.write(path);
        EXPECT_FALSE(st) << w.name;
        EXPECT_TRUE(st.error.contains(path)) << w.name << ": " << st.error.toStdString();
        // Stricter than a contains check: the reason has to be the last line of the message.
        EXPECT_TRUE(st.error.endsWith(QStringLiteral("\n読み取り専用のファイルシステムです"))) << w.name << ": " << st.error.toStdString();
        EXPECT_EQ(read_file(path), old_contents()) << w.name;
    }
}

// A file that takes the buffered bytes and refuses them when they are
// flushed at the end (a file size limit below the output does that).
TEST(AtomicWrite, FailedFinalFlushReportsTheReasonAndKeepsTheOldFile) {
    QTemporaryDir dir;
    for (const Writer& w : writers) write_file(dir.filePath(QString::fromLatin1(w.name)), old_contents());
    // Results are only stored while the limit holds. It applies to the whole process, so test
    // output redirected to a file could fail too; the checks wait until the destructor has lifted
    // it.
    std::vector<Status> results;
    {
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.ok());
        for (const Writer& w : writers) results.push_back(w.write(dir.filePath(QString::fromLatin1(w.name))));
    }
    for (size_t i = 0; i < std::size(writers); ++i) {
        const Status& st = results[i];
        EXPECT_FALSE(st) << writers[i].name;
        EXPECT_TRUE(st.error.contains(QStringLiteral("ファイルが大きすぎます"))) << writers[i].name << ": " << st.error.toStdString();
        EXPECT_EQ(read_file(dir.filePath(QString::fromLatin1(writers[i].name))), old_contents()) << writers[i].name;
    }
    // Hidden files are counted too, so a leftover with a leading dot would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(std::size(writers)));
}

TEST(AtomicWrite, WritesInPlaceAndReplacesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    write_file(path, old_contents());
    ASSERT_TRUE(write_file_atomically(path, QByteArray("new")));
    EXPECT_EQ(read_file(path), QByteArray("new"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f"});
}

TEST(AtomicWrite, AbandonedFileLeavesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    write_file(path, old_contents());
    {
        // Goes out of scope with four bytes written and no further call, so the checks after the
        // block see what its destructor leaves.
        AtomicFile f(path);
        ASSERT_TRUE(f.open());
        ASSERT_TRUE(f.write("half", 4));
    }
    EXPECT_EQ(read_file(path), old_contents());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f"});
}

}  // namespace
