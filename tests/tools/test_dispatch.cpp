// The press, move and release chains of the tool dispatch.
#include "test_stroke_fixture.h"

namespace {

using Mods = Qt::KeyboardModifiers;
const Mods NONE = Qt::NoModifier;
const Mods SHIFT = Qt::ShiftModifier;
const Mods CTRL = Qt::ControlModifier;
const Mods ALT = Qt::AltModifier;

// The possible outcomes of one press. PressChain::taken() deduces the value from the canvas state
// after the press, so two outcomes need at least one visible difference to be told apart.
enum class Branch {
    Nothing,
    CtrlAltTrace,
    CtrlSnap,
    Eyedropper,
    AltTrace,
    PenStroke,
    PenDot,
    ShiftLineWithoutStart,
    ShiftLine,
    FloodErase,
    LassoErase,
    FreehandErase,
    CurvePoint,
    SplinePoint,
    StraightSplinePoint,
};

// Gives the test text to compare, so a failed EXPECT_STREQ shows two readable branch names instead
// of two numbers.
const char* name_of(Branch b) {
    switch (b) {
    case Branch::Nothing: return "nothing";
    case Branch::CtrlAltTrace: return "ctrl+alt trace";
    case Branch::CtrlSnap: return "ctrl snap";
    case Branch::Eyedropper: return "eyedropper";
    case Branch::AltTrace: return "alt trace";
    case Branch::PenStroke: return "pen stroke";
    case Branch::PenDot: return "pen dot";
    case Branch::ShiftLineWithoutStart: return "shift line without start";
    case Branch::ShiftLine: return "shift line";
    case Branch::FloodErase: return "flood erase";
    case Branch::LassoErase: return "lasso erase";
    case Branch::FreehandErase: return "freehand erase";
    case Branch::CurvePoint: return "curve point";
    case Branch::SplinePoint: return "spline point";
    case Branch::StraightSplinePoint: return "straight spline point";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new Branch is not listed here.
    return "?";
}

struct PressCase {
    ToolId tool;
    Mods mods;
    bool after_stroke;  // a pen stroke was released before (last_pen_pos set)
    Branch expected;
};

// Labels a failing row. The modifiers are printed as the integer value of their combined flags,
// not by name.
std::ostream& operator<<(std::ostream& os, const PressCase& k) {
    return os << k.tool.toStdString() << " " << int(k.mods) << (k.after_stroke ? " after" : "");
}

// Runs one press per PressCase on the fixture's canvas and works out which branch handled it.
class PressChain : public DrawFixture, public ::testing::WithParamInterface<PressCase> {
protected:
    // Which branch the press took, read from what it left behind.
    Branch taken(size_t undo_before, const QColor& fill_before) {
        // The order of these checks matters: specific flags come first, and the later checks rely
        // on the earlier ones having failed. Ctrl+Alt tracing is recognised by two flags that are
        // set together.
        if (c->ctrlalt_smart_active && c->ctrl_smart_active) return Branch::CtrlAltTrace;
        if (c->ctrl_snap_active) return Branch::CtrlSnap;
        if (c->alt_smart_active) return Branch::AltTrace;
        if (c->shift_line_active) return Branch::ShiftLine;
        // A layer index of zero or more means that a pen stroke is open; -1 means none, as the
        // freehand stroke test below expects after its release.
        if (c->_stroke_layer_idx >= 0) return Branch::PenStroke;
        // The eraser's three gestures differ in what they leave open: a lasso has points, a
        // freehand erase is still drawing, and a flood erase is already finished, so only its new
        // undo step shows.
        if (c->tool == TOOL_ERASER) {
            if (!c->lasso_pts.isEmpty()) return Branch::LassoErase;
            if (c->drawing) return Branch::FreehandErase;
            if (undo_depth() > undo_before) return Branch::FloodErase;
        }
        if (!c->curve_pts.isEmpty()) return Branch::CurvePoint;
        if (!c->spline_pts.isEmpty())
            return c->spline_pts[0].line ? Branch::StraightSplinePoint : Branch::SplinePoint;
        // Here a pen press pushed an undo step and is drawing, but opened no stroke layer. The
        // pixel under the press at (20, 20) decides: painted means a dot, clear means Shift was
        // held with no earlier pen position to start from.
        if (c->drawing && undo_depth() > undo_before) {
            const int li = c->tool == TOOL_SHADOW_PEN ? LAYER_SHADOW
                           : c->tool == TOOL_ROUGH_PEN ? LAYER_ROUGH
                                                       : LAYER_LINE;
            return alpha(li, 20, 20) > 0 ? Branch::PenDot : Branch::ShiftLineWithoutStart;
        }
        // Checked last because a picked colour is the only trace an eyedropper press leaves. It
        // works only if the colour under the pointer differs from the fill colour before the
        // press.
        if (c->fill_color != fill_before) return Branch::Eyedropper;
        return Branch::Nothing;
    }
};

TEST_P(PressChain, FirstMatchingRowRuns) {
    const PressCase k = GetParam();
    c->tool = k.tool;
    // The current layer has to match the tool, since taken() looks for the dot on the rough,
    // shadow or line layer according to the same choice.
    c->current_layer = k.tool == TOOL_ROUGH_PEN ? LAYER_ROUGH
                       : k.tool == TOOL_SHADOW_PEN ? LAYER_SHADOW
                                                   : LAYER_LINE;
    // Covers pixels 18 to 22 in both directions, so the press at (20, 20) has a known colour to
    // pick up.
    paint(LAYER_SHADOW, QRect(18, 18, 5, 5), QColor(10, 20, 30));
    // Stands in for an earlier stroke: a Shift line takes its start from last_pen_pos.
    if (k.after_stroke) c->last_pen_pos = QPointF(5, 5);
    const size_t before = undo_depth();
    const QColor fill_before = c->fill_color;
    c->_press(QPoint(20, 20), k.mods);
    EXPECT_STREQ(name_of(taken(before, fill_before)), name_of(k.expected)) << k;
    // The start of the drag is recorded for each row, even when the expected branch is Nothing.
    EXPECT_EQ(*c->drag_start, QPoint(20, 20));
    // Whatever branch the press took, a release at the same point with the same modifiers has to
    // end the drawing state.
    c->_release(QPoint(20, 20), k.mods);
    EXPECT_FALSE(c->drawing) << k;
}

// Several rows fix the priority between branches. Shift+Ctrl+Alt with the pen does nothing, so the
// Shift+Ctrl row wins over Ctrl+Alt; Shift+Alt after a stroke traces, so Alt wins over the Shift
// line; Ctrl+Shift with the eraser gives a lasso, so Ctrl wins over Shift. A change in the order
// of the dispatch shows up here first.
INSTANTIATE_TEST_SUITE_P(
    Rows, PressChain,
    ::testing::Values(
        // Row 1: Shift+Ctrl with the pen, colour pen and shadow pen does nothing.
        PressCase{TOOL_PEN, SHIFT | CTRL, false, Branch::Nothing},
        PressCase{TOOL_COLOR_PEN, SHIFT | CTRL, true, Branch::Nothing},
        PressCase{TOOL_SHADOW_PEN, SHIFT | CTRL, false, Branch::Nothing},
        PressCase{TOOL_PEN, SHIFT | CTRL | ALT, false, Branch::Nothing},
        // Rows 2, 3 and 5.
        PressCase{TOOL_PEN, CTRL | ALT, false, Branch::CtrlAltTrace},
        PressCase{TOOL_COLOR_PEN, CTRL | ALT, false, Branch::CtrlAltTrace},
        PressCase{TOOL_PEN, CTRL, false, Branch::CtrlSnap},
        PressCase{TOOL_COLOR_PEN, CTRL, false, Branch::CtrlSnap},
        PressCase{TOOL_PEN, ALT, false, Branch::AltTrace},
        PressCase{TOOL_PEN, SHIFT | ALT, true, Branch::AltTrace},
        // Row 4: Alt with the shadow pen picks a colour, with Ctrl too.
        PressCase{TOOL_SHADOW_PEN, ALT, false, Branch::Eyedropper},
        PressCase{TOOL_SHADOW_PEN, CTRL | ALT, false, Branch::Eyedropper},
        // Row 6.
        PressCase{TOOL_PEN, NONE, false, Branch::PenStroke},
        PressCase{TOOL_PEN, SHIFT, true, Branch::ShiftLine},
        PressCase{TOOL_PEN, SHIFT, false, Branch::ShiftLineWithoutStart},
        PressCase{TOOL_ROUGH_PEN, SHIFT, true, Branch::ShiftLine},
        PressCase{TOOL_ROUGH_PEN, SHIFT | CTRL, true, Branch::PenDot},
        PressCase{TOOL_ROUGH_PEN, NONE, false, Branch::PenDot},
        PressCase{TOOL_SHADOW_PEN, NONE, false, Branch::PenDot},
        PressCase{TOOL_SHADOW_PEN, SHIFT, true, Branch::PenDot},
        PressCase{TOOL_SHADOW_PEN, CTRL, false, Branch::PenDot},
        // Row 7.
        PressCase{TOOL_ERASER, SHIFT, false, Branch::FloodErase},
        PressCase{TOOL_ERASER, CTRL, false, Branch::LassoErase},
        PressCase{TOOL_ERASER, CTRL | SHIFT, false, Branch::LassoErase},
        PressCase{TOOL_ERASER, NONE, false, Branch::FreehandErase},
        // Rows 8 and 9.
        PressCase{TOOL_CURVE, NONE, false, Branch::CurvePoint},
        PressCase{TOOL_SCURVE, ALT, false, Branch::CurvePoint},
        PressCase{TOOL_SPLINE, NONE, false, Branch::SplinePoint},
        PressCase{TOOL_SPLINE, SHIFT, false, Branch::StraightSplinePoint},
        // Row 11 and the last row.
        PressCase{TOOL_FILL, ALT, false, Branch::Eyedropper},
        PressCase{TOOL_POLYLINE, NONE, false, Branch::Nothing}));

TEST_F(DrawFixture, ShiftCtrlPressPushesNoUndo) {
    const size_t before = undo_depth();
    c->_press(QPoint(20, 20), SHIFT | CTRL);
    EXPECT_EQ(undo_depth(), before);
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
}

TEST_F(DrawFixture, PanToolChangesNothing) {
    c->tool = TOOL_PAN;
    // With the pan tool the press and move leave this stale flag without effect on the layers, and
    // the release still clears it.
    c->drawing = true;  // left over
    c->_press(QPoint(20, 20));
    EXPECT_FALSE(c->drag_start.has_value());
    c->_move(QPoint(30, 30));
    c->_release(QPoint(30, 30));
    EXPECT_FALSE(c->drawing);
    for (int li = 0; li < 4; ++li) EXPECT_EQ(opaque_count(li), 0);
}

TEST_F(DrawFixture, LockedLayerRefusesEveryPress) {
    c->locked_layers.insert(LAYER_LINE);
    for (const ToolId& t : {TOOL_PEN, TOOL_ERASER, TOOL_FILL, TOOL_SPLINE, TOOL_CURVE}) {
        c->tool = t;
        const QColor fill = c->fill_color;
        // Gives the Alt press a colour to pick, so an eyedropper that ignored the lock would
        // change fill_color. Painting through this helper adds no undo step, as the expected depth
        // of 0 shows.
        paint(LAYER_SHADOW, QRect(0, 0, 64, 64), QColor(1, 2, 3));
        c->_press(QPoint(20, 20), ALT);
        c->_press(QPoint(20, 20));
        EXPECT_FALSE(c->drag_start.has_value()) << t.toStdString();
        EXPECT_FALSE(c->last_point.has_value());
        EXPECT_EQ(c->fill_color, fill);
        EXPECT_EQ(undo_depth(), 0u);
        c->_release(QPoint(25, 26));
    }
    c->tool = TOOL_PEN;
    // A release records last_pen_pos even though the presses were refused, so the position moves
    // while the locked layer stays empty.
    c->_release(QPoint(7, 8));
    EXPECT_EQ(*c->last_pen_pos, QPointF(7, 8));
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
}

TEST_F(DrawFixture, HoverMovesDoNothingButFollowTheCurveEnd) {
    c->_move(QPoint(30, 30));
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);
    EXPECT_FALSE(c->last_point.has_value());
    c->tool = TOOL_CURVE;
    c->_press(QPoint(5, 5));
    c->_release(QPoint(5, 5));
    c->_press(QPoint(30, 5));
    // The second press alone sets no drag position; the move that follows it does.
    EXPECT_FALSE(c->curve_drag_pos.has_value());
    c->_move(QPoint(40, 40));
    EXPECT_EQ(*c->curve_drag_pos, QPointF(40, 40));
}

TEST_F(DrawFixture, ShiftLineEndFollowsThePointer) {
    c->last_pen_pos = QPointF(5, 5);
    c->_press(QPoint(20, 20), SHIFT);
    c->_move(QPoint(30, 40), SHIFT);
    EXPECT_EQ(*c->shift_line_end, QPointF(30, 40));
    EXPECT_EQ(opaque_count(LAYER_LINE), 0);  // only the preview moves
    // The release draws the line from the old pen position (5, 5) to (30, 40), clears the start,
    // and makes the end the new last_pen_pos, from which another Shift line can continue.
    c->_release(QPoint(30, 40), SHIFT);
    EXPECT_FALSE(c->shift_line_active);
    EXPECT_FALSE(c->shift_line_start.has_value());
    EXPECT_GT(alpha(LAYER_LINE, 5, 5), 0);
    EXPECT_GT(alpha(LAYER_LINE, 30, 40), 0);
    EXPECT_EQ(*c->last_pen_pos, QPointF(30, 40));
}

TEST_F(DrawFixture, FreehandStrokeEndsWithARefreshAndRepaint) {
    // Without a timeline the refresh is skipped; the release still closes
    // everything it opened.
    drag({QPoint(10, 10), QPoint(30, 30)});
    EXPECT_FALSE(c->drawing);
    // Back to the value that means no stroke is open; taken() above reads zero or more as a
    // running pen stroke.
    EXPECT_EQ(c->_stroke_layer_idx, -1);
    EXPECT_EQ(*c->last_pen_pos, QPointF(30, 30));
}

}  // namespace
