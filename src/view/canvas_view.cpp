// The view's state, its transform in both directions, the view reset, the
// marching-ants timer and the notifications that end a view gesture.
#include "view/canvas_view.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QTimer>

#include <cmath>

#include "document/canvas.h"
#include "view/hud_text.h"
#include "view/onion_build.h"

namespace {
// Truncation toward zero of a widget or canvas coordinate, kept within int.
int trunc_coord(double v) {
    if (!std::isfinite(v)) return 0;
    constexpr double lim = 1.0e9;
    if (v > lim) v = lim;
    if (v < -lim) v = -lim;
    return static_cast<int>(v);
}
}  // namespace

CanvasView::CanvasView(Canvas* canvas_, QWidget* parent) : QWidget(parent), canvas(canvas_) {
    if (canvas) canvas->canvas_view = this;
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Every pixel is painted (surround, frame, display), so nothing needs
    // erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setCursor(Qt::BlankCursor);
    keyboard_modifiers = [] { return QApplication::keyboardModifiers(); };
    tool_calls.press = [this](const QPoint& p, Qt::KeyboardModifiers m) {
        if (canvas) canvas->_press(p, m);
    };
    tool_calls.move = [this](const QPoint& p, Qt::KeyboardModifiers m) {
        if (canvas) canvas->_move(p, m);
    };
    tool_calls.release = [this](const QPoint& p, Qt::KeyboardModifiers m) {
        if (canvas) canvas->_release(p, m);
    };
    tool_calls.eyedropper = [this](const QPoint& p) {
        if (canvas) canvas->_eyedropper(p);
    };
    _march_timer = new QTimer(this);
    _march_timer->setInterval(80);
    connect(_march_timer, &QTimer::timeout, this, &CanvasView::_on_march_tick);
    _march_timer->start();
    TOOL_HINTS = tool_hints_table();
}

// Onion pictures under way hold what they read themselves; they are let
// finish so that nothing of the view's runs after it.
CanvasView::~CanvasView() { _onion_tasks.wait(); }

QTransform CanvasView::_transform() const {
    const double cw = canvas ? canvas->W : 0;
    const double ch = canvas ? canvas->H : 0;
    QTransform t;
    t.translate(_offset.x(), _offset.y());
    t.translate(width() / 2.0, height() / 2.0);
    t.rotate(_angle);
    t.scale(_zoom, _zoom);
    t.translate(-cw / 2.0, -ch / 2.0);
    return t;
}

QPoint CanvasView::screen_to_canvas(const QPointF& sp) const {
    bool ok = false;
    const QTransform inv = _transform().inverted(&ok);
    if (!ok) return QPoint(trunc_coord(sp.x()), trunc_coord(sp.y()));
    const QPointF p = inv.map(sp);
    return QPoint(trunc_coord(p.x()), trunc_coord(p.y()));
}

void CanvasView::reset_view() {
    _zoom = 1.0;
    _offset = QPointF(0.0, 0.0);
    _angle = 0.0;
    update();
}

void CanvasView::_on_march_tick() {
    if (!canvas) return;
    const ToolId& t = canvas->tool;
    const bool sel_tool = t == TOOL_AUTO_SEL || t == TOOL_RECT || t == TOOL_LASSO ||
                          t == TOOL_MOVE || t == TOOL_ROTATE || t == TOOL_ELLIPSE;
    if (!sel_tool || canvas->auto_sel_mask.empty() || !canvas->sel_rect) return;
    _march_offset = (_march_offset + 1) % 12;
    update();
}

void CanvasView::focusOutEvent(QFocusEvent* e) {
    _reset_view_drag_state();
    QWidget::focusOutEvent(e);
}

// The toolkit tells widgets of a deactivated window by an activation change
// (and the window's widgets by WindowDeactivate through event()).
void CanvasView::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate ||
        (e->type() == QEvent::ActivationChange && !isActiveWindow()))
        _reset_view_drag_state();
    QWidget::changeEvent(e);
}

CanvasView::UndoMark CanvasView::_undo_mark() const {
    UndoMark m;
    if (!canvas) return m;
    m.frame = canvas->current_frame;
    const auto fi = static_cast<size_t>(canvas->current_frame);
    if (canvas->current_frame < 0 || fi >= canvas->undo_stack.size()) return m;
    const auto& list = canvas->undo_stack[fi];
    m.count = list.size();
    // Each snapshot owns its own record list, so a new one has a new buffer
    // even when the oldest was dropped to make room.
    m.newest = list.empty() ? nullptr : static_cast<const void*>(list.back().data());
    return m;
}
