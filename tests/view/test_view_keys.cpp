// The view's keys: zoom, Escape, and the Space state machine, including
// the abort of a gesture under way.
#include <gtest/gtest.h>

#include "tools/selection_pixels.h"
#include "view_fixture.h"

namespace {
// sendEvent() delivers synchronously, so the view has handled the key by the time this returns. A
// new QKeyEvent starts out accepted, so false means the view ignored the key and left it for
// others.
bool send_key(ViewFixture& f, QEvent::Type t, int k, Qt::KeyboardModifiers m = Qt::NoModifier,
              bool repeat = false) {
    QKeyEvent ev(t, k, m, QString(), repeat);
    QCoreApplication::sendEvent(f.view.get(), &ev);
    return ev.isAccepted();
}
}  // namespace

// Each press acts on the current zoom and the result is clamped, so the last two values of each
// run are equal: 32 stays 32, and 0.05 stays 0.05.
TEST(ViewKeys, ZoomKeysDoubleAndHalveWithinTheirLimits) {
    ViewFixture f;
    std::vector<double> seen;
    for (int i = 0; i < 6; ++i) {
        send_key(f, QEvent::KeyPress, Qt::Key_Equal);
        seen.push_back(f.view->_zoom);
    }
    EXPECT_EQ(seen, (std::vector<double>{2, 4, 8, 16, 32, 32}));
    // Halving 0.0625 would give 0.03125, which is below the lower limit, so the fifth press lands
    // on 0.05 itself instead of being refused.
    f.view->_zoom = 1;
    seen.clear();
    for (int i = 0; i < 6; ++i) {
        send_key(f, QEvent::KeyPress, Qt::Key_Minus);
        seen.push_back(f.view->_zoom);
    }
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.25, 0.125, 0.0625, 0.05, 0.05}));
    // A zoom that is not a power of two shows that the key doubles the value it finds and does not
    // step through a table of fixed levels.
    f.view->_zoom = 1.1;
    send_key(f, QEvent::KeyPress, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(f.view->_zoom, 2.2);
    send_key(f, QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, true);  // auto-repeat
    EXPECT_DOUBLE_EQ(f.view->_zoom, 2.2);
    // With a modifier (Shift, the keypad) it is not the view's key.
    EXPECT_FALSE(send_key(f, QEvent::KeyPress, Qt::Key_Plus, Qt::ShiftModifier));
    EXPECT_FALSE(send_key(f, QEvent::KeyPress, Qt::Key_Minus, Qt::KeypadModifier));
    EXPECT_DOUBLE_EQ(f.view->_zoom, 2.2);
}

// Each Escape undoes one thing. The armed eyedropper goes first and leaves the spline point alone,
// the next press clears the spline, and a third finds nothing to cancel and is not accepted.
TEST(ViewKeys, EscapeDisarmsTheEyedropperThenDropsTheSpline) {
    ViewFixture f;
    Canvas& c = *f.canvas;
    c.tool = TOOL_SPLINE;
    c.spline_pts = {SplinePoint{QPointF(1, 1), false}};
    c.spline_drawing = true;
    c._replace_eyedrop_waiting = true;
    f.view->setToolTip("pick");
    EXPECT_TRUE(send_key(f, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_FALSE(c._replace_eyedrop_waiting);
    EXPECT_TRUE(f.view->toolTip().isEmpty());
    EXPECT_EQ(c.spline_pts.size(), 1);
    EXPECT_TRUE(send_key(f, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_TRUE(c.spline_pts.isEmpty());
    EXPECT_FALSE(c.spline_drawing);
    EXPECT_FALSE(send_key(f, QEvent::KeyPress, Qt::Key_Escape));  // passed on
}

TEST(ViewKeys, SpaceModeCursorsAndSwallowedKeys) {
    ViewFixture f;
    EXPECT_TRUE(send_key(f, QEvent::KeyPress, Qt::Key_Control));  // never passed on
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);
    // Outside Space mode a key the view has no use for is ignored. The same key is accepted
    // further down, while Space is held.
    EXPECT_FALSE(send_key(f, QEvent::KeyPress, Qt::Key_Q));
    send_key(f, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_TRUE(f.view->_space_held);
    EXPECT_EQ(f.view->cursor().shape(), Qt::OpenHandCursor);
    // As the platform sends them: the state before the key, which the event
    // turns into the state after it.
    send_key(f, QEvent::KeyPress, Qt::Key_Control);
    EXPECT_EQ(f.view->cursor().shape(), Qt::SizeVerCursor);
    // The release still carries ControlModifier, because that is the state before the key went up.
    // The view has to subtract the key itself to get back to the open hand.
    send_key(f, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(f.view->cursor().shape(), Qt::OpenHandCursor);
    send_key(f, QEvent::KeyPress, Qt::Key_Shift);
    EXPECT_EQ(f.view->cursor().shape(), Qt::SizeHorCursor);
    send_key(f, QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(send_key(f, QEvent::KeyPress, Qt::Key_Q));  // swallowed
    // The release must be swallowed as well as the press, or other handlers would see half a key
    // stroke.
    EXPECT_TRUE(send_key(f, QEvent::KeyRelease, Qt::Key_Q));
    // During a view drag the modifier keys leave the cursor alone.
    f.press(QPointF(50, 50));
    send_key(f, QEvent::KeyPress, Qt::Key_Control);
    EXPECT_EQ(f.view->cursor().shape(), Qt::ClosedHandCursor);
    // Releasing Space ends the drag at once.
    f.canvas->drawing = true;
    // The drawing flag was set by hand above, so this one release has to clear it along with the
    // Space and drag flags, without waiting for the mouse button.
    send_key(f, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_FALSE(f.view->_space_held);
    EXPECT_FALSE(f.view->_view_drag_active);
    EXPECT_FALSE(f.canvas->drawing);
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);
    // With Ctrl and Shift, Space resets the view.
    f.view->_zoom = 4;
    f.view->_angle = 10;
    // Both modifiers are already down when Space arrives. The cursor becomes the plain arrow, not
    // the open hand that Space alone gives.
    send_key(f, QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.view->_zoom, 1.0);
    EXPECT_EQ(f.view->_angle, 0.0);
    EXPECT_EQ(f.view->cursor().shape(), Qt::ArrowCursor);
}

namespace {
// QImage::copy() makes a deep copy, so a snapshot shares no buffer with the layer and later
// drawing cannot change it.
QImage pixels(const QImage& img) { return img.copy(); }
}  // namespace

TEST(ViewKeys, SpaceDuringAPenStrokeTakesItBack) {
    ViewFixture f(40, 30);
    Canvas& c = *f.canvas;
    c.brush_size = 2;
    c.smooth_level = 0;
    const QImage before = pixels(f.layer(LAYER_LINE));
    f.press(f.wpos(5, 5));
    for (int x = 6; x < 30; x += 4) f.move(f.wpos(x, 5));
    ASSERT_TRUE(c.drawing);
    const QImage drawn = pixels(f.layer(LAYER_LINE));
    // Guards the checks below: if the stroke had left no mark, comparing the layer with its
    // earlier state would pass without proving anything.
    ASSERT_GT(differing_pixels(before, drawn), 0);
    send_key(f, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_FALSE(c.drawing);
    // No layer is being stroked when the index is -1. The points must go too, or the next press
    // could continue from the aborted stroke.
    EXPECT_EQ(c._stroke_layer_idx, -1);
    EXPECT_TRUE(c._stroke_pts.isEmpty());
    EXPECT_EQ(differing_pixels(before, f.layer(LAYER_LINE)), 0);
    // Space up before the button: the release draws nothing.
    send_key(f, QEvent::KeyRelease, Qt::Key_Space);
    // The button comes up after the abort, at a point the stroke never reached. A release that
    // still finished the stroke would leave marks here.
    f.release(f.wpos(30, 20));
    EXPECT_EQ(differing_pixels(before, f.layer(LAYER_LINE)), 0);
    // Redo brings the stroke back.
    c.redo();
    EXPECT_GT(differing_pixels(before, f.layer(LAYER_LINE)), 0);
    // The next stroke starts afresh.
    c.undo();
    f.press(f.wpos(5, 20));
    f.move(f.wpos(15, 20));
    f.release(f.wpos(15, 20));
    // The new line runs from x 5 to 15 at y 20, so (10, 20) lies on it. (10, 5) lay on the aborted
    // stroke and must stay empty.
    EXPECT_GT(qAlpha(f.layer(LAYER_LINE).pixel(10, 20)), 0);
    EXPECT_EQ(qAlpha(f.layer(LAYER_LINE).pixel(10, 5)), 0);
}

// A selection drag has changed no pixels yet, so its abort must not undo anything. Undoing here
// would take away the earlier 3 x 3 mark instead.
TEST(ViewKeys, SpaceDuringASelectionDragKeepsThePreviousChange) {
    ViewFixture f(40, 30);
    Canvas& c = *f.canvas;
    // An earlier change of the frame, undoable.
    c._push_undo();
    f.paint_rect(LAYER_LINE, QRect(1, 1, 3, 3), Qt::black);
    const QImage changed = pixels(f.layer(LAYER_LINE));
    const size_t undo_count = c.undo_stack[0].size();
    // The three tools share one canvas, so every round also relies on the abort before it having
    // left no points, mask or drawing flag behind.
    for (const ToolId& tool : {TOOL_RECT, TOOL_LASSO, TOOL_ELLIPSE}) {
        c.tool = tool;
        f.press(f.wpos(10, 10));
        f.move(f.wpos(20, 18));
        f.move(f.wpos(25, 12));
        ASSERT_TRUE(c.drawing) << tool.toStdString();
        send_key(f, QEvent::KeyPress, Qt::Key_Space);
        EXPECT_FALSE(c.drawing);
        EXPECT_TRUE(c.lasso_pts.isEmpty());
        // An equal count shows that the abort neither took an entry off the undo stack nor left
        // one of its own there.
        EXPECT_EQ(c.undo_stack[0].size(), undo_count) << tool.toStdString();
        EXPECT_EQ(differing_pixels(changed, f.layer(LAYER_LINE)), 0) << tool.toStdString();
        send_key(f, QEvent::KeyRelease, Qt::Key_Space);
        f.release(f.wpos(25, 12));
        EXPECT_TRUE(c.auto_sel_mask.empty()) << tool.toStdString();  // nothing selected
    }
}

TEST(ViewKeys, SpaceDuringAnAltTraceLetsTheNextStrokeDrawNormally) {
    ViewFixture f(40, 30);
    Canvas& c = *f.canvas;
    c.smooth_level = 0;
    f.press(f.wpos(5, 5), Qt::AltModifier);
    f.move(f.wpos(10, 5), Qt::LeftButton, Qt::AltModifier);
    send_key(f, QEvent::KeyPress, Qt::Key_Space);
    // The flag must fall with the gesture, since the plain stroke that follows is pressed without
    // Alt and has to draw as an ordinary line.
    EXPECT_FALSE(c.alt_smart_active);
    send_key(f, QEvent::KeyRelease, Qt::Key_Space);
    f.release(f.wpos(10, 5));
    f.press(f.wpos(5, 20));
    f.move(f.wpos(15, 20));
    f.release(f.wpos(15, 20));
    // The middle of the second stroke, which runs from x 5 to 15 at y 20.
    EXPECT_GT(qAlpha(f.layer(LAYER_LINE).pixel(10, 20)), 0);
}

namespace {
// The floating selection as bytes: origin, marquee, mask and every piece.
QByteArray selection_state(const Canvas& c) {
    QByteArray b;
    auto put = [&b](int v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); };
    // Absent optionals add no bytes, so a selection that lost its origin or marquee gives a
    // different array from one that kept them.
    if (c.sel_origin) put(c.sel_origin->x()), put(c.sel_origin->y());
    if (c.sel_rect) put(c.sel_rect->x()), put(c.sel_rect->y()), put(c.sel_rect->width()), put(c.sel_rect->height());
    // Reads the mask as one unbroken block of W * H bytes, one per pixel. A mask of another type
    // or with gaps between its rows would not fit this.
    if (!c.auto_sel_mask.empty()) b.append(reinterpret_cast<const char*>(c.auto_sel_mask.data), c.W * c.H);
    for (auto& [li, piece_in] : c.sel_pixmap_layers) {
        put(li);
        const QImage piece = to_layer_format(piece_in);
        // The size goes in front of the pixels, so that a 2 x 3 and a 3 x 2 piece with the same
        // bytes do not compare equal.
        put(piece.width()), put(piece.height());
        for (int y = 0; y < piece.height(); ++y)
            b.append(reinterpret_cast<const char*>(piece.constScanLine(y)), piece.width() * 4);
    }
    return b;
}
}  // namespace

// Space in the middle of a Ctrl move, turn or scaling of a floating
// selection puts it back where the drag began, and the next plain drag of
// the rectangle tool selects afresh.
TEST(ViewKeys, SpaceDuringACtrlTransformPutsTheSelectionBack) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    for (Qt::KeyboardModifiers mods : {ctrl | Qt::ShiftModifier, ctrl | Qt::AltModifier, ctrl}) {
        ViewFixture f(40, 30);
        Canvas& c = *f.canvas;
        f.paint_rect(LAYER_LINE, QRect(4, 4, 30, 20), Qt::black);
        c.tool = TOOL_RECT;
        // Lifts a 10 x 6 part out of the black area. From here on sel_origin is set, which is how
        // these tests tell a floating selection from a mere mask.
        c._apply_sel_shape_mask(mask_of_rect(c.W, c.H, QRect(10, 10, 10, 6)), QStringLiteral("new"), cv::Mat());
        ASSERT_TRUE(c.sel_origin);
        const QByteArray before = selection_state(c);
        const size_t undo_count = c.undo_stack[0].size();

        // The press at (25, 13) lies outside the selection, which covers x 10 to 19 and y 10 to
        // 15. With Ctrl down the drag still transforms it.
        f.press(f.wpos(25, 13), mods);
        f.move(f.wpos(18, 26), Qt::LeftButton, mods);
        f.move(f.wpos(14, 28), Qt::LeftButton, mods);
        // Makes sure the drag really changed the selection, without which the comparison after
        // Space would say nothing.
        ASSERT_NE(selection_state(c), before) << int(mods);
        send_key(f, QEvent::KeyPress, Qt::Key_Space, mods);
        EXPECT_FALSE(c.drawing);
        EXPECT_FALSE(c._sel_xform) << int(mods);
        EXPECT_FALSE(c._rect_ctrl_move);
        EXPECT_EQ(selection_state(c), before) << int(mods);
        EXPECT_EQ(c.undo_stack[0].size(), undo_count);
        send_key(f, QEvent::KeyRelease, Qt::Key_Space);
        f.release(f.wpos(14, 28));
        // The late button release must not apply the aborted transform a second time.
        EXPECT_EQ(selection_state(c), before) << int(mods);

        // A plain drag now draws its own rectangle and selects it.
        f.press(f.wpos(2, 2));
        f.move(f.wpos(12, 8));
        f.move(f.wpos(30, 25));
        // A QRect built from two points includes both corners, so x 2 to 30 and y 2 to 25 make 29
        // x 24 pixels, the count expected of the mask below.
        EXPECT_EQ(c.sel_rect, QRect(QPoint(2, 2), QPoint(30, 25))) << int(mods);
        f.release(f.wpos(30, 25));
        EXPECT_EQ(cv::countNonZero(c.auto_sel_mask), 29 * 24) << int(mods);
        EXPECT_EQ(c.sel_origin, QPoint(2, 2)) << int(mods);
    }
}

// A kept mask that the Ctrl press lifted stays lifted where it was: Space
// neither drops the selection nor undoes an earlier change.
TEST(ViewKeys, SpaceDuringACtrlTurnOfAKeptMaskKeepsTheSelection) {
    ViewFixture f(40, 30);
    Canvas& c = *f.canvas;
    f.paint_rect(LAYER_LINE, QRect(4, 4, 30, 20), Qt::black);
    c.tool = TOOL_RECT;
    const cv::Mat mask = mask_of_rect(c.W, c.H, QRect(10, 10, 10, 6));
    // Mask and marquee are set directly and sel_origin stays empty, so nothing floats until the
    // Ctrl press lifts it. The clone keeps the expected mask apart from the canvas's own.
    c.auto_sel_mask = mask.clone();
    c.sel_rect = QRect(10, 10, 10, 6);
    const QImage layer = f.layer(LAYER_LINE).copy();
    f.press(f.wpos(25, 13), Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(c.sel_origin);
    f.move(f.wpos(14, 28), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    send_key(f, QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(c._sel_xform);
    EXPECT_EQ(c.sel_origin, QPoint(10, 10));
    EXPECT_EQ(c.sel_rect, QRect(10, 10, 10, 6));
    // The comparison yields a nonzero byte wherever the two masks differ, so a count of zero means
    // they are identical.
    EXPECT_EQ(cv::countNonZero(c.auto_sel_mask != mask), 0);
    send_key(f, QEvent::KeyRelease, Qt::Key_Space);
    f.release(f.wpos(14, 28));
    // Setting the lifted piece down where it came from must restore the layer exactly as it was
    // before the press.
    c._commit_sel();
    EXPECT_EQ(differing_pixels(layer, f.layer(LAYER_LINE)), 0);
}
