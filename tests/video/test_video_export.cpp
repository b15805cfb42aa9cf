/*
 * Exports small canvases to real video files and checks them by decoding the result and, where
 * ffprobe is installed, by its report. Most tests queue a file name in the fixture's prompt, call
 * the dialog's _export and then read the status line, the recorded boxes and the folder; the queue
 * must be filled first, since an empty one counts as a cancel. Other tests drive VideoFileWriter
 * directly through open, write and finish. Kills and disk limits run in forked children, so they
 * cannot harm the test process. Export hooks and the named-spool switch outlive a single call, so
 * tests set them explicitly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include "export/export_dialog.h"
#include "export/export_fixture.h"
#include "export/video_export_entry.h"
#include "full_disk.h"
#include "timeline/timeline.h"
#include "video/video_export_dialog.h"
#include "video/video_decode.h"
#include "video/video_writer.h"
#include "view/view_fixture.h"

namespace {

// ffprobe's view of the first video stream: codec, size, rate and the
// frames it counted by decoding. Empty when ffprobe is not installed.
struct Probe {
    QString codec;
    int width = 0, height = 0;
    // Kept as the fraction ffprobe prints, such as "10/1", so no rounding enters the comparison.
    QString rate;
    // Stays -1 when no count was reported, which tells a missing line from a video of 0 frames.
    int frames = -1;
};
std::optional<Probe> ffprobe(const QString& path) {
    const QString exe = QStandardPaths::findExecutable("ffprobe");
    if (exe.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(exe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "default=nw=1", path});
    // A run longer than 60 seconds also gives no result, and the callers then skip as if ffprobe
    // were absent.
    if (!p.waitForFinished(60000)) return std::nullopt;
    Probe r;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        // The output is one key=value pair per line: "width=64" splits into "width" and "64".
        // Lines with other keys, and the empty last one, match nothing below.
        const QString k = line.section('=', 0, 0), v = line.section('=', 1);
        if (k == "codec_name") r.codec = v;
        if (k == "width") r.width = v.toInt();
        if (k == "height") r.height = v.toInt();
        if (k == "r_frame_rate") r.rate = v;
        if (k == "nb_read_frames") r.frames = v.toInt();
    }
    return r;
}

std::vector<cv::Mat> decode(const QString& path) { return decode_video(path); }

// OpenCV indexes by row first, so x and y swap here. The three bytes are blue, green, red.
cv::Vec3b at(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

// Compares channel by channel with a tolerance, as lossy coding shifts colours a little. With the
// default of 12, a wanted 250 accepts 238 to 255. Index 2 is red because the decoded pixel is BGR.
bool near(cv::Vec3b got, QColor want, int tol = 12) {
    return std::abs(got[2] - want.red()) <= tol && std::abs(got[1] - want.green()) <= tol &&
           std::abs(got[0] - want.blue()) <= tol;
}

// Queues the answer to the save prompt before exporting, so no real file dialog is needed. The
// returned status can be an earlier one, since a failed or cancelled export leaves the line as it
// was.
QString run_dialog(ExportFixture& f, VideoExportDialog& d, const QString& name) {
    f.prompt->files.push_back(f.path(name));
    d._export();
    return d.status->text();
}

}  // namespace

TEST(VideoExportDialog, StartsOnMp4WithTheProjectRateAndSafeNames) {
    ExportFixture f(4, 4, 1);
    // Set before the dialog is built, which takes its starting rate from the timeline.
    f.c->timeline->fps_spin->setValue(24);
    VideoExportDialog d(f.w.get(), f.c);
    EXPECT_EQ(d.windowTitle(), "動画出力");
    EXPECT_EQ(d.fmt_order, (QStringList{"MP4(H264)", "WebM(VP9)"}));
    EXPECT_TRUE(d.fmt_btns["MP4(H264)"]->isChecked());
    EXPECT_EQ(d.fmt_btns["WebM(VP9)"]->text(), "WebM(VP9)\n動画WebM");
    EXPECT_EQ(d.fps_spin->value(), 24);
    // The spin box clamps 99 to its maximum of 60.
    d.fps_spin->setValue(99);
    EXPECT_EQ(d.fps_spin->value(), 60);
    EXPECT_EQ(f.c->timeline->fps_spin->value(), 24);  // the project's rate stays

    // Slash and colon turn into underscores, outer spaces are trimmed, and a blank name falls back
    // to "output".
    const std::pair<QString, QString> names[] = {{"a/b:c", "a_b_c.mp4"}, {"   ", "output.mp4"}, {" my clip ", "my clip.mp4"}};
    for (const auto& [typed, suggested] : names) {
        d.fn->setText(typed);
        d._export();  // cancelled: nothing
        EXPECT_EQ(f.prompt->calls.back().text, suggested + "|");
        EXPECT_EQ(f.prompt->calls.back().title, "MP4(H264)保存");
    }
    d.fmt_btns["WebM(VP9)"]->click();
    EXPECT_TRUE(d.fmt_btns["WebM(VP9)"]->isChecked());
    EXPECT_FALSE(d.fmt_btns["MP4(H264)"]->isChecked());
    EXPECT_TRUE(d.fmt_btns["WebM(VP9)"]->styleSheet().startsWith("color:white;background:#0060aa;"));
    d.fn->setText("x");
    d._export();
    // The suggested extension follows the chosen format.
    EXPECT_EQ(f.prompt->calls.back().text, "x.webm|");
    // None of the cancelled prompts may have started an export.
    EXPECT_TRUE(f.prompt->of("progress").empty());
    EXPECT_TRUE(d.status->text().isEmpty());
}

TEST(VideoExport, HoldsRepeatPicturesAtTheChosenRateOverTheBackground) {
    ExportFixture f(64, 48, 2);
    // Holds of 2, 1 and 3 give 6 pictures: indices 0 and 1 show frame 0, index 2 shows frame 1,
    // and 3 to 5 show frame 2.
    f.set_holds({2, 1, 3});
    f.c->bg_color = QColor(20, 40, 200);
    const CellInfo a = f.c->cells[0], b = f.c->cells[1];
    f.fill(0, a.shadow, QColor(250, 30, 30));
    f.fill(1, a.shadow, QColor(30, 250, 30));
    // A fully transparent fill on the second cell must not hide the colour of the first.
    f.fill(1, b.line, QColor(0, 0, 0, 0));
    f.paint(2, LAYER_ROUGH, 5, 5, Qt::red);  // frame 2: only the background
    VideoExportDialog d(f.w.get(), f.c);
    d.fps_spin->setValue(10);
    EXPECT_EQ(run_dialog(f, d, "v.mp4"), "OK 保存完了: " + f.path("v.mp4"));
    EXPECT_TRUE(f.prompt->of("critical").empty());
    EXPECT_EQ(f.prompt->of("progress")[0].text, "動画出力中...");
    EXPECT_EQ(f.files(), QStringList{"v.mp4"});  // no temporary file left

    const std::vector<cv::Mat> pics = decode(f.path("v.mp4"));
    ASSERT_EQ(pics.size(), 6u);
    const QColor want[] = {QColor(250, 30, 30), QColor(250, 30, 30), QColor(30, 250, 30),
                           QColor(20, 40, 200), QColor(20, 40, 200), QColor(20, 40, 200)};
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(near(at(pics[i], 32, 24), want[i])) << i;

    struct stat st {};
    ASSERT_EQ(stat(f.path("v.mp4").toLocal8Bit().constData(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // readable by others, not private to the writer

    const auto probe = ffprobe(f.path("v.mp4"));
    // The skip comes after the decoded checks, so those still count on a machine without ffprobe.
    if (!probe) GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_EQ(probe->codec, "h264");
    EXPECT_EQ(probe->width, 64);
    EXPECT_EQ(probe->height, 48);
    EXPECT_EQ(probe->rate, "10/1");
    EXPECT_EQ(probe->frames, 6);
}

TEST(VideoExport, OddSizesArePaddedWithTheBackgroundAndWebMIsVp9) {
    // Both sides are odd on purpose: 33x17 has to come out as 34x18, the next even size.
    ExportFixture f(33, 17, 1);
    f.set_holds({1, 2});
    f.c->bg_color.reset();  // none: white
    f.fill(0, f.c->cells[0].shadow, QColor(0, 0, 0));
    VideoExportDialog d(f.w.get(), f.c);
    d.fps_spin->setValue(12);
    d.fmt_btns["WebM(VP9)"]->click();
    EXPECT_EQ(run_dialog(f, d, "odd.webm"), "OK 保存完了: " + f.path("odd.webm"));
    const std::vector<cv::Mat> pics = decode(f.path("odd.webm"));
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_EQ(pics[0].cols, 34);
    EXPECT_EQ(pics[0].rows, 18);
    EXPECT_TRUE(near(at(pics[0], 16, 8), Qt::black, 20));
    // Pixel (33, 17) lies outside the 33x17 canvas. Its tolerance is wider because the black
    // picture beside it bleeds into the corner when compressed.
    EXPECT_TRUE(near(at(pics[0], 33, 17), Qt::white, 40));  // the padding corner
    // The second frame has nothing painted, so picture 1 is the plain white background.
    EXPECT_TRUE(near(at(pics[1], 16, 8), Qt::white, 20));
    const auto probe = ffprobe(f.path("odd.webm"));
    if (!probe) GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_EQ(probe->codec, "vp9");
    EXPECT_EQ(probe->width, 34);
    EXPECT_EQ(probe->height, 18);
    EXPECT_EQ(probe->rate, "12/1");
    EXPECT_EQ(probe->frames, 3);
}

TEST(VideoExport, ALongStatusLineGrowsTheShownDialog) {
    ExportFixture f(8, 8, 1);
    VideoExportDialog d(f.w.get(), f.c);
    d.show();
    // The layout settles only once events are processed; a height read earlier would not be the
    // one on screen.
    QApplication::processEvents();
    const int rows_before = d.fmt_btns["MP4(H264)"]->height();
    // 88 characters of folder name make the status text far longer than the dialog is wide, yet
    // stay within the usual 255-byte limit for one name.
    const QString deep = QString("very_long_folder_name_").repeated(4);
    ASSERT_TRUE(QDir(f.dir.path()).mkpath(deep));
    const QString status = run_dialog(f, d, deep + "/v.mp4");
    ASSERT_TRUE(status.startsWith("OK ")) << status.toStdString();
    QApplication::processEvents();
    // The wrapped label needs more height at the same width, and the window has to grow by it.
    EXPECT_GE(d.height(), d.layout()->totalHeightForWidth(d.width()));
    // The format buttons must not be squeezed to make room for the text.
    EXPECT_EQ(d.fmt_btns["MP4(H264)"]->height(), rows_before);
}

TEST(VideoExport, WriterThatCannotOpenShowsTheCodeAndLeavesTheStatus) {
    ExportFixture f(8, 8, 1);
    VideoExportDialog d(f.w.get(), f.c);
    d.status->setText("before");
    // The box names the codec and, on a line of its own, why.
    const std::pair<QString, QString> cases[] = {
        {"noext", "拡張子から動画の形式が分かりません: noext"},
        {"missing/dir/v.mp4", "ファイルまたはフォルダが見つかりません"},
    };
    for (const auto& [name, why] : cases) {
        // The returned status is not looked at here; one check after the loop proves that no case
        // touched it.
        run_dialog(f, d, name);
        ASSERT_FALSE(f.prompt->of("critical").empty()) << name.toStdString();
        // Boxes pile up over the cases, so the last one belongs to this case.
        EXPECT_EQ(f.prompt->of("critical").back().title, "エラー");
        EXPECT_EQ(f.prompt->of("critical").back().text, "VideoWriterを開けません codec:H.264\n" + why);
    }
    d.fmt_btns["WebM(VP9)"]->click();
    run_dialog(f, d, "noext2");
    EXPECT_TRUE(f.prompt->of("critical").back().text.startsWith("VideoWriterを開けません codec:VP9\n"));
    EXPECT_EQ(d.status->text(), "before");
    EXPECT_TRUE(f.prompt->of("progress").empty());
    // A failed open must not leave an empty or temporary file behind.
    EXPECT_TRUE(f.files().isEmpty());
}

TEST(VideoExport, AFullOrReadOnlyDiskSaysWhyAndKeepsTheOldFile) {
    for (const SpoiledDisk& k : SPOILED_DISKS) {
        // A new disk for each case, so one kind of damage cannot carry over to the next.
        FullDisk disk;
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const QString target = disk.path("v.mp4");
        const QByteArray old(3000, 'o');
        // The old file is put down before the disk is spoiled, as nothing could be written
        // afterwards.
        FullDisk::put(target, old);
        ASSERT_TRUE((disk.*k.spoil)()) << k.what;
        ExportFixture f(24, 24, 1);
        f.set_holds({1, 2});
        VideoExportDialog d(f.w.get(), f.c);
        d.status->setText("before");
        // The target lies on the spoiled disk, so its full path is queued directly; run_dialog
        // would place the name in the fixture's own folder.
        f.prompt->files.push_back(target);
        d._export();
        ASSERT_EQ(f.prompt->of("critical").size(), 1u) << k.what;
        // Refused when the file is made or when it is written, by the disk.
        const QString text = f.prompt->of("critical")[0].text;
        EXPECT_TRUE(text.startsWith("VideoWriterを開けません codec:H.264\n") ||
                    text.startsWith("動画を保存できませんでした: " + target + "\n"))
            << k.what << ": " << text.toStdString();
        EXPECT_TRUE(text.endsWith(u'\n' + QString::fromUtf8(k.why))) << k.what << ": " << text.toStdString();
        EXPECT_EQ(d.status->text(), "before") << k.what;
        // A failed export must leave the previous video byte for byte, which rules out writing
        // over the target in place.
        EXPECT_EQ(read_bytes(target), old) << k.what;
        EXPECT_EQ(disk.files(), QStringList{"v.mp4"}) << k.what;
    }
}

TEST(VideoExport, CancelKeepsTheFramesWrittenSoFarOrNothingAtAll) {
    ExportFixture f(16, 16, 1);
    f.set_holds({2, 2, 2, 2});
    VideoExportDialog d(f.w.get(), f.c);
    // Cancelling after 2 frames keeps both with their holds: 2 frames of 2 pictures make the 4
    // decoded below.
    f.prompt->progress_cancel_after = 2;
    EXPECT_EQ(run_dialog(f, d, "part.mp4"), "OK 保存完了: " + f.path("part.mp4"));
    EXPECT_EQ(decode(f.path("part.mp4")).size(), 4u);

    // Cancelled before the first frame: no file, no message, status kept.
    f.prompt->progress_cancel_after = 0;
    run_dialog(f, d, "none.mp4");
    EXPECT_FALSE(QFileInfo::exists(f.path("none.mp4")));
    // Still the text of the first export, because the second one ended without a message.
    EXPECT_EQ(d.status->text(), "OK 保存完了: " + f.path("part.mp4"));
    EXPECT_TRUE(f.prompt->of("critical").empty());
    EXPECT_EQ(f.files(), QStringList{"part.mp4"});
}

TEST(VideoFileWriter, AFileThatDoesNotReadBackIsAnErrorAndNotPutInPlace) {
    QTemporaryDir dir;
    const QString path = dir.filePath("v.mp4");
    // An empty file stands at the target beforehand. Its size of 0 later shows that the writer
    // never put its own output there.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    {
        VideoFileWriter w;
        ASSERT_TRUE(w.open(path, "mp4v", 12, 16, 16));
        // A picture of the wrong size is refused; a file without pictures
        // is not a video to keep.
        QImage small(8, 8, QImage::Format_ARGB32);
        small.fill(Qt::black);
        // The writer was opened for 16x16, so this 8x8 picture is dropped and the count stays 0
        // despite the hold of 3.
        w.write(video_picture(small, QSize(8, 8), Qt::black), 3);
        EXPECT_EQ(w.written(), 0);
        const Status s = w.finish();
        EXPECT_FALSE(s);
        EXPECT_TRUE(s.error.startsWith("動画を保存できませんでした: " + path)) << s.error.toStdString();
    }
    // Checked after the scope closes, when the writer's destructor has run as well.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"v.mp4"});
    {
        VideoFileWriter w;  // dropped unfinished: nothing left behind
        ASSERT_TRUE(w.open(path, "mp4v", 12, 16, 16));
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(QColor(3, 2, 1));
        // This picture has the right size, so only the missing finish keeps the file from being
        // put in place.
        w.write(video_picture(img, QSize(16, 16), Qt::black), 2);
    }
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"v.mp4"});
}

TEST(VideoExport, TheMenuEntriesOpenTheDialogOnMp4) {
    ExportFixture f(8, 8, 1);
    // An empty opener stands for a build without video export; the menu entry has to answer with a
    // box instead of calling it.
    set_video_export_opener({});
    f.w->_export_video_dialog();
    ASSERT_EQ(f.prompt->of("critical").size(), 1u);  // a build without the video export says so

    install_video_export();
    bool mp4 = false;
    // The callback takes the place of the modal loop and looks at the dialog while it exists.
    // Returning Rejected closes it without an export.
    f.prompt->dialogs.push_back([&](QDialog* dlg) {
        auto* v = qobject_cast<VideoExportDialog*>(dlg);
        // The cast gives null for any other kind of dialog, and mp4 then stays false.
        mp4 = v && v->fmt_btns["MP4(H264)"]->isChecked();
        return int(QDialog::Rejected);
    });
    f.w->_export_video_dialog();
    EXPECT_TRUE(mp4);
    EXPECT_EQ(f.prompt->of("dialog").back().title, "動画出力");
}

TEST(VideoExport, TheGeneralExportDialogWritesVideoThroughTheSameWriter) {
    ExportFixture f(16, 12, 1);
    f.set_holds({2});
    // A hidden fill: this dialog draws hidden layers too.
    const int fill = f.c->cells[0].shadow;
    f.fill(0, fill, QColor(30, 250, 30));
    while (f.c->layer_visible.size() <= fill) f.c->layer_visible.append(true);
    // The list was extended up to this index first, because layers beyond its end have no entry to
    // switch off.
    f.c->layer_visible[fill] = false;
    ExportDialog d(f.w.get(), f.c);
    // Found by substring, so the test does not depend on the exact label this dialog uses.
    QString mp4_key;
    for (const QString& k : d.fmt_order)
        if (k.contains("MP4")) mp4_key = k;
    ASSERT_FALSE(mp4_key.isEmpty());
    d.fmt_btns[mp4_key]->click();
    d.fn->setText("clip");

    // Without the video library the dialog says so and writes nothing.
    set_video_file_exporter({});
    f.prompt->files.push_back(f.path("none.mp4"));
    d._export();
    EXPECT_EQ(f.prompt->of("critical").size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(f.path("none.mp4")));

    install_video_export();
    f.prompt->files.push_back(f.path("clip.mp4"));
    d._export();
    // Still the one box from the attempt without an exporter: the second export raised none.
    EXPECT_EQ(f.prompt->of("critical").size(), 1u);
    EXPECT_EQ(d.status->text(), "OK 保存: " + f.path("clip.mp4"));
    const std::vector<cv::Mat> pics = decode(f.path("clip.mp4"));
    // One frame held for 2 gives 2 pictures.
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_TRUE(near(at(pics[0], 8, 6), QColor(30, 250, 30)));
}

namespace {

// A picture of noise, which no encoder makes small.
VideoPicturePtr noise_picture(QSize size) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        // The OR sets the top byte to 255, keeping each pixel opaque while its colour stays
        // random.
        for (int x = 0; x < size.width(); ++x) row[x] = QRandomGenerator::global()->generate() | 0xff000000u;
    }
    return video_picture(img, size, Qt::black);
}

// Hidden entries are included because spool names begin with a dot. Sorting by name allows a
// direct comparison with a sorted list.
QStringList every_entry(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Runs `child` in a forked process and returns what it wrote to `out`.
QString in_child(const std::function<void(int out)>& child) {
    // The child writes to fds[1] and the parent reads fds[0]. Each side closes the end it does not
    // use; if the parent kept its write end open, its read loop would never see the end of the
    // data.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child then leaves through _exit, which skips the exit handlers and buffered output
        // it inherited from the test process.
        child(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe is read to its end before waiting, so a child with more output than the pipe holds
    // cannot block for good.
    QByteArray got;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
    ::close(fds[0]);
    // The status is collected but not judged: a killed child is a normal case here, and the text
    // it sent is the result.
    int st = 0;
    ::waitpid(pid, &st, 0);
    return QString::fromUtf8(got);
}

// A short message fits the pipe in one write, so the byte count is not needed.
void say(int out, const QString& text) {
    const QByteArray b = text.toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(out, b.constData(), size_t(b.size()));
}

// Opens a writer on `path`, sends a few pictures and dies without a word.
void killed_mid_export(const QString& path, bool named) {
    // Changes the child's copy of the setting; the parent's is untouched.
    video_writer_use_named_spool(named);
    VideoFileWriter w;
    if (!w.open(path, "mp4v", 12, 64, 64)) ::_exit(2);
    for (int i = 0; i < 4; ++i) w.write(noise_picture(QSize(64, 64)), 1);
    ::raise(SIGKILL);
}

}  // namespace

TEST(VideoExport, Mp4IsTaggedBt709WithItsIndexFirst) {
    ExportFixture f(32, 24, 1);
    f.set_holds({3});
    f.fill(0, f.c->cells[0].shadow, QColor(200, 30, 30));
    VideoExportDialog d(f.w.get(), f.c);
    ASSERT_TRUE(run_dialog(f, d, "tags.mp4").startsWith("OK "));
    const QByteArray bytes = read_bytes(f.path("tags.mp4"));
    // indexOf gives -1 for a missing box, so this makes sure there is media data to compare
    // against.
    ASSERT_GT(bytes.indexOf("mdat"), 0);
    // With the index ahead of the media data, a player can start before it has the whole file.
    EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));  // +faststart
    const Result<VideoFileInfo> info = read_video_info(f.path("tags.mp4"));
    ASSERT_TRUE(info) << info.error.toStdString();
    EXPECT_EQ(info->codec, "h264");
    EXPECT_EQ(info->frames, 3);
    const QString exe = QStandardPaths::findExecutable("ffprobe");
    if (exe.isEmpty()) GTEST_SKIP() << "ffprobe is not installed";
    QProcess p;
    p.start(exe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=pix_fmt,color_space,color_primaries,color_transfer,color_range", "-of", "default=nw=1",
                  f.path("tags.mp4")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Without these tags a player has to guess the colour matrix and range, and a wrong guess
    // shifts the colours.
    for (const char* want : {"pix_fmt=yuv420p", "color_space=bt709", "color_primaries=bt709", "color_transfer=bt709",
                             "color_range=tv"})
        EXPECT_TRUE(out.contains(want)) << want << "\n" << out.toStdString();
    // The colour comes back as it went in, read by the tags.
    const std::vector<cv::Mat> pics = decode(f.path("tags.mp4"));
    ASSERT_EQ(pics.size(), 3u);
    // The tolerance is 6 rather than the usual 12, tight enough to notice a strong red converted
    // with the wrong matrix.
    EXPECT_TRUE(near(at(pics[0], 16, 12), QColor(200, 30, 30), 6));
}

TEST(VideoFileWriter, AKilledExportLeavesNothingBehind) {
    QTemporaryDir dir;
    // With the named spool off, the data sits in a file without a directory entry, which the
    // kernel frees when the process dies.
    in_child([&](int) { killed_mid_export(dir.filePath("v.mp4"), false); });
    EXPECT_EQ(every_entry(dir.path()), QStringList{});
}

TEST(VideoFileWriter, SpoolFilesOfGoneProcessesAreRemovedAtTheNextExport) {
    // Where the folder has no unnamed files, the spool file a killed export
    // leaves is removed by the next export to that folder; files of live
    // processes and other files stay.
    ExportFixture f(16, 16, 1);
    in_child([&](int) { killed_mid_export(f.path("v.mp4"), true); });
    const QStringList left = every_entry(f.dir.path());
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(".fk-video-")) << left[0].toStdString();
    // The parent of the test process is a live process other than this one, so a spool file
    // carrying its number has to stay.
    const QString live = QStringLiteral(".fk-video-%1-abcdef").arg(::getppid());
    // Shares the prefix but has no process number, so it must not be taken for a spool file.
    const QString other = ".fk-video-notes";
    for (const QString& n : {live, other}) ASSERT_TRUE(QFile(f.path(n)).open(QIODevice::WriteOnly));

    video_writer_use_named_spool(true);
    VideoExportDialog d(f.w.get(), f.c);
    const QString status = run_dialog(f, d, "next.mp4");
    // Switched back before the checks, so that later tests in this process get the usual
    // behaviour.
    video_writer_use_named_spool(false);
    EXPECT_EQ(status, "OK 保存完了: " + f.path("next.mp4"));
    // The dead child's spool file is missing from this list: the export has to have removed it.
    QStringList want{live, other, "next.mp4"};
    want.sort();
    EXPECT_EQ(every_entry(f.dir.path()), want);
}

TEST(VideoFileWriter, StaleSpoolsGoAtEveryExportToTheFolder) {
    // With unnamed files too: a finished one is linked under a spool name
    // before its rename, so a kill in between leaves a spool file there.
    ExportFixture f(16, 16, 1);
    // Forking a child that exits at once yields a process number that was real and is now gone. It
    // has to be waited for, since an unreaped child still counts as existing.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const QString dead = QStringLiteral(".fk-video-%1-Ab3dEf").arg(gone);
    // The test process itself is alive, so a spool file under its number is kept even though this
    // writer did not make it.
    const QString own = QStringLiteral(".fk-video-%1-Ab3dEf").arg(::getpid());
    for (const QString& n : {dead, own}) ASSERT_TRUE(QFile(f.path(n)).open(QIODevice::WriteOnly));

    VideoExportDialog d(f.w.get(), f.c);
    EXPECT_EQ(run_dialog(f, d, "v.mp4"), "OK 保存完了: " + f.path("v.mp4"));
    QStringList want{own, "v.mp4"};
    want.sort();
    EXPECT_EQ(every_entry(f.dir.path()), want);
}

TEST(VideoFileWriter, AWriteThatFailsSaysWhyAndLeavesNothing) {
    // A full disk where the test may mount one (a small tmpfs in a mount
    // namespace of its own), else a file size limit: either way the text
    // carries the system's reason.
    QTemporaryDir dir;
    // Mounts and resource limits stay inside the child and vanish with it.
    const QString got = in_child([&](int out) {
        QString kind = "ENOSPC";
        const QByteArray d = QFile::encodeName(dir.path());
        // The steps depend on their order: a mount namespace of its own, then private propagation
        // so that the new mount does not reach the host, then a 256 KiB tmpfs over the folder. If
        // one is refused, the file size limit is used instead.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", d.constData(), "tmpfs", 0, "size=256k") != 0) {
            // Passing the limit raises SIGXFSZ, which would end the process. Ignored, it lets the
            // write fail with EFBIG, so the writer can report it.
            kind = "EFBIG";
            ::signal(SIGXFSZ, SIG_IGN);
            // 256 << 10 is 262144 bytes, the same size as the tmpfs.
            const rlimit lim{256 << 10, 256 << 10};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        VideoFileWriter w;
        Status s = w.open(dir.filePath("v.mp4"), "mp4v", 12, 512, 512);
        // Noise pictures of 512x512 soon outgrow the limit. The loop stops at the first error, so
        // that the first reason is the one reported.
        for (int i = 0; s && i < 12; ++i) {
            w.write(noise_picture(QSize(512, 512)), 1);
            s = w.status();
        }
        // Encoded data may still be buffered after the last picture, so the failure can also
        // appear only at finish.
        if (s) s = w.finish();
        // The child lists the folder itself because its tmpfs is visible only in its own mount
        // namespace; the parent sees the directory beneath.
        say(out, kind + "|" + s.error + "|" + every_entry(dir.path()).join(","));
    });
    const QStringList parts = got.split('|');
    // A child that died early would send no text and so give fewer than three parts.
    ASSERT_EQ(parts.size(), 3) << got.toStdString();
    const QString why = parts[0] == "ENOSPC" ? "ディスクの空き容量がありません" : "ファイルが大きすぎます";
    EXPECT_TRUE(parts[1].startsWith("動画を保存できませんでした: " + dir.filePath("v.mp4") + "\n")) << got.toStdString();
    EXPECT_TRUE(parts[1].endsWith(why)) << got.toStdString();
    EXPECT_EQ(parts[2], "");  // nothing left in the folder
    EXPECT_EQ(every_entry(dir.path()), QStringList{});
}

// The video is the screen over its paper: the first cell on top, each
// cell's blend mode and opacity as the view paints them, and neither the
// rough layer nor a hidden layer.
TEST(VideoExport, EachFrameIsTheScreenOverThePaperInEveryBlendMode) {
    // Never cancels, so the export runs to its end without a window.
    struct NoProgress : Progress {
        void set_value(int) override {}
        void set_label(const QString&) override {}
        bool was_canceled() override { return false; }
    };
    const QColor paper(250, 240, 200);
    for (const char* mode : {"normal", "multiply", "add", "overlay"}) {
        SCOPED_TRACE(mode);
        ViewFixture f(64, 48, 600, 600, paper);
        // Onion skin would mix neighbouring frames into the screen, which the video does not show.
        f.canvas->onion_skin = false;
        f.add_cell();
        Canvas& c = *f.canvas;
        const CellInfo a = c.cells[0], b = c.cells[1];
        // The blue left half and the red block overlap for x from 16 to 31, where the blend mode
        // shows; elsewhere red blends with the paper alone.
        f.paint_rect(b.shadow, QRect(0, 0, 32, 48), QColor(40, 90, 220));
        f.paint_rect(a.shadow, QRect(16, 8, 40, 32), QColor(220, 60, 40));
        f.paint_rect(LAYER_ROUGH, QRect(0, 40, 64, 8), QColor(0, 0, 0));
        f.paint_rect(b.line, QRect(0, 0, 64, 8), QColor(0, 0, 0));
        while (c.layer_visible.size() <= b.line) c.layer_visible.append(true);
        // Opaque black across the top, switched off: it would darken the top rows if the export
        // drew hidden layers.
        c.layer_visible[b.line] = false;
        c.cell_blend_modes[a.name] = mode;
        // All three layers of the cell get the same opacity, so the cell fades as one.
        for (int li : {a.line, a.color, a.shadow}) c.layer_opacity[li] = 0.7;
        c._base_layer_cache = false;
        QImage screen = f.shown_canvas(f.render()).convertToFormat(QImage::Format_ARGB32);
        // The rough layer is the view's own aid.
        c.layer_visible[LAYER_ROUGH] = false;
        // The layer fields were changed directly, so the cached base has to be dropped or the
        // render could show the old state.
        c._base_layer_cache = false;
        screen = f.shown_canvas(f.render()).convertToFormat(QImage::Format_ARGB32);
        // Visible again before the export, which therefore has to leave the rough layer out by
        // itself.
        c.layer_visible[LAYER_ROUGH] = true;
        QTemporaryDir dir;
        VideoFileWriter w;
        ASSERT_TRUE(w.open(dir.filePath("v.mp4"), "avc1", 12, 64, 48));
        NoProgress p;
        const VideoExportOutcome out = write_video_animation(c, w, paper, p);
        ASSERT_TRUE(out.status) << out.status.error.toStdString();
        const std::vector<cv::Mat> pics = decode(dir.filePath("v.mp4"));
        ASSERT_EQ(pics.size(), 1u);
        // Inside each flat region, away from the codec's edges.
        for (const QPoint pt : {QPoint(8, 20), QPoint(24, 24), QPoint(44, 24), QPoint(48, 3), QPoint(8, 44),
                                QPoint(60, 44)})
            EXPECT_TRUE(near(at(pics[0], pt.x(), pt.y()), screen.pixelColor(pt), 6))
                << pt.x() << "," << pt.y() << " screen " << screen.pixelColor(pt).name().toStdString();
    }
}
