#include "app/ui/window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

QSize bounded_to_screen(const QSize& want, const QScreen* screen) {
    return screen ? want.boundedTo(screen->availableGeometry().size()) : want;
}

namespace {

// Watches a window until it is first exposed, then fits it with its frame.
class FirstExposeFit : public QObject {
public:
    FirstExposeFit(QWidget* window) : QObject(window), window_(window), size_(window->size()) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && window_->windowHandle() == watched &&
            window_->windowHandle()->isExposed()) {
            fit();
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    void fit() {
        const QWindow* handle = window_->windowHandle();
        const QScreen* screen = handle->screen();
        // A window resized or maximised since it was opened keeps that size.
        if (!screen || window_->size() != size_ || window_->isMaximized() || window_->isFullScreen())
            return;
        const QRect free = screen->availableGeometry();
        const QMargins m = handle->frameMargins();
        const QRect frame = window_->frameGeometry();
        if (free.contains(frame)) return;
        const QSize room(free.width() - m.left() - m.right(), free.height() - m.top() - m.bottom());
        const QSize client = window_->size().boundedTo(room);
        const int fw = client.width() + m.left() + m.right();
        const int fh = client.height() + m.top() + m.bottom();
        const int x = std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - fw));
        const int y = std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - fh));
        window_->resize(client);
        window_->move(x, y);  // a top-level's position is its frame's
    }

    QWidget* window_;
    QSize size_;  // as opened
};

}  // namespace

void open_within_screen(QWidget* window, const QSize& want) {
    window->resize(bounded_to_screen(want, window->screen()));
    (void)window->winId();  // the native window, to watch its first exposure
    if (QWindow* handle = window->windowHandle()) handle->installEventFilter(new FirstExposeFit(window));
}
