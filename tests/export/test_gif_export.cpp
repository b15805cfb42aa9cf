/*
 * Drives the main window's GIF export from painted frames to the finished file. Paths for the save
 * dialog are queued in the scripted prompt before each export, and the messages it recorded are
 * read afterwards; they add up over a test, so counts cover the exports run so far. The written
 * file is decoded with the project's own GIF reader for pixels and, where ImageMagick is
 * installed, with identify for frame delays.
 */
#include <gtest/gtest.h>

#include <QSpinBox>

#include "export/gif_export.h"
#include "export_fixture.h"
#include "formats/gif_reader.h"
#include "timeline/timeline.h"

// The base is 1000 / fps in whole milliseconds: 12 fps gives 83, so a hold of 2 lasts 166 ms,
// where multiplying first would give 2000 / 12 = 166.67.
TEST(GifExport, BaseDurationTruncatesBeforeTheHoldMultiplies) {
    const std::pair<int, int> cases[] = {{12, 83}, {24, 41}, {8, 125}, {60, 16}, {1, 1000}, {7, 142}};
    for (auto [fps, ms] : cases) EXPECT_EQ(gif_base_duration(fps), ms) << fps;
}

TEST(GifExport, WritesEveryFrameFlattenedOverTransparencyWithHoldDelays) {
    ExportFixture f(6, 4, 2);
    f.set_holds({1, 2, 1, 1, 1, 1, 1, 1, 1, 1});
    const CellInfo a = f.c->cells[0], b = f.c->cells[1];
    // Frame 0: the first cell wins where both are opaque, as on screen; the
    // later cell's multiply mode over nothing and its fill's own opacity
    // (the cell's is its black line's) change nothing.
    f.paint(0, a.color, 1, 1, QColor(255, 0, 0));
    f.paint(0, b.shadow, 1, 1, QColor(0, 0, 255));
    f.paint(0, a.line, 2, 1, QColor(0, 255, 0));
    while (f.c->layer_visible.size() <= b.line) f.c->layer_visible.append(true);
    while (f.c->layer_opacity.size() <= b.line) f.c->layer_opacity.append(1.0);
    f.c->cell_blend_modes[b.name] = "multiply";
    f.c->layer_opacity[b.shadow] = 0.3;
    // Frame 1: a hidden layer and the rough layer stay out.
    f.paint(1, a.line, 0, 0, QColor(9, 9, 9));
    f.paint(1, b.line, 5, 3, QColor(1, 2, 3));
    f.c->layer_visible[b.line] = false;
    f.paint(1, LAYER_ROUGH, 3, 3, QColor(200, 0, 0));
    f.c->timeline->fps_spin->setValue(12);

    // No path is queued yet, so the save dialog counts as cancelled and the export must end before
    // any progress box.
    f.w->_export_gif();  // save dialog cancelled
    EXPECT_TRUE(f.prompt->of("progress").empty());
    EXPECT_TRUE(f.prompt->of("information").empty());
    ASSERT_EQ(f.prompt->of("save_file").size(), 1u);
    EXPECT_EQ(f.prompt->of("save_file")[0].title, "GIF保存");
    EXPECT_EQ(f.prompt->of("save_file")[0].text, "output.gif|GIF Animation (*.gif)");

    const QString path = f.path("anim");  // no extension added
    f.prompt->files.push_back(path);
    f.w->_export_gif();
    ASSERT_EQ(f.prompt->of("information").size(), 1u) << (f.prompt->of("critical").empty() ? "" : f.prompt->of("critical")[0].text.toStdString());
    EXPECT_EQ(f.prompt->of("information")[0].title, "完了");
    EXPECT_EQ(f.prompt->of("information")[0].text, "透明背景＆軽量化GIFを保存しました:\n" + path);
    EXPECT_EQ(f.prompt->of("progress")[0].text, "GIF出力中...");
    EXPECT_EQ(f.files(), QStringList{"anim"});

    const Result<GifReadResult> g = parse_gif_bytes(read_bytes(path));
    ASSERT_TRUE(g) << g.error.toStdString();
    // Ten images for eleven ticks: a hold lengthens a frame's delay instead of repeating its
    // picture.
    ASSERT_EQ(g->frames_rgba.size(), 10u);
    // Four bytes per pixel in rows of 6, so pixel (2,1) starts at byte (1 * 6 + 2) * 4 = 32.
    auto px = [&](int fi, int x, int y) {
        const uint8_t* p = g->frames_rgba[size_t(fi)].data() + (y * 6 + x) * 4;
        return QColor(p[0], p[1], p[2], p[3]);
    };
    EXPECT_EQ(px(0, 1, 1), QColor(255, 0, 0));
    EXPECT_EQ(px(0, 2, 1), QColor(0, 255, 0));
    EXPECT_EQ(px(0, 0, 0).alpha(), 0);  // the document's white background is not drawn
    EXPECT_EQ(px(1, 0, 0), QColor(9, 9, 9));
    EXPECT_EQ(px(1, 5, 3).alpha(), 0);
    EXPECT_EQ(px(1, 3, 3).alpha(), 0);
    EXPECT_EQ(px(2, 0, 0).alpha(), 0);  // nothing left over from frame 1

    const QString delays = identify(path, "%T %D,");
    if (delays.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    // GIF delays are hundredths of a second. Frames end at 83, 249, 332, 415 and 498 ms, which
    // round to 8, 25, 33, 42 and 50; the differences are 8, 17, 8, 9, 8. Rounding each delay alone
    // would never give the 9 and would drift.
    EXPECT_TRUE(delays.startsWith("8 Background,17 Background,8 Background,9 Background,8 Background,"))
        << delays.toStdString();
    EXPECT_EQ(delays.count(','), 10);
}

TEST(GifExport, CancelAndFailuresWriteNothingAndShowNoSuccess) {
    ExportFixture f(5, 5, 1);
    f.set_holds({1, 1, 1, 1});
    f.paint(0, f.c->cells[0].line, 1, 1, Qt::black);
    const QString path = f.path("a.gif");
    // The temporary QFile closes at the end of the statement, leaving an empty file whose size
    // shows later whether the cancelled export touched it.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));  // an empty file there already

    f.prompt->progress_cancel_after = 2;
    f.prompt->files.push_back(path);
    f.w->_export_gif();
    EXPECT_EQ(f.prompt->of("progress").size(), 1u);
    EXPECT_TRUE(f.prompt->of("information").empty());
    EXPECT_TRUE(f.prompt->of("critical").empty());
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(f.files(), QStringList{"a.gif"});

    // Minus one turns the scripted cancel off, so the second export can fail only through its
    // missing folder.
    f.prompt->progress_cancel_after = -1;
    f.prompt->files.push_back(f.path("missing/dir/b.gif"));
    f.w->_export_gif();
    ASSERT_EQ(f.prompt->of("critical").size(), 1u);
    EXPECT_EQ(f.prompt->of("critical")[0].title, "エラー");
    EXPECT_TRUE(f.prompt->of("critical")[0].text.contains(f.path("missing/dir/b.gif")));
    EXPECT_TRUE(f.prompt->of("information").empty());
    EXPECT_EQ(f.files(), QStringList{"a.gif"});
}
