#pragma once
// The floating shortcut help panel over the central area: a title bar with a
// close button above the help text in a read-only, unwrapped text view.
#include <QWidget>

class QTextEdit;

class ShortcutOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutOverlay(QWidget* parent);

    // Sizes and places the panel from the parent's size: at most 580 x 680,
    // 8 pixels from the top and right edges.
    void reposition();

    QTextEdit* text_view = nullptr;
};

// The overlay's rectangle in a parent of `parent_size`: never of negative
// size, however small the parent.
QRect shortcut_overlay_geometry(const QSize& parent_size);
