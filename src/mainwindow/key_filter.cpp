// The application key filter: the keys the shortcut table cannot express.
// Space chords (palette moves, onion and loop switches, pen sizes), E held
// as a temporary eraser, F and Shift+F for playback, the Ctrl and Alt states
// the pen's end snap and the spline read, and Ctrl+Z on an unfinished spline.
//
// The toolkit offers one key event to an application filter more than once
// (for the window, then for the focus widget and each parent it propagates
// to), so every step that passes an event on leaves the same state however
// often it runs; steps that act consume the event, which ends its delivery.
//
// An X server repeats a held key as release and press pairs, which the
// toolkit marks as repeats only when it sees both at once. An unmarked pair
// would end a held Space (and the view drag under it) or a held E (and the
// eraser stroke under it), so their releases wait a moment: a press of the
// same key meanwhile continues the hold; any other key, the timer or a loss
// of focus lets the release go through first.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QWindow>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/brush_size_panel.h"
#include "panels/color_palette_panel.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

namespace {

bool is_pen_or_colour_pen(const ToolId& t) { return t == TOOL_PEN || t == TOOL_COLOR_PEN; }

bool is_sized_pen(const ToolId& t) {
    return t == TOOL_PEN || t == TOOL_COLOR_PEN || t == TOOL_ROUGH_PEN || t == TOOL_ERASER;
}

}  // namespace

bool MainWindow::eventFilter(QObject* obj, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && _key_is_ours(obj)) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (type == QEvent::KeyPress ? _filter_key_press(ke) : _filter_key_release(ke)) return true;
    }
    return QMainWindow::eventFilter(obj, event);
}

// Keys for a widget of this window, with no dialog or menu of the
// application in the way. Another window (a second main window during a new
// project, a dialog, a floating tool window) keeps its keys; the delivery to
// the platform window is left for the one to its widget that follows it.
bool MainWindow::_key_is_ours(QObject* obj) const {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    auto* w = qobject_cast<QWidget*>(obj);
    return w && w->window() == this;
}

bool MainWindow::_filter_key_press(QKeyEvent* e) {
    if (_pending_release_key) {
        if (e->key() == _pending_release_key) {
            // The other half of an unmarked repeat: the key is still down.
            _release_timer->stop();
            _pending_release_key = 0;
            return true;
        }
        if (_flush_pending_release() == Qt::Key_Space) {
            // A chord key pressed as Space came up found its binding still
            // off when the shortcuts were offered the key: it runs now.
            const QKeySequence seq(e->keyCombination());
            for (QShortcut* sc : std::as_const(_space_blocked_shortcuts)) {
                if (sc->key() != seq || !sc->isEnabled()) continue;
                if (!e->isAutoRepeat() || sc->autoRepeat()) emit sc->activated();
                return true;
            }
        }
    }
    // 1. A text field takes what is typed into it; Ctrl keys still count.
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()) && !ctrl) return false;
    // 2.
    const int key = e->key();
    const bool alt = e->modifiers() & Qt::AltModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    Canvas& c = *canvas;
    // 3. Ctrl+Z over an unfinished spline (when a text field claimed the
    // binding's press).
    if (ctrl && !shift && !alt && key == Qt::Key_Z && _remove_last_spline_point()) return true;
    // 4.
    if (canvas_view && canvas_view->_space_held && !ctrl && !alt && !shift && _space_chord(e))
        return true;
    // 5.
    if (e->isAutoRepeat()) return false;
    // 6. The end snap is armed once per press; a second delivery of the same
    // press finds it armed and leaves the mask it built.
    if (key == Qt::Key_Control) {
        c._dbg_ctrl = true;
        const Qt::KeyboardModifiers live =
            keyboard_modifiers ? keyboard_modifiers() : QApplication::keyboardModifiers();
        if (!c.ctrl_snap_end_pending && is_pen_or_colour_pen(c.tool) && !c.ctrl_snap_active &&
            !(live & Qt::AltModifier) && c.drawing) {
            c.ctrl_snap_end_pending = true;
            c._snap_pending_mask = c._build_ctrl_mask();
        }
        c.update();
        return false;
    }
    // 7.
    if (key == Qt::Key_Alt) {
        c._dbg_alt = true;
        c.ctrl_snap_end_pending = false;
        c._snap_pending_mask = cv::Mat();
        if (c._dbg_ctrl) c._ctrl_alt_was_pressed = true;
        if (c.tool == TOOL_SPLINE && !c.spline_pts.isEmpty() && !c._dbg_ctrl) {
            c._spline_commit();
            c.update();
            return true;
        }
        c.update();
        return false;
    }
    // 8. The view marks Space held; the chord keys leave their bindings.
    if (key == Qt::Key_Space) {
        _set_space_blocked(true);
        if (canvas_view) canvas_view->take_key_press(e);
        return true;
    }
    // 9.
    if (key == Qt::Key_E) {
        if (c.tool != TOOL_ERASER) {
            _eraser_hold_prev_tool = c.tool;
            _set_tool(TOOL_ERASER);
        } else {
            _eraser_hold_prev_tool.reset();
        }
        return true;
    }
    // 10.
    if (key == Qt::Key_F && !alt) {
        if (timeline) {
            if (timeline->playing)
                timeline->stop_play();
            else
                timeline->start_play(shift);
        }
        return true;
    }
    // 11.
    return false;
}

bool MainWindow::_filter_key_release(QKeyEvent* e) {
    if (e->isAutoRepeat()) return false;
    Canvas& c = *canvas;
    switch (e->key()) {
    case Qt::Key_Control:
        c._dbg_ctrl = false;
        c.ctrl_snap_end_pending = false;
        c._snap_pending_mask = cv::Mat();
        c.update();
        return false;
    case Qt::Key_Alt:
        c._dbg_alt = false;
        c.update();
        return false;
    case Qt::Key_Space:
    case Qt::Key_E:
        if (_pending_release_key) _flush_pending_release();
        _pending_release_key = e->key();
        _pending_release_mods = e->modifiers();
        if (held_key_grace_ms <= 0) {
            _flush_pending_release();
        } else {
            if (!_release_timer) {
                _release_timer = new QTimer(this);
                _release_timer->setSingleShot(true);
                connect(_release_timer, &QTimer::timeout, this, [this] { _flush_pending_release(); });
            }
            _release_timer->start(held_key_grace_ms);
        }
        return true;
    default:
        return false;
    }
}

int MainWindow::_flush_pending_release() {
    const int key = _pending_release_key;
    if (!key) return 0;
    _pending_release_key = 0;
    if (_release_timer) _release_timer->stop();
    if (key == Qt::Key_Space)
        _release_space(_pending_release_mods);
    else
        _release_eraser_hold();
    return key;
}

// Release step 3: the view ends the Space state and any Space drag, then
// the chord keys get their bindings back.
void MainWindow::_release_space(Qt::KeyboardModifiers mods) {
    if (canvas_view) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, mods);
        canvas_view->take_key_release(&release);
    }
    _set_space_blocked(false);
}

// Release step 4.
void MainWindow::_release_eraser_hold() {
    if (_eraser_hold_prev_tool && _eraser_hold_used) _set_tool(*_eraser_hold_prev_tool);
    _eraser_hold_prev_tool.reset();
    _eraser_hold_used = false;
}

bool MainWindow::_space_chord(QKeyEvent* e) {
    const int key = e->key();
    const bool repeat = e->isAutoRepeat();
    Canvas& c = *canvas;
    struct Move {
        int key, dx, dy;
    };
    static constexpr Move MOVES[] = {
        {Qt::Key_W, 0, -1}, {Qt::Key_A, -1, 0}, {Qt::Key_S, 0, 1}, {Qt::Key_D, 1, 0}};
    for (const Move& m : MOVES) {
        if (key != m.key) continue;
        if (palette_panel && !canvas_view->_view_drag_active) palette_panel->move_selection(m.dx, m.dy);
        return true;
    }
    struct Toggle {
        int key;
        QPushButton* Timeline::*button;
        void (Timeline::*apply)();
    };
    static constexpr Toggle TOGGLES[] = {
        {Qt::Key_Z, &Timeline::onion_btn, &Timeline::_toggle_onion},
        {Qt::Key_X, &Timeline::line_onion_btn, &Timeline::_toggle_line_onion},
        {Qt::Key_C, &Timeline::color_onion_btn, &Timeline::_toggle_color_onion},
        {Qt::Key_V, &Timeline::loop_btn, &Timeline::_toggle_loop},
    };
    for (const Toggle& t : TOGGLES) {
        if (key != t.key) continue;
        if (!repeat && timeline) {
            QPushButton* b = timeline->*t.button;
            b->setChecked(!b->isChecked());
            (timeline->*t.apply)();
        }
        return true;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        const int size = key - Qt::Key_0;
        if (is_sized_pen(c.tool)) {
            if (brush_panel) brush_panel->set_tool_brush_size_silent(c.tool, size);
        } else if (c.tool == TOOL_SHADOW_PEN) {
            if (palette_panel && palette_panel->_shadow_pen_slider) {
                {
                    const QSignalBlocker block(palette_panel->_shadow_pen_slider);
                    palette_panel->_shadow_pen_slider->setValue(size);
                }
                if (palette_panel->_shadow_pen_val_lbl)
                    palette_panel->_shadow_pen_val_lbl->setText(QString::number(size));
                c.shadow_pen_size = size;
            }
        }
        return true;
    }
    return false;
}

void MainWindow::_set_space_blocked(bool blocked) {
    for (QShortcut* sc : _space_blocked_shortcuts) sc->setEnabled(!blocked);
}

void MainWindow::_release_held_keys() {
    _flush_pending_release();
    if (canvas_view) canvas_view->_reset_view_drag_state();
    _set_space_blocked(false);
    Canvas& c = *canvas;
    c._dbg_ctrl = false;
    c._dbg_alt = false;
    c.ctrl_snap_end_pending = false;
    c._snap_pending_mask = cv::Mat();
    c._ctrl_alt_was_pressed = false;
    _release_eraser_hold();
    c.update();
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) _release_held_keys();
    QMainWindow::changeEvent(e);
}
