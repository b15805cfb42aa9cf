// Merging a cell down: both paths, refusals, resets, names.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/pixel_array.h"
#include "doc_fixture.h"

namespace {

// Cells A (0,1,2), B (4,5,6), C (7,8,9) in `frames` frames of 4 x 4.
Canvas* three_cells(Canvas& c, int frames = 1) {
    c._add_cell();
    c._add_cell();
    grow_frames(c, frames);
    return &c;
}

TEST(Merge, RefusesTheBottomCellAndBadIndices) {
    for (int idx : {-1, 2, 3}) {
        Canvas c(4, 4);
        three_cells(c);
        EXPECT_FALSE(c._merge_cell_down(idx)) << idx;
        EXPECT_EQ(c.cells.size(), 3u);
        EXPECT_TRUE(c.undo_stack[0].empty());
    }
    Canvas one(4, 4);
    EXPECT_FALSE(one._merge_cell_down(0));
    EXPECT_TRUE(one.undo_stack[0].empty());
}

TEST(Merge, NormalModeClearsLinesUnderTheUpperFill) {
    Canvas c(4, 4);
    three_cells(c);
    put_px(c, 0, 5, 0, 0, QColor(0, 0, 0, 1));      // B fill, alpha 1
    put_px(c, 0, 9, 0, 0, Qt::black);               // C line under it
    put_px(c, 0, 9, 1, 0, Qt::black);               // C line elsewhere
    put_px(c, 0, 7, 0, 0, Qt::blue);                // C colour line under it stays
    ASSERT_TRUE(c._merge_cell_down(1));
    ASSERT_EQ(c.cells.size(), 2u);
    const CellInfo& lo = c.cells[1];
    EXPECT_EQ(lo.line, 9);
    EXPECT_EQ(px(c, 0, 9, 0, 0).alpha(), 0);
    EXPECT_EQ(px(c, 0, 9, 1, 0), QColor(Qt::black));
    EXPECT_EQ(px(c, 0, 7, 0, 0), QColor(Qt::blue));
    EXPECT_EQ(px(c, 0, 8, 0, 0).alpha(), 1);         // the faint fill merged in
    for (int li : {4, 5, 6}) EXPECT_TRUE(is_transparent(c.frames.layer(0, li))) << li;
}

TEST(Merge, NormalModeMatchesTheArrayRoute) {
    Canvas c(5, 3);
    three_cells(c);
    QImage fill = make_blank_layer(5, 3), line = make_blank_layer(5, 3);
    QPainter(&fill).fillRect(0, 0, 3, 3, QColor(200, 100, 50, 90));
    QPainter(&line).fillRect(1, 1, 4, 1, QColor(10, 20, 30, 250));
    c.frames.set_layer(0, 5, fill);
    c.frames.set_layer(0, 9, line);
    c.layer_opacity.resize(10);
    c.layer_opacity[5] = 0.6;
    // Line clearing the plain way: through straight arrays and back.
    BgraArray f = _qimage_to_array(fill), l = _qimage_to_array(line);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            if (f.at<cv::Vec4b>(y, x)[3] > 0) l.at<cv::Vec4b>(y, x) = cv::Vec4b(0, 0, 0, 0);
    QImage cleared = to_layer_format(_array_to_qimage(l));
    QImage merged_fill = make_blank_layer(5, 3);
    {
        QPainter p(&merged_fill);
        p.setOpacity(0.6);
        p.drawImage(0, 0, fill);
    }
    ASSERT_TRUE(c._merge_cell_down(1));
    EXPECT_TRUE(same_pixels(c.frames.layer(0, 9), cleared));
    EXPECT_TRUE(same_pixels(c.frames.layer(0, 8), merged_fill));
}

TEST(Merge, EmptyUpperLayersLeaveTheirPartnersAlone) {
    Canvas c(4, 4);
    three_cells(c, 2);
    put_px(c, 1, 6, 2, 2, Qt::red);  // only frame 1 has an upper line
    put_px(c, 0, 9, 2, 2, Qt::black);
    const qint64 lower_line_0 = c.frames.layer(0, 9).cacheKey();
    ASSERT_TRUE(c._merge_cell_down(1));
    EXPECT_EQ(c.frames.layer(0, 9).cacheKey(), lower_line_0);
    EXPECT_EQ(px(c, 1, 9, 2, 2), QColor(Qt::red));
}

TEST(Merge, MultiplyModeMultipliesWithoutClearing) {
    Canvas c(2, 1);
    three_cells(c);
    c.cell_blend_modes["B"] = "multiply";
    put_px(c, 0, 6, 0, 0, QColor(128, 255, 255));
    put_px(c, 0, 9, 0, 0, QColor(200, 200, 200));
    put_px(c, 0, 5, 0, 0, QColor(255, 255, 255));  // fill over the lower line: no clearing here
    ASSERT_TRUE(c._merge_cell_down(1));
    EXPECT_EQ(px(c, 0, 9, 0, 0), QColor(100, 200, 200));
    EXPECT_EQ(c.cell_blend_modes.count("B"), 0u);  // the lower cell had no mode of its own
}

TEST(Merge, UpperOpacityAndResets) {
    Canvas c(2, 2);
    three_cells(c);
    c.layer_opacity.resize(10);
    for (int li : {4, 5, 6}) {
        c.layer_opacity[li] = 0.5;
        c.layer_visible[li] = false;
        c.locked_layers.insert(li);
    }
    c.layer_opacity[9] = 0.7;
    put_px(c, 0, 6, 0, 0, Qt::black);
    c.current_layer = 4;
    ASSERT_TRUE(c._merge_cell_down(1));
    EXPECT_NEAR(px(c, 0, 9, 0, 0).alpha(), 128, 1);
    for (int li : {4, 5, 6}) {
        EXPECT_EQ(c.layer_opacity[li], 1.0);
        EXPECT_TRUE(c.layer_visible[li]);
        EXPECT_FALSE(c.locked_layers.contains(li));
    }
    EXPECT_EQ(c.layer_opacity[9], 0.7);
    EXPECT_EQ(c.current_layer, 9);  // the merge target's line
}

TEST(Merge, SnapshotsEveryFrameOnce) {
    Canvas c(2, 2);
    three_cells(c, 3);
    c.redo_stack = {{}, {CompressedLayers{}}};
    ASSERT_TRUE(c._merge_cell_down(0));
    for (int fi = 0; fi < 3; ++fi) EXPECT_EQ(c.undo_stack[size_t(fi)].size(), 1u);
    EXPECT_TRUE(c.redo_stack[1].empty());
    c.undo();
    EXPECT_EQ(c.cells.size(), 2u);  // undo restores pixels, not cells
}

// After a merge the cells are lettered by position again, blend modes
// follow their cells, and a cell added later cannot take a name in use.
TEST(Merge, NamesStayUnique) {
    Canvas c(2, 2);
    three_cells(c);
    c.cell_blend_modes = {{"B", "add"}, {"C", "overlay"}};
    put_px(c, 0, LAYER_LINE, 0, 0, Qt::black);
    ASSERT_TRUE(c._merge_cell_down(0));
    ASSERT_EQ(c.cells.size(), 2u);
    EXPECT_EQ(c.cells[0].name, "A");
    EXPECT_EQ(c.cells[0].line, 6);  // the former B, with A's pixels in it
    EXPECT_EQ(px(c, 0, 6, 0, 0), QColor(Qt::black));
    EXPECT_EQ(c.cells[1].name, "B");
    EXPECT_EQ(c.cells[1].line, 9);
    EXPECT_EQ(c.cell_blend_modes, (std::map<QString, QString>{{"A", "add"}, {"B", "overlay"}}));
    c._add_cell();
    EXPECT_EQ(c.cells[2].name, "C");
    EXPECT_EQ(c.cell_blend_modes.size(), 2u);
}

}  // namespace
