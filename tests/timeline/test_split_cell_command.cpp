// The timeline's cell-split button: the mask from the selection, the
// preconditions and what every view shows afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "../common/scripted_prompt.h"
#include "app/cell_names.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline_fixture.h"

namespace {

// Two cells, three frames; every pixel of cell B's three layers painted in
// every frame, cell A left blank. W x H = 16 x 16.
void setup(TimelineDoc& d) {
    Canvas& c = *d.c;
    // The added cell lands at index 1, which is why the lines below and the tests reach it as
    // cells[1].
    c._add_cell();
    QImage full = make_blank_layer(c.W, c.H);
    full.fill(qRgba(10, 20, 30, 255));
    // Painting through set_layer leaves the undo stacks empty. The tests rely on that: they expect
    // one entry per frame after a split and none after a refused one.
    for (int fi = 0; fi < c.frames.size(); ++fi)
        for (int li : {c.cells[1].line, c.cells[1].color, c.cells[1].shadow}) c.frames.set_layer(fi, li, full);
    c.current_layer = c.cells[1].line;
}

// The comparison yields 0 or 1 and is added as a number, so a pixel counts as soon as its alpha is
// above zero, whatever its colour.
int opaque(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
    return n;
}

// Plants a 2 x 2 dummy picture for each frame in the three caches, so finding them empty later
// proves that the split dropped them and not that they were never filled.
void fill_caches(TimelineDoc& d) {
    for (int fi = 0; fi < d.c->frames.size(); ++fi) {
        d.tl->ts_widget->_thumb_cache[fi] = QImage(2, 2, QImage::Format_ARGB32);
        d.tl->ts_widget->_cell_thumb_cache[{fi, 0}] = QImage(2, 2, QImage::Format_ARGB32);
        d.c->_composite_cache.insert_or_assign(fi, QImage(2, 2, QImage::Format_ARGB32));
    }
}

// The matrix is H rows by W columns, and the rectangle must lie inside it, because OpenCV rejects
// a region that reaches past the edge. Selections that stick out are therefore given as sel_rect
// instead.
cv::Mat mask_of(const Canvas& c, const QRect& r) {
    cv::Mat m = cv::Mat::zeros(c.H, c.W, CV_8UC1);
    m(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(MASK_ON);
    return m;
}

}  // namespace

TEST(SplitCellCommand, SplitsWhatTheSelectionCoversIntoACellAbove) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> select;
        int current;  // 0 line, 1 colour line, 2 fill of the source cell
        int moved;    // pixels per layer that move
    };
    // The rectangle that sticks out spans x -3 to 2 and y 12 to 21. On a 16 x 16 canvas x 0 to 2
    // and y 12 to 15 remain, so 3 * 4 pixels move.
    const std::vector<Case> cases = {
        {"rectangle", [](Canvas& c) { c.sel_rect = QRect(2, 3, 4, 5); }, 0, 20},
        {"rectangle_partly_outside", [](Canvas& c) { c.sel_rect = QRect(-3, 12, 6, 10); }, 1, 3 * 4},
        {"automatic_selection", [](Canvas& c) { c.auto_sel_mask = mask_of(c, QRect(0, 0, 16, 2)); }, 2, 32},
        {"automatic_over_rectangle",
         [](Canvas& c) {
             // Both selections are set and the mask wins: one pixel moves, not the 256 of the
             // rectangle.
             c.auto_sel_mask = mask_of(c, QRect(5, 5, 1, 1));
             c.sel_rect = QRect(0, 0, 16, 16);
         },
         0, 1},
        {"empty_automatic_uses_rectangle",
         [](Canvas& c) {
             // A mask that exists but has no pixel set counts as no mask, so the 3 x 3 rectangle
             // decides and nine pixels move.
             c.auto_sel_mask = cv::Mat::zeros(c.H, c.W, CV_8UC1);
             c.sel_rect = QRect(0, 0, 3, 3);
         },
         0, 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PromptGuard p;
        TimelineDoc d(3);
        Canvas& c = *d.c;
        setup(d);
        // A copy, because the split puts another cell at index 1 and the source's layer numbers
        // are still needed for the comparisons.
        const CellInfo src = c.cells[1];
        c.current_layer = k.current == 0 ? src.line : k.current == 1 ? src.color : src.shadow;
        // The middle frame is current, so the checks can tell a split of all three frames from one
        // of the current frame alone, and can see that the frame stays put.
        c.go_to_frame(1);
        k.select(c);
        d.tl->_rebuild_cell_rows();
        // Filled last, directly before the split, so nothing in the preparation can empty the
        // caches first.
        fill_caches(d);

        d.tl->_split_cell_from_timeline();

        EXPECT_TRUE(p->calls.empty());
        ASSERT_EQ(c.cells.size(), 3u);
        const CellInfo fresh = c.cells[1];
        EXPECT_EQ(c.cells[2].line, src.line);  // the source directly below the new cell
        EXPECT_EQ(c.current_layer, fresh.line);
        EXPECT_EQ(c.current_frame, 1);
        for (int fi = 0; fi < 3; ++fi) {
            for (const auto& [from, to] : {std::pair{src.line, fresh.line}, std::pair{src.color, fresh.color}, std::pair{src.shadow, fresh.shadow}}) {
                // What leaves the source must arrive in the new cell, on the same kind of layer.
                // For the first case that is 20 pixels in the new layer and 256 - 20 = 236 left in
                // the old one.
                EXPECT_EQ(opaque(c.frames.layer(fi, to)), k.moved) << fi;
                EXPECT_EQ(opaque(c.frames.layer(fi, from)), 256 - k.moved) << fi;
            }
            EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), 1u);
        }
        EXPECT_FALSE(c.sel_rect);
        EXPECT_TRUE(c.auto_sel_mask.empty());
        // The strip lists the new cell above the source, and no picture of
        // the old cells survives.
        ASSERT_EQ(d.tl->ts_widget->_cell_rows().size(), 4u);
        // The four rows are the three cells and the rough row, which comes last.
        EXPECT_EQ(d.tl->ts_widget->_cell_rows()[1].name, fresh.name);
        EXPECT_EQ(d.tl->ts_widget->_cell_rows()[2].name, c.cells[2].name);
        EXPECT_TRUE(d.tl->ts_widget->_thumb_cache.empty());
        EXPECT_TRUE(d.tl->ts_widget->_cell_thumb_cache.empty());
        EXPECT_TRUE(c._composite_cache.empty());
        // The cell panel lists it too, with its line layer current.
        LayerPanel* lp = d.w->layer_panel.data();
        ASSERT_EQ(lp->cell_rows.size(), 3);
        EXPECT_EQ(lp->cell_rows[1]->cell_info()->name, fresh.name);
        EXPECT_EQ(lp->cell_rows[2]->cell_info()->name, c.cells[2].name);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(lp->cell_rows[i]->_is_active_cell, i == 1) << i;
    }
}

// A selection that covers no canvas pixel is treated like none at all: one information prompt, no
// new cell and no undo entry.
TEST(SplitCellCommand, WithoutAUsableSelectionItAsksForOne) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> select;
        bool rough;
    };
    // The four outside rectangles touch the canvas edge without overlapping it. QRect(-5, 0, 5, 5)
    // ends at x = -1, and QRect(16, 0, 5, 5) starts one past the last column, 15.
    const std::vector<Case> cases = {
        {"nothing", [](Canvas&) {}, false},
        {"nothing_rough_current", [](Canvas&) {}, true},
        {"empty_rectangle", [](Canvas& c) { c.sel_rect = QRect(4, 4, 0, 3); }, false},
        {"left_of_canvas", [](Canvas& c) { c.sel_rect = QRect(-5, 0, 5, 5); }, false},
        {"right_of_canvas", [](Canvas& c) { c.sel_rect = QRect(16, 0, 5, 5); }, false},
        {"above_canvas", [](Canvas& c) { c.sel_rect = QRect(0, -9, 5, 9); }, false},
        {"below_canvas", [](Canvas& c) { c.sel_rect = QRect(0, 16, 5, 5); }, false},
        {"empty_automatic_alone", [](Canvas& c) { c.auto_sel_mask = cv::Mat::zeros(c.H, c.W, CV_8UC1); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PromptGuard p;
        TimelineDoc d(2);
        Canvas& c = *d.c;
        setup(d);
        // With the rough layer current and nothing selected the prompt still appears, so the
        // selection is checked before the layer.
        if (k.rough) c.current_layer = LAYER_ROUGH;
        k.select(c);
        d.tl->_split_cell_from_timeline();
        const auto info = p->of(QStringLiteral("information"));
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].title, QStringLiteral("セル分割"));
        EXPECT_EQ(info[0].text, QStringLiteral("先に矩形または投げ縄で選択範囲を作ってください。"));
        EXPECT_EQ(c.cells.size(), 2u);
        EXPECT_TRUE(c.undo_stack[0].empty());
    }
}

// The selection is valid here, so the command gets past the prompt and then stops at the rough
// layer, leaving cells, undo stack and current layer as they were.
TEST(SplitCellCommand, TheRoughLayerSplitsNothingSilently) {
    PromptGuard p;
    TimelineDoc d(2);
    Canvas& c = *d.c;
    setup(d);
    c.current_layer = LAYER_ROUGH;
    c.sel_rect = QRect(0, 0, 4, 4);
    d.tl->_split_cell_from_timeline();
    EXPECT_TRUE(p->calls.empty());
    EXPECT_EQ(c.cells.size(), 2u);
    EXPECT_TRUE(c.undo_stack[0].empty());
    EXPECT_EQ(c.current_layer, LAYER_ROUGH);
}

TEST(SplitCellCommand, TheButtonRunsIt) {
    PromptGuard p;
    TimelineDoc d(1);
    QPushButton* split = nullptr;
    // The button is found by its exact two-line caption, so a change of that text has to be made
    // here too.
    for (QPushButton* b : d.tl->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("セル分割\n選択→分割")) split = b;
    ASSERT_TRUE(split);
    split->click();
    // The document has no selection, so the prompt asking for one is the sign that the click
    // reached the command.
    EXPECT_EQ(p->of(QStringLiteral("information")).size(), 1u);
}
