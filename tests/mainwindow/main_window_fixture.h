#pragma once
// A main window on a small canvas, and readers of what its tool bar holds.
#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <memory>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/color_button.h"
#include "panels/color_palette_panel.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

struct WindowFixture {
    std::unique_ptr<MainWindow> w;
    Canvas* c = nullptr;
    explicit WindowFixture(int cw = 16, int ch = 12, int fps = 12, QColor bg = QColor(Qt::white),
                           int hold = 1)
        : w(std::make_unique<MainWindow>(cw, ch, fps, bg, hold)), c(w->canvas) {}

    // The layer `li` of the current frame, written through the frame list.
    void paint(int li, int x, int y, const QColor& col, int fi = -1) {
        if (fi < 0) fi = c->current_frame;
        QImage img = c->frames.layer(fi, li);
        img.setPixelColor(x, y, col);
        c->frames.set_layer(fi, li, img);
    }
    QColor pixel(int li, int x, int y, int fi = -1) const {
        if (fi < 0) fi = c->current_frame;
        return c->frames.layer(fi, li).pixelColor(x, y);
    }
};

// "|" for a separator, the text of a button or label, "[field]" for a line
// edit, "[slider]" for a slider, "[strip]" for a plain widget holding others
// (listed after it in braces), "[spacer]" for an empty expanding widget.
inline QString describe(QWidget* wd);

inline QStringList describe_children(QWidget* wd) {
    QStringList out;
    for (QObject* o : wd->children())
        if (auto* cw = qobject_cast<QWidget*>(o)) out << describe(cw);
    return out;
}

inline QString describe(QWidget* wd) {
    if (auto* b = qobject_cast<QPushButton*>(wd)) return b->text().isEmpty() ? "[swatch]" : b->text();
    if (auto* l = qobject_cast<QLabel*>(wd)) return l->text();
    if (qobject_cast<QLineEdit*>(wd)) return "[field]";
    if (qobject_cast<QSlider*>(wd)) return "[slider]";
    const QStringList kids = describe_children(wd);
    if (kids.isEmpty()) return "[spacer]";
    return "{" + kids.join(" ") + "}";
}

// The items of the bar in order, through both rows when it was split.
inline QStringList bar_items(MainWindow& w) {
    QStringList out;
    for (QToolBar* tb : {w._tool_bar, w._tool_bar_right}) {
        if (!tb) continue;
        for (QAction* a : tb->actions()) {
            if (a->isSeparator()) {
                out << "|";
                continue;
            }
            QWidget* wd = tb->widgetForAction(a);
            out << (wd ? describe(wd) : a->text());
        }
    }
    return out;
}

inline QStringList menu_items(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}
