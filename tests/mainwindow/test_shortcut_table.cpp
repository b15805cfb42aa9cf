// The shortcut table: every binding through real key events on a shown,
// active window: what it reaches, that it repeats while held, and whether
// Space switches it off.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "key_window.h"
#include "panels/brush_size_panel.h"

namespace {

using Mods = Qt::KeyboardModifiers;
// Short names for the rows below. Joined with | they give the Qt::KeyboardModifiers value that
// Mods stands for.
constexpr auto CTRL = Qt::ControlModifier;
constexpr auto SHIFT = Qt::ShiftModifier;
constexpr auto ALT = Qt::AltModifier;

// One row of the table. The key text finds the shortcut object, while key and mods make up the
// event sent to the window. arrange may be empty and is then skipped; check is called without a
// test, so every row must supply one.
struct Binding {
    QString keys;  // the binding's key text
    // Serves as the row's identity as well: it must be unique, it is looked up among the window's
    // shortcuts and in SPACE_BLOCKED, and the test case's name is made from it.
    int key;       // the key event a keyboard sends for it
    Mods mods;
    std::function<void(KeyWindow&)> arrange;
    std::function<void(KeyWindow&)> check;  // after one press
};

// Makes a check that the press chose tool t. The tool is captured by value because the function is
// kept in the static table long after this call returns.
std::function<void(KeyWindow&)> tool_is(const ToolId& t) {
    return [t](KeyWindow& k) { EXPECT_EQ(k.c.tool, t); };
}
// The tool starts as one the key does not choose.
void other_tool(KeyWindow& k) { k.w._set_tool(TOOL_LASSO_FILL); }

// Makes a check that the command raised exactly one prompt of this kind, with this title. The
// assertion returns from the lambda before calls[0] is read when there was none.
std::function<void(KeyWindow&)> asked(const QString& kind, const QString& title) {
    return [kind, title](KeyWindow& k) {
        const auto calls = k.prompt->of(kind);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].title, title);
    };
}

// Takes a function that finds the button, not the button itself: the table is built once, while
// every case runs on a window of its own that does not exist yet.
std::function<void(KeyWindow&)> checked(std::function<QAbstractButton*(KeyWindow&)> b, bool on) {
    return [b, on](KeyWindow& k) { EXPECT_EQ(b(k)->isChecked(), on); };
}

// Builds the rows on the first call and returns the same vector from then on, so a reference to a
// row stays valid for the whole run. The fixed rows come first and the loops below append the
// numbered families.
const std::vector<Binding>& bindings() {
    static const std::vector<Binding> rows = [] {
        std::vector<Binding> r = {
            {"Ctrl+N", Qt::Key_N, CTRL, {}, asked("question", "新規ファイル")},
            {"Ctrl+O", Qt::Key_O, CTRL, {}, asked("open_file", "プロジェクトを開く")},
            {"Ctrl+S", Qt::Key_S, CTRL, {}, asked("save_file", "名前を付けて保存")},
            {"Ctrl+Space", Qt::Key_Space, CTRL, {}, checked([](KeyWindow& k) { return k.w._pixel_zoom_btn; }, true)},
            {"Ctrl+Shift+S", Qt::Key_S, CTRL | SHIFT, {}, asked("save_file", "名前を付けて保存")},
            {"Ctrl+U", Qt::Key_U, CTRL, {}, [](KeyWindow& k) { EXPECT_TRUE(k.w._hsl_action->isVisible()); }},
            {"Ctrl+A", Qt::Key_A, CTRL, {},
             [](KeyWindow& k) {
                 // Select all has to leave both a pixel mask and a bounding rectangle over the
                 // full canvas.
                 EXPECT_FALSE(k.c.auto_sel_mask.empty());
                 EXPECT_EQ(k.c.sel_rect, QRect(0, 0, k.c.W, k.c.H));
             }},
            {"Ctrl+Z", Qt::Key_Z, CTRL, [](KeyWindow& k) { k.c._push_undo(); },
             [](KeyWindow& k) {
                 // arrange pushed one entry, so after one undo the undo stack is empty and that
                 // entry sits on the redo stack.
                 EXPECT_TRUE(k.c.undo_stack[0].empty());
                 EXPECT_EQ(k.c.redo_stack[0].size(), 1u);
             }},
            {"Ctrl+Shift+Z", Qt::Key_Z, CTRL | SHIFT,
             [](KeyWindow& k) {
                 // Redo needs something that was undone: one push and one undo leave a single redo
                 // entry, which the key press moves back.
                 k.c._push_undo();
                 k.c.undo();
             },
             [](KeyWindow& k) {
                 EXPECT_TRUE(k.c.redo_stack[0].empty());
                 EXPECT_EQ(k.c.undo_stack[0].size(), 1u);
             }},
            {"Return", Qt::Key_Return, {},
             [](KeyWindow& k) {
                 // Return acts on a spline in progress, so three points and the drawing flag are
                 // set directly. Afterwards the points must be gone and the line layer must carry
                 // ink, which tells a committed curve from a discarded one.
                 k.w._set_tool(TOOL_SPLINE);
                 k.c.spline_pts = {{QPointF(2, 2), false}, {QPointF(10, 6), false}, {QPointF(20, 2), false}};
                 k.c.spline_drawing = true;
             },
             [](KeyWindow& k) {
                 EXPECT_TRUE(k.c.spline_pts.isEmpty());
                 EXPECT_TRUE(k.inked(k.c.cells[0].line, 0));
             }},
            {"Left", Qt::Key_Left, {}, [](KeyWindow& k) { k.frames(3); }, [](KeyWindow& k) { EXPECT_EQ(k.c.current_frame, 0); }},
            {"Right", Qt::Key_Right, {}, [](KeyWindow& k) { k.frames(3); }, [](KeyWindow& k) { EXPECT_EQ(k.c.current_frame, 2); }},
            {"A", Qt::Key_A, {}, [](KeyWindow& k) { k.frames(3); }, [](KeyWindow& k) { EXPECT_EQ(k.c.current_frame, 0); }},
            {"D", Qt::Key_D, {}, [](KeyWindow& k) { k.frames(3); }, [](KeyWindow& k) { EXPECT_EQ(k.c.current_frame, 2); }},
            {"Shift+A", Qt::Key_A, SHIFT, [](KeyWindow& k) { k.frames(4); k.c.go_to_frame(2); },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_frame, 0); }},
            {"Shift+D", Qt::Key_D, SHIFT, [](KeyWindow& k) { k.frames(4); },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_frame, 3); }},
            {"Alt+A", Qt::Key_A, ALT, {}, [](KeyWindow& k) { EXPECT_EQ(k.frame_count(), 2); }},
            {"Alt+D", Qt::Key_D, ALT, {}, [](KeyWindow& k) { EXPECT_EQ(k.frame_count(), 2); }},
            {"Alt+F", Qt::Key_F, ALT, {}, [](KeyWindow& k) { EXPECT_EQ(k.frame_count(), 2); }},
            {"Ctrl+Alt+F", Qt::Key_F, CTRL | ALT, {}, [](KeyWindow& k) { EXPECT_EQ(k.frame_count(), 2); }},
            {"Shift+Del", Qt::Key_Delete, SHIFT, [](KeyWindow& k) { k.frames(2); },
             [](KeyWindow& k) { EXPECT_EQ(k.frame_count(), 1); }},
            {"Ctrl+Shift+Del", Qt::Key_Delete, CTRL | SHIFT, [](KeyWindow& k) { k.cells(2); },
             [](KeyWindow& k) { EXPECT_EQ(k.c.cells.size(), 1u); }},
            {"Ctrl+E", Qt::Key_E, CTRL,
             [](KeyWindow& k) {
                 // With two cells there is a second one to merge with, and the first cell's line
                 // layer is made the current one before the press. One cell must be left.
                 k.cells(2);
                 k.w.layer_panel->select_layer(k.c.cells[0].line);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.cells.size(), 1u); }},
            {"Ctrl+Alt+Del", Qt::Key_Delete, CTRL | ALT, [](KeyWindow& k) { k.paint(k.c.current_layer, 1, 1); },
             [](KeyWindow& k) { EXPECT_EQ(k.alpha(k.c.current_layer, 1, 1), 0); }},
            {"Ctrl+Shift+Alt+Del", Qt::Key_Delete, CTRL | SHIFT | ALT,
             [](KeyWindow& k) {
                 // Ink goes on the line, colour and shadow layers alike, and all three must come
                 // out clear. The Ctrl+Alt+Del row above looks at the current layer alone.
                 for (int li : {k.c.cells[0].line, k.c.cells[0].color, k.c.cells[0].shadow}) k.paint(li, 2, 2);
             },
             [](KeyWindow& k) {
                 for (int li : {k.c.cells[0].line, k.c.cells[0].color, k.c.cells[0].shadow})
                     EXPECT_EQ(k.alpha(li, 2, 2), 0);
             }},
            {"Shift+X", Qt::Key_X, SHIFT, {},
             [](KeyWindow& k) {
                 // One press is expected to switch this off, while the G, Shift+G and L rows
                 // expect on. Both the button and the canvas flag are read, since a command could
                 // change one and miss the other.
                 EXPECT_FALSE(k.w.timeline->onion_btn->isChecked());
                 EXPECT_FALSE(k.c.onion_skin);
             }},
            {"G", Qt::Key_G, {}, {}, checked([](KeyWindow& k) { return k.w.timeline->line_onion_btn; }, true)},
            {"Shift+G", Qt::Key_G, SHIFT, {}, checked([](KeyWindow& k) { return k.w.timeline->color_onion_btn; }, true)},
            {"L", Qt::Key_L, {}, {}, checked([](KeyWindow& k) { return k.w.timeline->loop_btn; }, true)},
            {"1", Qt::Key_1, {}, other_tool, tool_is(TOOL_PEN)},
            {"B", Qt::Key_B, {}, {}, tool_is(TOOL_COLOR_PEN)},
            {"Shift+B", Qt::Key_B, SHIFT, {}, tool_is(TOOL_SPLINE)},
            {"Ctrl+B", Qt::Key_B, CTRL, {}, tool_is(TOOL_CURVE)},
            {"Alt+B", Qt::Key_B, ALT, {}, tool_is(TOOL_SCURVE)},
            {"N", Qt::Key_N, {}, {}, tool_is(TOOL_ROUGH_PEN)},
            {"Z", Qt::Key_Z, {}, {}, tool_is(TOOL_FILL)},
            {"V", Qt::Key_V, {}, {}, tool_is(TOOL_SHADOW_PEN)},
            {"X", Qt::Key_X, {}, {}, tool_is(TOOL_LASSO_FILL)},
            {"C", Qt::Key_C, {}, {}, tool_is(TOOL_ENCLOSED_FILL)},
            {"Shift+Z", Qt::Key_Z, SHIFT, {}, [](KeyWindow& k) { EXPECT_EQ(k.c.cell_mode, "all"); }},
            {"R", Qt::Key_R, {}, {}, tool_is(TOOL_RECT)},
            {"Shift+R", Qt::Key_R, SHIFT, {}, tool_is(TOOL_ELLIPSE)},
            {"Q", Qt::Key_Q, {}, {}, tool_is(TOOL_LASSO)},
            {"Alt+Q", Qt::Key_Q, ALT, {}, tool_is(TOOL_AUTO_SEL)},
            {"W", Qt::Key_W, {},
             [](KeyWindow& k) {
                 // Starting from the second cell leaves room to move towards index 0; the S row
                 // starts from the first for the opposite step.
                 k.cells(2);
                 k.w.layer_panel->select_layer(k.c.cells[1].line);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_layer, k.c.cells[0].line); }},
            {"S", Qt::Key_S, {},
             [](KeyWindow& k) {
                 k.cells(2);
                 k.w.layer_panel->select_layer(k.c.cells[0].line);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_layer, k.c.cells[1].line); }},
            {"Shift+W", Qt::Key_W, SHIFT,
             [](KeyWindow& k) {
                 // Three cells tell a jump from a step: from index 2 a single step would end at 1,
                 // but the key must reach 0.
                 k.cells(3);
                 k.w.layer_panel->select_layer(k.c.cells[2].line);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_layer, k.c.cells[0].line); }},
            {"Shift+S", Qt::Key_S, SHIFT,
             [](KeyWindow& k) {
                 // The same in the other direction: from index 0 the key must reach 2, where a
                 // single step would stop at 1.
                 k.cells(3);
                 k.w.layer_panel->select_layer(k.c.cells[0].line);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_layer, k.c.cells[2].line); }},
            {"Alt+W", Qt::Key_W, ALT, {}, [](KeyWindow& k) { EXPECT_EQ(k.c.cells.size(), 2u); }},
            {"Alt+S", Qt::Key_S, ALT, {}, [](KeyWindow& k) { EXPECT_EQ(k.c.cells.size(), 2u); }},
            {"T", Qt::Key_T, {}, {}, tool_is(TOOL_MOVE)},
            {"Shift+T", Qt::Key_T, SHIFT, {},
             [](KeyWindow& k) {
                 // The tool bar button and the canvas flag must agree, whichever of the two the
                 // key changes first.
                 EXPECT_TRUE(k.w._lt_btn_tb->isChecked());
                 EXPECT_TRUE(k.c.light_table_enabled);
             }},
            {"Ctrl+Q", Qt::Key_Q, CTRL, {},
             [](KeyWindow& k) {
                 EXPECT_TRUE(k.w.layer_panel->_solo_btn->isChecked());
                 EXPECT_TRUE(k.c.solo_cell_dim);
             }},
            {"Ctrl+I", Qt::Key_I, CTRL,
             [](KeyWindow& k) {
                 // A 4 by 4 block is selected at the corner. After inverting, (1, 1) inside it
                 // must be clear and (10, 10) outside it set.
                 k.c.auto_sel_mask = cv::Mat::zeros(k.c.H, k.c.W, CV_8UC1);
                 k.c.auto_sel_mask(cv::Rect(0, 0, 4, 4)).setTo(255);
                 k.c.sel_rect = QRect(0, 0, 4, 4);
             },
             [](KeyWindow& k) {
                 // The mask has to exist before single elements are read, as at() on an empty
                 // matrix has nothing to return.
                 ASSERT_FALSE(k.c.auto_sel_mask.empty());
                 EXPECT_EQ(k.c.auto_sel_mask.at<uchar>(1, 1), 0);
                 EXPECT_NE(k.c.auto_sel_mask.at<uchar>(10, 10), 0);
             }},
            {"Shift+V", Qt::Key_V, SHIFT, [](KeyWindow& k) { k.c.frame_hold[0] = 2; },
             [](KeyWindow& k) { EXPECT_EQ(k.frame_count(), 2); }},
            {"P", Qt::Key_P, {}, {},
             [](KeyWindow& k) {
                 EXPECT_TRUE(k.w.brush_panel->_pp_btn->isChecked());
                 EXPECT_TRUE(k.c.pixel_perfect);
             }},
            {"H", Qt::Key_H, {}, {}, [](KeyWindow& k) { EXPECT_FALSE(k.c.is_layer_visible(k.c.current_layer)); }},
            {"Y", Qt::Key_Y, {},
             [](KeyWindow& k) {
                 // The first cell is current, but the ink at (5, 5) is on the second cell's line
                 // layer, so the key has to pick the layer under the pointer to pass.
                 k.cells(2);
                 k.w.layer_panel->select_layer(k.c.cells[0].line);
                 k.paint(k.c.cells[1].line, 5, 5);
                 // The pointer position is set directly because no mouse event is sent; wpos turns
                 // the canvas pixel into a view position.
                 k.w.canvas_view->_cursor_pos = k.wpos(5, 5);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.current_layer, k.c.cells[1].line); }},
            {"Ctrl+D", Qt::Key_D, CTRL, [](KeyWindow& k) { k.c.select_all(); },
             [](KeyWindow& k) { EXPECT_TRUE(k.c.auto_sel_mask.empty()); }},
            {"Ctrl+C", Qt::Key_C, CTRL,
             [](KeyWindow& k) {
                 // A small lifted piece gives the copy command something to work on; the clipboard
                 // must hold an image afterwards.
                 QImage piece(4, 4, QImage::Format_ARGB32);
                 piece.fill(Qt::red);
                 k.c.sel_pixmap = piece;
                 k.c.sel_origin = QPoint(1, 1);
             },
             [](KeyWindow& k) { EXPECT_TRUE(k.c.clipboard_pixmap.has_value()); }},
            {"Ctrl+V", Qt::Key_V, CTRL,
             [](KeyWindow& k) {
                 // The clipboard is filled by hand, so this row does not rely on the copy key.
                 // From an origin of (0, 0) the pasted piece must lie at (10, 10), ten pixels off
                 // in both directions.
                 QImage piece(4, 4, QImage::Format_ARGB32);
                 piece.fill(Qt::red);
                 k.c.clipboard_pixmap = piece;
                 k.c.clipboard_origin = QPoint(0, 0);
             },
             [](KeyWindow& k) { EXPECT_EQ(k.c.sel_origin, QPoint(10, 10)); }},
            {"Delete", Qt::Key_Delete, {},
             [](KeyWindow& k) {
                 // Delete is tried on a lifted piece: the piece must be gone, and one undo entry
                 // must have been made for it.
                 QImage piece(4, 4, QImage::Format_ARGB32);
                 piece.fill(Qt::red);
                 k.c.sel_pixmap = piece;
                 k.c.sel_origin = QPoint(1, 1);
             },
             [](KeyWindow& k) {
                 EXPECT_FALSE(k.c.sel_pixmap.has_value());
                 EXPECT_EQ(k.c.undo_stack[0].size(), 1u);
             }},
            {"Tab", Qt::Key_Tab, {}, {}, [](KeyWindow& k) { EXPECT_TRUE(k.w._left_dock->isHidden()); }},
            // A keyboard sends Shift+Tab as Backtab.
            {"Shift+Tab", Qt::Key_Backtab, SHIFT, {}, [](KeyWindow& k) { EXPECT_TRUE(k.w._timeline_dock->isHidden()); }},
            {"Ctrl+Tab", Qt::Key_Tab, CTRL, {}, [](KeyWindow& k) { EXPECT_TRUE(k.w.layer_panel->isHidden()); }},
            {"[", Qt::Key_BracketLeft, {}, {}, [](KeyWindow& k) { EXPECT_EQ(k.c.brush_size, 2); }},
            {"]", Qt::Key_BracketRight, {}, {}, [](KeyWindow& k) { EXPECT_EQ(k.c.brush_size, 4); }},
            {"F5", Qt::Key_F5, {}, {},
             [](KeyWindow& k) {
                 // Both the button and the canvas setting are read, since the key has to change
                 // the two together.
                 EXPECT_TRUE(k.w._pressure_btn_tb->isChecked());
                 EXPECT_TRUE(k.c.pen_pressure_enabled);
             }},
            {"U", Qt::Key_U, {}, {},
             [](KeyWindow& k) {
                 EXPECT_FALSE(k.w.layer_panel->_all_line_vis_btn->isChecked());
                 EXPECT_FALSE(k.c.is_layer_visible(k.c.cells[0].line));
             }},
            {"I", Qt::Key_I, {}, {},
             [](KeyWindow& k) {
                 EXPECT_FALSE(k.w.layer_panel->_all_color_vis_btn->isChecked());
                 EXPECT_FALSE(k.c.is_layer_visible(k.c.cells[0].color));
             }},
            {"O", Qt::Key_O, {}, {},
             [](KeyWindow& k) {
                 EXPECT_FALSE(k.w.layer_panel->_all_shadow_vis_btn->isChecked());
                 EXPECT_FALSE(k.c.is_layer_visible(k.c.cells[0].shadow));
             }},
        };
        // The palette keys move from entry 10 with a fill tool.
        const std::pair<int, int> palette_keys[] = {{Qt::Key_W, 1}, {Qt::Key_S, 19}, {Qt::Key_A, 9}, {Qt::Key_D, 11}};
        // From entry 10, W goes to 1 and S to 19, which is nine back and nine forward, so the
        // palette is nine entries wide; A and D move by one.
        for (const auto& [key, idx] : palette_keys) {
            r.push_back({"Ctrl+Alt+" + QString(QChar(key)), key, CTRL | ALT,
                         [](KeyWindow& k) {
                             // The tool is set before the palette click because these keys are
                             // tested with a fill tool chosen, and the click makes entry 10 the
                             // starting point.
                             k.w._set_tool(TOOL_FILL);
                             k.w.palette_panel->_on_click(k.w.palette_panel->palette[10].color, 10);
                         },
                         [idx](KeyWindow& k) { EXPECT_EQ(k.w.palette_panel->_selected_idx, idx); }});
        }
        // Alt with 1 to 3 changes the timeline's hold setting. It is put at 5 first so that every
        // n is a visible change, and the hold of the existing frame must stay 1.
        for (int n = 1; n <= 3; ++n)
            r.push_back({QStringLiteral("Alt+%1").arg(n), Qt::Key_0 + n, ALT,
                         [](KeyWindow& k) { k.w.timeline->_set_hold_val(5); },
                         [n](KeyWindow& k) {
                             EXPECT_EQ(k.w.timeline->_hold_val, n);
                             EXPECT_EQ(k.c.frame_hold[0], 1);
                         }});
        // The reverse of the Alt keys: Shift with 1 to 7 changes the current frame's hold and
        // leaves the timeline's setting at 1.
        for (int n = 1; n <= 7; ++n)
            r.push_back({QStringLiteral("Shift+%1").arg(n), Qt::Key_0 + n, SHIFT, {},
                         [n](KeyWindow& k) {
                             EXPECT_EQ(k.c.frame_hold[0], n);
                             EXPECT_EQ(k.w.timeline->_hold_val, 1);
                         }});
        // Listed in key order from key 2, so key n uses entry n - 2: key 2 gives #0000ff and key 8
        // the last entry, #ffffff. Key 1 has its own row above, as it chooses the pen.
        const char* colours[] = {"#0000ff", "#ff0000", "#00aa00", "#ffdd00", "#ff00ff", "#00ccff", "#ffffff"};
        for (int n = 2; n <= 8; ++n) {
            // Made afresh for each key and captured by value, so every row keeps its own colour
            // after the loop ends.
            const QColor col(colours[n - 2]);
            r.push_back({QString::number(n), Qt::Key_0 + n, {}, {}, [col](KeyWindow& k) {
                             EXPECT_EQ(k.c.tool, TOOL_COLOR_PEN);
                             EXPECT_EQ(k.c.color_pen_color, col);
                         }});
        }
        return r;
    }();
    return rows;
}

// Compared as a list with the window's own, so the order counts as well as the contents: nine
// letter and pen keys, then 2 to 8, make sixteen.
const QStringList SPACE_BLOCKED = {"A", "D", "1", "Z", "V", "X", "C", "W", "S",
                                   "2", "3", "4", "5", "6", "7", "8"};

TEST(ShortcutTable, TheBindingsAreTheTableAndSpaceBlocksSixteen) {
    KeyWindow k;
    // Searches the whole tree below the window, so a shortcut created by a panel would raise the
    // count too. The parent check further down then requires each bound one to belong to the
    // window itself.
    const auto all = k.w.findChildren<QShortcut*>();
    EXPECT_EQ(all.size(), static_cast<qsizetype>(bindings().size()));
    // The same 92 is written into the range of the parameterized test. Adding or removing a row
    // means changing both.
    ASSERT_EQ(bindings().size(), 92u);
    QSet<QString> seen;
    for (const Binding& b : bindings()) {
        SCOPED_TRACE(b.keys.toStdString());
        // A repeated key text would let two rows test one shortcut while another went untested,
        // and the totals could still match.
        EXPECT_FALSE(seen.contains(b.keys));
        seen.insert(b.keys);
        QShortcut* sc = k.shortcut(b.keys);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc->parent(), &k.w);
        EXPECT_EQ(sc->context(), Qt::WindowShortcut);
        // Auto-repeat must be on for every binding, because the parameterized test counts on a
        // held key firing again.
        EXPECT_TRUE(sc->autoRepeat());
        EXPECT_TRUE(sc->isEnabled());
    }
    QStringList blocked;
    for (QShortcut* sc : k.w._space_blocked_shortcuts) blocked << sc->key().toString();
    EXPECT_EQ(blocked, SPACE_BLOCKED);
}

// Each binding: one press reaches its command, a held key repeats it, and
// with Space held it is off exactly when it is one of the sixteen. One case
// per binding, each on a window of its own.
class EveryBinding : public ::testing::TestWithParam<size_t> {};

// The spy counts activations while the row's check looks at the effect. The order of the steps
// matters: the count runs on from the press through the repeat to the press with Space held.
TEST_P(EveryBinding, ThroughRealKeyEvents) {
    const Binding& b = bindings()[GetParam()];
    {
        SCOPED_TRACE(b.keys.toStdString());
        KeyWindow k;
        QShortcut* sc = k.shortcut(b.keys);
        ASSERT_NE(sc, nullptr);
        // Qt emits a different signal, activatedAmbiguously, when two shortcuts claim the same
        // keys. A clash would therefore leave this count at 0.
        QSignalSpy fired(sc, &QShortcut::activated);
        if (b.arrange) b.arrange(k);
        k.press(b.key, b.mods);
        EXPECT_EQ(fired.count(), 1);
        // Checked before the repeat, which runs the command again: "[" takes the brush from 3 to 2
        // on the first press, and the row expects 2.
        b.check(k);
        // The last argument marks the event as an auto-repeat. The key has not been released since
        // the press, just as when it is held on a keyboard.
        k.down(b.key, b.mods, true);
        EXPECT_EQ(fired.count(), 2) << "auto-repeat";
        k.release(b.key, b.mods);

        // Space goes down after the bound key is up, so its own effects do not mix with the first
        // two activations.
        k.down(Qt::Key_Space);
        k.tap(b.key, b.mods);
        // The spy stands at 2 before this press. A blocked binding leaves it there and any other
        // brings it to 3, so a binding that is wrongly blocked fails just like one that is wrongly
        // let through.
        EXPECT_EQ(fired.count(), SPACE_BLOCKED.contains(b.keys) ? 2 : 3) << "with Space held";
        k.up(Qt::Key_Space);
        // Playback may be running after these keys; it is stopped here, before the window is
        // destroyed.
        if (k.w.timeline->playing) k.w.timeline->stop_play();
    }
}

// Range leaves out its upper end, so the cases are rows 0 to 91, one for each row of the table.
INSTANTIATE_TEST_SUITE_P(ShortcutTable, EveryBinding, ::testing::Range<size_t>(0, 92),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // "Ctrl+Shift+Z" -> "Ctrl_Shift_Z"; "[" -> "BracketLeft".
                             QString name = bindings()[info.param].keys;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the brackets become words and each plus sign an
                             // underscore.
                             name.replace("[", "BracketLeft").replace("]", "BracketRight");
                             name.replace("+", "_");
                             return name.toStdString();
                         });

TEST(ShortcutTable, FillKeysDoNothingWhileTheViewHoldsSpace) {
    KeyWindow k;
    // The view can report Space held without the key filter having seen it
    // go down (its bindings are then still on).
    k.w.canvas_view->_space_held = true;
    // All four keys choose a fill or shadow tool when Space is not held, so a single one getting
    // through would change the tool from the pen.
    for (int key : {Qt::Key_Z, Qt::Key_V, Qt::Key_X, Qt::Key_C}) k.tap(key);
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    k.w.canvas_view->_space_held = false;
    // The same key with the flag cleared does choose its tool, which shows that the flag was what
    // held it back.
    k.tap(Qt::Key_Z);
    EXPECT_EQ(k.c.tool, TOOL_FILL);
}

TEST(ShortcutTable, HeldDStepsFrameByFrame) {
    KeyWindow k;
    k.frames(5);
    k.c.go_to_frame(0);
    k.down(Qt::Key_D);
    // One press and three repeats make four steps, so the canvas goes from frame 0 to frame 4, the
    // last of the five.
    for (int i = 0; i < 3; ++i) k.down(Qt::Key_D, {}, true);
    k.up(Qt::Key_D);
    EXPECT_EQ(k.c.current_frame, 4);
}

TEST(ShortcutTable, ButtonKeysFlipTheirButtonBackAndForth) {
    KeyWindow k;
    // The table checks a single press. Pressing twice shows that the key toggles the button and
    // does not merely switch it on.
    k.tap(Qt::Key_Space, CTRL);
    EXPECT_TRUE(k.w._pixel_zoom_btn->isChecked());
    k.tap(Qt::Key_Space, CTRL);
    EXPECT_FALSE(k.w._pixel_zoom_btn->isChecked());
    k.tap(Qt::Key_F5);
    k.tap(Qt::Key_F5);
    EXPECT_FALSE(k.w._pressure_btn_tb->isChecked());
    // The canvas setting has to go back along with the button.
    EXPECT_FALSE(k.c.pen_pressure_enabled);
}

// A text field of the window takes the characters typed into it.
TEST(ShortcutTable, TextFieldTakesTypedKeys) {
    KeyWindow k;
    // A hidden widget cannot take the keyboard focus, so the field is made visible first.
    k.w._lt_frame_edit_tb->setVisible(true);
    k.w._lt_frame_edit_tb->setFocus();
    // If the focus were elsewhere the keys would run their shortcuts, so the test stops here
    // before sending any.
    ASSERT_EQ(QApplication::focusWidget(), k.w._lt_frame_edit_tb);
    k.w._lt_frame_edit_tb->clear();
    // 1, 2 and D are also bindings without a modifier, so this shows that the focused field gets
    // them first. E, F and 9 have no such binding in the table.
    for (int key : {Qt::Key_1, Qt::Key_2, Qt::Key_D, Qt::Key_E, Qt::Key_F, Qt::Key_9}) k.tap(key);
    EXPECT_EQ(k.w._lt_frame_edit_tb->text(), "12def9");
    // Had the 2 reached its shortcut, the colour pen would now be the tool.
    EXPECT_EQ(k.c.tool, TOOL_PEN);
    EXPECT_FALSE(k.w.timeline->playing);
}

}  // namespace
