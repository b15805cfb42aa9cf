// Mouse and pen-tablet input: what a press, move and release become (view
// gesture, eyedropper, right-click shortcut or tool work), in canvas
// coordinates, and which part of the view each repaints.
#include <QMouseEvent>
#include <QTabletEvent>

#include <algorithm>
#include <cmath>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "view/canvas_view.h"
#include "view/window_links.h"

namespace {
// Cuts toward zero, so 7.9 gives 7 and -2.7 gives -2. The clamp comes before the cast because
// converting a double outside the range of int is undefined; NaN and infinities give 0.
int trunc_int(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9));
}

// Tools whose Alt press picks a colour instead of reaching the tool.
bool alt_picks_colour(const ToolId& t) {
    // The other pens are absent here, so an Alt press with TOOL_PEN, TOOL_COLOR_PEN or
    // TOOL_SHADOW_PEN reaches tool_calls.press with the modifier still set.
    return t == TOOL_ERASER || t == TOOL_MOVE || t == TOOL_ROTATE || t == TOOL_PAN ||
           t == TOOL_ROUGH_PEN || t == TOOL_SPLINE;
}

// Marks that there is no pointer over the view. The hover code takes a stored position as real
// only when its x is above -900, so this value must stay below that bound.
const QPointF NO_CURSOR(-999.0, -999.0);
}  // namespace

// Size in canvas pixels; callers multiply by _zoom. Tools without a size of their own, including
// those that are not brushes, fall through to brush_size. Needs a canvas.
int CanvasView::_tool_pen_size() const {
    const Canvas& c = *canvas;
    if (c.tool == TOOL_ERASER) return c.eraser_size;
    if (c.tool == TOOL_ROUGH_PEN) return c.rough_pen_size;
    if (c.tool == TOOL_COLOR_PEN) return c.color_pen_size;
    if (c.tool == TOOL_SHADOW_PEN) return c.shadow_pen_size;
    return c.brush_size;
}

// Decides how much a move repaints: these tools refresh only _stroke_rect, the others the whole
// widget. A tool that changes pixels away from its current segment would leave stale areas if it
// were added here.
bool CanvasView::_is_brush_tool() const {
    const ToolId& t = canvas->tool;
    return t == TOOL_PEN || t == TOOL_COLOR_PEN || t == TOOL_ROUGH_PEN || t == TOOL_ERASER ||
           t == TOOL_SHADOW_PEN;
}

// Square of side 2r in screen pixels. A centre of (100.6, 50.2) with r = 8 gives x 92, y 42 and
// side 16; the part of a pixel lost by truncation is covered by the margin callers add to r.
QRect CanvasView::_square(const QPointF& c, int r) const {
    return QRect(trunc_int(c.x() - r), trunc_int(c.y() - r), 2 * r, 2 * r);
}

QRect CanvasView::_stroke_rect(const QPointF& sp, const std::optional<QPointF>& before) const {
    // The whole scaled size serves as the radius, plus 4. Size 10 at zoom 2 gives 24 where the pen
    // itself reaches about 10; tiny pens still get 8.
    const int r = std::max(8, trunc_int(_tool_pen_size() * _zoom) + 4);
    QRect rect = _square(sp, r);
    // Stroke points are kept in canvas coordinates and must be mapped to the screen before they
    // can join the rectangle.
    if (canvas->last_point) rect = rect.united(_square(_transform().map(*canvas->last_point), r));
    // The move advances the stroke point before the view reads it; the
    // segment just drawn starts at the point it had before.
    if (before) rect = rect.united(_square(_transform().map(*before), r));
    return rect;
}

// Covers the new pointer position and the previous one, so that what was drawn around the old
// place is repainted too. The radius is half the scaled pen size plus 4, but at least 32: size 100
// at zoom 1 gives 54, size 20 gives 32.
QRect CanvasView::_hover_rect(const QPointF& sp) const {
    const int r = std::max(32, trunc_int(_tool_pen_size() * _zoom / 2) + 4);
    QRect rect = _square(sp, r);
    if (_prev_cursor_pos.x() > -900) rect = rect.united(_square(_prev_cursor_pos, r));
    return rect;
}

// Several moves can arrive before one paint, so the position last painted may lie further back
// than the last one recorded. It then gets a rectangle of its own.
std::vector<QRect> CanvasView::_hover_rects(const QPointF& sp) const {
    std::vector<QRect> rects{_hover_rect(sp)};
    if (_painted_cursor_pos.x() > -900 && _painted_cursor_pos != _prev_cursor_pos)
        rects.push_back(_hover_rect(_painted_cursor_pos));
    return rects;
}

void CanvasView::_route_tool_press(const QPoint& cp, Qt::KeyboardModifiers mods) {
    // Taken before the tool runs, so it reflects the undo state the press started from. A release
    // that reaches the tool resets it.
    _press_mark = _undo_mark();
    if ((mods & Qt::AltModifier) && alt_picks_colour(canvas->tool))
        tool_calls.eyedropper(cp);
    else
        tool_calls.press(cp, mods);
    // Set after an eyedropper press as well. Mouse moves and both kinds of release check this
    // flag, so a press that bypasses this method sends none of them to the tool.
    _press_in_canvas = true;
}

void CanvasView::_right_click_spline(const QPointF& sp) {
    Canvas& c = *canvas;
    const QPoint cp = screen_to_canvas(sp);
    QPointF pt(cp);
    // With this flag on, the point moves to the nearest black pixel found in the control mask,
    // with 50 passed as the search limit; when none is found the clicked pixel is kept.
    if (c._dbg_ctrl) {
        const cv::Mat mask = c._build_ctrl_mask();
        if (auto nearest = Canvas::_find_nearest_black(QPointF(cp), mask, 50)) pt = QPointF(*nearest);
    }
    // Appended before the commit so that the clicked point belongs to the committed spline.
    c.spline_pts.append(SplinePoint{pt, false});
    c._spline_commit();
    update();
}

void CanvasView::_refresh_cell_panel_buttons() {
    Canvas& c = *canvas;
    if (!c.layer_panel) return;
    // The refresh is skipped unless some cell uses the current layer as its colour or shadow
    // layer.
    const bool colour_or_fill = std::any_of(c.cells.begin(), c.cells.end(), [&](const CellInfo& ci) {
        return ci.color == c.current_layer || ci.shadow == c.current_layer;
    });
    if (colour_or_fill) view_links::refresh_color_del_buttons(c.layer_panel.data());
}

// The order of the tests sets priority: right-click shortcuts, then an armed eyedropper, then
// Space gestures, then the pan tool, and last the tool itself. Each branch returns, so one press
// has one meaning.
void CanvasView::mousePressEvent(QMouseEvent* e) {
    if (!canvas) return;
    Canvas& c = *canvas;
    const QPointF sp = e->position();
    if (c.tool == TOOL_SPLINE && e->button() == Qt::RightButton) {
        _right_click_spline(sp);
        return;
    }
    if (c.tool == TOOL_FILL && e->button() == Qt::RightButton) {
        // A right click fills as a Shift press would. It bypasses _route_tool_press, so it takes
        // no undo mark and opens no stroke.
        tool_calls.press(screen_to_canvas(sp), e->modifiers() | Qt::ShiftModifier);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    if (view_links::sel_color_eyedrop_armed(main_window.data())) {
        _sel_color_eyedrop_press(sp, false);
        return;
    }
    if (c._replace_eyedrop_waiting) {
        _replace_eyedrop_press(sp, false);
        return;
    }
    if (_space_held) {
        // Ctrl and Shift together act at once and start no drag. They are tested first because
        // either key alone selects zoom or rotate below.
        if (ctrl && shift) {
            reset_view();
            _update_space_cursor(mods);
            update();
        } else {
            _start_view_drag(sp, ctrl    ? QStringLiteral("zoom")
                                 : shift ? QStringLiteral("rotate")
                                         : QStringLiteral("pan"));
        }
        return;
    }
    if (c.tool == TOOL_PAN) {
        _start_view_drag(sp, QStringLiteral("pan"));
        return;
    }
    _route_tool_press(screen_to_canvas(sp), mods);
}

void CanvasView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF sp = e->position();
    _cursor_pos = sp;
    if (!canvas) return;
    Canvas& c = *canvas;
    const bool left = e->buttons() & Qt::LeftButton;
    // Tested before _space_held, so a drag already under way goes on after Space is let go.
    if (_view_drag_active && left) {
        _apply_view_drag(sp);
        update();
        return;
    }
    if (_space_held) {
        _update_space_cursor(e->modifiers());
        return;
    }
    if (left) {
        // While the pen is down the tablet handler feeds the tool; passing on mouse moves as well
        // would draw the same stroke twice.
        if (_tablet_active || !_press_in_canvas) return;
        const std::optional<QPointF> before = c.last_point;
        tool_calls.move(screen_to_canvas(sp), e->modifiers());
        if (_is_brush_tool())
            update(_stroke_rect(sp, before));
        else
            update();
        return;
    }
    const bool point_tool = c.tool == TOOL_SPLINE || c.tool == TOOL_CURVE || c.tool == TOOL_SCURVE;
    // Once points are placed, the whole view is repainted on each move, since a preview running
    // from them to the pointer is not confined to the hover rectangles.
    if (point_tool && (!c.spline_pts.isEmpty() || !c.curve_pts.isEmpty())) {
        _prev_cursor_pos = sp;
        update();
        return;
    }
    // _hover_rects reads _prev_cursor_pos, so the new position may be stored only after this loop.
    for (const QRect& r : _hover_rects(sp)) update(r);
    _prev_cursor_pos = sp;
}

void CanvasView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !canvas) return;
    const bool was_in_canvas = _press_in_canvas;
    // Cleared before the early returns below, so that no path leaves a finished press looking
    // open.
    _press_in_canvas = false;
    if (_view_drag_active) {
        _end_view_drag();
        return;
    }
    if (_space_held || !was_in_canvas) return;
    _press_mark.reset();
    tool_calls.release(screen_to_canvas(e->position()), keyboard_modifiers());
    _refresh_cell_panel_buttons();
}

void CanvasView::tabletEvent(QTabletEvent* e) {
    if (_space_held || !canvas) {
        // Comes again as mouse events, which run the Space gestures.
        e->ignore();
        return;
    }
    Canvas& c = *canvas;
    const QPointF sp = e->position();
    // Stored before the event is routed, so the tool draws with the pressure of this event and not
    // the last one.
    c.pressure = e->pressure();
    const QPoint cp = screen_to_canvas(sp);
    const Qt::KeyboardModifiers mods = e->modifiers();
    _cursor_pos = sp;
    switch (e->type()) {
    case QEvent::TabletPress:
        _tablet_active = true;
        if (view_links::sel_color_eyedrop_armed(main_window.data())) {
            _sel_color_eyedrop_press(sp, true);
        } else if (c._replace_eyedrop_waiting) {
            _replace_eyedrop_press(sp, true);
        } else {
            _route_tool_press(cp, mods);
            update();
        }
        break;
    case QEvent::TabletMove: {
        _tablet_active = true;
        _pen_in_proximity = true;
        const std::optional<QPointF> before = c.last_point;
        tool_calls.move(cp, mods);
        if (_is_brush_tool())
            update(_stroke_rect(sp, before));
        else
            update();
        break;
    }
    case QEvent::TabletRelease: {
        _tablet_active = false;
        // Copied before the flag is cleared: a release following an eyedropper pick, which never
        // set it, must not reach the tool.
        const bool was_in_canvas = _press_in_canvas;
        _press_in_canvas = false;
        _pen_in_proximity = false;
        _cursor_pos = NO_CURSOR;
        if (was_in_canvas) {
            _press_mark.reset();
            tool_calls.release(cp, keyboard_modifiers());
        }
        update();
        break;
    }
    default:
        update();
        break;
    }
    // An accepted tablet event is not sent again by Qt as a mouse event, so the tool does not see
    // the same input twice.
    e->accept();
}

bool CanvasView::event(QEvent* e) {
    if (e->type() == QEvent::TabletLeaveProximity) {
        _pen_in_proximity = false;
        _cursor_pos = NO_CURSOR;
        update();
    } else if (e->type() == QEvent::TabletEnterProximity) {
        _pen_in_proximity = true;
    } else if (e->type() == QEvent::WindowDeactivate) {
        // The button release may go elsewhere once the window is inactive, which would leave the
        // drag stuck on.
        _reset_view_drag_state();
    }
    return QWidget::event(e);
}
