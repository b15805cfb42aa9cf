#pragma once
// Mouse events with fractional positions, pictures of the painted strip,
// and a document of n frames and k cells whose frames can be told apart.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "panels/layer_panel.h"
#include "timeline_fixture.h"

inline void send_mouse(TimelineWidget& w, QEvent::Type type, QPointF p, Qt::MouseButton b, Qt::MouseButtons held,
                       Qt::KeyboardModifiers m = Qt::NoModifier) {
    QMouseEvent e(type, p, w.mapToGlobal(p), b, held, m);
    QCoreApplication::sendEvent(&w, &e);
}
inline void press(TimelineWidget& w, QPointF p, Qt::MouseButton b = Qt::LeftButton,
                  Qt::KeyboardModifiers m = Qt::NoModifier) {
    send_mouse(w, QEvent::MouseButtonPress, p, b, b, m);
}
inline void move_to(TimelineWidget& w, QPointF p, Qt::MouseButtons held = Qt::LeftButton,
                    Qt::KeyboardModifiers m = Qt::NoModifier) {
    send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, held, m);
}
inline void release(TimelineWidget& w, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
// Press, one move, release.
inline void drag(TimelineWidget& w, QPointF from, QPointF to, Qt::KeyboardModifiers m = Qt::NoModifier) {
    press(w, from, Qt::LeftButton, m);
    move_to(w, to, Qt::LeftButton, m);
    release(w, to);
}

// The strip as it paints once the thumbnails its first paint ordered are
// made (they come from the workers).
inline QImage shot(TimelineWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    w.render(&img);
    w.wait_thumbs();
    img.fill(0);
    w.render(&img);
    return img;
}

// `top` filled over `base`, as the painter blends it.
inline QColor over(const QColor& base, const QColor& top) {
    QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
    i.fill(base);
    QPainter p(&i);
    p.fillRect(0, 0, 1, 1, top);
    p.end();
    return i.pixelColor(0, 0);
}

struct StripDoc : TimelineDoc {
    TimelineWidget* ts;
    int mark_layer;  // the first cell's black line at the start (row swaps move cells, not layers)
    StripDoc(int frames, int cells = 1, int size = 16) : TimelineDoc(frames, size) {
        while (static_cast<int>(c->cells.size()) < cells) c->_add_cell();
        w->layer_panel->_rebuild_rows();
        tl->_rebuild_cell_rows();
        // Frame k: a pixel of red k + 1 in the first cell's black line.
        mark_layer = c->cells[0].line;
        for (int k = 0; k < frames; ++k) put_px(*c, k, mark_layer, 0, 0, QColor(k + 1, 0, 0));
        ts = tl->ts_widget;
        tl->_refresh();
    }
    int drawing(int fi) const { return c->frames.layer(fi, mark_layer).pixelColor(0, 0).red() - 1; }
    std::vector<int> order() const {
        std::vector<int> o;
        for (int fi = 0; fi < c->frames.size(); ++fi) o.push_back(drawing(fi));
        return o;
    }
    // The middle of frame fi's column in row ri (-1: the header).
    QPointF at(int fi, int ri, double dx = 0.5, double dy = 0.25) const {
        const double x = ts->_frame_x(fi) + 20 + dx;
        const double y = ri < 0 ? TimelineWidget::TAG_H + 5.5 : ts->_row_y(ri) + 10 + dy;
        return {x, y};
    }
};
