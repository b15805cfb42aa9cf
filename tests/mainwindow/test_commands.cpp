// The main window's commands: tool switching and its tables, colours and
// sizes, the light-table list, clearing, colour replacement and the
// hue/saturation/lightness adjustment.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <functional>

#include "app/pixel_array.h"
#include "common/scripted_prompt.h"
#include "document/doc_fixture.h"
#include "document/frame_storage_fixture.h"
#include "document/parked_layer.h"
#include "main_window_fixture.h"
#include "mainwindow/hsl_layer.h"
#include "mainwindow/light_table.h"
#include "mainwindow/tool_tables.h"
#include "raster/hsl_adjust.h"

// Damages the packed data of one band of a parked layer, as broken memory
// would.
struct ParkedLayerTestAccess {
    // The record is changed in place, past its const, so a frame list that holds the same record
    // sees the damage too. With a length of INT_MAX the band no longer describes its packed bytes,
    // and unpacking the layer has to fail there.
    static void damage_band(const ParkedLayer& l, int band) {
        const_cast<ParkedLayer&>(l).bands_[static_cast<size_t>(band)].length = std::numeric_limits<int>::max();
    }
};

namespace {

// ---- Tables of the tool switch ----

TEST(ToolTables, LayerChosenForEachTool) {
    // Line, color and shadow get three different numbers that are not in ascending order, so a
    // table that mixed two of them up, or counted upward from the line layer, would fail.
    const CellInfo cell{QStringLiteral("B"), std::nullopt, 6, 4, 5};  // line 6, color 4, shadow 5
    // `current` is the layer in use before the switch. An empty `layer` means that the tool has no
    // layer of its own and the current one stays.
    struct Case {
        ToolId tool;
        int current;
        std::optional<int> layer;
    };
    // The eraser has two rows because its answer depends on the current layer: from shadow layer 5
    // it goes to line layer 6, but on the rough layer it stays where it is. The three fill tools
    // share shadow layer 5 with the shadow pen.
    const Case cases[] = {
        {TOOL_PEN, 4, 6},          {TOOL_SPLINE, 4, 6},       {TOOL_COLOR_PEN, 6, 4},
        {TOOL_ROUGH_PEN, 6, LAYER_ROUGH},                     {TOOL_ERASER, 5, 6},
        {TOOL_ERASER, LAYER_ROUGH, std::nullopt},             {TOOL_FILL, 6, 5},
        {TOOL_LASSO_FILL, 6, 5},   {TOOL_ENCLOSED_FILL, 6, 5}, {TOOL_SHADOW_PEN, 6, 5},
        {TOOL_CURVE, 4, std::nullopt}, {TOOL_SCURVE, 4, std::nullopt}, {TOOL_RECT, 4, std::nullopt},
        {TOOL_ELLIPSE, 4, std::nullopt}, {TOOL_LASSO, 4, std::nullopt}, {TOOL_POLYLINE, 4, std::nullopt},
        {TOOL_AUTO_SEL, 4, std::nullopt}, {TOOL_MOVE, 4, std::nullopt}, {TOOL_ROTATE, 4, std::nullopt},
        {TOOL_PAN, 4, std::nullopt},
    };
    for (const Case& k : cases)
        EXPECT_EQ(layer_for_tool(k.tool, cell, k.current), k.layer) << k.tool.toStdString();
}

// A size step is a pointer to the setting to change and the upper bound for it. The colour and
// shadow pens and the fill tool all step `brush_size`, so they share one value with the pen; the
// eraser and the rough pen have their own field and bound.
TEST(ToolTables, SizeSteppedForEachTool) {
    struct Case {
        ToolId tool;
        int ToolSettings::*field;
        int bound;
    };
    const Case cases[] = {
        {TOOL_ERASER, &ToolSettings::eraser_size, 200},
        {TOOL_ROUGH_PEN, &ToolSettings::rough_pen_size, 20},
        {TOOL_PEN, &ToolSettings::brush_size, 100},
        {TOOL_COLOR_PEN, &ToolSettings::brush_size, 100},
        {TOOL_SHADOW_PEN, &ToolSettings::brush_size, 100},
        {TOOL_FILL, &ToolSettings::brush_size, 100},
    };
    for (const Case& k : cases) {
        const SizeStep s = size_step_for_tool(k.tool);
        EXPECT_EQ(s.field, k.field) << k.tool.toStdString();
        EXPECT_EQ(s.bound, k.bound) << k.tool.toStdString();
    }
}

// ---- Tool switch ----

TEST(SetTool, LayersCursorAndButtons) {
    WindowFixture f;
    Canvas& c = *f.c;
    // The current layer is put on the rough layer before the switch, so the check on the line
    // layer can pass only if the switch really moved it.
    c.current_layer = LAYER_ROUGH;
    f.w->_set_tool(TOOL_PEN);
    EXPECT_EQ(c.current_layer, c.cells[0].line);
    EXPECT_EQ(f.w->canvas_view->cursor().shape(), Qt::BlankCursor);
    // An eraser chosen on the rough layer must go on erasing there. Moving to the line layer, as
    // it does from the color layer a few lines below, would make it erase the wrong drawing.
    c.current_layer = LAYER_ROUGH;
    f.w->_set_tool(TOOL_ERASER);
    EXPECT_EQ(c.current_layer, LAYER_ROUGH);
    c.current_layer = c.cells[0].color;
    f.w->_set_tool(TOOL_ERASER);
    EXPECT_EQ(c.current_layer, c.cells[0].line);
    // With false as second argument the tool changes but the layer is left alone: the fill tool
    // would otherwise go to the shadow layer, and here the line layer stays current.
    f.w->_set_tool(TOOL_FILL, false);
    EXPECT_EQ(c.tool, TOOL_FILL);
    EXPECT_EQ(c.current_layer, c.cells[0].line);
    f.w->_set_tool(TOOL_PAN);
    EXPECT_EQ(f.w->canvas_view->cursor().shape(), Qt::OpenHandCursor);
    f.w->_set_tool(TOOL_RECT);
    EXPECT_TRUE(f.w->tool_btns[TOOL_RECT]->isChecked());
    EXPECT_EQ(f.w->canvas_view->cursor().shape(), Qt::BlankCursor);
}

TEST(SetTool, PenColourSwatchesAndColourPen) {
    WindowFixture f;
    Canvas& c = *f.c;
    // Starting from the fill tool makes the click on the swatch do two things that can be seen:
    // set the pen colour and bring the pen back as the tool.
    f.w->_set_tool(TOOL_FILL);
    f.w->pen_color_btns[2]->click();
    EXPECT_EQ(c.pen_color, QColor("#ff0000"));
    EXPECT_EQ(c.tool, TOOL_PEN);
    // The selection is exclusive: of these eight swatches, index 2 alone may be marked after the
    // click.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.w->pen_color_btns[i]->is_selected(), i == 2);
    f.w->_select_color_pen_by_key(QColor("#00aa00"));
    EXPECT_EQ(c.color_pen_color, QColor("#00aa00"));
    EXPECT_EQ(c.tool, TOOL_COLOR_PEN);
    EXPECT_EQ(c.current_layer, c.cells[0].color);
}

// Steps of one in both directions, with starts on the bounds: 100 + 1 stays 100 for the pen, 200 +
// 1 stays 200 for the eraser, 20 + 1 stays 20 for the rough pen, and 1 - 1 stays 1.
TEST(BrushSize, StepsAndBounds) {
    struct Case {
        ToolId tool;
        int start, delta, end;
    };
    for (const Case& k : {Case{TOOL_PEN, 3, 1, 4}, Case{TOOL_PEN, 100, 1, 100}, Case{TOOL_PEN, 1, -1, 1},
                          Case{TOOL_ERASER, 200, 1, 200}, Case{TOOL_ERASER, 20, -1, 19},
                          Case{TOOL_ROUGH_PEN, 20, 1, 20}, Case{TOOL_COLOR_PEN, 3, 1, 4},
                          Case{TOOL_SHADOW_PEN, 3, 1, 4}}) {
        // A new window for each case, so that a size or spin box value left by one case cannot
        // make the next one pass.
        WindowFixture f;
        Canvas& c = *f.c;
        f.w->_set_tool(k.tool);
        const SizeStep s = size_step_for_tool(k.tool);
        // The start value is written straight into the setting, without the spin box. The command
        // therefore has to work from the setting and not from what the spin box happens to show.
        c.*(s.field) = k.start;
        if (k.delta > 0) f.w->_brush_size_up(); else f.w->_brush_size_down();
        EXPECT_EQ(c.*(s.field), k.end) << k.tool.toStdString();
        // Three spin boxes serve the tools, one for each stepped field. The field decides which
        // one to read, so the colour and shadow pens are checked against the brush box.
        QSpinBox* spin = s.field == &ToolSettings::eraser_size      ? f.w->eraser_spin
                         : s.field == &ToolSettings::rough_pen_size ? f.w->rough_size_spin
                                                                    : f.w->brush_spin;
        // The spin box must show the end value also where the size was already at its bound and
        // did not change.
        EXPECT_EQ(spin->value(), k.end);
        // Stepping with the colour or shadow pen goes into `brush_size`; the settings named after
        // those pens must keep their 3.
        EXPECT_EQ(c.color_pen_size, 3);
        EXPECT_EQ(c.shadow_pen_size, 3);
    }
}

TEST(PaletteMove, ClampedAndOnlyForColourPenAndFills) {
    WindowFixture f;
    Canvas& c = *f.c;
    ColorPalettePanel& pp = *f.w->palette_panel;
    const int n = static_cast<int>(pp.palette.size());
    // The moves below use fixed indices such as 1 and 4, so a palette that is too short must stop
    // the test here instead of reading past its end.
    ASSERT_GT(n, 10);
    f.w->_set_tool(TOOL_FILL);
    // Without a selection the move counts from index 0, not from -1: -1 moved by 1 ends at 1.
    pp._selected_idx = -1;
    f.w->_palette_move(1);
    EXPECT_EQ(pp._selected_idx, 1);
    EXPECT_EQ(c.fill_color, QColor(pp.palette[1].color));
    EXPECT_EQ(c.tool, TOOL_FILL);
    // Both ends clamp and do not wrap around. From the last entry a step of 1 stays there, and 4 -
    // 9 = -5 becomes 0.
    pp._selected_idx = n - 1;
    f.w->_palette_move(1);
    EXPECT_EQ(pp._selected_idx, n - 1);
    pp._selected_idx = 4;
    f.w->_palette_move(-9);
    EXPECT_EQ(pp._selected_idx, 0);
    // With the colour pen both colours follow and the tool ends as the colour pen.
    f.w->_set_tool(TOOL_COLOR_PEN);
    // The index was left at 0 by the clamped move above, so this step lands on entry 1.
    f.w->_palette_move(1);
    EXPECT_EQ(c.tool, TOOL_COLOR_PEN);
    EXPECT_EQ(c.color_pen_color, QColor(pp.palette[1].color));
    EXPECT_EQ(c.fill_color, QColor(pp.palette[1].color));
    EXPECT_EQ(c.current_layer, c.cells[0].color);
    // These tools take no colour from the palette, so the command must leave the selection alone.
    // Index 3 has neighbours on both sides, so an unwanted step could not be hidden by clamping.
    for (const ToolId& t : {TOOL_PEN, TOOL_ERASER, TOOL_SHADOW_PEN}) {
        f.w->_set_tool(t);
        pp._selected_idx = 3;
        f.w->_palette_move(1);
        EXPECT_EQ(pp._selected_idx, 3) << t.toStdString();
    }
}

TEST(ColourPicks, FillRoughAndEyedropper) {
    PromptGuard p;
    WindowFixture f;
    Canvas& c = *f.c;
    // The shadow pen already draws on the shadow layer; what the palette pick has to change is the
    // tool, which becomes the fill tool on that same layer.
    f.w->_set_tool(TOOL_SHADOW_PEN);
    f.w->_palette_color_picked(QColor("#123456"));
    EXPECT_EQ(c.tool, TOOL_FILL);
    EXPECT_EQ(c.current_layer, c.cells[0].shadow);
    EXPECT_EQ(f.w->fill_indicator->color, QColor("#123456"));
    // Answers for the colour dialog are queued in the prompt guard, one for each dialog. The queue
    // holds a single colour, so the first click takes it and the second click counts as cancelled.
    p->colors.push_back(QColor(255, 0, 0));
    f.w->rough_color_btn->click();
    // The picked colour is opaque, yet the rough pen stores it with alpha 180. The button has to
    // show the same value, alpha included.
    EXPECT_EQ(c.rough_pen_color, QColor(255, 0, 0, 180));
    EXPECT_EQ(f.w->rough_color_btn->color, QColor(255, 0, 0, 180));
    f.w->rough_color_btn->click();  // cancelled
    EXPECT_EQ(c.rough_pen_color, QColor(255, 0, 0, 180));
    f.w->_set_tool(TOOL_PEN);
    // The eyedropper reports its colour through this callback. It changes the fill colour shown in
    // the indicator but, unlike a palette pick, must not switch the tool.
    c._eyedropper_callback(QColor("#abcdef"));
    EXPECT_EQ(f.w->fill_indicator->color, QColor("#abcdef"));
    EXPECT_EQ(c.tool, TOOL_PEN);
}

TEST(EraserHold, APressWithTheHeldEraserIsNoted) {
    WindowFixture f;
    f.w->_set_tool(TOOL_ERASER);
    f.c->_press(QPoint(2, 2));
    f.c->_release(QPoint(2, 2));
    // The eraser was chosen as an ordinary tool and no previous tool is recorded, so the press
    // must not count as use of a held eraser.
    EXPECT_FALSE(f.w->_eraser_hold_used);
    // Recording a previous tool puts the window into the held state without sending a key event.
    // The same press and release must now set the flag.
    f.w->_eraser_hold_prev_tool = TOOL_PEN;
    f.c->_press(QPoint(3, 3));
    f.c->_release(QPoint(3, 3));
    EXPECT_TRUE(f.w->_eraser_hold_used);
}

// ---- Drawing settings ----

TEST(LightTable, FrameListParse) {
    // The text counts frames from 1, the parsed entries count from 0, and `frames` is the number
    // of frames that exist: "1,2" with one frame gives only index 0.
    struct Case {
        const char* text;
        int frames;
        std::vector<int> indices;
    };
    // A bad piece is dropped by itself and the rest is kept. In the long row, zero, signs, a
    // decimal point, an inner space, a letter, a semicolon and empty pieces all fall away, which
    // leaves 4, index 3. Duplicates stay, so "2,2" gives 1 twice. The length limit counts leading
    // zeros: nine digits ending in 3 pass, ten do not.
    const Case cases[] = {
        {"1,2", 1, {0}},
        {" 3 , 5 ", 5, {2, 4}},
        {"0,-1,+2,1.5,1 2,a,1;2,,4,", 9, {3}},
        {"", 3, {}},
        {"2,2", 3, {1, 1}},
        {"３", 5, {2}},                    // full-width digit
        {"\u0663,\u096a", 5, {2, 3}},      // Arabic-Indic three, Devanagari four
        {"²", 5, {}},                      // a superscript is no decimal digit
        {"6", 5, {}},
        {"99999999999999999999999", 5, {}},  // too long to be a frame number
        {"0000000003", 5, {}},             // ten digits
        {"000000003", 5, {2}},
        {"\u30003\u3000", 5, {2}},         // ideographic spaces around
    };
    for (const Case& k : cases) {
        // Several texts hold digits and spaces outside ASCII, so they are decoded as UTF-8 before
        // parsing. The opacity passed in must come back in every entry.
        const QList<LightTableEntry> got =
            parse_light_table_frames(QString::fromUtf8(k.text), k.frames, 0.4);
        std::vector<int> idx;
        for (const LightTableEntry& e : got) {
            idx.push_back(e.frame);
            EXPECT_DOUBLE_EQ(e.opacity, 0.4);
        }
        EXPECT_EQ(idx, k.indices) << k.text;
    }
}

TEST(LightTable, FieldSliderAndSwitch) {
    WindowFixture f;
    Canvas& c = *f.c;
    // Six frames, so that frame 4, typed into the field below, exists; the parser drops numbers
    // beyond the last frame.
    grow_frames(c, 6);
    // The slider works in percent: 5 becomes an opacity of 0.05. Moving it rebuilds the entries
    // that the field already lists, here two of them.
    f.w->_lt_opac_sl_tb->setValue(5);
    ASSERT_EQ(c.light_table_frames.size(), 2);
    EXPECT_DOUBLE_EQ(c.light_table_frames[0].opacity, 0.05);
    // A new list takes the opacity from the slider's present position, so frame 4 becomes index 3
    // at 0.05. Editing the list must not turn the light table on; that is left to the button.
    f.w->_lt_frame_edit_tb->setText("4");
    EXPECT_EQ(c.light_table_frames, (QList<LightTableEntry>{{3, 0.05}}));
    EXPECT_FALSE(c.light_table_enabled);
    f.w->_lt_opac_sl_tb->setValue(80);
    f.w->_lt_btn_tb->click();
    EXPECT_TRUE(c.light_table_enabled);
    EXPECT_EQ(c.light_table_frames, (QList<LightTableEntry>{{3, 0.80}}));
    f.w->_pressure_btn_tb->click();
    EXPECT_TRUE(c.pen_pressure_enabled);
    f.w->_smooth_sl->setValue(0);
    EXPECT_EQ(c.smooth_level, 0);
    EXPECT_EQ(f.w->_smooth_val_lbl->text(), "0");
    // Both toggles act on the same setting: the first takes it to "all", the second brings it back
    // to "per_cell".
    f.w->_toggle_cell_mode();
    EXPECT_EQ(c.cell_mode, "all");
    f.w->_toggle_fill_eval();
    EXPECT_EQ(c.cell_mode, "per_cell");
}

// ---- Clearing ----

TEST(Clear, ActiveLayerAndCurrentCellWithOneUndo) {
    WindowFixture f;
    Canvas& c = *f.c;
    c._add_cell();
    grow_frames(c, 2);
    const CellInfo a = c.cells[0], b = c.cells[1];
    // All layers of both cells and the rough layer get the same red pixel in frames 0 and 1, so a
    // clear that reaches too far, into another layer, cell or frame, shows up as a missing pixel.
    for (int li : {a.line, a.color, a.shadow, b.line, b.color, b.shadow, LAYER_ROUGH}) {
        f.paint(li, 1, 1, Qt::red);
        f.paint(li, 1, 1, Qt::red, 1);
    }
    c.current_layer = LAYER_ROUGH;
    f.w->_clear_active_layer();
    EXPECT_EQ(f.pixel(LAYER_ROUGH, 1, 1).alpha(), 0);
    EXPECT_EQ(f.pixel(a.line, 1, 1).alpha(), 255);
    c.undo();
    EXPECT_EQ(f.pixel(LAYER_ROUGH, 1, 1).alpha(), 255);
    // The current cell is the one that owns the current layer. With the second cell's color layer
    // current, its line, color and shadow layers are cleared together.
    c.current_layer = b.color;
    f.w->_clear_current_cell();
    for (int li : {b.line, b.color, b.shadow}) {
        EXPECT_EQ(f.pixel(li, 1, 1).alpha(), 0);
        EXPECT_EQ(f.pixel(li, 1, 1, 1).alpha(), 255);  // other frames stay
    }
    EXPECT_EQ(f.pixel(a.line, 1, 1).alpha(), 255);
    EXPECT_EQ(f.pixel(LAYER_ROUGH, 1, 1).alpha(), 255);
    // The three layers were cleared as one step, so a single undo must bring all three back.
    c.undo();
    for (int li : {b.line, b.color, b.shadow}) EXPECT_EQ(f.pixel(li, 1, 1).alpha(), 255);
    // The rough layer current: the first cell is cleared.
    c.current_layer = LAYER_ROUGH;
    f.w->_clear_current_cell();
    EXPECT_EQ(f.pixel(a.shadow, 1, 1).alpha(), 0);
    EXPECT_EQ(f.pixel(LAYER_ROUGH, 1, 1).alpha(), 255);
}

// Cutting a rectangle lifts the selection off the layer and leaves it floating. Clearing the layer
// under it must neither commit the selection nor discard it, in contrast to the colour commands
// below, which commit it first.
TEST(Clear, AFloatingSelectionStaysThroughTheLayerClear) {
    WindowFixture f;
    Canvas& c = *f.c;
    f.paint(c.cells[0].line, 2, 2, Qt::black);
    c.sel_rect = QRect(0, 0, 4, 4);
    c._cut_rect(QRect(0, 0, 4, 4));
    ASSERT_TRUE(c._has_floating());
    c.current_layer = c.cells[0].line;
    f.w->_clear_active_layer();
    EXPECT_TRUE(c._has_floating());
}

// ---- Colour replacement ----

TEST(ColourReplace, CountsFramesAndMatchesExactly) {
    PromptGuard p;
    WindowFixture f;
    Canvas& c = *f.c;
    c._add_cell();
    c._add_cell();
    grow_frames(c, 4);
    // Frame 2: a semi-transparent pixel; its straight colour as stored is the source.
    f.paint(c.cells[1].shadow, 4, 4, QColor(0x44, 0x88, 0xcc, 128), 2);
    // Storing a half-transparent pixel may round its channels, so the source colour is read back
    // from the layer and not taken from the painted value. Alpha is then set to 255, and the
    // stored pixel with alpha 128 must still match: alpha plays no part in the comparison.
    QColor src = f.pixel(c.cells[1].shadow, 4, 4, 2);
    src.setAlpha(255);
    const QString src_name = src.name();
    // Frame 0: three cells match (counts once). Frame 1: only near misses,
    // and the colour on a line layer and the rough layer.
    for (const CellInfo& cell : c.cells) f.paint(cell.shadow, 1, 1, src, 0);
    // These differ from the source by a single step in blue or in red. They must survive, since
    // the match is exact and has no tolerance.
    const QColor near_b(src.red(), src.green(), src.blue() + 1), near_r(src.red() + 1, src.green(), src.blue());
    f.paint(c.cells[0].shadow, 0, 0, near_b, 1);
    f.paint(c.cells[0].shadow, 1, 0, near_r, 1);
    f.paint(c.cells[0].line, 2, 0, src, 1);      // a line layer: never changed
    f.paint(LAYER_ROUGH, 3, 0, src, 1);
    f.w->_rep_src_color = src;
    f.w->_rep_dst_color = QColor("#ff0000");
    f.w->_apply_replace_fill_color();
    // One message for the whole run. It counts frames, not layers or pixels: frame 0 with its
    // three matching cells counts once, frame 2 counts once, and frame 1 has nothing to replace.
    ASSERT_EQ(p->of("information").size(), 1u);
    EXPECT_EQ(p->of("information")[0].title, QStringLiteral("完了"));
    EXPECT_EQ(p->of("information")[0].text,
              src_name + QStringLiteral(" → #ff0000\n2 フレームで置き換えました。"));
    for (const CellInfo& cell : c.cells) EXPECT_EQ(f.pixel(cell.shadow, 1, 1, 0), QColor("#ff0000"));
    EXPECT_EQ(f.pixel(c.cells[0].shadow, 0, 0, 1), near_b);
    EXPECT_EQ(f.pixel(c.cells[0].shadow, 1, 0, 1), near_r);
    EXPECT_EQ(f.pixel(c.cells[0].line, 2, 0, 1).rgba(), src.rgba());
    EXPECT_EQ(f.pixel(LAYER_ROUGH, 3, 0, 1).rgba(), src.rgba());
    EXPECT_EQ(f.pixel(c.cells[1].shadow, 4, 4, 2), QColor("#ff0000"));  // made opaque
    // One undo step in each frame that changed, none elsewhere.
    EXPECT_EQ(c.undo_stack[0].size(), 1u);
    // Undo stacks are kept for each frame. A frame that was scanned but not changed must not get
    // an empty step, or the user would press undo there without effect.
    EXPECT_EQ(c.undo_stack[1].size(), 0u);
    EXPECT_EQ(c.undo_stack[2].size(), 1u);
    EXPECT_EQ(c.undo_stack[3].size(), 0u);
}

TEST(ColourReplace, AFrameWhoseMatchedLayersAllFailToUnpackIsNotCounted) {
    PromptGuard p;
    // Tall enough for the fill layer to be packed in several bands.
    WindowFixture f(64, 520);
    Canvas& c = *f.c;
    grow_frames(c, 8);
    const int fill = c.cells[0].shadow;
    const QColor src("#123456");
    // Two frames hold the source colour, but only frame 6 is damaged, so the expected count of 1
    // shows that the run goes on past the failure and still handles the good frame.
    for (int fi : {1, 6}) {
        f.paint(fill, 1, 1, src, fi);                   // first band: what the scan finds
        f.paint(fill, 1, 300, QColor("#ffffff"), fi);  // a later band, damaged below in frame 6
    }
    // Frame 0 is made current so that frame 6 lies far enough away to be parked, meaning kept in
    // packed form. The checks that follow stop the test if that did not happen.
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    ASSERT_TRUE(c.frames.is_parked(6, fill));
    const ParkedRef rec = c.frames.snapshot(6)[static_cast<size_t>(fill)].parked;
    ASSERT_TRUE(rec);
    // The damage has to hit a band that exists, comes after the one with the source pixel and
    // begins above row 300. Otherwise the test could pass without a failed unpacking.
    ASSERT_GE(rec->band_count(), 2);
    ASSERT_LT(rec->band(1).y0, 300);
    ASSERT_GE(rec->band(1).block, 0);
    // The first band, which holds the source pixel in row 1, stays readable, so the scan still
    // reports a match. Only unpacking the whole layer for the change fails, at the second band.
    ParkedLayerTestAccess::damage_band(*rec, 1);

    f.w->_rep_src_color = src;
    f.w->_rep_dst_color = QColor("#ff0000");
    f.w->_apply_replace_fill_color();
    ASSERT_EQ(p->of("information").size(), 1u);
    EXPECT_EQ(p->of("information")[0].text, QStringLiteral("#123456 → #ff0000\n1 フレームで置き換えました。"));
    EXPECT_EQ(f.pixel(fill, 1, 1, 1), QColor("#ff0000"));
    // The damaged layer stays as it was stored.
    EXPECT_EQ(c.frames.snapshot(6)[static_cast<size_t>(fill)].parked, rec);
}

TEST(ColourReplace, OneUndoTakesBackTheReplacementInThatFrameOnly) {
    PromptGuard p;
    WindowFixture f;
    Canvas& c = *f.c;
    grow_frames(c, 3);
    const int fill = c.cells[0].shadow;
    for (int fi = 0; fi < 3; ++fi) f.paint(fill, 0, 0, Qt::white, fi);
    // An earlier stroke in frame 1 that must survive an undo of the replacement.
    c.go_to_frame(1);
    // An undo step is recorded first and the pixel painted after it, the way a stroke does it.
    // Frame 1 then has two steps once the replacement has added its own.
    c._push_undo();
    f.paint(fill, 5, 5, Qt::blue);
    // Before any pick both colours are white: the white pixels become opaque white.
    EXPECT_EQ(f.w->_execute_replace_fill_color(f.w->_rep_src_color, QColor("#00ff00")), 3);
    EXPECT_EQ(f.pixel(fill, 0, 0), QColor("#00ff00"));
    // Undo works on the current frame, which is frame 1. It takes back the newest step alone, so
    // the white pixel returns there while frames 0 and 2 keep the green.
    c.undo();
    EXPECT_EQ(f.pixel(fill, 0, 0), QColor(Qt::white));
    EXPECT_EQ(f.pixel(fill, 5, 5), QColor(Qt::blue));  // the stroke stays
    EXPECT_EQ(f.pixel(fill, 0, 0, 0), QColor("#00ff00"));
    EXPECT_EQ(f.pixel(fill, 0, 0, 2), QColor("#00ff00"));
}

TEST(ColourReplace, CommitsAFloatingSelectionFirst) {
    PromptGuard p;
    WindowFixture f;
    Canvas& c = *f.c;
    const int fill = c.cells[0].shadow;
    f.paint(fill, 2, 2, QColor("#102030"));
    c._cut_rect(QRect(0, 0, 4, 4));
    ASSERT_TRUE(c._has_floating());
    // The selection is committed before the scan, so the pixel is found and its frame counted.
    // `pixel` reads the layer in the frame list, so the check below looks at the layer itself and
    // not at a floating image.
    EXPECT_EQ(f.w->_execute_replace_fill_color(QColor("#102030"), QColor("#ffffff")), 1);
    EXPECT_FALSE(c._has_floating());
    EXPECT_EQ(f.pixel(fill, 2, 2), QColor("#ffffff"));
}

TEST(ColourReplace, EyedropperArmsTheSourceSwatch) {
    PromptGuard p;
    WindowFixture f;
    // The two swatches behave differently: the source one arms the canvas to wait for a pick and
    // opens no dialog, while the target one below asks through the colour dialog.
    f.w->_rep_src_btn->click();
    EXPECT_TRUE(f.c->_replace_eyedrop_waiting);
    EXPECT_EQ(f.c->_replace_eyedrop_target, QStringLiteral("src"));
    EXPECT_EQ(f.w->canvas_view->cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(f.w->_rep_src_btn->styleSheet().contains("#ffff44"));
    p->colors.push_back(QColor("#204060"));
    f.w->_rep_dst_btn->click();
    EXPECT_EQ(f.w->_rep_dst_color, QColor("#204060"));
    EXPECT_EQ(p->of("color")[0].title, QStringLiteral("置換先の色を選択"));
    f.w->_rep_dst_btn->click();  // cancelled
    EXPECT_EQ(f.w->_rep_dst_color, QColor("#204060"));
}

// The waiting border goes when the wait does: after a pick with a colour,
// after a pick of nothing, and after Escape.
TEST(ColourReplace, SwatchDropsItsWaitingBorderWhenTheWaitEnds) {
    PromptGuard p;
    WindowFixture f;
    // The view should have its real size before `_transform` is used to find a press position, so
    // the window is shown and pending events are run first.
    f.w->show();
    QCoreApplication::processEvents();
    f.paint(f.c->cells[0].shadow, 3, 3, QColor("#336699"));
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> end;
        QColor color;
    };
    const auto press_at = [](MainWindow& w, int x, int y) {
        // Adding 0.5 aims at the middle of the canvas pixel: (3, 3) is pressed at (3.5, 3.5)
        // before mapping to the view. On the pixel's corner, rounding could pick a neighbour.
        w.canvas_view->_replace_eyedrop_press(w.canvas_view->_transform().map(QPointF(x + 0.5, y + 0.5)),
                                              false);
    };
    // The cases share one window and depend on their order. The first sets the source to #336699;
    // the other two end the wait without a colour, so that value must still be there after them.
    const Case cases[] = {
        {"pick of a colour", [&](MainWindow& w) { press_at(w, 3, 3); }, QColor("#336699")},
        {"pick of nothing", [&](MainWindow& w) { press_at(w, 9, 9); }, QColor("#336699")},
        {"escape", [](MainWindow& w) { QTest::keyClick(w.canvas_view, Qt::Key_Escape); },
         QColor("#336699")},
    };
    // The swatch is armed again in each round. Its border must go on all three ways out, and the
    // style must then still carry the current source colour.
    for (const Case& k : cases) {
        f.w->_rep_src_btn->click();
        ASSERT_TRUE(f.w->_rep_src_btn->styleSheet().contains("#ffff44")) << k.name;
        k.end(*f.w);
        EXPECT_FALSE(f.c->_replace_eyedrop_waiting) << k.name;
        EXPECT_EQ(f.w->_rep_src_color, k.color) << k.name;
        EXPECT_FALSE(f.w->_rep_src_btn->styleSheet().contains("#ffff44")) << k.name;
        EXPECT_TRUE(f.w->_rep_src_btn->styleSheet().contains(k.color.name())) << k.name;
    }
}

TEST(HeldStroke, CommandsEndItFirst) {
    PromptGuard p;
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> run;
    };
    // The adjustment first moves the hue slider, because with all sliders at 0 the command does
    // nothing and would not show whether it ends the stroke.
    const Case cases[] = {
        {"clear layer", [](MainWindow& w) { w._clear_active_layer(); }},
        {"clear cell", [](MainWindow& w) { w._clear_current_cell(); }},
        {"replace", [](MainWindow& w) { w._execute_replace_fill_color(Qt::white, Qt::red); }},
        {"adjust", [](MainWindow& w) {
             w._hsl_hue_sl->setValue(30);
             w._apply_hsl_adjust();
         }},
        {"pen colour", [](MainWindow& w) { w.pen_color_btns[1]->click(); }},
    };
    for (const Case& k : cases) {
        WindowFixture f;
        Canvas& c = *f.c;
        f.w->_set_tool(TOOL_PEN);
        // A press and a move without a release leave the stroke open. A command that ran now
        // without ending it would change layers under a stroke still being drawn.
        c._press(QPoint(1, 1));
        c._move(QPoint(6, 6));
        ASSERT_TRUE(c.drawing) << k.name;
        k.run(*f.w);
        EXPECT_FALSE(c.drawing) << k.name;
    }
}

// ---- Hue, saturation and lightness ----

// The adjustment written out step by step on one thread, through the
// straight-alpha arrays, as the colour rules state it.
float np_mod(float a, float b) {
    // `fmod` gives the remainder the sign of `a`; adding `b` when the signs differ gives it the
    // sign of `b`, as Python's modulo does. For -30 and 360 the remainder -30 becomes 330, so a
    // hue never stays negative.
    float m = std::fmod(a, b);
    if (m != 0.0f && ((b < 0.0f) != (m < 0.0f))) m += b;
    return m;
}

QImage reference_adjust(const QImage& layer, int hue_delta, int sat_delta, int lgt_delta) {
    // Results go into a copy, so pixels that are skipped and the alpha byte of those that are not
    // keep their values without further work.
    BgraArray arr = _qimage_to_array(layer);
    BgraArray out = arr.clone();
    bool any = false;
    for (int y = 0; y < arr.rows; ++y)
        for (int x = 0; x < arr.cols; ++x) any = any || arr.at<cv::Vec4b>(y, x)[3] > 0;
    // A layer without a single visible pixel is returned as it came.
    if (!any) return layer;
    for (int y = 0; y < arr.rows; ++y) {
        for (int x = 0; x < arr.cols; ++x) {
            const cv::Vec4b p = arr.at<cv::Vec4b>(y, x);
            if (p[3] == 0) continue;
            // The bytes lie in the order blue, green, red, alpha, so red is index 2. The casts
            // keep the arithmetic in single precision; a step done in double could end one level
            // off after the final truncation.
            float r = float(p[2]) / float(255.0), g = float(p[1]) / float(255.0),
                  b = float(p[0]) / float(255.0);
            float cmax = std::max({r, g, b}), cmin = std::min({r, g, b});
            float delta = cmax - cmin;
            float L = (cmax + cmin) / float(2.0);
            // A grey pixel has no spread and gets saturation 0 without a division. The small term
            // keeps the divisor off zero, and the clamp on the next line catches a ratio that
            // rounding pushed above 1.
            float S = delta == 0 ? 0.0f : delta / (float(1.0) - std::fabs(float(2) * L - float(1)) + float(1e-09));
            S = std::clamp(S, 0.0f, 1.0f);
            float H = 0;
            if (delta > 0) {
                // These are separate tests, not a chain, so on a tie the later one wins. For
                // yellow, with red and green both 1, the red rule gives 60 and the green rule 60 *
                // (-1 + 2) = 60 again. The modulo is needed in the red rule because g - b can be
                // negative.
                if (cmax == r) H = float(60) * np_mod((g - b) / (delta + float(1e-09)), float(6));
                if (cmax == g) H = float(60) * ((b - r) / (delta + float(1e-09)) + float(2));
                if (cmax == b) H = float(60) * ((r - g) / (delta + float(1e-09)) + float(4));
            }
            // The shifted hue wraps around, while saturation and lightness stop at 0 and 1. Red
            // shifted by -180 comes out at 180, the same as with +180.
            H = np_mod(H + float(hue_delta), float(360));
            S = std::clamp(S + float(sat_delta / 100.0), 0.0f, 1.0f);
            L = std::clamp(L + float(lgt_delta / 100.0), 0.0f, 1.0f);
            // Grey 128 with saturation +50 as an example: L is 0.502 and S is 0.5, so C is 0.498,
            // X is 0 at hue 0 and m is 0.253. Sector 0 gives (C, X, 0), and adding m and scaling
            // by 255 yields 191.5, 64.5 and 64.5, stored as 191, 64 and 64.
            float C = (float(1.0) - std::fabs(float(2) * L - float(1))) * S;
            float X = C * (float(1.0) - std::fabs(np_mod(H / float(60.0), float(2)) - float(1)));
            float m = L - C / float(2.0);
            // Rounding in the modulo can return exactly 360 for a tiny negative hue. That would be
            // sector 6, one past the table, and the remainder by 6 takes it back to 0.
            int sector = int(H / float(60)) % 6;
            float rgb[6][3] = {{C, X, 0}, {X, C, 0}, {0, C, X}, {0, X, C}, {X, 0, C}, {C, 0, X}};
            cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
            for (int ch = 0; ch < 3; ++ch) {
                float v = std::clamp((rgb[sector][ch] + m) * float(255), 0.0f, 255.0f);
                // The cast cuts the fraction off and does not round, so 191.5 becomes 191. Index 2
                // - ch puts red, green and blue back into the array's byte order.
                o[2 - ch] = static_cast<uchar>(v);
            }
        }
    }
    return _array_to_qimage(out);
}

TEST(HslAdjust, MatchesTheStepByStepRulesPixelForPixel) {
    // A constant seed gives the same pixels on every run, so a failure can be repeated.
    QRandomGenerator rng(1234);
    const HslShift shifts[] = {{37, 0, 0}, {-180, 25, -40}, {180, -100, 10}, {0, 100, 0},
                               {0, 0, 100}, {0, 0, -100}, {5, 3, -7}};
    for (const HslShift& s : shifts) {
        QImage layer(67, 41, QImage::Format_ARGB32);
        for (int y = 0; y < layer.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
            for (int x = 0; x < layer.width(); ++x) {
                const quint32 v = rng.generate();
                // The top byte chooses the kind of pixel: a quarter fully transparent, a quarter
                // with an alpha from 0 to 254, and half opaque.
                const int a = (v >> 24) % 4 == 0 ? 0 : (v >> 24) % 4 == 1 ? int(v % 255) : 255;
                row[x] = qRgba(int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff), a);
                // Opaque greys are mixed in along diagonals, because random channels seldom come
                // out equal and the branch without a spread would hardly be tested.
                if ((x + y) % 7 == 0) row[x] = qRgba(int(v & 0xff), int(v & 0xff), int(v & 0xff), 255);
            }
        }
        const QImage premul = layer.convertToFormat(LAYER_FORMAT);
        // The reference result is converted back to the layer format before comparing, so both
        // images hold pixels of the same kind and can be compared as raw 32-bit values.
        const QImage want = reference_adjust(premul, s.hue, s.sat, s.lgt).convertToFormat(LAYER_FORMAT);
        const QImage got = shift_layer_hsl(premul, s, nullptr);
        ASSERT_EQ(got.size(), want.size());
        // Differences are counted and reported once for each shift; an expectation on every pixel
        // could print thousands of lines.
        int diff = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                diff += reinterpret_cast<const QRgb*>(got.constScanLine(y))[x] !=
                        reinterpret_cast<const QRgb*>(want.constScanLine(y))[x];
        EXPECT_EQ(diff, 0) << s.hue << " " << s.sat << " " << s.lgt;
    }
}

TEST(HslAdjust, EdgeCases) {
    struct Case {
        QRgb in;
        HslShift s;
        QRgb out;
    };
    // Red turned by 180 lands in sector 3 with C and X both 1, which is (0, 255, 255). In the last
    // row the lightness is the middle of the largest and smallest channel, (200 + 50) / 2 = 125,
    // and without saturation all three channels take it.
    const Case cases[] = {
        {qRgb(128, 128, 128), {0, 50, 0}, qRgb(191, 64, 64)},       // grey tints toward red
        {qRgb(10, 200, 30), {0, 0, 100}, qRgb(255, 255, 255)},      // lightness +100: white
        {qRgb(10, 200, 30), {0, 0, -100}, qRgb(0, 0, 0)},           // lightness -100: black
        {qRgb(255, 0, 0), {180, 0, 0}, qRgb(0, 255, 255)},          // complementary
        {qRgb(255, 0, 0), {-180, 0, 0}, qRgb(0, 255, 255)},         // the same
        {qRgb(200, 100, 50), {0, -100, 0}, qRgb(125, 125, 125)},    // grey of its own lightness
    };
    for (const Case& k : cases) {
        const QRgb got = hsl_shift_pixel(k.in, k.s);
        // The mask drops the alpha byte, so only the colour is compared.
        EXPECT_EQ(got & 0xffffffu, k.out & 0xffffffu)
            << std::hex << k.in << " -> " << got << " want " << k.out;
    }
}

TEST(HslAdjust, ApplyTargetsUndoAndReset) {
    WindowFixture f;
    Canvas& c = *f.c;
    c._add_cell();
    grow_frames(c, 2);
    const CellInfo a = c.cells[0], b = c.cells[1];
    for (int li : {a.shadow, b.shadow, a.line}) f.paint(li, 1, 1, QColor(200, 0, 0));
    f.paint(a.shadow, 1, 1, QColor(200, 0, 0), 1);
    // A second, half-transparent pixel in the same layer shows that the adjustment changes the
    // colour and leaves alpha at 100.
    f.paint(a.shadow, 2, 2, QColor(10, 20, 30, 100));
    MainWindow& w = *f.w;
    // All sliders at 0: nothing at all.
    w._apply_hsl_adjust();
    // With nothing to adjust, no undo step may be recorded either.
    EXPECT_TRUE(c.undo_stack[0].empty());
    c.current_layer = LAYER_ROUGH;  // the first cell's fill layer
    w._hsl_lgt_sl->setValue(100);
    EXPECT_EQ(w._hsl_lgt_lbl->text(), "100");
    w._apply_hsl_adjust();
    EXPECT_EQ(f.pixel(a.shadow, 1, 1), QColor(255, 255, 255));
    EXPECT_EQ(f.pixel(a.shadow, 2, 2).alpha(), 100);  // alpha kept
    // By default only the fill layer of the current cell in the current frame is adjusted. The
    // other cell, the line layer and frame 1 must keep their red.
    EXPECT_EQ(f.pixel(b.shadow, 1, 1), QColor(200, 0, 0));
    EXPECT_EQ(f.pixel(a.line, 1, 1), QColor(200, 0, 0));
    EXPECT_EQ(f.pixel(a.shadow, 1, 1, 1), QColor(200, 0, 0));  // other frames keep theirs
    // Applying puts the sliders back to 0, so a second apply cannot add the same shift again by
    // accident.
    EXPECT_EQ(w._hsl_lgt_sl->value(), 0);
    EXPECT_EQ(w._hsl_lgt_lbl->text(), "0");
    c.undo();
    EXPECT_EQ(f.pixel(a.shadow, 1, 1), QColor(200, 0, 0));
    // All cells, from the strip shown by Ctrl+U's toggle.
    w._toggle_hsl_panel();
    w._hsl_target_btn->click();
    // Clicking a disabled button does nothing in Qt, so the message prints the enabled state to
    // tell that cause from a broken toggle.
    EXPECT_TRUE(w._hsl_target_btn->isChecked()) << w._hsl_target_btn->isEnabled();
    EXPECT_EQ(w._hsl_target_btn->text(), QStringLiteral("全セル"));
    w._hsl_lgt_sl->setValue(-100);
    w._apply_hsl_adjust();
    EXPECT_EQ(f.pixel(a.shadow, 1, 1), QColor(0, 0, 0));
    EXPECT_EQ(f.pixel(b.shadow, 1, 1), QColor(0, 0, 0));
    // "×" resets without applying; Ctrl+U's toggle shows and hides the strip.
    w._hsl_hue_sl->setValue(40);
    w._hsl_reset();
    EXPECT_EQ(w._hsl_hue_sl->value(), 0);
    EXPECT_EQ(w._hsl_hue_lbl->text(), "0");
    EXPECT_EQ(f.pixel(a.shadow, 1, 1), QColor(0, 0, 0));
    EXPECT_TRUE(w._hsl_action->isVisible());
    // The strip was opened once above, so this call hides it and the next one shows it again.
    w._toggle_hsl_panel();
    EXPECT_FALSE(w._hsl_action->isVisible());
    w._toggle_hsl_panel();
    EXPECT_TRUE(w._hsl_action->isVisible());
}

TEST(HslAdjust, CommitsAFloatingSelectionFirst) {
    WindowFixture f;
    Canvas& c = *f.c;
    const int fill = c.cells[0].shadow;
    f.paint(fill, 2, 2, QColor(200, 0, 0));
    c.current_layer = fill;
    c._cut_rect(QRect(0, 0, 4, 4));
    ASSERT_TRUE(c._has_floating());
    f.w->_hsl_lgt_sl->setValue(100);
    // The selection must be back in the layer when the adjustment runs. At lightness +100 the
    // pixel has to read white from the layer itself, with no selection left floating.
    f.w->_apply_hsl_adjust();
    EXPECT_FALSE(c._has_floating());
    EXPECT_EQ(f.pixel(fill, 2, 2), QColor(255, 255, 255));
}

}  // namespace
