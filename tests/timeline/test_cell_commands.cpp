// The timeline's cell buttons: positions, letters, flattening with opacity.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline_fixture.h"

namespace {

// The document's cells, with the panel and the strip rebuilt to show them.
void add_cells(Canvas& c, int total) {
    while (static_cast<int>(c.cells.size()) < total) c._add_cell();
    // The cells were added directly on the canvas, not by a timeline command, so the rows are
    // rebuilt by hand; the tests index cell_rows by cell position.
    c.timeline->main_window->layer_panel->_rebuild_rows();
    c.timeline->_rebuild_cell_rows();
}

// The letters follow the position and change when cells are added or removed, so the tests
// recognise a cell by its line layer and use the names to check the lettering.
std::vector<QString> names(const Canvas& c) {
    std::vector<QString> out;
    for (const CellInfo& ci : c.cells) out.push_back(ci.name);
    return out;
}

TEST(CellCommands, AddAboveAndBelowPlaceTheNewCellAndMakeItCurrent) {
    struct Case {
        const char* name;
        int cells, current;  // current cell position, -1 for the rough layer
        bool above;
        int at;
    };
    // Above takes the current cell's position and below the one after it. The rough layer has no
    // position among the cells: above it means the top, 0, and below it the end, 2.
    for (const Case& k : {Case{"above_first", 2, 0, true, 0}, Case{"above_second", 2, 1, true, 1},
                          Case{"below_first", 2, 0, false, 1}, Case{"below_last", 2, 1, false, 2},
                          Case{"above_rough", 2, -1, true, 0}, Case{"below_rough", 2, -1, false, 2}}) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(2);
        Canvas& c = *d.c;
        add_cells(c, k.cells);
        // A copy, because the command inserts into c.cells and letters it anew.
        std::vector<CellInfo> before = c.cells;
        // Blend modes are keyed by letter, so the mode has to move with its cell: when the new
        // cell lands at 0 or 1, the old B becomes C and "multiply" must be found under C.
        c.cell_blend_modes[before[1].name] = QStringLiteral("multiply");
        // Starting on the colour line shows that the command finds the cell from a layer other
        // than its black line; the new cell is then entered on its black line.
        c.current_layer = k.current < 0 ? LAYER_ROUGH : c.cells[static_cast<size_t>(k.current)].color;
        k.above ? d.tl->_add_cell_above_from_timeline() : d.tl->_add_cell_below_from_timeline();
        ASSERT_EQ(c.cells.size(), 3u);
        EXPECT_EQ(names(c), (std::vector<QString>{"A", "B", "C"}));
        EXPECT_EQ(c.current_layer, c.cells[static_cast<size_t>(k.at)].line);
        // The old cells keep their order and their blend modes.
        std::vector<int> old;
        for (int i = 0; i < 3; ++i)
            if (i != k.at) old.push_back(i);
        EXPECT_EQ(c.cells[static_cast<size_t>(old[0])].line, before[0].line);
        EXPECT_EQ(c.cells[static_cast<size_t>(old[1])].line, before[1].line);
        EXPECT_EQ(c.cell_blend_modes[c.cells[static_cast<size_t>(old[1])].name], "multiply");
        // In above_second the new cell takes the letter B, which had "multiply" before, and must
        // not inherit it. find is used because operator[] would add an entry for a missing name.
        const auto mode = c.cell_blend_modes.find(c.cells[static_cast<size_t>(k.at)].name);
        EXPECT_TRUE(mode == c.cell_blend_modes.end() || mode->second == "normal");
        // The cell panel shows the new cell at once, highlighted.
        LayerPanel* lp = d.w->layer_panel.data();
        ASSERT_EQ(lp->cell_rows.size(), 3);
        EXPECT_EQ(lp->cell_rows[k.at]->cell_info()->line, c.cells[static_cast<size_t>(k.at)].line);
        // The new cell's layers must exist on each frame, not just on the current one.
        for (int fi = 0; fi < c.frames.size(); ++fi)
            EXPECT_GE(c.frames.layer_count(fi), c._required_frame_size());
    }
}

// B is merged into C. The lower cell survives with its own layers, moves up to position 1 and
// becomes B, so its "add" mode has to move from key C to key B.
TEST(CellCommands, MergeDownReLettersByPosition) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    add_cells(c, 3);
    const CellInfo lower = c.cells[2];
    c.cell_blend_modes["C"] = QStringLiteral("add");
    put_px(c, 0, c.cells[1].line, 1, 1, Qt::black);
    c.current_layer = c.cells[1].line;
    d.tl->_merge_cell_down_from_timeline();
    ASSERT_EQ(c.cells.size(), 2u);
    EXPECT_EQ(names(c), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(c.cells[1].line, lower.line);
    EXPECT_EQ(c.cell_blend_modes["B"], "add");
    EXPECT_EQ(c.current_layer, lower.line);
    EXPECT_EQ(px(c, 0, lower.line, 1, 1), QColor(Qt::black));
}

// The cell count must stay the same in four cases: merging or deleting the sole cell, merging the
// bottom cell, and deleting while the rough layer is current, which belongs to no cell.
TEST(CellCommands, MergeAndDeleteRefuseSilently) {
    TimelineDoc d(1);
    Canvas& c = *d.c;
    d.tl->_merge_cell_down_from_timeline();
    d.tl->_delete_current_cell_from_timeline();
    EXPECT_EQ(c.cells.size(), 1u);
    add_cells(c, 2);
    c.current_layer = c.cells[1].line;  // the bottom cell has none below
    d.tl->_merge_cell_down_from_timeline();
    c.current_layer = LAYER_ROUGH;
    d.tl->_delete_current_cell_from_timeline();
    EXPECT_EQ(c.cells.size(), 2u);
}

TEST(CellCommands, DeleteMakesTheNeighbourCurrent) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    add_cells(c, 3);
    const int last_line = c.cells[2].line;
    // The command starts from the shadow layer. No cell follows the deleted one, so the cell
    // before it becomes current, on its black line.
    c.current_layer = c.cells[2].shadow;
    d.tl->_delete_current_cell_from_timeline();
    ASSERT_EQ(c.cells.size(), 2u);
    EXPECT_EQ(c.current_layer, c.cells[1].line);
    EXPECT_NE(c.cells[1].line, last_line);
}

// The cell panel's rows, the strip's rows and the document's cells show the
// same cells in the same order, and the panel highlights the current one.
void expect_in_step(TimelineDoc& d) {
    const Canvas& c = *d.c;
    LayerPanel* lp = d.w->layer_panel.data();
    const int n = static_cast<int>(c.cells.size());
    ASSERT_EQ(lp->cell_rows.size(), n);
    const std::vector<TimelineWidget::Row> strip = d.tl->ts_widget->_cell_rows();
    // The strip has one row more than the document has cells: the rough row, last.
    ASSERT_EQ(static_cast<int>(strip.size()), n + 1);
    EXPECT_TRUE(strip.back().is_rough);
    // The widget's height has to follow the number of rows, or the scroll area would keep the old
    // range after a cell is added or removed.
    EXPECT_EQ(d.tl->ts_widget->height(), d.tl->ts_widget->_row_y(n + 1) + 4);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const CellInfo& ci = c.cells[static_cast<size_t>(i)];
        CellRow* row = lp->cell_rows[i];
        ASSERT_EQ(row->cell_pos, i);
        EXPECT_EQ(row->_order_lbl->text(), ci.name);
        // A cell without a label of its own shows a numbered default that counts from 1, so
        // position 0 reads セル1.
        EXPECT_EQ(row->_label_lbl->text(), ci.label.value_or(QStringLiteral("セル%1").arg(i + 1)));
        // Both lists are sorted because the test is about which layers the row has buttons for,
        // not about their order.
        QList<int> layers = row->_btns.keys();
        std::sort(layers.begin(), layers.end());
        QList<int> own{ci.line, ci.color, ci.shadow};
        std::sort(own.begin(), own.end());
        EXPECT_EQ(layers, own);
        EXPECT_EQ(row->_is_active_cell, ci.owns(c.current_layer));
        const TimelineWidget::Row& sr = strip[static_cast<size_t>(i)];
        EXPECT_EQ(sr.name, ci.name);
        EXPECT_EQ(sr.label, ci.label);
        EXPECT_EQ(std::make_tuple(sr.line, sr.color, sr.shadow), std::make_tuple(ci.line, ci.color, ci.shadow));
    }
}

TEST(CellCommands, EveryCommandLeavesPanelStripAndDocumentInStep) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    add_cells(c, 3);
    d.w->layer_panel->_on_select(c.cells[1].color);
    struct Step {
        const char* name;
        std::function<void(Timeline&)> run;
        size_t cells_after;
    };
    // The steps share one document, so each starts from the cells the one before left and their
    // order matters. From 3 cells the counts go 4, 5, 4, 4, 5, 4, 3, 2; merging into the fill
    // empties lines but removes no cell.
    const std::vector<Step> steps = {
        {"add above", [](Timeline& t) { t._add_cell_above_from_timeline(); }, 4},
        {"add below", [](Timeline& t) { t._add_cell_below_from_timeline(); }, 5},
        {"merge down", [](Timeline& t) { t._merge_cell_down_from_timeline(); }, 4},
        {"merge into the fill", [](Timeline& t) { t._merge_layers_to_shadow_from_timeline(); }, 4},
        {"split", [](Timeline& t) {
             // The split works on a selection, which is set here because the earlier steps leave
             // none that the test relies on.
             t.canvas->sel_rect = QRect(0, 0, 4, 4);
             t._split_cell_from_timeline();
         }, 5},
        {"delete", [](Timeline& t) { t._delete_current_cell_from_timeline(); }, 4},
        {"merge down again", [](Timeline& t) { t._merge_cell_down_from_timeline(); }, 3},
        {"delete again", [](Timeline& t) { t._delete_current_cell_from_timeline(); }, 2},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.name);
        k.run(*d.tl);
        ASSERT_EQ(c.cells.size(), k.cells_after);
        // An ASSERT inside the helper returns from the helper alone; this wrapper stops the test
        // too, before the rows are indexed below.
        ASSERT_NO_FATAL_FAILURE(expect_in_step(d));
        // The current cell's own row chooses its black line, and a stroke
        // then lands in that cell.
        const int pos = d.tl->_current_cell_pos();
        // The position is negative when no cell is current, and it is used as an index next.
        ASSERT_GE(pos, 0);
        const CellInfo cell = c.cells[static_cast<size_t>(pos)];
        // value() gives a null pointer for a layer without a button, hence the check before the
        // click.
        QPushButton* line_btn = d.w->layer_panel->cell_rows[pos]->_btns.value(cell.line);
        ASSERT_TRUE(line_btn);
        line_btn->click();
        ASSERT_EQ(c.current_layer, cell.line);
        c.tool = TOOL_PEN;
        c._press(QPoint(9, 9));
        c._release(QPoint(12, 9));
        // The stroke runs from x = 9 to x = 12 with no move event between, so paint at x = 10
        // shows that the release joined the two points.
        EXPECT_GT(px(c, c.current_frame, cell.line, 10, 9).alpha(), 0);
        c.current_layer = cell.color;  // the next command starts on the colour line
        d.w->layer_panel->_select(cell.color);
    }
}

TEST(CellCommands, FlattenDrawsTheLinesIntoTheFillAtTheirOpacity) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    const CellInfo cell = c.cells[0];
    while (c.layer_opacity.size() <= std::max({cell.line, cell.color, cell.shadow})) c.layer_opacity.append(1.0);
    // The list was padded with 1.0 up to the cell's highest layer, so these indexes exist.
    c.layer_opacity[cell.color] = 0.5;
    c.layer_opacity[cell.line] = 0.25;
    c.layer_visible[cell.line] = false;  // hidden and locked lines are flattened too
    c.locked_layers.insert(cell.color);
    for (int fi = 0; fi < 2; ++fi) {
        // At (1, 1) half-opaque blue lies over red, which tests the blending; at (2, 2) the black
        // line lies over nothing, which tests that its alpha is scaled to about a quarter.
        put_px(c, fi, cell.shadow, 1, 1, QColor(255, 0, 0));
        put_px(c, fi, cell.color, 1, 1, QColor(0, 0, 255));
        put_px(c, fi, cell.line, 2, 2, QColor(0, 0, 0));
    }
    c.current_layer = cell.line;
    d.tl->_merge_layers_to_shadow_from_timeline();
    // The reference: source-over at each layer's opacity.
    QImage ref(c.W, c.H, LAYER_FORMAT);
    // The reference is painted in the layers' own format, the colour line first and the black line
    // over it, so that its rounding can match the flattened pixels exactly.
    ref.fill(Qt::transparent);
    ref.setPixelColor(1, 1, QColor(255, 0, 0));
    QImage col(c.W, c.H, LAYER_FORMAT), line(c.W, c.H, LAYER_FORMAT);
    col.fill(Qt::transparent);
    line.fill(Qt::transparent);
    col.setPixelColor(1, 1, QColor(0, 0, 255));
    line.setPixelColor(2, 2, Qt::black);
    QPainter p(&ref);
    p.setOpacity(0.5);
    p.drawImage(0, 0, col);
    p.setOpacity(0.25);
    p.drawImage(0, 0, line);
    p.end();
    // Both frames are checked, since the command flattens the cell on each frame and not just on
    // the current one.
    for (int fi = 0; fi < 2; ++fi) {
        SCOPED_TRACE(fi);
        const QImage fill = c.frames.layer(fi, cell.shadow);
        EXPECT_EQ(raw_px(fill, 1, 1), raw_px(ref, 1, 1));
        EXPECT_EQ(raw_px(fill, 2, 2), raw_px(ref, 2, 2));
        // Without this, a black line missing from both images would pass as equal.
        EXPECT_NE(raw_px(fill, 2, 2), 0u);
        EXPECT_TRUE(is_transparent(c.frames.layer(fi, cell.line)));
        EXPECT_TRUE(is_transparent(c.frames.layer(fi, cell.color)));
        // The whole flatten is one undo step per frame, although it changes three layers there.
        EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), 1u);
    }
    EXPECT_EQ(c.opacity_of(cell.color), 0.5);  // settings stay as they were
    EXPECT_EQ(c.current_layer, cell.line);
    // One undo on the current frame brings its lines back.
    c.undo();
    EXPECT_EQ(px(c, c.current_frame, cell.line, 2, 2), QColor(Qt::black));
}

TEST(CellCommands, FlattenCommitsAFloatingSelectionFirst) {
    TimelineDoc d(1);
    Canvas& c = *d.c;
    const CellInfo cell = c.cells[0];
    put_px(c, 0, cell.line, 3, 3, Qt::black);
    c.current_layer = cell.line;
    c.go_to_frame(0);
    // The black pixel at (3, 3) is 1 px right of and below the selection's corner (2, 2). With the
    // floating piece moved to (8, 8), it must land at (9, 9).
    c.sel_rect = QRect(2, 2, 4, 4);
    c._cut_rect(*c.sel_rect);
    c.sel_origin = QPoint(8, 8);
    ASSERT_TRUE(c._has_floating());
    d.tl->_merge_layers_to_shadow_from_timeline();
    EXPECT_FALSE(c._has_floating());
    // The floating pixel has to be put down on the black line before the lines are flattened; in
    // the other order it would end up on the line and be missing from the fill.
    EXPECT_EQ(px(c, 0, cell.shadow, 9, 9), QColor(Qt::black));
    EXPECT_TRUE(is_transparent(c.frames.layer(0, cell.line)));
}

}  // namespace
