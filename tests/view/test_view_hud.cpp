// The texts of the display, the hint table and the brush cursor.
#include <gtest/gtest.h>

#include <QPushButton>

#include "view/hud_text.h"
#include "view/window_links.h"
#include "view_fixture.h"

// The totals pin the table: a hint row added or removed changes 83, and a tool gaining or losing
// its list changes 16. The curve, S-curve and polyline tools have no entry, so at() would throw
// for them.
TEST(ViewHud, HintTableHoldsSixteenToolsAndEightyThreeRows) {
    const auto& t = tool_hints_table();
    EXPECT_EQ(t.size(), 16u);
    size_t rows = 0;
    for (const auto& [tool, list] : t) rows += list.size();
    EXPECT_EQ(rows, 83u);
    for (const ToolId& none : {TOOL_CURVE, TOOL_SCURVE, TOOL_POLYLINE}) EXPECT_EQ(t.count(none), 0u);
    EXPECT_EQ(t.at(TOOL_ROTATE).size(), 1u);
    EXPECT_EQ(t.at(TOOL_PEN).front(), std::make_pair(QStringLiteral("ドラッグ"), QStringLiteral("黒線を描く")));
    EXPECT_EQ(t.at(TOOL_SPLINE).back().second, QStringLiteral("ブラシサイズ ±1"));
    // Every view installs the whole table for the class.
    CanvasView::TOOL_HINTS.clear();
    // Built after the clear, so the rows compared below come from building this view.
    ViewFixture f;
    EXPECT_EQ(CanvasView::TOOL_HINTS, t);
}

TEST(ViewHud, LayerLabelsAndHeader) {
    // The three numbers are the layer indices of the cell's line, colour and fill: layer 2 is A's
    // line, 4 and 5 are B's colour and fill. Index 9 belongs to no cell and reads as a question
    // mark.
    std::vector<CellInfo> cells = {{"A", std::nullopt, 2, 0, 1}, {"B", std::nullopt, 6, 4, 5}};
    EXPECT_EQ(layer_label(cells, LAYER_ROUGH), QStringLiteral("ラフペン"));
    EXPECT_EQ(layer_label(cells, 2), QStringLiteral("A線"));
    EXPECT_EQ(layer_label(cells, 4), QStringLiteral("B色"));
    EXPECT_EQ(layer_label(cells, 5), QStringLiteral("B塗"));
    EXPECT_EQ(layer_label(cells, 9), QStringLiteral("?"));
    EXPECT_EQ(hud_header("A線", TOOL_PEN, true), QStringLiteral("A線  —  主線１ [1] ■"));
    EXPECT_EQ(hud_header("B塗", TOOL_FILL, false), QStringLiteral("B塗  —  塗りつぶし [Z]"));
    EXPECT_EQ(tool_display_name(TOOL_MOVE),
              QStringLiteral("自由変形 [T]  ドラッグ=移動 / Ctrl+Shift=回転 / Ctrl+Alt=拡縮"));
    EXPECT_EQ(tool_display_name(TOOL_POLYLINE), QStringLiteral("polyline"));
    EXPECT_EQ(tool_display_name(TOOL_SCURVE), QStringLiteral("S カーブ [Alt+B]"));
}

TEST(ViewHud, ModeLineFirstFlagWins) {
    EXPECT_FALSE(hud_mode_line(false, false, false, false));
    // The second and third flags are both set, and the text is the second's, the Ctrl snap. With
    // no flag set there is no line at all.
    auto m = hud_mode_line(false, true, true, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->color, QColor(100, 255, 180));
    EXPECT_TRUE(m->text.startsWith(QStringLiteral("▶ Ctrlスナップ")));
    m = hud_mode_line(false, false, false, true);
    EXPECT_EQ(m->text, QStringLiteral("▶ Alt逆スマートトレース（黒線の上のみ描く）"));
}

TEST(ViewHud, StatusLine) {
    struct Case {
        double zoom, angle;
        ToolId tool;
        bool space, drag;
        const char* mode;
        Qt::KeyboardModifiers mods;
        int hold;
        const char* expected;
    };
    // The angle is cut to whole degrees before it is wrapped: -30.7 becomes -30 and then 330,
    // where wrapping first would give 329. 360 wraps to 0 and drops out. A zoom of 0.125 shows
    // 12%, not 13%. The fill, lasso and pan tools show no size, and the hold appears only above 1.
    // A drag mode counts only while a drag is active: zoom without one reads as the plain Space
    // hint.
    const Case cases[] = {
        {1.0, 0, TOOL_PEN, false, false, "", {}, 1, "100%  黒線:3px"},
        {0.125, 0, TOOL_FILL, false, false, "", {}, 1, "12%"},
        {1.1, -30.7, TOOL_ERASER, false, false, "", {}, 1, "110%  回転330°  消し:20px"},
        {1.0, 360, TOOL_ROUGH_PEN, false, false, "", {}, 3, "100%  ラフ:5px  尺:3"},
        {1.0, 359.9, TOOL_COLOR_PEN, false, false, "", {}, 1, "100%  回転359°  色線:3px"},
        {2.0, 0, TOOL_SHADOW_PEN, true, false, "", Qt::ControlModifier, 1, "200%  塗ペン:3px  Space+Ctrl→ズーム"},
        {2.0, 0, TOOL_LASSO, true, false, "zoom", {}, 1, "200%  Space→パン"},
        {2.0, 0, TOOL_LASSO, true, true, "zoom", {}, 1, "200%  Space+Ctrl:ズーム中"},
        {2.0, 0, TOOL_LASSO, true, true, "rotate", {}, 1, "200%  Space+Shift:回転中"},
        {2.0, 0, TOOL_LASSO, true, true, "pan", {}, 1, "200%  Space:パン中"},
        {1.0, 0, TOOL_PAN, true, false, "", Qt::ControlModifier | Qt::ShiftModifier, 1,
         "100%  Space+Ctrl+Shift→リセット"},
        {1.0, 0, TOOL_PAN, true, false, "", Qt::ShiftModifier, 2, "100%  Space+Shift→回転  尺:2"},
    };
    for (const Case& k : cases) {
        HudStatus s;
        s.zoom = k.zoom;
        s.angle = k.angle;
        s.tool = k.tool;
        s.space_held = k.space;
        s.drag_active = k.drag;
        // An empty mode leaves drag_mode as a fresh HudStatus has it.
        if (*k.mode) s.drag_mode = QString::fromLatin1(k.mode);
        s.mods = k.mods;
        s.hold = k.hold;
        EXPECT_EQ(hud_status_line(s), QString::fromUtf8(k.expected));
    }
}

namespace {
struct FakeWindow : MainWindow {
    FakeWindow() : MainWindow(16, 12, 12, QColor(Qt::white)) {}
};
}  // namespace

TEST(ViewHud, HintRowsUnlessTheHintButtonIsOff) {
    FakeWindow w;
    // Needed first, as Qt ignores setChecked on a button that is not checkable.
    w._hint_btn->setCheckable(true);
    w._hint_btn->setChecked(true);
    EXPECT_TRUE(view_links::hint_rows_shown(&w));
    w._hint_btn->setChecked(false);
    EXPECT_FALSE(view_links::hint_rows_shown(&w));
    w._hint_btn = nullptr;  // a window without the button shows them
    EXPECT_TRUE(view_links::hint_rows_shown(&w));
    EXPECT_TRUE(view_links::hint_rows_shown(static_cast<MainWindow*>(nullptr)));
}

namespace {
// Pixels in a rectangle of the view that are not the surround.
int ink(const QImage& shot, const QRect& r) {
    int n = 0;
    // The bottom and right of a QRect are the last pixels inside it, hence <= in both loops.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (shot.pixel(x, y) != QColor(0x3a, 0x3a, 0x3a).rgba()) ++n;
    return n;
}
}  // namespace

TEST(ViewHud, BrushCursorRingAndDot) {
    ViewFixture f(16, 12, 400, 400);
    const QPointF at(300, 300);  // over the surround, away from the text
    f.view->_cursor_pos = at;
    f.canvas->brush_size = 20;  // ring radius 10
    // Reaches 20 pixels to each side of the cursor, so it holds the whole ring of radius 10.
    const QRect around(280, 280, 41, 41);
    const QImage pen = f.render();
    EXPECT_NE(pen.pixel(300, 290), QColor(0x3a, 0x3a, 0x3a).rgba());  // on the ring
    EXPECT_EQ(pen.pixel(300, 295), QColor(0x3a, 0x3a, 0x3a).rgba());  // between ring and dot
    EXPECT_NE(pen.pixel(300, 300), QColor(0x3a, 0x3a, 0x3a).rgba());  // centre dot
    f.canvas->tool = TOOL_FILL;  // the dot alone
    const int dot_only = ink(f.render(), around);
    EXPECT_GT(dot_only, 0);
    EXPECT_LT(dot_only, ink(pen, around));
    // Each round has one reason to hide the cursor: Space held, the pan tool, a stroke under way,
    // or the pen out of proximity. A new fixture per round keeps the reasons apart, so each is
    // shown to be enough alone.
    for (auto hide : {0, 1, 2, 3}) {
        ViewFixture g(16, 12, 400, 400);
        g.view->_cursor_pos = at;
        if (hide == 0) g.view->_space_held = true;
        if (hide == 1) g.canvas->tool = TOOL_PAN;
        if (hide == 2) g.canvas->drawing = true;
        if (hide == 3) g.view->_pen_in_proximity = false;
        EXPECT_EQ(ink(g.render(), around), 0) << hide;
    }
}
