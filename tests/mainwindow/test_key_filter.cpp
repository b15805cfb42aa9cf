// The application key filter: Space chords, the E-held eraser, F and
// Shift+F, Ctrl and Alt while drawing, spline keys, and what happens to held
// keys when the focus goes elsewhere.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include "key_window.h"
#include "panels/brush_size_panel.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/timeline_widget.h"

namespace {

constexpr auto CTRL = Qt::ControlModifier;
constexpr auto SHIFT = Qt::ShiftModifier;

bool all_enabled(const MainWindow& w, bool on) {
    for (QShortcut* sc : w._space_blocked_shortcuts)
        if (sc->isEnabled() != on) return false;
    return true;
}

TEST(SpaceChords, WasdMovesThePaletteAndWraps) {
    KeyWindow k;
    ColorPalettePanel& pal = *k.w.palette_panel;
    const int n = static_cast<int>(pal.palette.size());
    ASSERT_GT(n, 9);
    const int rows = (n + 8) / 9;
    pal._on_click(pal.palette[0].color, 0);
    k.w._set_tool(TOOL_PEN);
    k.down(Qt::Key_Space);
    EXPECT_TRUE(k.w.canvas_view->_space_held);
    EXPECT_TRUE(all_enabled(k.w, false));
    k.tap(Qt::Key_W);  // row 0 up: the last row, clamped to the last entry
    const int expect_w = std::min((rows - 1) * 9, n - 1);
    EXPECT_EQ(pal._selected_idx, expect_w);
    EXPECT_EQ(k.c.tool, TOOL_FILL);
    EXPECT_EQ(k.c.fill_color, QColor(pal.palette[expect_w].color));
    k.w.layer_panel->select_layer(k.c.cells[0].line);
    const int layer_before = k.c.current_layer;
    pal._on_click(pal.palette[10].color, 10);
    k.tap(Qt::Key_A);
    EXPECT_EQ(pal._selected_idx, 9);
    k.tap(Qt::Key_D);
    EXPECT_EQ(pal._selected_idx, 10);
    k.tap(Qt::Key_S);
    EXPECT_EQ(pal._selected_idx, 19);
    // A held key moves again on each repeat; W went to no cell.
    k.down(Qt::Key_D);
    k.down(Qt::Key_D, {}, true);
    k.up(Qt::Key_D);
    EXPECT_EQ(pal._selected_idx, 21);
    EXPECT_EQ(k.c.current_frame, 0);
    // During a drag of the view the keys are taken without effect.
    k.w.canvas_view->_view_drag_active = true;
    k.tap(Qt::Key_D);
    EXPECT_EQ(pal._selected_idx, 21);
    k.w.canvas_view->_view_drag_active = false;
    // Space+Shift+D is no chord: the binding takes it.
    k.frames(3);
    k.tap(Qt::Key_D, SHIFT);
    EXPECT_EQ(k.c.current_frame, 2);
    k.up(Qt::Key_Space);
    EXPECT_FALSE(k.w.canvas_view->_space_held);
    EXPECT_TRUE(all_enabled(k.w, true));
    (void)layer_before;
    // W selects the cell above again once Space is up.
    k.cells(2);
    k.w.layer_panel->select_layer(k.c.cells[1].line);
    k.tap(Qt::Key_W);
    EXPECT_EQ(k.c.current_layer, k.c.cells[0].line);
}

TEST(SpaceChords, ZxcvToggleOnceHoweverLongHeld) {
    KeyWindow k;
    Timeline& tl = *k.w.timeline;
    struct Case {
        int key;
        QPushButton* button;
        std::function<bool()> state;
    };
    const Case cases[] = {
        {Qt::Key_Z, tl.onion_btn, [&] { return k.c.onion_skin; }},
        {Qt::Key_X, tl.line_onion_btn, [&] { return k.c.onion_line_mode != "off"; }},
        {Qt::Key_C, tl.color_onion_btn, [&] { return k.c.onion_line_mode != "off"; }},
        {Qt::Key_V, tl.loop_btn, [&] { return tl.loop_btn->isChecked(); }},
    };
    k.down(Qt::Key_Space);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.key);
        const bool before = cs.button->isChecked();
        const ToolId tool = k.c.tool;
        k.down(cs.key);
        for (int i = 0; i < 3; ++i) k.down(cs.key, {}, true);
        k.up(cs.key);
        EXPECT_EQ(cs.button->isChecked(), !before);
        EXPECT_EQ(cs.state(), !before);
        EXPECT_EQ(k.c.tool, tool);  // the fill-tool bindings stayed off
        k.tap(cs.key);
        EXPECT_EQ(cs.button->isChecked(), before);
    }
    k.up(Qt::Key_Space);
}

TEST(SpaceChords, DigitsSetThePenSizeOfTheTool) {
    KeyWindow k;
    auto size_after = [&](const ToolId& tool, int key) {
        k.w._set_tool(tool);
        k.down(Qt::Key_Space);
        k.tap(key);
        k.up(Qt::Key_Space);
    };
    size_after(TOOL_PEN, Qt::Key_1);
    EXPECT_EQ(k.c.brush_size, 1);
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    size_after(TOOL_ERASER, Qt::Key_5);
    EXPECT_EQ(k.c.eraser_size, 5);
    size_after(TOOL_COLOR_PEN, Qt::Key_7);
    EXPECT_EQ(k.c.color_pen_size, 7);
    EXPECT_NE(k.c.color_pen_color, QColor("#00ccff"));  // "7" chose no colour
    size_after(TOOL_ROUGH_PEN, Qt::Key_9);
    EXPECT_EQ(k.c.rough_pen_size, 9);
    ColorPalettePanel& pal = *k.w.palette_panel;
    QSignalSpy slider_moved(pal._shadow_pen_slider, &QSlider::valueChanged);
    size_after(TOOL_SHADOW_PEN, Qt::Key_6);
    EXPECT_EQ(k.c.shadow_pen_size, 6);
    EXPECT_EQ(pal._shadow_pen_slider->value(), 6);
    EXPECT_EQ(pal._shadow_pen_val_lbl->text(), "6");
    EXPECT_EQ(slider_moved.count(), 0);
    // Other tools: taken, nothing changes.
    const int sizes = k.c.brush_size + k.c.eraser_size + k.c.rough_pen_size;
    size_after(TOOL_FILL, Qt::Key_3);
    EXPECT_EQ(k.c.brush_size + k.c.eraser_size + k.c.rough_pen_size, sizes);
    EXPECT_EQ(k.c.tool, TOOL_FILL);
    // The hidden spin boxes are not mirrors of these chords.
    EXPECT_EQ(k.w.brush_spin->value(), 3);
}

TEST(SpaceChords, FocusLossWhileSpaceIsHeldLetsItGo) {
    KeyWindow k;
    k.frames(3);
    k.down(Qt::Key_Space);
    ASSERT_TRUE(all_enabled(k.w, false));
    k.lose_focus();
    EXPECT_FALSE(k.w.canvas_view->_space_held);
    EXPECT_TRUE(all_enabled(k.w, true));
    k.regain_focus();
    k.tap(Qt::Key_D);
    EXPECT_EQ(k.c.current_frame, 2);
}

TEST(SpaceChords, SpaceAbortsAStrokeAndItsReleaseReachesTheView) {
    KeyWindow k;
    k.mouse_down(2, 2);
    k.mouse_move(8, 2);
    ASSERT_TRUE(k.c.drawing);
    k.down(Qt::Key_Space);
    EXPECT_FALSE(k.c.drawing);
    EXPECT_FALSE(k.inked(k.c.cells[0].line, 0));
    k.mouse_up(8, 2);
    k.up(Qt::Key_Space);
    EXPECT_FALSE(k.w.canvas_view->_space_held);
}

TEST(EraserHold, PressDrawReleaseReturnsToThePreviousTool) {
    KeyWindow k;
    k.w._set_tool(TOOL_COLOR_PEN);
    const int colour_layer = k.c.cells[0].color;
    ASSERT_EQ(k.c.current_layer, colour_layer);
    k.paint(k.c.cells[0].line, 4, 4, Qt::black);
    k.down(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    EXPECT_EQ(k.c.current_layer, k.c.cells[0].line);
    EXPECT_EQ(k.w._eraser_hold_prev_tool, TOOL_COLOR_PEN);
    k.down(Qt::Key_E, {}, true);  // repeats change nothing
    EXPECT_EQ(k.w._eraser_hold_prev_tool, TOOL_COLOR_PEN);
    k.mouse_down(4, 4);
    k.mouse_move(5, 4);
    k.mouse_up(5, 4);
    EXPECT_EQ(k.alpha(k.c.cells[0].line, 4, 4), 0);
    k.up(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_COLOR_PEN);
    EXPECT_EQ(k.c.current_layer, colour_layer);
    EXPECT_FALSE(k.w._eraser_hold_prev_tool);
    EXPECT_FALSE(k.w._eraser_hold_used);
}

TEST(EraserHold, WithoutErasingTheEraserStays) {
    KeyWindow k;
    k.tap(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    // With the eraser already the tool, E changes nothing.
    k.down(Qt::Key_E);
    EXPECT_FALSE(k.w._eraser_hold_prev_tool);
    k.mouse_down(1, 1);
    k.mouse_up(1, 1);
    k.up(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
}

TEST(EraserHold, FromTheRoughLayerReturnsToThePreviousToolsLayer) {
    KeyWindow k;
    k.w._set_tool(TOOL_ROUGH_PEN);
    ASSERT_EQ(k.c.current_layer, LAYER_ROUGH);
    k.down(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    EXPECT_EQ(k.c.current_layer, LAYER_ROUGH);  // the eraser keeps the rough layer
    k.mouse_down(3, 3);
    k.mouse_up(3, 3);
    k.up(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ROUGH_PEN);
    EXPECT_EQ(k.c.current_layer, LAYER_ROUGH);
}

TEST(EraserHold, FocusLossAfterErasingReturnsAndForgetsTheHold) {
    KeyWindow k;
    k.down(Qt::Key_E);
    k.mouse_down(3, 3);
    k.mouse_up(3, 3);
    k.lose_focus();
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    EXPECT_FALSE(k.w._eraser_hold_prev_tool);
    EXPECT_FALSE(k.w._eraser_hold_used);
    k.regain_focus();
    // Erasing with the eraser chosen later does not count as a hold.
    k.w._set_tool(TOOL_ERASER);
    k.mouse_down(3, 3);
    k.mouse_up(3, 3);
    EXPECT_FALSE(k.w._eraser_hold_used);
}

TEST(EraserHold, FocusLossBeforeErasingKeepsTheEraser) {
    KeyWindow k;
    k.down(Qt::Key_E);
    k.lose_focus();
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    EXPECT_FALSE(k.w._eraser_hold_prev_tool);
    k.regain_focus();
    k.mouse_down(3, 3);
    k.mouse_up(3, 3);
    k.up(Qt::Key_E);  // a late release changes nothing
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
}

// An X server repeats a held key as release and press pairs with one
// timestamp that the toolkit may leave unmarked: such a pair does not end
// the hold, and whatever acts once per press acts once. These windows wait
// for pairs as the program does.
constexpr int GRACE = 30;

TEST(UnmarkedRepeats, EraserStrokeGoesOnThroughAPair) {
    KeyWindow k(32, 24, GRACE);
    k.t_down(Qt::Key_E);
    k.mouse_down(2, 4);
    k.mouse_move(6, 4);
    k.x_repeat(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    EXPECT_TRUE(k.c.drawing);
    EXPECT_EQ(k.w._eraser_hold_prev_tool, TOOL_PEN);
    k.mouse_move(10, 4);
    k.mouse_up(10, 4);
    k.t_up(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);  // the release waits its grace
    QTest::qWait(80);
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    EXPECT_FALSE(k.w._eraser_hold_prev_tool);
}

TEST(UnmarkedRepeats, SpaceDragGoesOnAndAChordKeyRightAfterGetsItsBinding) {
    KeyWindow k(32, 24, GRACE);
    k.frames(3);
    k.c.go_to_frame(0);
    CanvasView& v = *k.w.canvas_view;
    k.t_down(Qt::Key_Space);
    k.mouse_down(4, 4);
    k.mouse_move(8, 6);
    ASSERT_TRUE(v._view_drag_active);
    k.x_repeat(Qt::Key_Space);
    EXPECT_TRUE(v._view_drag_active);
    EXPECT_TRUE(v._space_held);
    EXPECT_TRUE(all_enabled(k.w, false));
    k.mouse_up(8, 6);
    // Space up and D at once: the release goes first, then D's binding.
    const int palette_idx = k.w.palette_panel->_selected_idx;
    k.t_up(Qt::Key_Space);
    k.t_tap(Qt::Key_D);
    EXPECT_FALSE(v._space_held);
    EXPECT_TRUE(all_enabled(k.w, true));
    EXPECT_EQ(k.c.current_frame, 1);
    EXPECT_EQ(k.w.palette_panel->_selected_idx, palette_idx);  // no chord
}

TEST(UnmarkedRepeats, FocusLossLetsAWaitingReleaseGo) {
    KeyWindow k(32, 24, GRACE);
    k.t_down(Qt::Key_E);
    k.mouse_down(3, 3);
    k.mouse_up(3, 3);
    k.t_up(Qt::Key_E);
    k.lose_focus();
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    QTest::qWait(60);
    EXPECT_EQ(k.c.tool, TOOL_PEN);
}

TEST(UnmarkedRepeats, SpaceChordSwitchesFlipOnceHoweverLongHeld) {
    KeyWindow k(32, 24, GRACE);
    Timeline& tl = *k.w.timeline;
    for (auto [key, button] : {std::pair{Qt::Key_Z, tl.onion_btn}, {Qt::Key_X, tl.line_onion_btn},
                               {Qt::Key_C, tl.color_onion_btn}, {Qt::Key_V, tl.loop_btn}}) {
        SCOPED_TRACE(key);
        const bool before = button->isChecked();
        k.t_down(Qt::Key_Space);
        k.t_down(key);
        for (int i = 0; i < 5; ++i) k.x_repeat(key);
        EXPECT_EQ(button->isChecked(), !before);
        k.t_up(key);
        k.t_up(Qt::Key_Space);
        QTest::qWait(GRACE * 2);
        EXPECT_EQ(button->isChecked(), !before);
        EXPECT_FALSE(k.w.canvas_view->_space_held);
        EXPECT_TRUE(all_enabled(k.w, true));
        EXPECT_EQ(k.c.tool, TOOL_PEN);
    }
}

TEST(UnmarkedRepeats, HeldFPlaysOnceAndTwoPressesPlayAndStop) {
    KeyWindow k(32, 24, GRACE);
    k.frames(3);
    Timeline& tl = *k.w.timeline;
    for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(SHIFT)}) {
        SCOPED_TRACE(int(m));
        k.t_down(Qt::Key_F, m);
        for (int i = 0; i < 3; ++i) k.x_repeat(Qt::Key_F, m);
        k.t_up(Qt::Key_F, m);
        EXPECT_TRUE(tl.playing);
        EXPECT_EQ(tl._play_loop_override, m == SHIFT);
        // Two presses in quick succession, each at its own time: two presses.
        k.t_tap(Qt::Key_F, m);
        EXPECT_FALSE(tl.playing);
        k.t_tap(Qt::Key_F, m);
        EXPECT_TRUE(tl.playing);
        k.t_tap(Qt::Key_F, m);
        EXPECT_FALSE(tl.playing);
    }
}

// The same mark for every key: a binding that does not repeat fires once,
// and the view's own keys, which act on a press and not on its repeats,
// act once.
TEST(UnmarkedRepeats, EveryKeyActsOncePerPress) {
    KeyWindow k(32, 24, GRACE);
    auto* once = new QShortcut(QKeySequence("K"), &k.w);
    once->setAutoRepeat(false);
    QSignalSpy fired(once, &QShortcut::activated);
    k.t_down(Qt::Key_K);
    for (int i = 0; i < 3; ++i) k.x_repeat(Qt::Key_K);
    k.t_up(Qt::Key_K);
    EXPECT_EQ(fired.count(), 1);
    k.t_tap(Qt::Key_K);
    EXPECT_EQ(fired.count(), 2);
    // A binding that repeats goes on repeating.
    k.frames(4);
    k.c.go_to_frame(0);
    k.t_down(Qt::Key_D);
    for (int i = 0; i < 2; ++i) k.x_repeat(Qt::Key_D);
    k.t_up(Qt::Key_D);
    EXPECT_EQ(k.c.current_frame, 3);
    // "+" zooms the view once a press.
    const double zoom = k.w.canvas_view->_zoom;
    k.t_down(Qt::Key_Plus);
    for (int i = 0; i < 3; ++i) k.x_repeat(Qt::Key_Plus);
    k.t_up(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(k.w.canvas_view->_zoom, std::min(zoom * 2.0, 32.0));
}

// ---- Text fields ----

// What is typed at speed into a text field of the window arrives in it,
// letter for letter, and no command runs.
TEST(TextFields, TakeEveryKeyAsTyped) {
    struct Case {
        const char* name;
        std::function<QWidget*(KeyWindow&)> make;
        QString typed, shown;
        std::function<QString(QWidget*)> text;
    };
    const auto line_text = [](QWidget* f) { return static_cast<QLineEdit*>(f)->text(); };
    const Case cases[] = {
        {"light-table field",
         [](KeyWindow& k) -> QWidget* {
             k.w._lt_frame_edit_tb->clear();
             return k.w._lt_frame_edit_tb;
         },
         "1,  2 see  fee q a s d zxcv", "1,  2 see  fee q a s d zxcv", line_text},
        {"spin box",
         [](KeyWindow& k) -> QWidget* {
             auto* s = new QSpinBox(k.w.centralWidget());
             s->setRange(0, 99999);
             s->clear();
             return s;
         },
         "1 2 3", "123", [](QWidget* f) { return static_cast<QSpinBox*>(f)->text(); }},
        {"editable combo box",
         [](KeyWindow& k) -> QWidget* {
             auto* cb = new QComboBox(k.w.centralWidget());
             cb->setEditable(true);
             return cb;
         },
         "see  fee e", "see  fee e", [](QWidget* f) { return static_cast<QComboBox*>(f)->currentText(); }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        KeyWindow k(32, 24, GRACE);
        k.frames(3);
        k.cells(2);
        k.w.layer_panel->select_layer(k.c.cells[0].line);
        QWidget* field = cs.make(k);
        field->show();
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        k.type(cs.typed);
        QTest::qWait(GRACE * 2);
        EXPECT_EQ(cs.text(field), cs.shown);
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(k.c.tool, TOOL_PEN);
        EXPECT_EQ(k.c.current_frame, 1);
        EXPECT_EQ(k.c.current_layer, k.c.cells[0].line);
        EXPECT_FALSE(k.w.timeline->playing);
        EXPECT_FALSE(k.w.canvas_view->_space_held);
        EXPECT_TRUE(all_enabled(k.w, true));
    }
}

// Return finishes a cell label edit and Escape leaves it; the window's
// "Return" (which would finish the pending spline) does not take the key.
TEST(TextFields, ReturnAndEscapeBelongToTheLabelEditor) {
    KeyWindow k(32, 24, GRACE);
    k.w._set_tool(TOOL_SPLINE);
    k.c.spline_pts = {{QPointF(2, 2), false}, {QPointF(10, 8), false}, {QPointF(20, 2), false}};
    k.c.spline_drawing = true;
    CellRow* row = k.w.layer_panel->cell_rows[0];
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        row->_start_label_edit();
        ASSERT_TRUE(row->_label_edit->hasFocus());
        k.type("  keep  free a s d ");
        k.t_tap(key);
        EXPECT_EQ(k.c.cells[0].label, std::optional<QString>("keep  free a s d"));
        EXPECT_EQ(row->_label_lbl->text(), "keep  free a s d");
        EXPECT_TRUE(row->_label_edit->isHidden());
        EXPECT_EQ(k.c.spline_pts.size(), 3);
        k.c.cells[0].label.reset();
    }
    row->_start_label_edit();
    k.type("x");
    k.t_tap(Qt::Key_Escape);
    EXPECT_FALSE(k.c.cells[0].label.has_value());
    EXPECT_EQ(row->_label_lbl->text(), "keep  free a s d");
    EXPECT_TRUE(row->_label_edit->isHidden());
    EXPECT_EQ(k.c.spline_pts.size(), 3);
    // Away from a text field "Return" is the window's again.
    k.w.canvas_view->setFocus();
    k.t_tap(Qt::Key_Return);
    EXPECT_TRUE(k.c.spline_pts.isEmpty());
}

// Space or E held when the focus goes into a text field: their releases
// go to the field, so the holds end as the field takes the focus.
TEST(TextFields, HeldKeysEndAsAFieldTakesTheFocus) {
    KeyWindow k(32, 24, GRACE);
    k.t_down(Qt::Key_Space);
    ASSERT_TRUE(all_enabled(k.w, false));
    k.w._lt_frame_edit_tb->setVisible(true);
    k.w._lt_frame_edit_tb->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), k.w._lt_frame_edit_tb);
    EXPECT_FALSE(k.w.canvas_view->_space_held);
    EXPECT_TRUE(all_enabled(k.w, true));
    k.t_up(Qt::Key_Space);
    EXPECT_EQ(k.w._lt_frame_edit_tb->text(), "1,2");
}

// ---- The replace-colour eyedropper ----

// Escape ends the wait for the pick wherever the focus is, with no colour
// changed; a text field that has the focus still gets its Escape.
TEST(ReplacePick, EscapeEndsTheWaitWhateverHasTheFocus) {
    struct Case {
        const char* name;
        std::function<QWidget*(KeyWindow&)> focus;
    };
    const Case cases[] = {
        {"canvas view", [](KeyWindow& k) -> QWidget* { return k.w.canvas_view; }},
        {"light-table field",
         [](KeyWindow& k) -> QWidget* {
             k.w._lt_frame_edit_tb->setVisible(true);
             return k.w._lt_frame_edit_tb;
         }},
        {"spin box in the palette panel",
         [](KeyWindow& k) -> QWidget* {
             auto* s = new QSpinBox(k.w.palette_panel);
             s->show();
             return s;
         }},
        {"palette panel button",
         [](KeyWindow& k) -> QWidget* { return k.w.palette_panel->findChild<QPushButton*>(); }},
        {"timeline strip", [](KeyWindow& k) -> QWidget* { return k.w.timeline->ts_widget; }},
        {"cell label editor",
         [](KeyWindow& k) -> QWidget* {
             k.w.layer_panel->cell_rows[0]->_start_label_edit();
             return k.w.layer_panel->cell_rows[0]->_label_edit;
         }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        KeyWindow k(32, 24, GRACE);
        const QColor before = k.w._rep_src_color;
        k.w._rep_src_btn->click();
        ASSERT_TRUE(k.c._replace_eyedrop_waiting);
        QWidget* target = cs.focus(k);
        ASSERT_NE(target, nullptr);
        target->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), target);
        const QString label_before = k.w.layer_panel->cell_rows[0]->_label_lbl->text();
        k.t_tap(Qt::Key_Escape);
        EXPECT_FALSE(k.c._replace_eyedrop_waiting);
        EXPECT_EQ(k.w._rep_src_color, before);
        EXPECT_FALSE(k.w._rep_src_btn->styleSheet().contains("#ffff44"));
        EXPECT_EQ(k.w.canvas_view->cursor().shape(), Qt::BlankCursor);
        // An open label editor left its edit on the same key, storing nothing.
        EXPECT_TRUE(k.w.layer_panel->cell_rows[0]->_label_edit->isHidden());
        EXPECT_FALSE(k.c.cells[0].label.has_value());
        EXPECT_EQ(k.w.layer_panel->cell_rows[0]->_label_lbl->text(), label_before);
        // Armed again, the next Escape ends the wait again.
        k.w._rep_src_btn->click();
        ASSERT_TRUE(k.c._replace_eyedrop_waiting);
        k.t_tap(Qt::Key_Escape);
        EXPECT_FALSE(k.c._replace_eyedrop_waiting);
    }
}

TEST(Playback, FPlaysOnceShiftFLoopsEitherStops) {
    KeyWindow k;
    k.frames(3);
    Timeline& tl = *k.w.timeline;
    k.tap(Qt::Key_F);
    EXPECT_TRUE(tl.playing);
    EXPECT_EQ(tl._play_loop_override, false);
    k.tap(Qt::Key_F, SHIFT);
    EXPECT_FALSE(tl.playing);
    k.tap(Qt::Key_F, SHIFT);
    EXPECT_TRUE(tl.playing);
    EXPECT_EQ(tl._play_loop_override, true);
    k.tap(Qt::Key_F);
    EXPECT_FALSE(tl.playing);
    // Ctrl+F is no binding: it reaches the filter too.
    k.tap(Qt::Key_F, CTRL);
    EXPECT_TRUE(tl.playing);
    tl.stop_play();
}

TEST(Playback, EThenFErasesNothingAndPlaysOnce) {
    KeyWindow k;
    k.frames(2);
    k.down(Qt::Key_E);
    k.tap(Qt::Key_F);
    EXPECT_TRUE(k.w.timeline->playing);
    k.up(Qt::Key_E);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    k.w.timeline->stop_play();
}

TEST(Playback, FocusLossBetweenFPressAndRelease) {
    KeyWindow k;
    k.frames(2);
    k.down(Qt::Key_F);
    EXPECT_TRUE(k.w.timeline->playing);
    k.lose_focus();
    k.regain_focus();
    k.up(Qt::Key_F);  // a release alone does nothing
    EXPECT_TRUE(k.w.timeline->playing);
    k.tap(Qt::Key_F);
    EXPECT_FALSE(k.w.timeline->playing);
}

// ---- Ctrl and Alt while drawing ----

TEST(CtrlAlt, CtrlDuringAPenStrokeArmsTheEndSnapAltDisarms) {
    KeyWindow k;
    k.paint(k.c.cells[0].line, 20, 10, Qt::black);
    k.down(Qt::Key_Control, CTRL);
    EXPECT_TRUE(k.c._dbg_ctrl);
    EXPECT_FALSE(k.c.ctrl_snap_end_pending);  // no stroke: nothing armed
    k.up(Qt::Key_Control);
    EXPECT_FALSE(k.c._dbg_ctrl);

    k.mouse_down(2, 2);
    k.mouse_move(6, 2);
    k.down(Qt::Key_Control, CTRL);
    EXPECT_TRUE(k.c.ctrl_snap_end_pending);
    EXPECT_FALSE(k.c._snap_pending_mask.empty());
    k.down(Qt::Key_Alt, CTRL | Qt::AltModifier);
    EXPECT_TRUE(k.c._dbg_alt);
    EXPECT_TRUE(k.c._ctrl_alt_was_pressed);
    EXPECT_FALSE(k.c.ctrl_snap_end_pending);
    EXPECT_TRUE(k.c._snap_pending_mask.empty());
    k.up(Qt::Key_Alt, CTRL);
    EXPECT_FALSE(k.c._dbg_alt);
    k.up(Qt::Key_Control);
    k.mouse_up(6, 2);
}

TEST(CtrlAlt, FocusLossWhileCtrlIsHeldDisarms) {
    KeyWindow k;
    k.mouse_down(2, 2);
    k.mouse_move(6, 2);
    k.down(Qt::Key_Control, CTRL);
    k.down(Qt::Key_Alt, CTRL | Qt::AltModifier);
    k.up(Qt::Key_Alt, CTRL);
    k.down(Qt::Key_Control, CTRL);
    k.lose_focus();
    EXPECT_FALSE(k.c._dbg_ctrl);
    EXPECT_FALSE(k.c._dbg_alt);
    EXPECT_FALSE(k.c.ctrl_snap_end_pending);
    EXPECT_TRUE(k.c._snap_pending_mask.empty());
    EXPECT_FALSE(k.c._ctrl_alt_was_pressed);
}

TEST(CtrlAlt, AltCommitsASplineWithPointsWithoutCtrl) {
    KeyWindow k;
    k.w._set_tool(TOOL_SPLINE);
    k.c.spline_pts = {{QPointF(2, 2), false}, {QPointF(10, 8), false}, {QPointF(20, 2), false}};
    k.c.spline_drawing = true;
    k.down(Qt::Key_Control, CTRL);
    k.down(Qt::Key_Alt, CTRL | Qt::AltModifier);  // Ctrl+Alt: no commit
    EXPECT_EQ(k.c.spline_pts.size(), 3);
    k.up(Qt::Key_Alt, CTRL);
    k.up(Qt::Key_Control);
    k.down(Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(k.c.spline_pts.isEmpty());
    EXPECT_TRUE(k.inked(k.c.cells[0].line, 0));
    k.up(Qt::Key_Alt);
}

TEST(SplineKeys, CtrlZTakesBackPointsBeforeUndoing) {
    KeyWindow k;
    k.w._set_tool(TOOL_SPLINE);
    k.c._push_undo();
    k.c.spline_pts = {{QPointF(2, 2), false}, {QPointF(10, 8), false}};
    k.c.spline_drawing = true;
    k.tap(Qt::Key_Z, CTRL);
    EXPECT_EQ(k.c.spline_pts.size(), 1);
    EXPECT_TRUE(k.c.spline_drawing);
    EXPECT_EQ(k.c.undo_stack[0].size(), 1u);
    k.tap(Qt::Key_Z, CTRL);
    EXPECT_TRUE(k.c.spline_pts.isEmpty());
    EXPECT_FALSE(k.c.spline_drawing);
    EXPECT_EQ(k.c.undo_stack[0].size(), 1u);
    k.tap(Qt::Key_Z, CTRL);  // no points left: undo
    EXPECT_TRUE(k.c.undo_stack[0].empty());
}

// ---- A held stroke and the keys that change the frame ----

TEST(HeldStroke, FrameKeysEndTheStrokeInItsOwnFrame) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        int frame_after;
    };
    const Case cases[] = {
        {"D", Qt::Key_D, {}, 1},     {"Right", Qt::Key_Right, {}, 1},
        {"Shift+D", Qt::Key_D, SHIFT, 2}, {"Alt+D", Qt::Key_D, Qt::AltModifier, 1},
        {"Ctrl+Z", Qt::Key_Z, CTRL, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        KeyWindow k;
        k.frames(3);
        k.c.go_to_frame(0);
        const int line = k.c.cells[0].line;
        k.mouse_down(2, 2);
        k.mouse_move(8, 2);
        k.tap(cs.key, cs.mods);
        EXPECT_FALSE(k.c.drawing);
        EXPECT_EQ(k.c.current_frame, cs.frame_after);
        // The rest of the drag draws nowhere.
        k.mouse_move(12, 6);
        k.mouse_up(12, 6);
        if (cs.key == Qt::Key_Z) {
            EXPECT_FALSE(k.inked(line, 0));  // the stroke was the step undone
            EXPECT_EQ(k.c.redo_stack[0].size(), 1u);
        } else {
            EXPECT_TRUE(k.inked(line, 0));
            EXPECT_GT(k.alpha(line, 8, 2, 0), 0);
            EXPECT_EQ(k.alpha(line, 12, 6, 0), 0);
        }
        for (int fi = 1; fi < k.frame_count(); ++fi) EXPECT_FALSE(k.inked(line, fi)) << fi;
    }
}

// ---- Which keys are the filter's ----

TEST(FilterScope, NotWhileAModalDialogIsOpen) {
    KeyWindow k;
    QDialog dlg(&k.w);
    dlg.setModal(true);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    for (int key : {Qt::Key_E, Qt::Key_F, Qt::Key_Space})
        QTest::simulateEvent(dlg.windowHandle(), true, key, {}, KeyWindow::text_of(key, {}), false);
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    EXPECT_FALSE(k.w.timeline->playing);
    EXPECT_FALSE(k.w.canvas_view->_space_held);
    EXPECT_TRUE(all_enabled(k.w, true));
}

TEST(FilterScope, NotWhileAPopupMenuIsOpen) {
    KeyWindow k;
    QMenu menu(&k.w);
    menu.addAction("x");
    menu.popup(k.w.mapToGlobal(QPoint(50, 50)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    // The keyboard goes to the menu while it is open.
    QKeyEvent e(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, "e");
    QCoreApplication::sendEvent(k.w.canvas_view, &e);
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    menu.close();
}

TEST(FilterScope, EachWindowKeepsItsOwnKeys) {
    KeyWindow a;
    KeyWindow b;  // shown last: the active one
    ASSERT_TRUE(b.w.isActiveWindow());
    b.down(Qt::Key_E);
    b.down(Qt::Key_Space);
    EXPECT_EQ(b.c.tool, TOOL_ERASER);
    EXPECT_EQ(a.c.tool, TOOL_PEN);
    EXPECT_TRUE(b.w.canvas_view->_space_held);
    EXPECT_FALSE(a.w.canvas_view->_space_held);
    EXPECT_TRUE(all_enabled(a.w, true));
    b.up(Qt::Key_Space);
    b.up(Qt::Key_E);
}

// The toolkit hands one key event to the application filters several times
// (the platform window, the focus widget, each parent it propagates to).
// A pass-on step leaves the state of one delivery: Ctrl arms the end snap
// and later deliveries of the same press keep that arming and its mask.
TEST(FilterScope, PassedOnKeysActOnceThoughDeliveredRepeatedly) {
    KeyWindow k;
    struct Watch : QObject {
        Canvas* c;
        int seen = 0;
        std::vector<const void*> masks;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Control) {
                ++seen;
                masks.push_back(c->_snap_pending_mask.data);
            }
            return false;
        }
    } watch;
    watch.c = &k.c;
    k.mouse_down(2, 2);
    k.mouse_move(6, 2);
    // A focus widget that ignores the key: it propagates to each parent.
    k.w.timeline->play_btn->setFocusPolicy(Qt::StrongFocus);
    k.w.timeline->play_btn->setFocus();
    qApp->installEventFilter(&watch);  // runs before the window's filter
    k.down(Qt::Key_Control, CTRL);
    qApp->removeEventFilter(&watch);
    ASSERT_GT(watch.seen, 1);
    EXPECT_TRUE(k.c.ctrl_snap_end_pending);
    EXPECT_TRUE(k.c._dbg_ctrl);
    ASSERT_FALSE(k.c._snap_pending_mask.empty());
    // Deliveries came after the one that armed, and found the same mask.
    int after_arming = 0;
    for (const void* m : watch.masks) {
        if (!m) continue;
        ++after_arming;
        EXPECT_EQ(m, k.c._snap_pending_mask.data);
    }
    EXPECT_GT(after_arming, 0);
    k.up(Qt::Key_Control);
    k.mouse_up(6, 2);
}

// A consumed key ends its delivery: Space and E act once, and the widget
// under the focus never sees them.
TEST(FilterScope, ConsumedKeysReachNoWidget) {
    KeyWindow k;
    struct Count : QObject {
        QObject* target;
        int n = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == target && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) ++n;
            return false;
        }
    } count;
    count.target = k.w.canvas_view;
    k.w.canvas_view->installEventFilter(&count);
    k.tap(Qt::Key_Space);
    k.tap(Qt::Key_E);
    EXPECT_EQ(count.n, 0);
    EXPECT_EQ(k.c.tool, TOOL_ERASER);
    EXPECT_FALSE(k.w.canvas_view->_space_held);
    k.w.canvas_view->removeEventFilter(&count);
}

}  // namespace
