// The tool options panel: sizes and their mirrors, cell mode, tool-button
// state, the colour-pen swatches, pixel-perfect, the rough colour and the
// project-wide line recolour.
#include <gtest/gtest.h>

#include <QLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "common/scripted_prompt.h"
#include "document/doc_fixture.h"
#include "mainwindow/main_window_fixture.h"
#include "panels/brush_size_panel.h"
#include "panels/brush_size_panel_recolor.h"
#include "timeline/timeline_widget.h"

namespace {

// Gives each test a whole main window and a borrowed pointer to the brush panel inside it, which
// is valid only as long as the fixture lives. Tests act through a widget, a panel method or a
// window command, then compare the places that mirror one setting: the document field, the panel's
// label and slider, and the window's spin box. Sections are looked up by the name of the document
// field they edit, preset buttons by their place in the layout.
struct PanelFixture : WindowFixture {
    BrushSizePanel* p = nullptr;
    PanelFixture() : WindowFixture(16, 12) { p = w->brush_panel; }
    BrushSizePanel::SizeSection section(const char* attr) const {
        // The section comes back by value, but its slider and label are pointers to the live
        // widgets, so a copy taken before an action still shows the state after it. An unknown
        // name makes at() throw and fails the test.
        return p->_sections.at(QString::fromLatin1(attr));
    }
    // The preset button with the text `n` in the row that holds the section's slider.
    QPushButton* preset(const char* attr, int n) const {
        // The search must stay inside the slider's own row because sections share preset numbers:
        // 8 is used for both the colour pen and the rough pen. A number without a button gives
        // null, which callers that click the result directly must avoid.
        QLayout* row = row_of(p->layout(), section(attr).slider);
        if (!row) return nullptr;
        // Spacers and nested layouts in the row have no widget; qobject_cast passes that null on,
        // so they are skipped like any widget that is not a push button.
        for (int i = 0; i < row->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget()))
                if (b->text() == QString::number(n)) return b;
        return nullptr;
    }
    // Searches depth first, because QLayout::indexOf sees only a layout's direct items. The result
    // is therefore the layout that itself holds the widget, not an outer one. Items that are not
    // layouts pass null into the recursion, which the first check ends. Layouts installed on child
    // widgets are not entered.
    static QLayout* row_of(QLayout* l, QWidget* w) {
        if (!l) return nullptr;
        if (l->indexOf(w) >= 0) return l;
        for (int i = 0; i < l->count(); ++i)
            if (QLayout* found = row_of(l->itemAt(i)->layout(), w)) return found;
        return nullptr;
    }
};

// ---- Frame and size controls ----

TEST(BrushSizePanel, StartsInStepWithTheDocument) {
    PanelFixture f;
    const ToolId tool_before = f.c->tool;
    struct Case {
        const char* attr;
        int value, lo, hi;
    };
    const Case cases[] = {
        {"brush_size", 3, 1, 50}, {"color_pen_size", 3, 1, 50},
        {"eraser_size", 20, 1, 200}, {"rough_pen_size", 5, 1, 20},
    };
    ASSERT_EQ(f.p->_sections.size(), 4u);
    for (const Case& k : cases) {
        const auto s = f.section(k.attr);
        EXPECT_EQ(s.val_lbl->text(), QString::number(k.value)) << k.attr;
        EXPECT_EQ(s.slider->value(), k.value) << k.attr;
        EXPECT_EQ(s.slider->minimum(), k.lo) << k.attr;
        EXPECT_EQ(s.slider->maximum(), k.hi) << k.attr;
        EXPECT_EQ(s.val_lbl->size(), QSize(26, 26));
    }
    EXPECT_EQ(f.c->brush_size, 3);
    EXPECT_EQ(f.c->color_pen_size, 3);
    EXPECT_EQ(f.c->eraser_size, 20);
    EXPECT_EQ(f.c->rough_pen_size, 5);
    EXPECT_EQ(f.c->tool, tool_before);
    EXPECT_EQ(f.p->minimumWidth(), 220);
    EXPECT_EQ(f.p->maximumWidth(), 280);
    EXPECT_TRUE(f.p->_pen_btn->isChecked());
    EXPECT_EQ(f.p->_pen_btn->styleSheet(), BrushSizePanel::_tool_btn_style(true));
    for (QPushButton* b : {f.p->_spline_btn, f.p->_curve_btn, f.p->_scurve_btn}) EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(f.p->_pp_btn->isChecked());
}

TEST(BrushSizePanel, StandsAtTheTopOfTheLeftDockAboveThePalette) {
    PanelFixture f;
    ASSERT_TRUE(f.w->left_panel->isAncestorOf(f.p));
    QWidget* inner = f.p->parentWidget();
    ASSERT_TRUE(inner->layout());
    EXPECT_EQ(inner->layout()->indexOf(f.p), 0);
    EXPECT_EQ(inner->layout()->indexOf(f.w->palette_panel), 1);
    EXPECT_EQ(f.w->_left_dock->widget(), f.w->left_panel);
}

TEST(BrushSizePanel, ToolButtonStyleSheets) {
    // These literals pin the exact text, down to order and spacing. Other tests use
    // _tool_btn_style itself as the expected value, so a change of style shows up here and has to
    // be made here as well.
    EXPECT_EQ(BrushSizePanel::_tool_btn_style(true),
              "QPushButton{color:#fff;background:#3366aa;border:2px solid #88aaff;font-size:13px;"
              "font-weight:bold;border-radius:3px;padding:1px 6px;}");
    EXPECT_EQ(BrushSizePanel::_tool_btn_style(false),
              "QPushButton{color:#ccc;background:#1e2a3a;border:1px solid #3a5070;font-size:13px;"
              "border-radius:3px;padding:1px 6px;}QPushButton:hover{background:#2a3a4a;}");
    EXPECT_EQ(BrushSizePanel::_tool_btn_style(), BrushSizePanel::_tool_btn_style(false));
}

// A size set from a section: label, document, the window's spin box, the
// slider, and the section's tool made current.
TEST(BrushSizePanel, SizesWriteThrough) {
    // Member pointers let one loop body check all four sections. `field` belongs to ToolSettings
    // but is applied to the canvas, which works because the canvas derives from it.
    struct Case {
        const char* attr;
        int ToolSettings::*field;
        ToolId tool;
        QSpinBox* MainWindow::*spin;  // null: none mirrored
        int preset;
        int drag_to;
    };
    // In each row the preset must differ from the starting size and drag_to must be above the
    // preset, since the drag counts up from preset + 1. Both must lie in the slider's range or the
    // slider would clamp them: the rough pen ends at 17 of 20.
    const Case cases[] = {
        {"brush_size", &ToolSettings::brush_size, TOOL_PEN, &MainWindow::brush_spin, 5, 7},
        {"color_pen_size", &ToolSettings::color_pen_size, TOOL_COLOR_PEN, nullptr, 8, 12},
        {"eraser_size", &ToolSettings::eraser_size, TOOL_ERASER, &MainWindow::eraser_spin, 60, 150},
        {"rough_pen_size", &ToolSettings::rough_pen_size, TOOL_ROUGH_PEN, &MainWindow::rough_size_spin, 8, 17},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.attr);
        PanelFixture f;
        // Spline, like the fill tool set further down, belongs to none of the four sections, so
        // the tool found afterwards can only have come from the size change.
        f.w->_set_tool(TOOL_SPLINE);
        const auto s = f.section(k.attr);
        // A preset: the slider follows without a second write.
        QSignalSpy slider_moves(s.slider, &QSlider::valueChanged);
        QPushButton* b = f.preset(k.attr, k.preset);
        ASSERT_NE(b, nullptr);
        b->click();
        EXPECT_EQ(f.c->*(k.field), k.preset);
        EXPECT_EQ(s.val_lbl->text(), QString::number(k.preset));
        EXPECT_EQ(s.slider->value(), k.preset);
        EXPECT_EQ(slider_moves.count(), 0);  // moved with its signals blocked
        EXPECT_EQ(f.c->tool, k.tool);
        // The raw pointer is needed because a smart pointer offers no ->* operator. The colour pen
        // has a null member pointer here and must not reach the dereference.
        if (k.spin) EXPECT_EQ((f.w.get()->*(k.spin))->value(), k.preset);
        // A drag: one write per value.
        f.w->_set_tool(TOOL_FILL);
        // A slider emits valueChanged whenever its value changes, also when set from code, so this
        // stands in for the mouse. For brush_size it sends 6 and then 7.
        for (int v = k.preset + 1; v <= k.drag_to; ++v) s.slider->setValue(v);
        EXPECT_EQ(f.c->*(k.field), k.drag_to);
        EXPECT_EQ(s.val_lbl->text(), QString::number(k.drag_to));
        EXPECT_EQ(f.c->tool, k.tool);
        if (k.spin) EXPECT_EQ((f.w.get()->*(k.spin))->value(), k.drag_to);
        // The same preset again: label rewritten, tool made current, slider left.
        f.w->_set_tool(TOOL_FILL);
        f.preset(k.attr, k.preset)->click();
        EXPECT_EQ(s.slider->value(), k.preset);
        EXPECT_EQ(f.c->tool, k.tool);
    }
}

TEST(BrushSizePanel, ColourPenDragWritesOncePerStep) {
    PanelFixture f;
    f.w->_set_tool(TOOL_PEN);
    const auto s = f.section("color_pen_size");
    int writes = 0;
    QObject::connect(s.slider, &QSlider::valueChanged, [&writes](int) { ++writes; });
    // The size starts at 3, so each of 4, 5, 6 and 7 is a real change and gives one signal. A
    // start at 3 would emit nothing for the first step and the count would differ.
    for (int v = 4; v <= 7; ++v) s.slider->setValue(v);
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(f.c->color_pen_size, 7);
    EXPECT_EQ(s.val_lbl->text(), "7");
    EXPECT_EQ(f.c->tool, TOOL_COLOR_PEN);
    EXPECT_EQ(f.c->current_layer, f.c->cells[0].color);
}

TEST(BrushSizePanel, KeyboardSizeIsSilent) {
    PanelFixture f;
    f.w->_set_tool(TOOL_PEN);
    // A tool without a size section leaves the line pen and eraser sizes alone; it does not fall
    // back to either of them.
    f.p->set_tool_brush_size_silent(TOOL_FILL, 9);
    EXPECT_EQ(f.c->brush_size, 3);
    EXPECT_EQ(f.c->eraser_size, 20);
    f.p->set_tool_brush_size_silent(TOOL_ERASER, 9);
    EXPECT_EQ(f.c->eraser_size, 9);
    EXPECT_EQ(f.section("eraser_size").val_lbl->text(), "9");
    EXPECT_EQ(f.section("eraser_size").slider->value(), 9);
    // The silent path updates the document, label and slider but neither the window's spin box nor
    // the current tool. After the call the eraser is 9 in the panel while the spin box still says
    // 20. sync_eraser_spin, tested next, ends with the spin box in step.
    EXPECT_EQ(f.w->eraser_spin->value(), 20);
    EXPECT_EQ(f.c->tool, TOOL_PEN);
    f.p->set_tool_brush_size_silent(TOOL_COLOR_PEN, 4);
    EXPECT_EQ(f.c->color_pen_size, 4);
    EXPECT_EQ(f.section("color_pen_size").slider->value(), 4);
    EXPECT_EQ(f.c->tool, TOOL_PEN);
}

TEST(BrushSizePanel, EraserSizeFromTheWindow) {
    PanelFixture f;
    f.w->_set_tool(TOOL_ERASER);
    f.p->sync_eraser_spin(25);
    EXPECT_EQ(f.c->eraser_size, 25);
    EXPECT_EQ(f.section("eraser_size").val_lbl->text(), "25");
    EXPECT_EQ(f.section("eraser_size").slider->value(), 25);
    EXPECT_EQ(f.w->eraser_spin->value(), 25);
    EXPECT_EQ(f.c->tool, TOOL_ERASER);
    // The window's step command reaches the panel too.
    f.w->_brush_size_up();
    // The step command works on the current tool's size, here the eraser, so 25 becomes 26 and the
    // slider has to follow a change that began outside the panel.
    EXPECT_EQ(f.section("eraser_size").slider->value(), 26);
}

// ---- Cell mode and tool-button state ----

TEST(BrushSizePanel, CellModeButtons) {
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    // Checks the document's mode string together with both buttons, which must be exact opposites
    // in checked state and style. It is run after every switch, whether by button or by window
    // command, so neither route can leave one button behind.
    auto expect_mode = [&](bool per) {
        EXPECT_EQ(f.c->cell_mode, per ? "per_cell" : "all");
        EXPECT_EQ(p._cm_per_btn->isChecked(), per);
        EXPECT_EQ(p._cm_all_btn->isChecked(), !per);
        EXPECT_EQ(p._cm_per_btn->styleSheet(), per ? p._cm_per_on_style : p._cm_per_off_style);
        EXPECT_EQ(p._cm_all_btn->styleSheet(), per ? p._cm_all_off_style : p._cm_all_on_style);
    };
    expect_mode(true);
    EXPECT_EQ(p._cm_per_on_style,
              "QPushButton{color:#fff;background:#a05000;border:2px solid #ffaa44;font-size:13px;"
              "font-weight:bold;border-radius:4px;padding:2px 6px;}");
    EXPECT_EQ(p._cm_all_off_style,
              "QPushButton{color:#44aacc;background:#0e1e22;border:1px solid #225566;font-size:13px;"
              "border-radius:4px;padding:2px 6px;}QPushButton:hover{background:#162830;}");
    const ToolId tool = f.c->tool;
    p._cm_all_btn->click();
    expect_mode(false);
    p._cm_all_btn->click();  // the mode in force: stays checked
    expect_mode(false);
    p._cm_per_btn->click();
    expect_mode(true);
    f.w->_toggle_cell_mode();  // Shift+Z
    expect_mode(false);
    f.w->_toggle_cell_mode();
    expect_mode(true);
    EXPECT_EQ(f.c->tool, tool);
}

TEST(BrushSizePanel, ToolButtonsFollowTheTool) {
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    const std::pair<QPushButton*, ToolId> buttons[] = {
        {p._pen_btn, TOOL_PEN},           {p._spline_btn, TOOL_SPLINE}, {p._curve_btn, TOOL_CURVE},
        {p._scurve_btn, TOOL_SCURVE},     {p._color_pen_btn, TOOL_COLOR_PEN},
        {p._eraser_btn, TOOL_ERASER},     {p._rough_btn, TOOL_ROUGH_PEN},
    };
    const QString rough_active =
        "QPushButton{color:#ffcccc;background:#5a3030;border:2px solid #ff6666;font-size:13px;"
        "border-radius:3px;padding:1px 6px;}";
    const QString rough_inactive =
        "QPushButton{color:#ffaaaa;background:#3a2020;border:1px solid #664444;font-size:13px;"
        "border-radius:3px;padding:1px 6px;}"
        "QPushButton:checked{color:#ffcccc;background:#5a3030;border:2px solid #ff6666;}";
    const ToolId tools[] = {TOOL_PEN, TOOL_SPLINE, TOOL_CURVE, TOOL_SCURVE, TOOL_COLOR_PEN, TOOL_ERASER,
                            TOOL_ROUGH_PEN, TOOL_FILL, TOOL_SHADOW_PEN, TOOL_LASSO, TOOL_MOVE, TOOL_PAN};
    // Runs through the tools in one window, so each step also shows that the previous tool's
    // button was switched off. The last five tools have no button among the seven, and for them
    // every button must be off.
    for (const ToolId& t : tools) {
        f.w->_set_tool(t);
        for (const auto& [b, bt] : buttons) {
            const bool on = bt == t;
            EXPECT_EQ(b->isChecked(), on) << t.toStdString() << " " << b->text().toStdString();
            if (b == p._rough_btn)
                EXPECT_EQ(b->styleSheet(), on ? rough_active : rough_inactive);
            else
                EXPECT_EQ(b->styleSheet(), BrushSizePanel::_tool_btn_style(on)) << t.toStdString();
        }
    }
}

TEST(BrushSizePanel, ToolButtonsSwitchTheTool) {
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    // The pen comes last because it is the tool at the start: by then the rough pen is current and
    // the click is a real switch. The colour pen is left to the swatch test, since its button also
    // selects a swatch.
    const std::pair<QPushButton*, ToolId> buttons[] = {
        {p._spline_btn, TOOL_SPLINE}, {p._curve_btn, TOOL_CURVE}, {p._scurve_btn, TOOL_SCURVE},
        {p._eraser_btn, TOOL_ERASER}, {p._rough_btn, TOOL_ROUGH_PEN}, {p._pen_btn, TOOL_PEN},
    };
    for (const auto& [b, t] : buttons) {
        b->click();
        EXPECT_EQ(f.c->tool, t);
        EXPECT_TRUE(b->isChecked());
    }
    p._pen_btn->click();  // already the tool: stays checked
    EXPECT_TRUE(p._pen_btn->isChecked());
    // Choosing a tool also chooses the layer drawn on. The pen goes to the cell's own line layer,
    // while the rough pen goes to LAYER_ROUGH, which is one fixed layer and not looked up through
    // a cell.
    EXPECT_EQ(f.c->current_layer, f.c->cells[0].line);
    p._rough_btn->click();
    EXPECT_EQ(f.c->current_layer, LAYER_ROUGH);
}

// ---- Colour pen ----

int selected_swatch(const BrushSizePanel& p) {
    int found = -1;
    for (int i = 0; i < p._color_pen_btns_side.size(); ++i)
        if (p._color_pen_btns_side[i]->is_selected()) {
            if (found >= 0) return -2;  // more than one
            found = i;
        }
    return found;
}

TEST(BrushSizePanel, ColourPenSwatches) {
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    ASSERT_EQ(p._color_pen_btns_side.size(), 7);
    EXPECT_EQ(selected_swatch(p), 0);
    EXPECT_EQ(p._color_pen_btns_side[0]->toolTip(), "青 (2)");
    EXPECT_EQ(p._color_pen_btns_side[6]->toolTip(), "白 (8)");
    // The key is the swatch's index plus 2: index 0 has key 2, index 3 has 5 and index 6 has 8.
    EXPECT_EQ(p._color_pen_btns_side[3]->hotkey, "5");
    EXPECT_EQ(p._color_pen_btns_side[0]->size(), QSize(20, 20));
    p._color_pen_btns_side[1]->click();  // red
    EXPECT_EQ(selected_swatch(p), 1);
    EXPECT_EQ(f.c->color_pen_color, QColor("#ff0000"));
    EXPECT_EQ(f.c->tool, TOOL_COLOR_PEN);
    EXPECT_EQ(f.c->current_layer, f.c->cells[0].color);
    EXPECT_TRUE(p._color_pen_btn->isChecked());
    p._color_pen_btns_side[6]->click();  // white is selectable like the others
    EXPECT_EQ(selected_swatch(p), 6);
    // The colour pen button with green in the document selects green.
    f.w->_set_tool(TOOL_PEN);
    // Writing the document field directly goes past the panel, so the white swatch is still the
    // selected one. The click has to read the document's colour and move the selection to index 2.
    f.c->color_pen_color = QColor("#00aa00");
    p._color_pen_btn->click();
    EXPECT_EQ(selected_swatch(p), 2);
    EXPECT_EQ(f.c->tool, TOOL_COLOR_PEN);
}

TEST(BrushSizePanel, ColourReportedByTheWindow) {
    struct Case {
        QColor color;
        int selected;  // -1 none
    };
    const Case cases[] = {
        {QColor("#123456"), -1},     {QColor("#ffdd00"), 3},      {QColor(29, 29, 29), -1},
        {QColor(30, 0, 0), -1},      {QColor(20, 20, 40), -1},    {QColor("#00ccff"), 5},
    };
    for (const Case& k : cases) {
        // A new window starts with swatch 0 selected, so a result of -1 means that the reported
        // colour cleared the selection, not that nothing happened.
        PanelFixture f;
        f.w->_set_pen_color_color_pen(k.color);
        EXPECT_EQ(selected_swatch(*f.p), k.selected) << k.color.name().toStdString();
    }
    // (20, 20, 40) is not near-black: it is matched, not cleared.
    PanelFixture f;
    // In the table above, -1 can mean either no matching swatch or a near-black colour. Planting
    // the reported colour in swatch 4 tells them apart: (20, 20, 40) selects it, while (20, 20,
    // 29) clears the selection although a swatch has exactly that colour.
    f.p->_color_pen_btns_side[4]->color = QColor(20, 20, 40);
    f.p->_set_pen_color_from_mw(QColor(20, 20, 40));
    EXPECT_EQ(selected_swatch(*f.p), 4);
    f.p->_color_pen_btns_side[4]->color = QColor(20, 20, 29);
    f.p->_set_pen_color_from_mw(QColor(20, 20, 29));
    EXPECT_EQ(selected_swatch(*f.p), -1);
}

// ---- Line pen ----

TEST(BrushSizePanel, PixelPerfectRemembersAndRestoresSizes) {
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    f.preset("color_pen_size", 5)->click();
    // The preset sets 5 and the slider then 4, so the value restored at the end shows that the
    // size in force at the toggle is remembered, not the last preset.
    f.section("color_pen_size").slider->setValue(4);
    f.section("brush_size").slider->setValue(7);
    const int spin = f.w->brush_spin->value();
    const ToolId tool = f.c->tool;
    p._pp_btn->click();  // the P key clicks it the same way
    EXPECT_TRUE(f.c->pixel_perfect);
    for (const char* attr : {"brush_size", "color_pen_size"}) {
        EXPECT_EQ(f.section(attr).val_lbl->text(), "1") << attr;
        EXPECT_EQ(f.section(attr).slider->value(), 1) << attr;
    }
    EXPECT_EQ(f.c->brush_size, 1);
    EXPECT_EQ(f.c->color_pen_size, 1);
    EXPECT_EQ(f.c->tool, tool);
    // The document's size is now 1, but the window's spin box keeps the earlier value: the toggle
    // does not pass through the normal size write, which would also have switched the tool.
    EXPECT_EQ(f.w->brush_spin->value(), spin);
    // A preset while on: the size is taken, pixel-perfect stays on.
    f.preset("brush_size", 5)->click();
    EXPECT_EQ(f.c->brush_size, 5);
    EXPECT_TRUE(p._pp_btn->isChecked());
    p._pp_btn->click();
    EXPECT_FALSE(f.c->pixel_perfect);
    // The remembered 7 wins over the 5 chosen while the mode was on; that choice is dropped. The
    // remembered value is then used up, as the check on _pre_pp_brush_size shows.
    EXPECT_EQ(f.c->brush_size, 7);
    EXPECT_EQ(f.c->color_pen_size, 4);
    EXPECT_EQ(f.section("brush_size").val_lbl->text(), "7");
    EXPECT_FALSE(p._pre_pp_brush_size.has_value());
    // Off again with nothing remembered: sizes stay.
    p._on_pp_toggle(false);
    EXPECT_EQ(f.c->brush_size, 7);
}

TEST(BrushSizePanel, BlackSwatchClickAndCancelledRecolour) {
    // Declared before the window so that it is destroyed after it, and is still in place while the
    // window is torn down.
    PromptGuard prompt;
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    const int line = f.c->cells[0].line;
    f.paint(line, 1, 1, Qt::black);
    f.w->_set_tool(TOOL_FILL);
    f.c->pen_color = QColor("#334455");
    // Ctrl+click, then cancel: nothing changes and no click follows.
    QTest::mouseClick(p._black_btn, Qt::LeftButton, Qt::ControlModifier, p._black_btn->rect().center());
    // No colour was queued, so the scripted prompt counts as cancelled, but it still records the
    // request. Its text is the starting colour, which is the pen's #334455 and not the swatch's
    // black.
    ASSERT_EQ(prompt->of("color").size(), 1u);
    EXPECT_EQ(prompt->of("color")[0].title, "主線色を変更（全フレーム全セル一括）");
    EXPECT_EQ(prompt->of("color")[0].text, "#334455");
    EXPECT_EQ(f.c->pen_color, QColor("#334455"));
    EXPECT_EQ(f.c->tool, TOOL_FILL);
    EXPECT_EQ(p._black_btn->color, QColor(Qt::black));
    EXPECT_EQ(f.pixel(line, 1, 1), QColor(Qt::black));
    EXPECT_EQ(f.c->undo_stack[0].size(), 0u);
    // A plain click: black pen, pen tool.
    QTest::mouseClick(p._black_btn, Qt::LeftButton, Qt::NoModifier, p._black_btn->rect().center());
    EXPECT_EQ(f.c->pen_color, QColor(Qt::black));
    EXPECT_EQ(f.c->tool, TOOL_PEN);
    EXPECT_TRUE(p._black_btn->is_selected());
}

// Every pixel alpha 0..255 of a row, recoloured, against the toolkit's own
// round trip through straight ARGB.
TEST(LineRecolour, RowsMatchTheStraightColourRoundTrip) {
    QImage img(256, 2, QImage::Format_ARGB32);
    for (int a = 0; a < 256; ++a) {
        // The column number is the pixel's alpha, so the row covers every alpha once with varied
        // colours. The mask keeps blue within a byte: at a = 100, 700 & 255 gives 188.
        img.setPixel(a, 0, qRgba(a, 255 - a, (a * 7) & 255, a));
        img.setPixel(a, 1, qRgba(0, 0, 0, a));
    }
    QImage layer = img.convertToFormat(LAYER_FORMAT);
    const QColor to(0xff, 0x20, 0x90);
    // The expected picture starts from the converted layer, not from img, so both sides begin with
    // the same stored pixels and the same rounding.
    QImage expect = layer.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) {
            const QRgb px = expect.pixel(x, y);
            if (qAlpha(px)) expect.setPixel(x, y, qRgba(to.red(), to.green(), to.blue(), qAlpha(px)));
        }
    expect = expect.convertToFormat(LAYER_FORMAT);
    // Stored values under alpha 0 stay as they are, whatever they hold.
    reinterpret_cast<QRgb*>(layer.scanLine(0))[0] = 0x00123456u;
    // Set in both images through raw memory and after the last conversion, because a conversion
    // need not keep colour bits under alpha 0.
    reinterpret_cast<QRgb*>(expect.scanLine(0))[0] = 0x00123456u;
    EXPECT_TRUE(rows_need_recolor(layer.constBits(), layer.bytesPerLine(), 256, 2, LineRecolor(to)));
    recolor_line_rows(layer.bits(), layer.bytesPerLine(), 256, 2, LineRecolor(to));
    // Recoloured, the rows need nothing more in that colour, and still do in another.
    EXPECT_FALSE(rows_need_recolor(layer.constBits(), layer.bytesPerLine(), 256, 2, LineRecolor(to)));
    EXPECT_TRUE(rows_need_recolor(layer.constBits(), layer.bytesPerLine(), 256, 2, LineRecolor(Qt::black)));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(raw_px(layer, x, y), raw_px(expect, x, y)) << x << "," << y;
    QImage empty(40, 3, LAYER_FORMAT);
    empty.fill(0);
    // The very last pixel is transparent but has colour bits set. A scan that looked at colour
    // without alpha would wrongly ask for a recolour.
    reinterpret_cast<QRgb*>(empty.scanLine(2))[39] = 0x00ffffffu;
    EXPECT_FALSE(rows_need_recolor(empty.constBits(), empty.bytesPerLine(), 40, 3, LineRecolor(to)));
}

TEST(LineRecolour, EveryFrameAndCellThroughTheSwatch) {
    PromptGuard prompt;
    PanelFixture f;
    Canvas& c = *f.c;
    BrushSizePanel& p = *f.p;
    c._add_cell();
    grow_frames(c, 6);
    const QColor semi(0, 0, 0, 100);
    for (int fi = 0; fi < 6; ++fi) {
        f.paint(c.cells[0].line, 1, 1, Qt::black, fi);
        f.paint(c.cells[1].line, 2, 2, semi, fi);
        f.paint(c.cells[0].color, 3, 3, Qt::black, fi);
        f.paint(c.cells[1].shadow, 4, 4, Qt::black, fi);
        f.paint(LAYER_ROUGH, 5, 5, Qt::black, fi);
    }
    // Frame 4 has no line pixels at all.
    put_px(c, 4, c.cells[0].line, 1, 1, QColor(0, 0, 0, 0));
    put_px(c, 4, c.cells[1].line, 2, 2, QColor(0, 0, 0, 0));
    c.go_to_frame(0);
    c.frames.park_outside_window();
    c.frames.wait_idle();
    // Parking runs in the background, hence the wait before this check. It makes sure the recolour
    // has to reach layers that are stored away, not just those in memory near the current frame.
    ASSERT_TRUE(c.frames.is_parked(5, c.cells[0].line));
    // Thumbnails of every frame are dropped, not only the current one's.
    TimelineWidget* tw = f.w->timeline->ts_widget;
    // Fills both caches with dummy images, so an entry that is gone afterwards must have been
    // dropped by the recolour.
    for (int fi = 0; fi < 6; ++fi) {
        tw->_thumb_cache[fi] = QImage(2, 2, QImage::Format_ARGB32);
        tw->_cell_thumb_cache[{fi, 0}] = QImage(2, 2, QImage::Format_ARGB32);
    }
    // The answer must be queued before the click, because the prompt is opened and answered while
    // the click is being handled.
    prompt->colors.push_back(QColor("#ff0000"));
    QTest::mouseClick(p._black_btn, Qt::LeftButton, Qt::ControlModifier, p._black_btn->rect().center());
    for (int fi = 0; fi < 6; ++fi) {
        SCOPED_TRACE(fi);
        if (fi != 4) {
            EXPECT_EQ(f.pixel(c.cells[0].line, 1, 1, fi), QColor("#ff0000"));
            const QColor s = f.pixel(c.cells[1].line, 2, 2, fi);
            EXPECT_EQ(s.alpha(), 100);
            EXPECT_GT(s.red(), 250);
            EXPECT_EQ(s.green(), 0);
            EXPECT_EQ(s.blue(), 0);
        }
        // Black pixels on the colour, shadow and rough layers must stay black: the recolour picks
        // pixels by layer, not by colour. The untouched pixel at (0, 0) shows that transparent
        // areas are not filled.
        EXPECT_EQ(f.pixel(c.cells[0].color, 3, 3, fi), QColor(Qt::black));
        EXPECT_EQ(f.pixel(c.cells[1].shadow, 4, 4, fi), QColor(Qt::black));
        EXPECT_EQ(f.pixel(LAYER_ROUGH, 5, 5, fi), QColor(Qt::black));
        EXPECT_EQ(f.pixel(c.cells[0].line, 0, 0, fi).alpha(), 0);
        // One undo step in each frame that changed.
        EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), fi == 4 ? 0u : 1u);
    }
    EXPECT_TRUE(tw->_cell_thumb_cache.empty());
    for (int fi = 1; fi < 6; ++fi) EXPECT_FALSE(tw->_thumb_cache.count(fi)) << fi;
    EXPECT_EQ(c.pen_color, QColor("#ff0000"));
    EXPECT_EQ(p._black_btn->color, QColor("#ff0000"));
    EXPECT_TRUE(p._black_btn->styleSheet().startsWith("background:#ff0000;"));
    EXPECT_EQ(p._black_btn->toolTip(), "主線色: #ff0000\nCtrl+クリック: 全フレーム全セルの主線色を一括変更");
    // Undo in a frame brings its black lines back.
    c.go_to_frame(2);
    // Undo stacks are kept per frame, so the project-wide change is taken back one frame at a
    // time. Undoing in frame 2 leaves frame 3 red.
    c.undo();
    EXPECT_EQ(f.pixel(c.cells[0].line, 1, 1, 2), QColor(Qt::black));
    EXPECT_EQ(f.pixel(c.cells[0].line, 1, 1, 3), QColor("#ff0000"));
    // A plain click afterwards: black pen, the swatch still red.
    p._black_btn->click();
    EXPECT_EQ(c.pen_color, QColor(Qt::black));
    EXPECT_EQ(c.tool, TOOL_PEN);
    EXPECT_EQ(p._black_btn->color, QColor("#ff0000"));
}

// A drawing stored in several frames is recoloured once and every frame
// gets the same pixels as a layer of its own would; a frame whose lines are
// in the colour already is not touched, nor is any frame the second time.
TEST(LineRecolour, SharedDrawingsAndFramesInTheColourAlready) {
    PanelFixture f;
    Canvas& c = *f.c;
    c._add_cell();
    grow_frames(c, 6);
    QImage shared = c._blank_layer();
    QImage own = c._blank_layer();
    {
        // The inner scope ends both painters before the images are handed out. Antialiasing gives
        // the line partly transparent edge pixels, so more than solid black is compared.
        QPainter q(&shared);
        q.setRenderHint(QPainter::Antialiasing);
        q.setPen(QPen(Qt::black, 2.5));
        q.drawLine(1, 1, 14, 9);
        QPainter o(&own);
        o.fillRect(QRect(3, 3, 4, 2), QColor(0, 0, 0, 90));
    }
    const LineRecolor red(QColor("#ff0000"));
    // The image is taken by value and bits() detaches it from shared data, so the caller's image
    // keeps its colour.
    auto recoloured = [&](QImage img) {
        recolor_line_rows(img.bits(), img.bytesPerLine(), img.width(), img.height(), red);
        return img;
    };
    for (int fi = 0; fi < 5; ++fi) {
        c.frames.set_layer(fi, c.cells[0].line, shared);
        // Frames 0 to 4 share one drawing in the first cell, and frame 3 uses it in the second
        // cell too. own.copy() gives the other frames equal pixels in separate memory.
        c.frames.set_layer(fi, c.cells[1].line, fi == 3 ? shared : own.copy());
    }
    c.frames.set_layer(5, c.cells[0].line, recoloured(shared.copy()));
    c.go_to_frame(0);
    c.frames.park_outside_window();
    c.frames.wait_idle();
    // The result counts frames, not layers: frames 0 to 4 change in two line layers each, yet give
    // 5 and one undo step apiece. Frame 5 is red already and its second cell is blank, so it does
    // not count.
    EXPECT_EQ(recolor_all_line_layers(c, QColor("#ff0000")), 5);
    const QImage want_shared = recoloured(shared.copy()), want_own = recoloured(own.copy());
    for (int fi = 0; fi < 6; ++fi) {
        SCOPED_TRACE(fi);
        EXPECT_EQ(c.frames.layer(fi, c.cells[0].line), want_shared);
        if (fi < 5) EXPECT_EQ(c.frames.layer(fi, c.cells[1].line), fi == 3 ? want_shared : want_own);
        EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), fi == 5 ? 0u : 1u);
    }
    c.frames.park_outside_window();
    c.frames.wait_idle();
    EXPECT_EQ(recolor_all_line_layers(c, QColor("#ff0000")), 0);
    for (int fi = 0; fi < 6; ++fi) EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), fi == 5 ? 0u : 1u);
}

TEST(LineRecolour, CommitsAFloatingSelectionFirst) {
    PanelFixture f;
    Canvas& c = *f.c;
    const int line = c.cells[0].line;
    c.current_layer = line;
    f.paint(line, 2, 2, Qt::black);
    // The cut lifts the black pixel out of the line layer into the floating selection. Recolouring
    // without committing first would miss it, and it would come back black later. current_layer is
    // set beforehand because _cut_rect is given only a rectangle.
    c._cut_rect(QRect(0, 0, 4, 4));
    ASSERT_TRUE(c._has_floating());
    EXPECT_EQ(recolor_all_line_layers(c, QColor("#00ff00")), 1);
    EXPECT_FALSE(c._has_floating());
    EXPECT_EQ(f.pixel(line, 2, 2), QColor("#00ff00"));
}

// ---- Rough pen ----

TEST(BrushSizePanel, RoughColourChoice) {
    PromptGuard prompt;
    PanelFixture f;
    BrushSizePanel& p = *f.p;
    EXPECT_EQ(p._rough_color_btn_side->color, QColor(200, 100, 100));
    EXPECT_EQ(p._rough_color_btn_side->size(), QSize(24, 24));
    const ToolId tool = f.c->tool;
    p._rough_color_btn_side->click();  // cancelled
    EXPECT_EQ(f.c->rough_pen_color, QColor(200, 100, 100, 180));
    EXPECT_EQ(p._rough_color_btn_side->color, QColor(200, 100, 100));
    prompt->colors.push_back(QColor(10, 20, 30, 255));
    p._rough_color_btn_side->click();
    // Only red, green and blue are taken from the chosen colour. The document's alpha of 180
    // stays, although the prompt returned 255.
    EXPECT_EQ(f.c->rough_pen_color, QColor(10, 20, 30, 180));
    EXPECT_EQ(p._rough_color_btn_side->color, QColor(10, 20, 30, 180));
    EXPECT_TRUE(p._rough_color_btn_side->styleSheet().startsWith("background:#0a141e;"));
    EXPECT_EQ(f.w->rough_color_btn->color, QColor(10, 20, 30, 180));
    EXPECT_EQ(f.c->tool, tool);
    EXPECT_FALSE(p._rough_color_btn_side->is_selected());
}

}  // namespace
