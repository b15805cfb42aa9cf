#pragma once
// A main window shown and active under the offscreen platform, driven by key
// events through the platform window (the path a keyboard takes: shortcuts
// first, then the window, the focus widget and its parents), and by mouse
// events on the view.
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QTest>
#include <QWindow>

#include "common/scripted_prompt.h"
#include "main_window_fixture.h"

struct KeyWindow {
    PromptGuard prompt;
    WindowFixture f;
    MainWindow& w;
    Canvas& c;
    std::unique_ptr<QWidget> other;  // another top-level window, for focus loss

    // `grace_ms`: how long a release of Space or E waits for the press of an
    // unmarked repeat; 0 lets releases act at once, as most tests expect.
    explicit KeyWindow(int cw = 32, int ch = 24, int grace_ms = 0) : f(cw, ch), w(*f.w), c(*f.c) {
        w.held_key_grace_ms = grace_ms;
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.canvas_view->setFocus();
    }

    static QString text_of(int key, Qt::KeyboardModifiers m) {
        if (m & (Qt::ControlModifier | Qt::AltModifier)) return {};
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            const QChar ch(u'a' + (key - Qt::Key_A));
            return (m & Qt::ShiftModifier) ? QString(ch.toUpper()) : QString(ch);
        }
        if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
            return QString(QChar(key));
        return {};
    }

    // One key event as the platform reports it.
    void down(int key, Qt::KeyboardModifiers m = {}, bool repeat = false) {
        QTest::simulateEvent(w.windowHandle(), true, key, m, text_of(key, m), repeat);
    }
    void up(int key, Qt::KeyboardModifiers m = {}) {
        QTest::simulateEvent(w.windowHandle(), false, key, m, text_of(key, m), false);
    }
    // A chord as a keyboard makes it: its modifier keys go down first and
    // come up last.
    void press(int key, Qt::KeyboardModifiers m = {}) {
        if (m & Qt::ShiftModifier) down(Qt::Key_Shift);
        if (m & Qt::ControlModifier) down(Qt::Key_Control, m & Qt::ShiftModifier);
        if (m & Qt::AltModifier) down(Qt::Key_Alt, m & (Qt::ShiftModifier | Qt::ControlModifier));
        down(key, m);
    }
    void release(int key, Qt::KeyboardModifiers m = {}) {
        up(key, m);
        if (m & Qt::AltModifier) up(Qt::Key_Alt, m);
        if (m & Qt::ControlModifier) up(Qt::Key_Control, m & (Qt::ShiftModifier | Qt::ControlModifier));
        if (m & Qt::ShiftModifier) up(Qt::Key_Shift, m & Qt::ShiftModifier);
    }
    void tap(int key, Qt::KeyboardModifiers m = {}) {
        press(key, m);
        release(key, m);
    }

    // ---- Key events with timestamps of their own ----
    // With a grace above 0 the filter tells an X server's repeat pairs (a
    // release and a press of one key at one time) by their timestamps:
    // these events carry a clock that moves on 10 ms an event, about the
    // pace of fast typing, whatever the test's own speed.
    quint64 clock = 100000;
    void stamped(bool press, int key, Qt::KeyboardModifiers m, quint64 time, const QString& text) {
        QWindow* win = w.windowHandle();
        // The platform's way: the bindings are offered the press first.
        if (press && qt_sendShortcutOverrideEvent(win, time, key, m, text, false)) {
            QCoreApplication::processEvents();
            return;
        }
        QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, m, text, false);
        e.setTimestamp(time);
        QCoreApplication::sendEvent(win, &e);
        QCoreApplication::processEvents();
    }
    void t_down(int key, Qt::KeyboardModifiers m = {}) { stamped(true, key, m, clock += 10, text_of(key, m)); }
    void t_up(int key, Qt::KeyboardModifiers m = {}) { stamped(false, key, m, clock += 10, text_of(key, m)); }
    void t_tap(int key, Qt::KeyboardModifiers m = {}) {
        t_down(key, m);
        t_up(key, m);
    }
    // A held key repeated by the X server as the toolkit may leave it: a
    // release and a press at one time, neither marked as a repeat.
    void x_repeat(int key, Qt::KeyboardModifiers m = {}) {
        clock += 40;
        stamped(false, key, m, clock, text_of(key, m));
        stamped(true, key, m, clock, text_of(key, m));
    }
    // Lower-case letters, digits, space and comma, one press and release a
    // character, into whatever has the focus.
    void type(const QString& text) {
        for (const QChar ch : text) {
            int key = Qt::Key_Space;
            if (ch >= u'a' && ch <= u'z') key = Qt::Key_A + (ch.unicode() - u'a');
            else if (ch >= u'0' && ch <= u'9') key = Qt::Key_0 + (ch.unicode() - u'0');
            else if (ch == u',') key = Qt::Key_Comma;
            stamped(true, key, {}, clock += 10, QString(ch));
            stamped(false, key, {}, clock += 10, QString(ch));
        }
    }

    QShortcut* shortcut(const QString& keys) const {
        const QKeySequence seq(keys);
        for (QShortcut* sc : w.findChildren<QShortcut*>())
            if (sc->key() == seq) return sc;
        return nullptr;
    }

    // ---- Mouse on the view ----
    QPointF wpos(int x, int y) const {
        return w.canvas_view->_transform().map(QPointF(x + 0.5, y + 0.5));
    }
    void mouse(QEvent::Type t, const QPointF& pos, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent ev(t, pos, w.canvas_view->mapToGlobal(pos), b, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w.canvas_view, &ev);
    }
    void mouse_down(int x, int y) { mouse(QEvent::MouseButtonPress, wpos(x, y), Qt::LeftButton, Qt::LeftButton); }
    void mouse_move(int x, int y) { mouse(QEvent::MouseMove, wpos(x, y), Qt::NoButton, Qt::LeftButton); }
    void mouse_up(int x, int y) { mouse(QEvent::MouseButtonRelease, wpos(x, y), Qt::LeftButton, Qt::NoButton); }

    // ---- Focus ----
    // Another window of the application takes the focus.
    void lose_focus() {
        if (!other) {
            other = std::make_unique<QWidget>();
            other->resize(100, 100);
        }
        other->show();
        other->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(other.get()));
        EXPECT_FALSE(w.isActiveWindow());
    }
    void regain_focus() {
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.canvas_view->setFocus();
    }

    // ---- Document ----
    int frame_count() const { return c.frames.size(); }
    // `n` frames in all, the second one current.
    void frames(int n) {
        while (c.frames.size() < n) w.timeline->insert_frame_after();
        c.go_to_frame(std::min(1, n - 1));
    }
    // `n` cells in all.
    void cells(int n) {
        while (static_cast<int>(c.cells.size()) < n) w.timeline->_add_cell_below_from_timeline();
    }
    void paint(int li, int x, int y, const QColor& col = Qt::red) { f.paint(li, x, y, col); }
    int alpha(int li, int x, int y, int fi = -1) const { return f.pixel(li, x, y, fi).alpha(); }
    // Whether layer `li` of frame `fi` holds any visible pixel.
    bool inked(int li, int fi) const {
        const QImage img = c.frames.layer(fi, li);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).alpha() > 0) return true;
        return false;
    }
};
