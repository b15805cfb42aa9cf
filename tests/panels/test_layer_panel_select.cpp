// Choosing the layer to draw on, in a whole main window so that tool
// changes take their real road.
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "mainwindow/main_window_fixture.h"
#include "panels/panel_fixture.h"

namespace {

// A shown main window with a given number of cells and helpers that act on it as a user would. The
// constructor adds cells on the canvas, rebuilds the rows to match, and starts with the first
// cell's black line. press() and thumb() send real mouse events to a control's centre, while
// start() sets the layer and tool directly.
struct SelWindow : WindowFixture {
    LayerPanel* p;
    explicit SelWindow(int cells) : WindowFixture() {
        while (static_cast<int>(c->cells.size()) < cells) c->_add_cell();
        p = w->layer_panel;
        p->_rebuild_rows();
        p->_select(c->cells[0].line);
        w->resize(1200, 800);
        w->show();  // laid out, so that presses land on the controls they aim at
        QCoreApplication::processEvents();
    }
    // Returns a copy, so the value stays usable when a case later changes the list of cells.
    CellInfo cell(int i) const { return c->cells[static_cast<size_t>(i)]; }
    void press(QWidget* on) {
        QTest::mousePress(on, Qt::LeftButton, Qt::NoModifier, on->rect().center());
        QTest::mouseRelease(on, Qt::LeftButton, Qt::NoModifier, on->rect().center());
    }
    void thumb(int i) { press(p->cell_rows.at(i)->_thumb_lbl); }
    void start(int layer, const ToolId& tool) {
        // The tool is set after the layer, so a case begins with the tool it names even if
        // choosing the layer changed it.
        p->_select(layer);
        w->_set_tool(tool, false);
    }
};

// One row of the table. `layer` is a function because layer numbers are known only once the window
// exists; it is called after the actions, so cell(i) means the cell at that place by then.
struct SelCase {
    const char* name;
    std::function<void(SelWindow&)> setup_and_act;
    std::function<int(SelWindow&)> layer;
    ToolId tool;
};

}  // namespace

TEST(LayerSelection, Table) {
    const SelCase cases[] = {
        {"rough button on a fill layer with the eraser",
         [](SelWindow& s) { s.start(s.cell(0).shadow, TOOL_ERASER); s.p->rough_btn->click(); },
         [](SelWindow&) { return LAYER_ROUGH; }, TOOL_ROUGH_PEN},
        {"rough button twice brings back the fill layer and the eraser",
         [](SelWindow& s) {
             // Entering rough remembers the fill layer and the eraser; the second click on the
             // button goes back to both.
             s.start(s.cell(0).shadow, TOOL_ERASER);
             s.p->rough_btn->click();
             s.p->rough_btn->click();
         },
         [](SelWindow& s) { return s.cell(0).shadow; }, TOOL_ERASER},
        {"rough button twice with the move tool brings the pen",
         [](SelWindow& s) {
             // The move tool is the exception to that return: the layer comes back, but the pen
             // takes the place of the tool.
             s.start(s.cell(1).color, TOOL_MOVE);
             s.p->rough_btn->click();
             s.p->rough_btn->click();
         },
         [](SelWindow& s) { return s.cell(1).color; }, TOOL_PEN},
        {"W leaving the rough layer selects the last cell's black line",
         [](SelWindow& s) { s.start(s.cell(0).shadow, TOOL_ERASER); s.p->rough_btn->click(); s.p->select_cell_above(); },
         [](SelWindow& s) { return s.cell(2).line; }, TOOL_ERASER},
        {"S leaving the rough layer selects the first cell's black line",
         [](SelWindow& s) { s.start(s.cell(1).color, TOOL_FILL); s.p->rough_btn->click(); s.p->select_cell_below(); },
         [](SelWindow& s) { return s.cell(0).line; }, TOOL_FILL},
        {"an eraser chosen on the rough layer stays",
         [](SelWindow& s) {
             s.start(s.cell(0).line, TOOL_PEN);
             s.p->rough_btn->click();
             // Changing to the eraser while on rough is a choice of its own, so leaving rough must
             // not replace it with the pen that was in use before.
             s.w->_set_tool(TOOL_ERASER, false);
             s.p->select_cell_below();
         },
         [](SelWindow& s) { return s.cell(0).line; }, TOOL_ERASER},
        {"W on the second cell's colour line",
         [](SelWindow& s) { s.start(s.cell(1).color, TOOL_COLOR_PEN); s.p->select_cell_above(); },
         [](SelWindow& s) { return s.cell(0).color; }, TOOL_COLOR_PEN},
        {"S on the second cell's colour line",
         [](SelWindow& s) { s.start(s.cell(1).color, TOOL_COLOR_PEN); s.p->select_cell_below(); },
         [](SelWindow& s) { return s.cell(2).color; }, TOOL_COLOR_PEN},
        {"W on the first cell does nothing",
         [](SelWindow& s) { s.start(s.cell(0).color, TOOL_COLOR_PEN); s.p->select_cell_above(); },
         [](SelWindow& s) { return s.cell(0).color; }, TOOL_COLOR_PEN},
        {"S on the last cell does nothing",
         [](SelWindow& s) { s.start(s.cell(2).line, TOOL_PEN); s.p->select_cell_below(); },
         [](SelWindow& s) { return s.cell(2).line; }, TOOL_PEN},
        {"Shift+W on a fill layer",
         [](SelWindow& s) { s.start(s.cell(2).shadow, TOOL_FILL); s.p->select_cell_top(); },
         [](SelWindow& s) { return s.cell(0).shadow; }, TOOL_FILL},
        {"Shift+S on a black line",
         [](SelWindow& s) { s.start(s.cell(0).line, TOOL_PEN); s.p->select_cell_bottom(); },
         [](SelWindow& s) { return s.cell(2).line; }, TOOL_PEN},
        {"black line button with the eraser",
         [](SelWindow& s) {
             // The layer is already current, so the click changes only the tool: a row's layer
             // button always brings the tool of its kind, here the pen.
             s.start(s.cell(0).line, TOOL_ERASER);
             s.p->cell_rows[0]->_btns.value(s.cell(0).line)->click();
         },
         [](SelWindow& s) { return s.cell(0).line; }, TOOL_PEN},
        {"fill button with the eraser",
         [](SelWindow& s) {
             s.start(s.cell(0).line, TOOL_ERASER);
             s.p->cell_rows[0]->_btns.value(s.cell(0).shadow)->click();
         },
         [](SelWindow& s) { return s.cell(0).shadow; }, TOOL_FILL},
        {"fill button with the lasso fill",
         [](SelWindow& s) {
             // The button gives the plain fill tool even when the lasso fill is in use. Pressing a
             // thumbnail, in a later case, keeps the lasso fill.
             s.start(s.cell(0).shadow, TOOL_LASSO_FILL);
             s.p->cell_rows[0]->_btns.value(s.cell(0).shadow)->click();
         },
         [](SelWindow& s) { return s.cell(0).shadow; }, TOOL_FILL},
        {"colour button on the rough layer with the rough pen",
         [](SelWindow& s) {
             s.start(s.cell(0).shadow, TOOL_ERASER);
             // Choosing a layer by its button also leaves rough, but with the tool for that layer,
             // so the eraser remembered on entry is not brought back.
             s.p->rough_btn->click();
             s.p->cell_rows[1]->_btns.value(s.cell(1).color)->click();
         },
         [](SelWindow& s) { return s.cell(1).color; }, TOOL_COLOR_PEN},
        {"thumbnail on a black line with the eraser",
         [](SelWindow& s) { s.start(s.cell(0).line, TOOL_ERASER); s.thumb(1); },
         [](SelWindow& s) { return s.cell(1).line; }, TOOL_PEN},
        {"thumbnail on a colour line",
         [](SelWindow& s) { s.start(s.cell(0).color, TOOL_ERASER); s.thumb(1); },
         [](SelWindow& s) { return s.cell(1).color; }, TOOL_COLOR_PEN},
        {"thumbnail on a fill layer keeps the lasso fill",
         [](SelWindow& s) { s.start(s.cell(0).shadow, TOOL_LASSO_FILL); s.thumb(1); },
         [](SelWindow& s) { return s.cell(1).shadow; }, TOOL_LASSO_FILL},
        {"thumbnail on a fill layer with the move tool",
         [](SelWindow& s) { s.start(s.cell(0).shadow, TOOL_MOVE); s.thumb(1); },
         [](SelWindow& s) { return s.cell(1).shadow; }, TOOL_FILL},
        {"thumbnail on the rough layer",
         [](SelWindow& s) {
             // Rough has no counterpart in another cell, so the thumbnail picks the black line of
             // its cell, not the colour line that was in use before.
             s.start(s.cell(0).color, TOOL_ERASER);
             s.p->rough_btn->click();
             s.thumb(1);
         },
         [](SelWindow& s) { return s.cell(1).line; }, TOOL_PEN},
        {"press on the position letters changes nothing",
         [](SelWindow& s) { s.start(s.cell(0).color, TOOL_ERASER); s.press(s.p->cell_rows[1]->_order_lbl); },
         [](SelWindow& s) { return s.cell(0).color; }, TOOL_ERASER},
        {"the pen chosen on the rough layer takes the first cell's black line",
         [](SelWindow& s) { s.start(s.cell(2).line, TOOL_PEN); s.p->rough_btn->click(); s.w->_set_tool(TOOL_PEN); },
         [](SelWindow& s) { return s.cell(0).line; }, TOOL_PEN},
        {"leaving the rough layer after the remembered cell went",
         [](SelWindow& s) {
             // The remembered layer belongs to the third cell, which is then removed behind the
             // panel's back. Leaving rough must not go to a layer no cell has, so the first cell's
             // black line is taken, while the remembered fill tool still comes back.
             s.start(s.cell(2).shadow, TOOL_FILL);
             s.p->rough_btn->click();
             s.c->_remove_cell(2);  // as a merge or a timeline delete would
             s.p->_rebuild_rows();
             s.p->_select(LAYER_ROUGH);
             s.p->rough_btn->click();
         },
         [](SelWindow& s) { return s.cell(0).line; }, TOOL_FILL},
    };
    for (const SelCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A new window for every case, so no remembered layer or tool carries over from the one
        // before.
        SelWindow s(3);
        k.setup_and_act(s);
        EXPECT_EQ(s.c->current_layer, k.layer(s));
        EXPECT_EQ(s.c->tool, k.tool);
        // The rows and the rough button show the choice.
        int active = 0, marked = 0;
        for (CellRow* r : s.p->cell_rows) {
            active += r->_is_active_cell;
            // Counts the buttons wearing the selected style over all rows. A count finds a mark
            // left behind on the old row, which a look at the new row alone would miss.
            for (QPushButton* b : r->_btns) marked += b->styleSheet() == r->_bs_on;
        }
        const bool rough = s.c->current_layer == LAYER_ROUGH;
        // On rough, no cell row may look active; otherwise exactly one row and one layer button
        // do.
        EXPECT_EQ(active, rough ? 0 : 1);
        EXPECT_EQ(marked, rough ? 0 : 1);
        EXPECT_EQ(s.p->rough_btn->styleSheet(), rough ? s.p->_rough_on : s.p->_rough_off);
        EXPECT_EQ(s.p->rough_btn->isChecked(), rough);
    }
}

TEST(LayerSelection, RoughSelectedTwiceKeepsTheFirstEntry) {
    SelWindow s(2);
    s.start(s.cell(1).shadow, TOOL_ERASER);
    s.p->_on_select(LAYER_ROUGH);
    // The second call comes when rough is already current. Storing the state again would make
    // rough its own place to return to, and the fill layer and eraser would be lost.
    s.p->_on_select(LAYER_ROUGH);
    EXPECT_EQ(s.p->_pre_rough_layer, std::optional<int>(s.cell(1).shadow));
    EXPECT_EQ(s.p->_pre_rough_tool, std::optional<ToolId>(TOOL_ERASER));
}

// This panel stands alone, without the main window. The layer choice works as usual, but the tool
// stays the eraser both on entering rough and on choosing a fill layer, where the window tests
// above see it change.
TEST(LayerSelection, WithoutAViewNoToolChanges) {
    PanelFixture f(2);
    f.c->tool = TOOL_ERASER;
    f.p->rough_btn->click();
    EXPECT_EQ(f.c->current_layer, LAYER_ROUGH);
    EXPECT_EQ(f.c->tool, TOOL_ERASER);
    f.p->cell_rows[1]->_btns.value(f.c->cells[1].shadow)->click();
    EXPECT_EQ(f.c->current_layer, f.c->cells[1].shadow);
    EXPECT_EQ(f.c->tool, TOOL_ERASER);
}
