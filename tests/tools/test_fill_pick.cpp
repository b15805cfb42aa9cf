// The cell picker, through the main window's cell panel.
#include <gtest/gtest.h>

#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "tools/test_fill_support.h"

using namespace fill_test;

namespace {

// Picks are made by calling _pick_cell_at on a window's 8x4 canvas with two cells, and the tests
// look at which layer is current afterwards. A hit on a cell's paint moves current_layer to that
// cell's layer of the kind that was current before. SetUp makes sure that a layer panel exists,
// since a pick without one changes nothing. mw must stay declared before c, which refers to its
// canvas.
struct PickCell : ::testing::Test {
    MainWindow mw{8, 4, 12, QColor(Qt::white)};
    Canvas& c = *mw.canvas;
    CellInfo a, b;
    void SetUp() override {
        if (!mw.layer_panel) mw.layer_panel = new LayerPanel(&c, &mw);
        c._add_cell();
        a = c.cells[0];
        b = c.cells[1];
    }
};

}  // namespace

TEST_F(PickCell, NothingPaintedChangesNothing) {
    // Paint on the rough layer belongs to no cell, so it is no hit.
    set_layer(c, LAYER_ROUGH, "#######");
    c.current_layer = a.shadow;
    c._pick_cell_at({1, 0});
    EXPECT_EQ(c.current_layer, a.shadow);
}

TEST_F(PickCell, KeepsTheKindOfTheCurrentLayer) {
    // The hit is on b's colour layer throughout, which shows that the painted layer does not
    // decide the kind.
    set_layer(c, b.color, ".b");
    c.current_layer = a.shadow;
    c._pick_cell_at({1, 0});
    EXPECT_EQ(c.current_layer, b.shadow);
    c.current_layer = a.line;
    c._pick_cell_at({1, 0});
    EXPECT_EQ(c.current_layer, b.line);
    c.current_layer = a.color;
    c._pick_cell_at({1, 0});
    EXPECT_EQ(c.current_layer, b.color);
    // With the rough layer current the kind is the fill.
    c.current_layer = LAYER_ROUGH;
    c._pick_cell_at({1, 0});
    EXPECT_EQ(c.current_layer, b.shadow);
}

TEST_F(PickCell, FirstCellInTheListWins) {
    set_layer(c, a.shadow, "p");
    set_layer(c, b.line, "#");
    // Starting from b makes the win of a visible as a change of layer.
    c.current_layer = b.line;
    c._pick_cell_at({0, 0});
    EXPECT_EQ(c.current_layer, a.line);
}

TEST_F(PickCell, AlphaAboveTenHitsAndVisibilityDoesNotMatter) {
    set_layer(c, b.shadow, "ab", {{'a', QColor(9, 9, 9, 10)}, {'b', QColor(9, 9, 9, 11)}});
    c.layer_visible[b.shadow] = false;
    c.current_layer = a.line;
    c._pick_cell_at({0, 0});
    EXPECT_EQ(c.current_layer, a.line);
    c._pick_cell_at({1, 0});
    EXPECT_EQ(c.current_layer, b.line);
}

TEST_F(PickCell, OutsideTheCanvasOrWithoutAPanelNothingHappens) {
    // Every pixel is painted, so only the position or the missing panel can stop a pick.
    set_layer(c, b.line, "########\n########\n########\n########");
    c.current_layer = a.line;
    for (QPoint p : {QPoint(-1, 0), QPoint(8, 0), QPoint(0, 4)}) c._pick_cell_at(p);
    EXPECT_EQ(c.current_layer, a.line);
    delete mw.layer_panel.data();
    c._pick_cell_at({0, 0});
    EXPECT_EQ(c.current_layer, a.line);
    // A document no window owns.
    auto lone = make_canvas(4, 1);
    lone->_add_cell();
    set_layer(*lone, lone->cells[1].line, "#");
    lone->_pick_cell_at({0, 0});
    EXPECT_EQ(lone->current_layer, LAYER_LINE);
}
