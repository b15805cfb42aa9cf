// A row's controls, label editing and the panel's visibility filters.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "panels/panel_fixture.h"

// Moving the slider must write the same opacity to the line, colour and shadow layers of that
// cell, as value / 100, and update the percent label with it: 40 gives 0.4 and "40%".
TEST(CellRowControls, OpacitySliderSetsTheCellsThreeLayers) {
    PanelFixture f(2);
    CellRow& b = *f.row(1);
    const CellInfo cell = f.c->cells[1];
    // The element type is deduced from the first entry alone, so only that one spells out
    // std::tuple. QSlider signals a change only when its value differs from the last one, so no
    // two neighbouring entries may be equal.
    for (auto [val, op, text] : {std::tuple{40, 0.4, "40%"}, {0, 0.0, "0%"}, {100, 1.0, "100%"}}) {
        b._opac_slider->setValue(val);
        EXPECT_EQ(b._opac_val_lbl->text(), text);
        for (int li : {cell.line, cell.color, cell.shadow}) EXPECT_DOUBLE_EQ(f.c->layer_opacity[li], op);
    }
}

// The per-layer lists may be shorter than the highest layer index. A write has to grow them first,
// filling the gap with the defaults (opacity 1.0, visible), and must leave layers of other cells
// as they were.
TEST(CellRowControls, ShortPerLayerListsArePaddedBeforeTheWrite) {
    PanelFixture f(2);
    Canvas& c = *f.c;
    const CellInfo cell = c.cells[1];
    const int top = std::max({cell.line, cell.color, cell.shadow});
    c.layer_opacity = QList<double>(4, 1.0);
    c.layer_visible.clear();
    f.row(1)->_opac_slider->setValue(30);
    // ASSERT stops the test here if the list was not grown, because the loop below would otherwise
    // index past its end.
    ASSERT_EQ(c.layer_opacity.size(), top + 1);
    for (int li = 0; li <= top; ++li)
        EXPECT_DOUBLE_EQ(c.layer_opacity[li], cell.owns(li) ? 0.3 : 1.0);
    f.row(1)->_vis_btns.value(cell.shadow)->click();
    ASSERT_EQ(c.layer_visible.size(), cell.shadow + 1);
    EXPECT_FALSE(c.layer_visible[cell.shadow]);
    // Emptied again so that the panel-wide line and rough toggles also start from a list with no
    // entries.
    c.layer_visible.clear();
    f.p->_all_line_vis_btn->click();
    f.p->rough_vis->click();
    EXPECT_FALSE(c.is_layer_visible(cell.line));
    EXPECT_FALSE(c.is_layer_visible(LAYER_ROUGH));
}

// Blend mode is kept per cell name, while visibility and lock are kept per layer index. The three
// parts run on one fixture, so each starts from the state the one before it left.
TEST(CellRowControls, BlendVisibilityAndLock) {
    PanelFixture f(3);
    Canvas& c = *f.c;
    CellRow& r = *f.row(2);
    const CellInfo cell = c.cells[2];
    r._blend_combo->setCurrentText("乗算");
    // Row 2 is the third cell, named "C"; the combo shows a Japanese caption but the stored value
    // is the English identifier.
    EXPECT_EQ(c.cell_blend_modes.at("C"), "multiply");

    r._vis_btns.value(cell.line)->click();
    EXPECT_FALSE(c.layer_visible[cell.line]);
    EXPECT_TRUE(c.layer_visible[cell.color]);
    EXPECT_EQ(r._vis_btns.value(cell.line)->styleSheet(), CellRow::_vis_style(false));
    // Hiding one layer leaves the cell-wide button checked, so its next click switches it off and
    // hides all three layers, rather than showing the missing one.
    EXPECT_TRUE(r._cell_vis_btn->isChecked());

    r._cell_vis_btn->click();  // off: all three hidden
    for (int li : {cell.line, cell.color, cell.shadow}) {
        EXPECT_FALSE(c.layer_visible[li]);
        EXPECT_FALSE(r._vis_btns.value(li)->isChecked());
    }
    r._cell_vis_btn->click();  // on: all three shown, the one hidden alone too
    for (int li : {cell.line, cell.color, cell.shadow}) EXPECT_TRUE(c.layer_visible[li]);

    r._lock_btn->click();
    EXPECT_EQ(c.locked_layers, (QSet<int>{cell.line, cell.color, cell.shadow}));
    EXPECT_EQ(r._lock_btn->text(), "■");
    // Adding a cell replaces the row widgets, so r is not used from here on and the row is fetched
    // again through f.row(2). The copied cell stays usable.
    f.p->_add_cell_at(3);  // a rebuilt row shows the lock
    EXPECT_TRUE(f.row(2)->_lock_btn->isChecked());
    f.row(2)->_lock_btn->click();
    EXPECT_TRUE(c.locked_layers.isEmpty());
    EXPECT_EQ(f.row(2)->_lock_btn->text(), "◎");
}

// The active row keeps its active frame even when highlighted, while another row takes the target
// frame and falls back to the plain one when the highlight ends.
TEST(CellRowControls, HighlightKeepsTheActiveFrame) {
    PanelFixture f(2);
    f.row(0)->set_highlighted(true);
    EXPECT_EQ(f.row(0)->_thumb_lbl->styleSheet(), CellRow::thumb_active_style());
    f.row(1)->set_highlighted(true);
    EXPECT_EQ(f.row(1)->_thumb_lbl->styleSheet(), CellRow::thumb_target_style());
    f.row(1)->set_highlighted(false);
    EXPECT_EQ(f.row(1)->_thumb_lbl->styleSheet(), CellRow::thumb_plain_style());
}

// ---- Label editing ----

namespace {
// Opens a shown, active two-cell panel with the first row already in label editing. The window
// must be active because the edit only gets real keyboard focus then, and the tests below depend
// on focus moving. r points at the row built here, so it must not be used after a rebuild.
struct LabelFixture : PanelFixture {
    CellRow* r;
    LabelFixture() : PanelFixture(2) {
        p->show();
        // EXPECT rather than ASSERT, since the fatal form contains a return statement that a
        // constructor does not accept.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(p.get()));
        p->activateWindow();
        QTest::qWaitForWindowActive(p.get());
        r = row(0);
        r->_start_label_edit();
    }
    void type(const QString& text) {
        r->_label_edit->clear();
        r->_label_edit->insert(text);  // key clicks take ASCII only
    }
};
}  // namespace

TEST(CellRowLabel, ReturnStoresTrimmedText) {
    struct Case {
        QString typed;
        QString stored;
    };
    // Text that is blank after trimming stores the default "セル1" rather than an empty label. The
    // ideographic space U+3000 is trimmed like an ASCII one.
    for (const Case& k : {Case{"  abc  ", "abc"}, Case{"", "セル1"}, Case{"   ", "セル1"},
                          Case{QStringLiteral("\u3000線画\u3000"), "線画"}}) {
        SCOPED_TRACE(k.typed.toStdString());
        // Return ends the edit, so each case needs a new fixture with an open editor.
        LabelFixture f;
        f.type(k.typed);
        QTest::keyClick(f.r->_label_edit, Qt::Key_Return);
        EXPECT_EQ(f.c->cells[0].label, std::optional<QString>(k.stored));
        EXPECT_EQ(f.r->_label_lbl->text(), k.stored);
        // isHidden() reads the widget's own hidden state, so the swap between edit and label is
        // checked independently of the parent window.
        EXPECT_TRUE(f.r->_label_edit->isHidden());
        EXPECT_FALSE(f.r->_label_lbl->isHidden());
        EXPECT_EQ(f.c->cells[0].name, "A");
    }
}

TEST(CellRowLabel, EscapeStoresNothingEvenAsTheFocusLeaves) {
    LabelFixture f;
    // With the label unset, any store at all shows up as a value, even one that writes the old
    // text back.
    f.c->cells[0].label.reset();
    // Without focus, closing the edit would cause no focus loss and the case in question would not
    // be exercised.
    ASSERT_TRUE(f.r->_label_edit->hasFocus());
    f.type("new");
    QTest::keyClick(f.r->_label_edit, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.c->cells[0].label.has_value());
    EXPECT_EQ(f.r->_label_lbl->text(), "セル1");
    EXPECT_TRUE(f.r->_label_edit->isHidden());
}

// Moving the focus to another widget commits the text just as Return does.
TEST(CellRowLabel, FocusLossStores) {
    LabelFixture f;
    f.type("moved");
    f.p->rough_btn->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.c->cells[0].label, std::optional<QString>("moved"));
    // A rebuilt row shows the new label.
    f.p->_add_cell_at(2);
    EXPECT_EQ(f.row(0)->_label_lbl->text(), "moved");
}

TEST(CellRowLabel, RowDiscardedWhileEditingStoresNothing) {
    LabelFixture f;
    // A copy taken before typing, to compare with after the rebuild has thrown the open editor
    // away.
    const auto before = f.c->cells[0].label;
    f.type("lost");
    f.p->_rebuild_rows();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.c->cells[0].label, before);
}

// ---- Filters ----

TEST(LayerPanelFilters, ColourPenToggles) {
    // The colour layers stay visible while at least one of the seven pen colours is shown: with 1
    // or 6 hidden they are visible, with 7 they are not. The panel-wide colour button is stricter
    // and goes off as soon as one colour is hidden.
    PanelFixture f(2);
    Canvas& c = *f.c;
    LayerPanel& p = *f.p;
    auto colour_dots_on = [&](bool on) {
        for (CellRow* r : p.cell_rows) EXPECT_EQ(r->_vis_btns.value(r->cell_info()->color)->isChecked(), on);
    };
    p._color_pen_vis_btns.value("#ff0000")->click();
    EXPECT_EQ(c.color_pen_hidden_colors, (QSet<QString>{"#ff0000"}));
    EXPECT_FALSE(p._all_color_vis_btn->isChecked());
    EXPECT_EQ(p._all_color_vis_btn->styleSheet(), p._vis_tog_off);
    EXPECT_TRUE(c.is_layer_visible(c.cells[0].color));
    colour_dots_on(true);
    for (const auto& e : LayerPanel::COLOR_PEN_COLORS_LP())
        if (e.hex != "#ff0000") p._color_pen_vis_btns.value(e.hex)->click();
    EXPECT_EQ(c.color_pen_hidden_colors.size(), 7);
    EXPECT_FALSE(c.is_layer_visible(c.cells[1].color));
    colour_dots_on(false);
    p._color_pen_vis_btns.value("#00aa00")->click();
    EXPECT_TRUE(c.is_layer_visible(c.cells[1].color));
    colour_dots_on(true);
    EXPECT_FALSE(p._all_color_vis_btn->isChecked());

    p._all_color_vis_btn->click();  // on: nothing hidden
    EXPECT_TRUE(c.color_pen_hidden_colors.isEmpty());
    for (QPushButton* b : p._color_pen_vis_btns) EXPECT_TRUE(b->isChecked());
    p._all_color_vis_btn->click();  // off: all hidden, layers hidden
    EXPECT_EQ(c.color_pen_hidden_colors.size(), 7);
    EXPECT_FALSE(c.is_layer_visible(c.cells[0].color));
    p._color_pen_vis_btns.value("#0000ff")->click();
    EXPECT_EQ(c.color_pen_hidden_colors.size(), 6);
    EXPECT_TRUE(c.is_layer_visible(c.cells[0].color));
    EXPECT_FALSE(p._all_color_vis_btn->isChecked());
}

TEST(LayerPanelFilters, KindTogglesAndTheHKey) {
    PanelFixture f(2);
    Canvas& c = *f.c;
    LayerPanel& p = *f.p;
    // Only the current layer changes, so the panel-wide line button stays checked and its next
    // click hides the line layers of all cells, A's included.
    p.toggle_current_layer_visibility();  // H on A's black line
    EXPECT_FALSE(c.is_layer_visible(c.cells[0].line));
    EXPECT_TRUE(p._all_line_vis_btn->isChecked());
    p._all_line_vis_btn->click();
    EXPECT_FALSE(p._all_line_vis_btn->isChecked());
    EXPECT_EQ(p._all_line_vis_btn->styleSheet(), p._vis_tog_off);
    for (const CellInfo& ci : c.cells) EXPECT_FALSE(c.is_layer_visible(ci.line));
    EXPECT_FALSE(f.row(1)->_vis_btns.value(c.cells[1].line)->isChecked());
    // The shadow toggle must not touch the pen colour filter, which belongs to the colour layers.
    p._all_shadow_vis_btn->click();
    EXPECT_TRUE(c.color_pen_hidden_colors.isEmpty());
    for (QPushButton* b : p._color_pen_vis_btns) EXPECT_TRUE(b->isChecked());

    p._select(LAYER_ROUGH);
    p.toggle_current_layer_visibility();
    EXPECT_FALSE(p.rough_vis->isChecked());
    EXPECT_EQ(p.rough_vis->styleSheet(), CellRow::_vis_style(false));
    EXPECT_FALSE(c.is_layer_visible(LAYER_ROUGH));
    p.toggle_current_layer_visibility();
    EXPECT_TRUE(c.is_layer_visible(LAYER_ROUGH));

    p._select(99);  // no row holds it
    // Holds the list as it was; a later write to c.layer_visible detaches and leaves this copy
    // alone.
    const auto vis = c.layer_visible;
    p.toggle_current_layer_visibility();
    EXPECT_EQ(c.layer_visible, vis);
}

TEST(LayerPanelFilters, SoloFollowsItsButton) {
    PanelFixture f(2);
    f.p->_solo_btn->click();
    EXPECT_TRUE(f.c->solo_cell_dim);
    f.p->_solo_btn->click();
    EXPECT_FALSE(f.c->solo_cell_dim);
}
