/*
 * Exercises the whole-file reader on regular files, a folder, a pipe, devices and a /proc file.
 * Each read goes through a helper that runs it on another thread with a ten-second limit, so a
 * blocked read is reported as a failure. The outcomes checked are the exact bytes, or an error
 * text that names the reason.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "app/file_read.h"

namespace {

void write_bytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

// Runs the read on another thread. A read that blocks (a pipe waiting for a
// writer) is released by opening the pipe's writing end, so the test fails
// instead of hanging.
Result<QByteArray> read_with_deadline(const QString& path, int64_t budget, const QString& fifo_to_release = {}) {
    auto pending = std::async(std::launch::async, [=] { return read_whole_file(path, budget); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path.toStdString() << " blocked";
        if (!fifo_to_release.isEmpty()) {
            // A non-blocking open for writing returns at once even if nobody is reading the pipe.
            // Closing it again lets a waiting reader see the end of the data.
            int w = ::open(QFile::encodeName(fifo_to_release).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
    }
    // get() waits for the thread however long it takes, and so would the future's destructor,
    // which is why a blocked read has to be released first.
    return pending.get();
}

TEST(ReadWholeFile, RegularFilesWithinTheirBudget) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    QByteArray data(70000, '\0');  // past the first read chunk
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    write_bytes(path, data);
    write_bytes(dir.filePath("empty"), {});
    // The budget is inclusive: 70000 bytes pass with a budget of 70000 and fail with 69999, and an
    // empty file passes with 0.
    struct Case {
        const char* name;
        QString path;
        int64_t budget;
        bool ok;
        QByteArray want;
        QString error_part;
    } cases[] = {
        {"exactly the budget", path, data.size(), true, data, {}},
        {"over the budget by one", path, data.size() - 1, false, {}, QStringLiteral("ファイルが大きすぎます")},
        {"empty file", dir.filePath("empty"), 0, true, {}, {}},
        {"missing file", dir.filePath("nope.psd"), 100, false, {}, QStringLiteral("ファイルを開けません")},
        {"folder", dir.path(), 100, false, {}, QStringLiteral("通常のファイルではありません")},
    };
    for (const auto& c : cases) {
        auto r = read_with_deadline(c.path, c.budget);
        // Stops the test on a mismatch, so the result is dereferenced below only when it holds
        // data.
        ASSERT_EQ(bool(r), c.ok) << c.name << ": " << r.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(*r, c.want) << c.name;
        } else {
            EXPECT_TRUE(r.error.contains(c.error_part)) << c.name << ": " << r.error.toStdString();
            EXPECT_TRUE(r.error.contains(c.path)) << c.name;
        }
    }
}

TEST(ReadWholeFile, PipeWithoutWriterIsRefusedAtOnce) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.anime");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto r = read_with_deadline(fifo, 1 << 20, fifo);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error.contains(QStringLiteral("通常のファイルではありません"))) << r.error.toStdString();
}

TEST(ReadWholeFile, DevicesAreRefusedWithoutReading) {
    for (const char* dev : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
        if (!QFile::exists(QString::fromLatin1(dev))) continue;
        // A budget of 2^40 bytes would not stop an endless device in any reasonable time, so the
        // refusal has to come from the kind of file and not from its size.
        auto r = read_with_deadline(QString::fromLatin1(dev), int64_t(1) << 40);
        ASSERT_FALSE(r) << dev;
        EXPECT_TRUE(r.error.contains(QStringLiteral("通常のファイルではありません"))) << dev;
    }
}

TEST(ReadWholeFile, SizeReportedAsZeroStillStopsAtTheBudget) {
    // Files of /proc are regular files that report 0 bytes and hold more.
    const QString maps = QStringLiteral("/proc/self/maps");
    if (!QFile::exists(maps)) GTEST_SKIP() << "no /proc on this machine";
    // The reported size of 0 fits into 16 bytes, so only counting the bytes actually read can
    // bring out this error.
    auto small = read_with_deadline(maps, 16);
    ASSERT_FALSE(small);
    EXPECT_TRUE(small.error.contains(QStringLiteral("ファイルが大きすぎます")));
    auto whole = read_with_deadline(maps, 1 << 24);
    ASSERT_TRUE(whole) << whole.error.toStdString();
    EXPECT_GT(whole->size(), 16);
}

}  // namespace
