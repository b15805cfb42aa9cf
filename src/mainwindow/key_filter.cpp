// The application key filter: the keys the shortcut table cannot express.
// Space chords (palette moves, onion and loop switches, pen sizes), E held
// as a temporary eraser, F and Shift+F for playback, the Ctrl and Alt states
// the pen's end snap and the spline read, Ctrl+Z on an unfinished spline,
// and Escape while the replace-colour eyedropper waits for its pick.
//
// The toolkit offers one key event to an application filter more than once
// (for the window, then for the focus widget and each parent it propagates
// to), so every step that passes an event on leaves the same state however
// often it runs; steps that act consume the event, which ends its delivery.
//
// A key for a focused text field (a line edit, a spin box, an editable combo
// box or text view, of this window or of a dialog) passes before anything
// else, press and release alike: the field gets every key exactly as typed,
// and Return, Enter and Escape belong to it rather than to the bindings.
// Only a waiting eyedropper sees Escape first: the pick is armed from the
// tool bar and ends from anywhere, while the field still gets the key.
//
// An X server repeats a held key as release and press pairs with one
// timestamp, which the toolkit marks as repeats only when it sees both at
// once. Every key goes through one check: the latest release waits until
// another input event shows it was real, while a press of the same key with
// its timestamp shows it was half of a repeat. The release steps (Space,
// E, Ctrl, Alt) wait with it, within a short grace; the unmarked press is
// delivered marked, so the steps below and every widget treat it as the
// repeat it is, and a binding that does not repeat is kept from firing.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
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

// A widget that takes typed text.
bool is_text_field(const QObject* o) {
    if (qobject_cast<const QLineEdit*>(o) || qobject_cast<const QAbstractSpinBox*>(o)) return true;
    if (auto* cb = qobject_cast<const QComboBox*>(o)) return cb->isEditable();
    if (auto* te = qobject_cast<const QTextEdit*>(o)) return !te->isReadOnly();
    if (auto* pe = qobject_cast<const QPlainTextEdit*>(o)) return !pe->isReadOnly();
    return false;
}

// The keys that finish or leave an edit.
bool is_edit_key(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

bool is_input_event(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool MainWindow::eventFilter(QObject* obj, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
        if (_key_is_ours(obj) && _filter_key(obj, static_cast<QKeyEvent*>(event))) return true;
    } else if (is_input_event(type)) {
        // A repeat pair comes as two adjacent events: any other input
        // between them shows the release was real.
        _end_release_wait();
    } else if (type == QEvent::FocusIn && is_text_field(obj) && _key_is_ours(obj)) {
        // Releases typed into the field pass it by: what held keys changed
        // is put back now, as when the window loses the focus.
        _release_held_keys();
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

bool MainWindow::_filter_key(QObject* obj, QKeyEvent* e) {
    // 0. Escape ends the eyedropper's wait whatever has the focus. Away from
    // a text field the key goes no further, as when the view has it; a
    // field's later deliveries of the same press find no wait and pass.
    if (e->type() == QEvent::KeyPress && e->key() == Qt::Key_Escape && canvas_view &&
        canvas_view->cancel_replace_wait())
        return !is_text_field(QApplication::focusWidget());
    // 1. A text field takes what is typed into it; Ctrl keys still count.
    if (is_text_field(QApplication::focusWidget())) {
        if (e->type() == QEvent::ShortcutOverride && is_edit_key(e->key())) {
            // Claimed before the bindings are asked: "Return" is one.
            e->accept();
            return true;
        }
        if (!(e->modifiers() & Qt::ControlModifier)) return false;
    }
    switch (e->type()) {
    case QEvent::ShortcutOverride: return _filter_shortcut_override(e);
    case QEvent::KeyPress: return _filter_key_press(obj, e);
    default: return _filter_key_release(e);
    }
}

// The bindings are asked after this: a release still waiting is settled
// first, so a chord key pressed as Space came up finds its binding on.
bool MainWindow::_filter_shortcut_override(QKeyEvent* e) {
    if (e->isAutoRepeat() || !_press_repeats_held_key(e)) return false;
    const QKeySequence seq(e->keyCombination());
    for (QShortcut* sc : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
        if (sc->autoRepeat() || !sc->isEnabled() || sc->key() != seq) continue;
        // Claimed: the press comes as a key event, marked below.
        e->accept();
        return true;
    }
    return false;
}

bool MainWindow::_press_repeats_held_key(const QKeyEvent* e) {
    const KeyStamp s{e->key(), e->nativeScanCode(), e->timestamp()};
    if (_repeat_press == s) return true;  // a later delivery of the same press
    if (_last_release && *_last_release == s) {
        _repeat_press = s;
        _last_release.reset();
        _last_release_steps = false;
        if (_release_timer) _release_timer->stop();
        return true;
    }
    _end_release_wait();
    return false;
}

void MainWindow::_end_release_wait() {
    if (!_last_release) return;
    const int key = _last_release->key;
    const bool steps = _last_release_steps;
    _last_release.reset();
    _last_release_steps = false;
    if (_release_timer) _release_timer->stop();
    if (steps) _release_steps(key, _last_release_mods);
}

bool MainWindow::_filter_key_press(QObject* obj, QKeyEvent* e) {
    if (!e->isAutoRepeat() && _press_repeats_held_key(e)) {
        // What follows sees the repeat the toolkit left unmarked as marked:
        // the copy takes this press's way through the filter and the
        // widgets, the original goes no further.
        QKeyEvent marked(e->type(), e->key(), e->modifiers(), e->nativeScanCode(),
                         e->nativeVirtualKey(), e->nativeModifiers(), e->text(), true, e->count());
        marked.setTimestamp(e->timestamp());
        QCoreApplication::sendEvent(obj, &marked);
        return true;
    }
    // 2.
    const int key = e->key();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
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
    const int key = e->key();
    // 3, 4: Space and E are consumed; 1, 2: Ctrl and Alt pass on.
    const bool consumed = key == Qt::Key_Space || key == Qt::Key_E;
    const bool steps = consumed || key == Qt::Key_Control || key == Qt::Key_Alt;
    if (held_key_grace_ms <= 0) {
        if (steps) _release_steps(key, e->modifiers());
        return consumed;
    }
    const KeyStamp s{key, e->nativeScanCode(), e->timestamp()};
    if (_last_release == s) return consumed;  // a later delivery of the same release
    _end_release_wait();
    _last_release = s;
    _last_release_steps = steps;
    _last_release_mods = e->modifiers();
    if (steps) {
        if (!_release_timer) {
            _release_timer = new QTimer(this);
            _release_timer->setSingleShot(true);
            connect(_release_timer, &QTimer::timeout, this, [this] { _end_release_wait(); });
        }
        _release_timer->start(held_key_grace_ms);
    }
    return consumed;
}

void MainWindow::_release_steps(int key, Qt::KeyboardModifiers mods) {
    Canvas& c = *canvas;
    switch (key) {
    case Qt::Key_Control:
        c._dbg_ctrl = false;
        c.ctrl_snap_end_pending = false;
        c._snap_pending_mask = cv::Mat();
        c.update();
        break;
    case Qt::Key_Alt:
        c._dbg_alt = false;
        c.update();
        break;
    case Qt::Key_Space: _release_space(mods); break;
    case Qt::Key_E: _release_eraser_hold(); break;
    default: break;
    }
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
    _end_release_wait();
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
