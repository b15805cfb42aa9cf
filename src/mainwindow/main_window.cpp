#include "mainwindow/main_window.h"

MainWindow::MainWindow(int canvas_w, int canvas_h, int fps, const QColor& bg_color,
                       int initial_hold) {
    Q_UNUSED(canvas_w);
    Q_UNUSED(canvas_h);
    Q_UNUSED(bg_color);
    setWindowTitle(WINDOW_TITLE);
    fps_value = fps;
    new_frame_hold = initial_hold;
}

MainWindow::~MainWindow() = default;
