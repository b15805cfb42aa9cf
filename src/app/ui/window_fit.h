#pragma once
// Top-level windows that open within the screen's free area (the desktop
// less its panels), frame included, so a laptop screen shows all of them.
#include <QSize>

class QScreen;
class QWidget;

// `want` bounded by the free area of `screen` (none: unchanged).
QSize bounded_to_screen(const QSize& want, const QScreen* screen);

// Sizes `window` to `want` within its screen's free area now, and again
// when it first appears, once the window manager's frame is known: frame
// and all then lie on screen.
void open_within_screen(QWidget* window, const QSize& want);
