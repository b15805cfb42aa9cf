#include "mainwindow/main_window.h"

#include <QKeySequence>
#include <QShortcut>
#include <algorithm>
#include <memory>

#include "document/canvas.h"
#include "view/canvas_view.h"

namespace {
// Holds the document as the window's last child, so it outlives the panels
// while the window's children are deleted.
class CanvasOwner : public QObject {
public:
    CanvasOwner(std::unique_ptr<Canvas> c, QObject* parent) : QObject(parent), canvas_(std::move(c)) {}
private:
    std::unique_ptr<Canvas> canvas_;
};
}  // namespace

MainWindow::MainWindow(int canvas_w, int canvas_h, int fps, const QColor& bg_color,
                       int initial_hold) {
    auto doc = std::make_unique<Canvas>(canvas_w, canvas_h,
                                        bg_color.isValid() ? std::optional<QColor>(bg_color)
                                                           : std::nullopt);
    canvas = doc.get();
    _canvas_owner = new CanvasOwner(std::move(doc), this);
    setWindowTitle(WINDOW_TITLE);
    fps_value = fps;
    new_frame_hold = initial_hold;
    canvas->frame_hold[0] = std::max(1, initial_hold);
    // The view links itself into the document; until the full layout lands
    // it is the whole window.
    canvas_view = new CanvasView(canvas);
    canvas_view->main_window = this;
    canvas->main_window = this;
    setCentralWidget(canvas_view);

    // Project file commands; the tool bar's menus will reach the same ones.
    auto shortcut = [this](QKeyCombination keys, void (MainWindow::*command)()) {
        auto* sc = new QShortcut(QKeySequence(keys), this);
        connect(sc, &QShortcut::activated, this, command);
    };
    shortcut(Qt::CTRL | Qt::Key_N, &MainWindow::_file_new);
    shortcut(Qt::CTRL | Qt::Key_O, &MainWindow::_file_open);
    shortcut(Qt::CTRL | Qt::Key_S, &MainWindow::_file_save);
    shortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_S, &MainWindow::_file_saveas);
}

MainWindow::~MainWindow() {
    // Move the owner behind every child made since, so the document goes last.
    _canvas_owner->setParent(nullptr);
    _canvas_owner->setParent(this);
}
