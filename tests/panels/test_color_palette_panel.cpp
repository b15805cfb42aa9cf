// The palette panel: construction and the tool buttons, the fill settings,
// the swatch grid and its stepping, presets, import, export, sorting and
// extraction, with dialogs answered by a scripted prompt.
#include <gtest/gtest.h>

#include <algorithm>

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "common/scripted_prompt.h"
#include "document/canvas.h"
#include "formats/palette_colors.h"
#include "panels/color_palette_panel.h"
#include "panels/palette_grid.h"

namespace {

// Holds a panel together with what it reports: picked colours in `picked`, the names of fired
// callbacks in `calls`. The callbacks capture `this`, so a Panel has to stay where it was
// constructed. The vectors are declared before `p`, so the panel is destroyed first and a late
// callback would still find them alive.
struct Panel {
    std::vector<QColor> picked;
    std::vector<QString> calls;
    std::unique_ptr<ColorPalettePanel> p;
    explicit Panel(Canvas* canvas = nullptr) {
        // Makes one recorder per callback. Keeping the bare pointer `n` is enough because the
        // names passed in are string literals, which live for the whole program.
        const auto note = [this](const char* n) { return [this, n] { calls.push_back(QString::fromUtf8(n)); }; };
        p = std::make_unique<ColorPalettePanel>([this](const QColor& c) { picked.push_back(c); }, note("fill"),
                                                note("pick"), note("eval"), note("rough"), note("lasso"),
                                                note("enclosed"), note("shadow"), note("replace"), canvas);
    }
    // Lets a test write `p->` for the panel's own members and `p.` for the records kept beside it.
    ColorPalettePanel* operator->() { return p.get(); }
};

// Entry i is named "c<i>" and coloured (i, 2i, 255 - i), so entry 0 is #0000ff and neighbours
// differ. The components stay within 0 to 255 up to i = 127; tests with longer lists compare
// against the string stored in the entry instead of a literal.
Palette hexes(int n) {
    Palette out;
    for (int i = 0; i < n; ++i) out.push_back({QStringLiteral("c%1").arg(i), palette_hex(i, 2 * i, 255 - i)});
    return out;
}

// A press on swatch `idx` where the pointer would be: its middle.
void press_swatch(ColorPalettePanel* p, int idx, Qt::MouseButton button, Qt::KeyboardModifiers mods = {}) {
    // The position comes from the grid's current layout, so after a direct change to `palette` the
    // grid has to be rebuilt before a press on a new index.
    QTest::mousePress(p->_grid, button, mods, p->_grid->swatch_rect(idx).center());
}

// A failed ASSERT in a helper returns from the helper alone; the calling test carries on and fails
// later on the absent file. The file is flushed and closed when `f` goes out of scope.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// ---- Construction and tool buttons ----

TEST(PalettePanel, StartsWithItsOwnCopyOfTheAnimePalette) {
    Panel p;
    ASSERT_EQ(p->palette, ANIME_PALETTE);
    EXPECT_EQ(p->_grid->count(), 45);
    EXPECT_EQ(p->_selected_idx, -1);
    // Editing the panel's list must leave the shared constant and the preset table at 45 entries.
    // `palette` is a plain field, so the grid learns of a direct edit through `_build_grid()`.
    p->palette.removeAt(0);
    p->_build_grid();
    EXPECT_EQ(ANIME_PALETTE.size(), 45);
    EXPECT_EQ(PALETTE_PRESETS.front().second.size(), 45);
    EXPECT_EQ(p->_grid->count(), 44);
}

TEST(PalettePanel, ToolButtonsCallTheirCallbacksOnly) {
    Panel p;
    p->_fill_btn->click();
    p->_lasso_fill_btn->click();
    p->_enclosed_fill_btn->click();
    p->_fill_color_btn->click();
    p->_shadow_pen_btn->click();
    // Comparing the whole vector makes an extra call, a missing one or a changed order fail. It
    // also shows that "eval", "rough" and "replace" stay silent for these five buttons.
    EXPECT_EQ(p.calls, (std::vector<QString>{"fill", "lasso", "enclosed", "pick", "shadow"}));
    // Unset callbacks make the buttons do nothing.
    ColorPalettePanel bare(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // There is nothing to compare here: the check is that clicking with an empty callback returns
    // normally.
    bare._fill_btn->click();
    bare._shadow_pen_btn->click();
}

TEST(PalettePanel, SetFillActiveChecksTheCurrentToolOnly) {
    Panel p;
    // One call of `set_fill_active` and the checked state expected of the four tool buttons
    // afterwards.
    struct Case {
        std::optional<ToolId> tool;
        bool active;
        bool fill, lasso, enclosed, sp;
    };
    // With no tool given, the active flag alone decides, and it speaks for the plain fill button.
    // The rows run on one panel in this order, so each row also checks that the button lit by the
    // row before is released.
    const Case cases[] = {
        {TOOL_FILL, true, true, false, false, false},
        {TOOL_LASSO_FILL, true, false, true, false, false},
        {TOOL_ENCLOSED_FILL, true, false, false, true, false},
        {TOOL_SHADOW_PEN, true, false, false, false, true},
        {TOOL_PEN, false, false, false, false, false},
        {std::nullopt, true, true, false, false, false},
        {std::nullopt, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        p->set_fill_active(c.active, c.tool);
        const QString t = c.tool.value_or(QStringLiteral("none"));
        EXPECT_EQ(p->_fill_btn->isChecked(), c.fill) << t.toStdString();
        EXPECT_EQ(p->_lasso_fill_btn->isChecked(), c.lasso) << t.toStdString();
        EXPECT_EQ(p->_enclosed_fill_btn->isChecked(), c.enclosed) << t.toStdString();
        EXPECT_EQ(p->_shadow_pen_btn->isChecked(), c.sp) << t.toStdString();
        // The bold style of the shadow pen button has to follow its checked state both ways, so it
        // is compared with `c.sp` on each row and not just when it is on.
        EXPECT_EQ(p->_shadow_pen_btn->styleSheet().contains(QStringLiteral("font-weight:bold")), c.sp);
    }
}

TEST(PalettePanel, FillColourSwatchShowsOpaqueColour) {
    Panel p;
    EXPECT_EQ(p->_fill_color_btn->styleSheet(), QStringLiteral("background:#f5b87a;border:2px solid #666;border-radius:4px;"));
    // The alpha of 100 is dropped: the swatch shows #12abcd at full strength. The border also goes
    // from the initial #666 to #888 once a colour has been set.
    p->update_fill_color(QColor(0x12, 0xAB, 0xCD, 100));
    EXPECT_EQ(p->_fill_color_btn->styleSheet(), QStringLiteral("background:#12abcd;border:2px solid #888;border-radius:4px;"));
}

// ---- Fill settings ----

TEST(PalettePanel, GapSliderLabelAndDocument) {
    // The panel is handed a pointer to the canvas, so the canvas is declared first and outlives
    // it.
    Canvas c(8, 8);
    Panel p(&c);
    // Moving the slider drives both the label and the document value. The sign picks the label's
    // colours: blue for negative (-5), brown for positive (2), and grey with yellow text for zero.
    p->_gap_slider->setValue(-5);
    EXPECT_EQ(p->_gap_val_lbl->text(), QStringLiteral("-5"));
    EXPECT_TRUE(p->_gap_val_lbl->styleSheet().startsWith(QStringLiteral("color:#fff;background:#224466;border:2px solid #4488cc;")));
    EXPECT_EQ(c.fill_gap_close_px, -5);
    p->_gap_slider->setValue(2);
    EXPECT_TRUE(p->_gap_val_lbl->styleSheet().startsWith(QStringLiteral("color:#fff;background:#664422;border:2px solid #cc8844;")));
    EXPECT_EQ(c.fill_gap_close_px, 2);
    p->_gap_slider->setValue(0);
    EXPECT_TRUE(p->_gap_val_lbl->styleSheet().startsWith(QStringLiteral("color:#ffcc44;background:#333;border:2px solid #888;")));
    EXPECT_TRUE(p->_gap_slider->styleSheet().contains(QStringLiteral("sub-page:horizontal{background:#888;")));
    // Changing the gap is a setting and not a tool choice, so the canvas keeps its pen.
    EXPECT_EQ(c.tool, TOOL_PEN);
}

TEST(PalettePanel, DilationButtonsAndReset) {
    Canvas c(8, 8);
    Panel p(&c);
    // Turns the button styles into one digit per dilation button, 1 when it has the green of the
    // lit state. "0100" means the second button is lit, and more than one 1 would show that the
    // buttons had stopped excluding each other.
    const auto lit = [&] {
        QString s;
        for (auto* b : p->_dilate_btns) s += b->styleSheet().contains(QStringLiteral("#336633")) ? '1' : '0';
        return s;
    };
    // The button at index k sets k + 1 pixels: index 1 gives 2, index 2 gives 3.
    p->_dilate_btns[1]->click();
    EXPECT_EQ(lit(), QStringLiteral("0100"));
    EXPECT_EQ(c.fill_dilate_px, 2);
    p->_dilate_btns[2]->click();
    EXPECT_EQ(lit(), QStringLiteral("0010"));
    EXPECT_EQ(c.fill_dilate_px, 3);
    // Clicking the lit button again switches dilation off, so the value drops from 3 to 0 and no
    // button stays lit.
    p->_dilate_btns[2]->click();
    EXPECT_EQ(lit(), QStringLiteral("0000"));
    EXPECT_EQ(c.fill_dilate_px, 0);
    // "R" clears the gap and the dilation.
    p->_dilate_btns[3]->click();
    // Both settings are made non-zero first, otherwise the checks after the reset would pass
    // without the reset doing anything.
    p->_gap_slider->setValue(4);
    p->_gap_reset_btn->click();
    EXPECT_EQ(p->_gap_slider->value(), 0);
    EXPECT_EQ(c.fill_gap_close_px, 0);
    EXPECT_EQ(c.fill_dilate_px, 0);
    EXPECT_EQ(lit(), QStringLiteral("0000"));
}

TEST(PalettePanel, ShadowPenQuickSizes) {
    Canvas c(8, 8);
    Panel p(&c);
    EXPECT_EQ(p->_shadow_pen_val_lbl->text(), QStringLiteral("3"));
    p->_sp_size_btns[2]->click();  // "3": no change
    EXPECT_EQ(c.shadow_pen_size, 3);
    p->_sp_size_btns[3]->click();  // "5"
    EXPECT_EQ(p->_shadow_pen_val_lbl->text(), QStringLiteral("5"));
    EXPECT_EQ(c.shadow_pen_size, 5);
    // Without a main window the tool stays.
    EXPECT_EQ(c.tool, TOOL_PEN);
    // With no canvas behind the panel there is no document to write to, but the label must still
    // follow the slider.
    Panel bare;
    bare->_shadow_pen_slider->setValue(9);
    EXPECT_EQ(bare->_shadow_pen_val_lbl->text(), QStringLiteral("9"));
}

// ---- Grid and selection ----

TEST(PalettePanel, GridLayoutAndMark) {
    Panel p;
    p->palette = hexes(47);
    // Set before the rebuild because `_build_grid()` is what carries the selected index over to
    // the grid's mark.
    p->_selected_idx = 46;
    p->_build_grid();
    ASSERT_EQ(p->_grid->count(), 47);
    // Nine swatches go in a row, so 47 entries need (47 + 8) / 9 = 6 rows, the last one holding
    // just 45 and 46.
    EXPECT_EQ(p->_grid->rows(), 6);
    // 46 is in row 5 (that of 45), column 1 (that of 1).
    const QRect r = p->_grid->swatch_rect(46);
    EXPECT_EQ(r.size(), QSize(26, 26));
    EXPECT_EQ(r.left(), p->_grid->swatch_rect(1).left());
    EXPECT_EQ(r.top(), p->_grid->swatch_rect(45).top());
    EXPECT_GT(r.top(), p->_grid->swatch_rect(36).bottom());
    EXPECT_EQ(p->_grid->swatch_at(r.center()), 46);
    EXPECT_EQ(p->_grid->marked(), 46);
    // A tooltip has three lines: the entry's name, its colour, and the hint about Ctrl+click.
    const QString tip = QStringLiteral("c3\n") + p->palette[3].color + QStringLiteral("\nCtrl+クリック: 色を変更");
    EXPECT_EQ(p->_grid->tool_tip(3), tip);
    // The tooltip the pointer gets over swatch 3.
    const QPoint at = p->_grid->swatch_rect(3).center();
    // The help event is built by hand and sent straight to the grid, so the test needs no hover
    // delay and no real pointer.
    QHelpEvent help(QEvent::ToolTip, at, p->_grid->mapToGlobal(at));
    QCoreApplication::sendEvent(p->_grid, &help);
    EXPECT_EQ(QToolTip::text(), tip);
    // The tooltip text is shared by the whole application, so it is hidden here instead of being
    // left showing for the next test.
    QToolTip::hideText();
}

// The grid on its own, at the size it asks for: 26 x 26 swatches 1 px
// apart inside 1 px margins, the selected one with a 2 px white border,
// the others with 1 px of #222, each round its entry's colour.
TEST(PaletteGridWidget, PlacesAndPaintsTheSwatches) {
    PaletteGrid g;
    const Palette pal = hexes(47);
    g.set_entries(pal);
    g.set_mark(46, pal);
    g.resize(g.sizeHint());
    // Each swatch takes 27 px including its gap, plus 1 px for the closing margin: 9 x 27 + 1 =
    // 244 wide and 6 x 27 + 1 = 163 high.
    EXPECT_EQ(g.size(), QSize(244, 6 * 27 + 1));
    EXPECT_EQ(g.swatch_rect(0), QRect(1, 1, 26, 26));
    EXPECT_EQ(g.swatch_rect(46), QRect(1 + 27, 1 + 5 * 27, 26, 26));
    // Swatch 46 starts at (28, 136) and its last pixel is (28 + 25, 136 + 25) = (53, 161). Both
    // corners count as inside, and the checks below step just outside them.
    EXPECT_EQ(g.swatch_at(QPoint(28, 136)), 46);
    EXPECT_EQ(g.swatch_at(QPoint(53, 161)), 46);
    EXPECT_EQ(g.swatch_at(QPoint(27, 136)), -1);  // the gap before it
    EXPECT_EQ(g.swatch_at(QPoint(28, 135)), -1);  // the gap above it
    EXPECT_EQ(g.swatch_at(QPoint(56, 136)), -1);  // past the last one
    EXPECT_EQ(g.swatch_at(QPoint(0, 1)), -1);     // the margin
    // The image is read in widget coordinates, which holds at a device pixel ratio of 1 because
    // `grab()` scales the picture by that ratio.
    const QImage img = g.grab().toImage();
    const auto at = [&](int x, int y) { return QColor(img.pixel(x, y)); };
    // Row 148 runs through the middle of the bottom swatches, 136 + 12. The marked swatch has its
    // border on x = 28 and 29, its colour from 30, and the right border on 52 and 53.
    EXPECT_EQ(at(28 + 1, 148), QColor(Qt::white));
    EXPECT_EQ(at(28 + 2, 148), QColor(pal[46].color));
    EXPECT_EQ(at(28 + 24, 148), QColor(Qt::white));
    // Row 13 crosses the top swatches. Swatch 0 is unmarked, so its border is the single column x
    // = 1, its colour starts at 2, and x = 27 is already the background between swatches.
    EXPECT_EQ(at(1, 13), QColor(0x22, 0x22, 0x22));
    EXPECT_EQ(at(2, 13), QColor(pal[0].color));
    EXPECT_EQ(at(27, 13), QColor(0x1e, 0x1e, 0x1e));
    EXPECT_EQ(at(56 + 13, 148), QColor(0x1e, 0x1e, 0x1e));  // no swatch 47
    // The mark moves; the colours are those of the mark's list.
    Palette recoloured = pal;
    recoloured[0].color = QStringLiteral("#ff0000");
    // After the move swatch 0 has the wide border on x = 1 and 2 with the new red from 3, while
    // swatch 46 is back to one dark column at 28 with its colour from 29.
    g.set_mark(0, recoloured);
    const QImage after = g.grab().toImage();
    EXPECT_EQ(QColor(after.pixel(2, 13)), QColor(Qt::white));
    EXPECT_EQ(QColor(after.pixel(3, 13)), QColor(0xff, 0, 0));
    EXPECT_EQ(QColor(after.pixel(28, 148)), QColor(0x22, 0x22, 0x22));
    EXPECT_EQ(QColor(after.pixel(29, 148)), QColor(pal[46].color));
    // A mark past the end of the list marks nothing.
    g.set_mark(47, pal);
    EXPECT_EQ(g.marked(), -1);
}

// Wider than it asks for, the grid spreads the spare width over the gaps
// before each column, as the grid layout of swatch buttons did in the
// 276 px the panel has.
TEST(PaletteGridWidget, SpareWidthGoesBetweenTheColumns) {
    PaletteGrid g;
    g.set_entries(ANIME_PALETTE);
    g.resize(276, g.sizeHint().height());
    // The grid asks for 244 px, so 276 leaves 32 to share over nine gaps: 3 each, with 5 left at
    // the right edge. The first swatch moves from 1 to 1 + 3 = 4, and the step grows from 27 to
    // 30.
    const int xs[] = {4, 34, 64, 94, 124, 154, 184, 214, 244};
    for (int col = 0; col < 9; ++col) {
        EXPECT_EQ(g.swatch_rect(col), QRect(xs[col], 1, 26, 26)) << col;
        // Spare width does not affect the rows: index 36 opens row 4, at 1 + 4 x 27 = 109.
        EXPECT_EQ(g.swatch_rect(36 + col), QRect(xs[col], 109, 26, 26)) << col;
        // y = 28 is the top pixel line of row 1, hence the 9 in the index. Offset 25 is the last
        // column of a swatch and offset 26 the first of the gap, so hit testing has to use the
        // same spread positions as the layout.
        EXPECT_EQ(g.swatch_at(QPoint(xs[col] + 25, 28)), 9 + col) << col;
        EXPECT_EQ(g.swatch_at(QPoint(xs[col] + 26, 28)), -1) << col;
    }
}

// A long palette is one widget whatever its length: every entry is in the
// grid, reached by the pointer, marked and painted, with no widget per
// swatch.
TEST(PalettePanel, ALongPaletteIsOneWidget) {
    // 65536 entries make 7282 rows and a widget 7282 x 27 + 1 = 196615 px high, more than a 16-bit
    // coordinate can hold. 10000 entries reach 30025 px, which still fits.
    for (int n : {10000, 65536}) {
        Panel p;
        // Counted before the rebuild and compared after it, so even one extra child widget created
        // for the new entries shows up.
        const qsizetype widgets = p->findChildren<QWidget*>().size();
        p->palette = hexes(n);
        p->_selected_idx = n - 1;
        p->_build_grid();
        EXPECT_EQ(p->findChildren<QWidget*>().size(), widgets) << n;
        ASSERT_EQ(p->_grid->count(), n);
        EXPECT_EQ(p->_grid->rows(), (n + 8) / 9);
        EXPECT_EQ(p->_grid->marked(), n - 1);
        EXPECT_EQ(p->_grid->swatch_at(p->_grid->swatch_rect(n - 1).center()), n - 1);
        // Catches a grid that computes the right positions but was never made tall enough to
        // contain them.
        EXPECT_LT(p->_grid->swatch_rect(n - 1).bottom(), p->_grid->height()) << n;
        EXPECT_EQ(p->_grid->tool_tip(n - 1), QStringLiteral("c%1\n").arg(n - 1) + p->palette[n - 1].color +
                                                 QStringLiteral("\nCtrl+クリック: 色を変更"));
        press_swatch(p.p.get(), n - 2, Qt::LeftButton);
        EXPECT_EQ(p->_selected_idx, n - 2);
        EXPECT_EQ(p->_grid->marked(), n - 2);
        // Exactly one pick: rebuilding the grid with a selected index already set must not report
        // a colour, just the press does.
        ASSERT_EQ(p.picked.size(), 1u);
        EXPECT_EQ(p.picked[0], QColor(p->palette[n - 2].color));

        // The last rows are painted as the first: only what is asked for.
        PaletteGrid g;
        g.set_entries(p->palette);
        g.set_mark(n - 1, p->palette);
        g.resize(g.sizeHint());
        const QRect last = g.swatch_rect(n - 1);
        // Renders the rectangle of the last swatch alone, so pixel coordinates count from its
        // corner: (1, 13) lies in the 2 px white border and (13, 13) in the colour.
        const QImage img = g.grab(last).toImage();
        EXPECT_EQ(QColor(img.pixel(1, 13)), QColor(Qt::white)) << n;
        EXPECT_EQ(QColor(img.pixel(13, 13)), QColor(p->palette[n - 1].color)) << n;
    }
}

TEST(PalettePanel, MoveSelectionWrapsAndClamps) {
    struct Case {
        int total, from, dx, dy, to;
    };
    // No selection (-1) moves as if from 0. Left and right wrap inside the row, up and down inside
    // the column, and the result is then clamped to the last entry. With 47 entries, 44 down aims
    // at 53 and lands on 46, 45 left wraps to column 8 and also aims at 53, and 46 down wraps to
    // 1. A stale index such as 50 ends on 46.
    const Case cases[] = {
        {45, -1, 1, 0, 1}, {45, -1, -1, 0, 8}, {45, -1, 0, 1, 9}, {45, -1, 0, -1, 36},
        {47, 44, 0, 1, 46}, {47, 46, 1, 0, 46}, {47, 45, -1, 0, 46}, {47, 46, 0, 1, 1},
        {47, 1, 0, -1, 46}, {47, 50, 1, 0, 46}, {1, -1, 1, 0, 0},   {1, 0, 0, -1, 0},
    };
    for (const Case& c : cases) {
        Panel p;
        p->palette = hexes(c.total);
        p->_selected_idx = c.from;
        p->_build_grid();
        p->move_selection(c.dx, c.dy);
        EXPECT_EQ(p->_selected_idx, c.to) << c.total << " " << c.from << " " << c.dx << "," << c.dy;
        // A move reports its colour once even when clamping leaves the index where it was, as with
        // 46 to the right.
        ASSERT_EQ(p.picked.size(), 1u);
        EXPECT_EQ(p.picked[0], QColor(p->palette[c.to].color));
    }
}

TEST(PalettePanel, MoveSelectionWithEmptyPaletteDoesNothing) {
    Panel p;
    p->palette.clear();
    // The index is already out of range for an empty list. It must be left as it is, since there
    // is no entry to clamp it to.
    p->_selected_idx = 3;
    p->_build_grid();
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) p->move_selection(dx, dy);
    EXPECT_EQ(p->_selected_idx, 3);
    EXPECT_TRUE(p.picked.empty());
    EXPECT_EQ(p->_grid->count(), 0);
}

TEST(PalettePanel, PressSelectsAndCtrlPressRecolours) {
    PromptGuard g;
    Panel p;
    // A press with the right button selects and reports the colour just as a left press would.
    press_swatch(p.p.get(), 4, Qt::RightButton);
    EXPECT_EQ(p->_selected_idx, 4);
    ASSERT_EQ(p.picked.size(), 1u);
    EXPECT_EQ(p.picked[0], QColor(ANIME_PALETTE[4].color));
    // Ctrl+press, cancelled: nothing changes.
    press_swatch(p.p.get(), 2, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(p->palette, ANIME_PALETTE);
    // Answers are queued ahead of the action that consumes them. The press before this one found
    // none waiting, which the prompt treats as a cancelled dialog.
    g->colors.push_back(QColor(0x12, 0x34, 0x56));
    press_swatch(p.p.get(), 2, Qt::LeftButton, Qt::ControlModifier);
    // No event loop runs in the test, so objects handed to `deleteLater()` would linger; this
    // delivers their deletion before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(p->palette[2], (PaletteEntry{ANIME_PALETTE[2].name, QStringLiteral("#123456")}));
    // Recolouring keeps the entry's name and the selection on 4, yet the new colour is still
    // reported as picked.
    EXPECT_EQ(p->_selected_idx, 4);
    EXPECT_EQ(p.picked.back(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(g->of(QStringLiteral("color")).back().title, QStringLiteral("色を選択"));
}

// Runs the context menu of swatch `idx`, choosing the entry whose text
// starts with `entry`.
void ctx(ScriptedPrompt* sp, ColorPalettePanel* p, int idx, const QString& entry) {
    // Entries are matched by prefix because some texts carry the swatch's colour or name at the
    // end. When nothing matches, the menu closes without a choice, so a misspelt prefix shows up
    // as an action that had no effect.
    sp->menus.push_back([entry](QMenu* m) -> QAction* {
        for (QAction* a : m->actions())
            if (!a->isSeparator() && a->text().startsWith(entry)) return a;
        return nullptr;
    });
    p->_palette_ctx(idx);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PalettePanel, ContextMenuEntries) {
    PromptGuard g;
    Panel p;
    p->palette = hexes(6);
    p->_selected_idx = 5;
    p->_build_grid();
    // Using a colour from the menu reports it but does not select the swatch, so the index stays
    // on 5.
    ctx(g.operator->(), p.p.get(), 1, QStringLiteral("この色を使う"));
    EXPECT_EQ(p.picked.back(), QColor(p->palette[1].color));
    EXPECT_EQ(p->_selected_idx, 5);

    // A name made of blanks counts as no name and the old one is kept; in the next step the blanks
    // around a real name are trimmed.
    g->texts.push_back(QStringLiteral("   "));
    ctx(g.operator->(), p.p.get(), 1, QStringLiteral("名前を変更"));
    EXPECT_EQ(p->palette[1].name, QStringLiteral("c1"));
    g->texts.push_back(QStringLiteral("  空色 "));
    ctx(g.operator->(), p.p.get(), 1, QStringLiteral("名前を変更"));
    EXPECT_EQ(p->palette[1].name, QStringLiteral("空色"));

    // The new colour goes in before the clicked swatch: it takes index 3 and the old "c3" moves to
    // 4.
    g->colors.push_back(QColor("#abcdef"));
    ctx(g.operator->(), p.p.get(), 3, QStringLiteral("ここに色を挿入"));
    ASSERT_EQ(p->palette.size(), 7);
    EXPECT_EQ(p->palette[3], (PaletteEntry{QStringLiteral("新色"), QStringLiteral("#abcdef")}));
    EXPECT_EQ(p->palette[4].name, QStringLiteral("c3"));

    ctx(g.operator->(), p.p.get(), 6, QStringLiteral("この色を削除"));
    EXPECT_EQ(p->palette.size(), 6);
    // The last remaining colour cannot be deleted from the menu, so the palette stays at one
    // entry.
    p->palette = hexes(1);
    p->_build_grid();
    ctx(g.operator->(), p.p.get(), 0, QStringLiteral("この色を削除"));
    EXPECT_EQ(p->palette.size(), 1);
    // The menu's own texts.
    g->menus.push_back([](QMenu* m) -> QAction* {
        QStringList t;
        for (QAction* a : m->actions()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_EQ(t.join(u'|'), QStringLiteral("この色を使う|色を変更\u2026  (#0000ff)|-|名前を変更\u2026  (c0)|-|ここに色を挿入|この色を削除"));
        return nullptr;
    });
    p->_palette_ctx(0);
}

// The context menu a right click asks for is the one of the swatch under
// the pointer, shown below that swatch; a click in a gap asks for none.
TEST(PalettePanel, ContextMenuRequestOpensBelowTheSwatch) {
    PromptGuard g;
    Panel p;
    const QRect r = p->_grid->swatch_rect(10);
    g->menus.push_back([&](QMenu* m) -> QAction* {
        // The second entry's text contains the swatch's own colour, which shows that the menu was
        // built for swatch 10.
        EXPECT_EQ(m->actions()[1]->text(), QStringLiteral("色を変更\u2026  (") + ANIME_PALETTE[10].color + u')');
        return nullptr;
    });
    QContextMenuEvent on_swatch(QContextMenuEvent::Mouse, r.center(), p->_grid->mapToGlobal(r.center()));
    QCoreApplication::sendEvent(p->_grid, &on_swatch);
    ASSERT_EQ(g->menu_positions.size(), 1u);
    // A swatch is 26 px high, so top + 26 is the first pixel line below it. The position is in
    // global coordinates, as a popup menu needs.
    EXPECT_EQ(g->menu_positions[0], p->_grid->mapToGlobal(QPoint(r.left(), r.top() + 26)));
    // `QRect::right()` is the last column inside the rectangle, so adding 1 gives the first column
    // of the gap.
    const QPoint gap(r.right() + 1, r.center().y());
    QContextMenuEvent in_gap(QContextMenuEvent::Mouse, gap, p->_grid->mapToGlobal(gap));
    QCoreApplication::sendEvent(p->_grid, &in_gap);
    EXPECT_EQ(g->menu_positions.size(), 1u);
    EXPECT_EQ(p->palette, ANIME_PALETTE);
}

// ---- Presets ----

TEST(PalettePanel, PresetMenuReplacesAndAdds) {
    PromptGuard g;
    Panel p;
    // Queues the menu answer before the click that opens the menu. The rows fall in two parts: row
    // 3 replaces the palette with a preset, and row 13 + 3 adds the same preset to it.
    const auto choose = [&](int row) {
        g->menus.push_back([row](QMenu* m) -> QAction* {
            EXPECT_EQ(m->actions().size(), 25);
            return m->actions()[row];
        });
        p->_preset_btn->click();
    };
    p->_selected_idx = 7;
    choose(3);  // replace with "GBA"
    EXPECT_EQ(p->palette.size(), 18);
    EXPECT_EQ(p->_selected_idx, -1);
    // Changes the panel's list and loads the preset again: the original colours must come back,
    // which they would not if the panel edited the preset table itself.
    p->palette[0].color = QStringLiteral("#010101");
    choose(3);
    EXPECT_EQ(p->palette, PALETTE_PRESETS[2].second);

    p->_load_preset(QStringLiteral("アニメ"));
    p->_selected_idx = 2;
    choose(13 + 3);  // add "GBA"
    // The preset has 18 entries but 16 go in, because adding skips what the palette already holds.
    // The second round therefore adds nothing. Adding also keeps the selection, where replacing
    // resets it to -1.
    EXPECT_EQ(p->palette.size(), 45 + 16);
    EXPECT_EQ(p->_selected_idx, 2);
    choose(13 + 3);
    EXPECT_EQ(p->palette.size(), 45 + 16);
    p->_load_preset(QStringLiteral("アニメ"));
    // The second argument false means add instead of replace. The new entries go behind the 45
    // present ones, at indices 45 to 49.
    p->_load_preset(QStringLiteral("白黒透明"), false);
    ASSERT_EQ(p->palette.size(), 50);
    EXPECT_EQ(p->palette[45].name, QStringLiteral("明灰"));
    EXPECT_EQ(p->palette[49].name, QStringLiteral("濃灰"));
    // An unknown preset name is ignored and the palette stays as it was.
    p->_load_preset(QStringLiteral("no such preset"), false);
    EXPECT_EQ(p->palette.size(), 50);
}

// ---- Import ----

struct ImportCase {
    // The file's name and content, the one message box expected, and how many entries join the
    // single red one the panel starts with.
    const char* file;
    QByteArray bytes;
    QString title, text;
    int added;
};

TEST(PalettePanel, ImportByExtensionWithMessages) {
    QImage red(1, 1, QImage::Format_ARGB32);
    red.fill(qRgba(255, 0, 0, 255));
    QByteArray red_png;
    {
        // The inner block ends the buffer's life before `red_png` is used, so the PNG bytes are
        // complete by then.
        QBuffer b(&red_png);
        b.open(QIODevice::WriteOnly);
        red.save(&b, "PNG");
    }
    QImage clear(2, 2, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QByteArray clear_png;
    {
        QBuffer b(&clear_png);
        b.open(QIODevice::WriteOnly);
        clear.save(&b, "PNG");
    }
    // Fifty distinct colours, five more than the import keeps. The message then speaks of 45 read
    // and 45 added, because the reading itself is cut off.
    QByteArray fifty = "GIMP Palette\n";
    for (int i = 0; i < 50; ++i) fifty += QByteArray::number(i) + " 1 2 n" + QByteArray::number(i) + "\n";
    // The extension picks the reader regardless of case, as "PAL.GPL" shows, and a colour list
    // works without the header line. A red that is already present counts as read but not as
    // added: 2 and 1 in the first row, 1 and 0 for the red image. A bare ".gpl" has no extension,
    // so it is tried as an image and fails with an error instead of "no colours".
    const ImportCase cases[] = {
        {"PAL.GPL", "255 0 0 Bright red\n1 2 3\n", "読み込み完了", "2 色中 1 色を作業パレットに追加しました", 1},
        {"p.gpl", "GIMP Palette\nName: x\n# only a header\n", "色なし", "読み込める色が見つかりませんでした", 0},
        {"fifty.gpl", fifty, "読み込み完了", "45 色中 45 色を作業パレットに追加しました", 45},
        {"red.png", red_png, "読み込み完了", "1 色中 0 色を作業パレットに追加しました", 0},
        {"clear.png", clear_png, "色なし", "不透明ピクセルが見つかりませんでした", 0},
        {".gpl", "255 0 0 x\n", "読み込みエラー", "画像を開けませんでした", 0},
        {"fake.ase", "not an aseprite file", "色なし", "読み込める色が見つかりませんでした", 0},
    };
    for (const ImportCase& c : cases) {
        // Prompt, folder and panel are new for each case, so message counts start from zero and
        // the palette from one red entry.
        PromptGuard g;
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        write(path, c.bytes);
        Panel p;
        p->palette = {{QStringLiteral("red"), QStringLiteral("#ff0000")}};
        p->_build_grid();
        g->files.push_back(path);
        p->_import_btn->click();
        // Takes the warnings if there are any, otherwise the information boxes, so a case does not
        // have to say which kind it expects.
        const auto msgs = g->of(g->of(QStringLiteral("warning")).empty() ? QStringLiteral("information") : QStringLiteral("warning"));
        ASSERT_EQ(msgs.size(), 1u) << c.file;
        EXPECT_EQ(msgs[0].title, c.title) << c.file;
        EXPECT_EQ(msgs[0].text, c.text) << c.file;
        EXPECT_EQ(p->palette.size(), 1 + c.added) << c.file;
        EXPECT_EQ(p->_grid->count(), p->palette.size());
    }
}

// An old palette chunk of 2,000 packets of 256 colours each: the import
// keeps 45, and the reading stops there instead of listing all 512,000.
TEST(PalettePanel, AsepritePaletteReadingStopsAtWhatTheImportKeeps) {
    // Writes the low byte first, so 0xF1FA is stored as FA F1.
    const auto le16 = [](QByteArray& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    const auto le32 = [&](QByteArray& b, uint32_t v) {
        le16(b, int(v & 0xFFFF));
        le16(b, int(v >> 16));
    };
    QByteArray body;
    le16(body, 2000);
    for (int p = 0; p < 2000; ++p) {
        // The count is a single byte, which cannot hold 256, so zero stands for it.
        body.append('\0').append('\0');  // skip 0, 256 colours
        // The red component is the packet number modulo 256, green the position and blue 7. The
        // first packet alone has 256 different colours, so the 45 that are kept all come from it
        // as (0, i, 7).
        for (int i = 0; i < 256; ++i) body.append(char(p % 256)).append(char(i)).append(char(7));
    }
    QByteArray chunk;
    // The stored size includes the chunk's own six leading bytes, four for the size and two for
    // the type. The body has 2 + 2000 x (2 + 256 x 3) = 1,540,002 bytes.
    le32(chunk, uint32_t(body.size() + 6));
    le16(chunk, 0x0004);
    chunk += body;
    QByteArray frame;
    // The 16 covers the frame's own header: 4 + 2 + 2 + 2 bytes of fields and the 6 zero bytes of
    // padding.
    le32(frame, uint32_t(chunk.size() + 16));
    le16(frame, 0xF1FA);
    le16(frame, 1);
    le16(frame, 100);
    frame.append(QByteArray(6, '\0'));
    frame += chunk;
    QByteArray file;
    le32(file, uint32_t(128 + frame.size()));
    le16(file, 0xA5E0);
    le16(file, 1);
    le16(file, 8);
    le16(file, 8);
    le16(file, 32);
    // 14 bytes have been written so far, so 114 zeros bring the header to the 128 bytes counted in
    // the file size above.
    file.append(QByteArray(128 - file.size(), '\0'));
    file += frame;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.aseprite"));
    write(path, file);
    const Palette read = ColorPalettePanel::_read_aseprite_palette(path);
    ASSERT_EQ(read.size(), ColorPalettePanel::MAX_COLORS);
    for (int i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].color, palette_hex(0, i, 7)) << i;

    PromptGuard g;
    Panel panel;
    // Emptied first, so that nothing is skipped as a duplicate and the result can be compared
    // directly with what the reader returned.
    panel->palette.clear();
    g->files.push_back(path);
    panel->_import_btn->click();
    ASSERT_EQ(g->of(QStringLiteral("information")).size(), 1u);
    EXPECT_EQ(g->of(QStringLiteral("information"))[0].text, QStringLiteral("45 色中 45 色を作業パレットに追加しました"));
    EXPECT_EQ(panel->palette, read);
}

TEST(PalettePanel, ImportCancelledOrUnreadable) {
    PromptGuard g;
    Panel p;
    p->_import_btn->click();  // cancelled
    // A cancelled file dialog must be the end of it: a message box afterwards would make a second
    // call.
    EXPECT_EQ(g->calls.size(), 1u);
    EXPECT_EQ(g->calls[0].title, QStringLiteral("ファイルから色を読み込む"));
    QTemporaryDir dir;
    g->files.push_back(dir.filePath(QStringLiteral("missing.gpl")));
    p->_import_btn->click();
    ASSERT_EQ(g->of(QStringLiteral("warning")).size(), 1u);
    EXPECT_EQ(g->of(QStringLiteral("warning"))[0].title, QStringLiteral("読み込みエラー"));
    EXPECT_EQ(p->palette, ANIME_PALETTE);
}

// ---- Export ----

TEST(PalettePanel, ExportChoosesTheFormByName) {
    struct Case {
        const char* answer;
        const char* written;
        bool png;
    };
    // The test for ".gpl" minds the case, so "b.GPL" gets a second suffix, while the one for png
    // does not, so "d.PnG" is written as an image under that very name. A bare ".png" is a name
    // without an extension and becomes a GPL file.
    const Case cases[] = {
        {"palette", "palette.gpl", false}, {"a.gpl", "a.gpl", false},   {"b.GPL", "b.GPL.gpl", false},
        {"c.txt", "c.txt.gpl", false},     {"d.PnG", "d.PnG", true},     {".png", ".png.gpl", false},
    };
    for (const Case& c : cases) {
        PromptGuard g;
        QTemporaryDir dir;
        Panel p;
        p->palette = {{QStringLiteral("赤"), QStringLiteral("#ff0000")}};
        g->files.push_back(dir.filePath(QString::fromUtf8(c.answer)));
        p->_out_btn->click();
        const QString written = dir.filePath(QString::fromUtf8(c.written));
        ASSERT_TRUE(QFile::exists(written)) << c.answer;
        const auto info = g->of(QStringLiteral("information"));
        ASSERT_EQ(info.size(), 1u) << c.answer;
        EXPECT_EQ(info[0].title, QStringLiteral("出力完了"));
        EXPECT_EQ(info[0].text, (c.png ? QStringLiteral("パレット画像を保存:\n") : QStringLiteral("GPLパレットを保存:\n")) + written);
        QFile f(written);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (c.png) {
            const QImage img = QImage::fromData(bytes, "PNG");
            // 216 is 9 x 24: the image is a full row of nine columns even though the palette has
            // one entry.
            EXPECT_EQ(img.size(), QSize(216, 24));
            EXPECT_EQ(img.pixel(0, 0), qRgb(255, 0, 0));
        } else {
            // Each component is right-aligned to three characters, and the name follows after two
            // spaces in UTF-8; the three escaped bytes are the one character of the entry's name.
            EXPECT_EQ(bytes, QByteArray("GIMP Palette\nName: WorkPalette\nColumns: 9\n#\n255   0   0  \xe8\xb5\xa4\n"));
        }
        EXPECT_EQ(g->of(QStringLiteral("save_file"))[0].title, QStringLiteral("パレットを書き出す"));
    }
}

TEST(PalettePanel, ExportEmptyCancelledAndFailedWrite) {
    PromptGuard g;
    Panel p;
    p->palette.clear();
    p->_export_palette();
    // An empty palette is reported before a file name is asked for, so the message box is the
    // single call.
    ASSERT_EQ(g->calls.size(), 1u);
    EXPECT_EQ(g->calls[0].title, QStringLiteral("パレット空"));
    EXPECT_EQ(g->calls[0].text, QStringLiteral("パレットが空です"));

    p->palette = hexes(3);
    p->_export_palette();  // cancelled
    EXPECT_EQ(g->calls.size(), 2u);

    // A failed write reports and leaves the old file.
    QTemporaryDir dir;
    // The folders in this path do not exist, so the file cannot be created.
    g->files.push_back(dir.filePath(QStringLiteral("no/such/folder/x.gpl")));
    p->_export_palette();
    ASSERT_EQ(g->of(QStringLiteral("warning")).size(), 1u);
    EXPECT_EQ(g->of(QStringLiteral("warning"))[0].title, QStringLiteral("出力エラー"));
    EXPECT_TRUE(g->of(QStringLiteral("information")).size() == 1u);  // only the empty-palette box

    // A name so long that the temporary file beside it cannot be made: the
    // write fails before anything reaches the old file.
    const QString kept = dir.filePath(QString(246, u'k') + QStringLiteral(".gpl"));
    write(kept, "old");
    g->files.push_back(kept);
    p->_export_palette();
    ASSERT_EQ(g->of(QStringLiteral("warning")).size(), 2u);
    EXPECT_EQ(g->of(QStringLiteral("information")).size(), 1u);
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}

// ---- Sorting and extraction ----

TEST(PalettePanel, SortKeepsSelectionIndex) {
    Panel p;
    p->palette.clear();
    for (const char* h : {"#ffffff", "#000000", "#ff0000"}) p->palette.push_back({QString(), QString::fromUtf8(h)});
    // The index is what survives sorting, not the colour: 0 pointed at white before and points at
    // red afterwards.
    p->_selected_idx = 0;
    p->_build_grid();
    p->_sort_btn->click();
    EXPECT_EQ(p->palette[0].color, QStringLiteral("#ff0000"));
    EXPECT_EQ(p->palette[2].color, QStringLiteral("#000000"));
    EXPECT_EQ(p->_selected_idx, 0);
    // Sorting a sorted palette must change nothing, and sorting an empty one must simply return.
    const Palette sorted = p->palette;
    p->_sort_palette();
    EXPECT_EQ(p->palette, sorted);
    p->palette.clear();
    p->_sort_palette();
    EXPECT_TRUE(p->palette.isEmpty());
}

// Puts the given pixels row by row from the top left, so with w = 8 pixel 9 lands at (1, 1), and
// leaves the rest transparent. The list must not be longer than w x h. The format is not
// premultiplied, so a pixel of very low alpha keeps its exact colour.
QImage layer_with(int w, int h, const std::vector<QRgb>& px) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (size_t i = 0; i < px.size(); ++i) img.setPixel(int(i) % w, int(i) / w, px[i]);
    return img;
}

TEST(PalettePanel, ExtractionFromFillLayers) {
    PromptGuard g;
    Canvas c(8, 8);
    Panel p(&c);
    const int shadow = c.cells[0].shadow;
    // The alphas sit on both sides of the limit: 11 is taken and 10 is ignored, so white is found
    // and (9, 9, 9) is not. The faint red with alpha 30 counts as full red.
    c.frames.set_layer(0, shadow, layer_with(8, 8, {qRgba(0, 0, 255, 255), qRgba(255, 255, 255, 11),
                                                    qRgba(9, 9, 9, 10), qRgba(255, 0, 0, 30)}));
    // A copy of frame 0 with its fill layer exchanged becomes frame 1. Red occurs in both frames
    // and must be listed once.
    Frame second = c.frames.layers(0);
    second[shadow] = layer_with(8, 8, {qRgba(255, 0, 0, 255), qRgba(0, 128, 0, 255)});
    c.frames.insert(1, second);
    p->_selected_idx = 44;
    p->_extract_btn->click();
    QStringList got;
    for (auto& e : p->palette) got << e.name + u'=' + e.color;
    // The result is in sorted order and not in the order found, and each entry is named after its
    // own colour.
    EXPECT_EQ(got.join(u' '), QStringLiteral("#ff0000=#ff0000 #008000=#008000 #0000ff=#0000ff #ffffff=#ffffff"));
    // The index stays 44 although four entries are left, so code that uses it has to check the
    // range.
    EXPECT_EQ(p->_selected_idx, 44);
    ASSERT_EQ(g->of(QStringLiteral("information")).size(), 1u);
    EXPECT_EQ(g->of(QStringLiteral("information"))[0].text, QStringLiteral("4 色をパレットに登録しました。"));
}

// Parked frames are read where they lie, on the pool, and give the palette
// that adding every fill layer in frame and cell order gives: colours
// shared across layers, duplicated layers, straight and premultiplied
// layers, rows past the first band.
TEST(PalettePanel, ExtractionFromParkedFramesMatchesLayerOrder) {
    PromptGuard g;
    Canvas c(64, 700);
    c._add_cell();
    while (c.frames.size() < 6) c.frames.append(c._blank_frame());
    for (int fi = 0; fi < 6; ++fi)
        for (size_t k = 0; k < c.cells.size(); ++k) {
            // Neighbouring frames and cells alternate between the two pixel formats, so both have
            // to give the same colours as the reference built below.
            QImage img(64, 700, (fi + int(k)) % 2 ? QImage::Format_ARGB32 : LAYER_FORMAT);
            img.fill(Qt::transparent);
            QPainter q(&img);
            // Each frame has its own hue and its own height, from y = 650 in frame 0 to y = 200 in
            // frame 5, so a reader that stopped after the first rows would miss colours. The blue
            // square below repeats in each layer.
            q.fillRect(QRect(fi * 3, 650 - fi * 90, 20, 30), QColor::fromHsv(fi * 50, 200, 200, 60 + 30 * int(k)));
            q.fillRect(QRect(40, 10 * int(k), 5, 5), QColor(0, 0, 255));
            q.end();
            c.frames.set_layer(fi, c.cells[k].shadow, img);
        }
    // Puts the same layer in a second place, which must not add colours or disturb the order.
    c.frames.set_layer(5, c.cells[1].shadow, c.frames.layer(1, c.cells[0].shadow));
    // Frame 0 is made current first, so that frame 4 lies outside the window kept in memory and
    // gets parked.
    c.go_to_frame(0);
    c.frames.park_outside_window();
    // Waits for the parking to finish before the state is checked and the layers are read.
    c.frames.wait_idle();
    ASSERT_TRUE(c.frames.is_parked(4, c.cells[0].shadow));
    DistinctColors expect;
    for (int fi = 0; fi < 6; ++fi)
        for (const CellInfo& cell : c.cells) {
            const FrameSnapshot s = c.frames.snapshot(fi);
            const StoredLayer& l = s[static_cast<size_t>(cell.shadow)];
            // A parked layer has no image, so its rows are read into a new one of the same size
            // and format. This leaves the stored layer parked for the extraction under test.
            QImage img = l.image;
            if (img.isNull()) {
                img = QImage(l.parked->width, l.parked->height, l.parked->format);
                ASSERT_TRUE(l.parked->read_rows(0, img.height(), img.bits(), img.bytesPerLine()));
            }
            expect.add_layer(img, 10);
        }
    std::vector<Rgb24> sorted = expect.colors();
    // Colours with equal sort keys keep the order in which they were first seen, so the panel has
    // to merge its results in frame and cell order, however the pool schedules the work.
    std::stable_sort(sorted.begin(), sorted.end(), [](Rgb24 a, Rgb24 b) {
        return key_hue_lum(int(a >> 16) & 255, int(a >> 8) & 255, int(a) & 255) <
               key_hue_lum(int(b >> 16) & 255, int(b >> 8) & 255, int(b) & 255);
    });
    // Guards against a comparison of two nearly empty lists, which would pass without proving
    // much.
    ASSERT_GT(sorted.size(), 6u);
    Panel p(&c);
    p->_extract_palette_from_frames();
    QStringList got, want;
    for (auto& e : p->palette) got << e.color;
    for (Rgb24 v : sorted) want << palette_hex(int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255);
    EXPECT_EQ(got, want);
    // The extraction must not bring parked frames back into memory as a side effect.
    EXPECT_TRUE(c.frames.is_parked(4, c.cells[0].shadow));
}

TEST(PalettePanel, ExtractionNothingFoundAndTheLimitQuestion) {
    PromptGuard g;
    Canvas c(8, 8);
    Panel p(&c);
    p->_extract_palette_from_frames();
    ASSERT_EQ(g->calls.size(), 1u);
    EXPECT_EQ(g->calls[0].text, QStringLiteral("塗りが見つかりませんでした。"));
    EXPECT_EQ(p->palette, ANIME_PALETTE);

    std::vector<QRgb> many;
    // Red goes from 0 to 225 in steps of 5, giving 46 different opaque colours, one more than the
    // palette takes.
    for (int i = 0; i < 46; ++i) many.push_back(qRgba(i * 5, 100, 200, 255));
    c.frames.set_layer(0, c.cells[0].shadow, layer_with(8, 8, many));
    // No answer is queued, so the question counts as declined and the palette must stay untouched.
    p->_extract_palette_from_frames();  // declined
    EXPECT_EQ(g->of(QStringLiteral("question")).back().text,
              QStringLiteral("46 色が見つかりました。\n上限45色を超えるため先頭45色のみ登録します。\n続けますか？"));
    EXPECT_EQ(p->palette, ANIME_PALETTE);
    g->questions.push_back(true);
    p->_extract_palette_from_frames();
    EXPECT_EQ(p->palette.size(), 45);
    EXPECT_EQ(g->of(QStringLiteral("information")).back().text, QStringLiteral("45 色をパレットに登録しました。"));

    // A panel without a canvas has no frames to read; the call just has to return.
    Panel none;
    none->_extract_palette_from_frames();
}

}  // namespace
