#pragma once
// A small document for the drawing tests, and pixel probes.
#include <QImage>
#include <gtest/gtest.h>

#include <memory>

#include "app/cell_names.h"
#include "document/canvas.h"

struct DrawFixture : ::testing::Test {
    std::unique_ptr<Canvas> c;

    void SetUp() override { make(64, 64); }

    void make(int w, int h) {
        c = std::make_unique<Canvas>(w, h);
        c->onion_skin = false;
        c->smooth_level = 0;
    }

    // One more frame after the last, with its undo lists.
    void add_frame() {
        c->frames.append(c->_blank_frame());
        c->frame_hold.append(1);
        c->undo_stack.emplace_back();
        c->redo_stack.emplace_back();
    }

    QImage& layer(int li) { return c->current_layers()[li]; }

    // Straight-alpha colour at (x, y) of a layer of the current frame.
    QColor px(int li, int x, int y) { return layer(li).pixelColor(x, y); }
    int alpha(int li, int x, int y) { return px(li, x, y).alpha(); }

    int opaque_count(int li) {
        const QImage& img = layer(li);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
        return n;
    }

    // Painted pixels of column x (a measure of a horizontal line's width).
    int column_count(int li, int x) {
        int n = 0;
        for (int y = 0; y < layer(li).height(); ++y) n += alpha(li, x, y) > 0;
        return n;
    }

    void paint(int li, const QRect& r, const QColor& col) {
        QPainter p(&layer(li));
        p.fillRect(r, col);
    }

    // A rectangular selection mask (kept, nothing floating).
    void select(const QRect& r) {
        c->auto_sel_mask = cv::Mat::zeros(c->H, c->W, CV_8UC1);
        c->auto_sel_mask(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(MASK_ON);
    }

    size_t undo_depth() { return c->undo_stack[static_cast<size_t>(c->current_frame)].size(); }

    // A drag: press, moves, release, with the same modifiers throughout.
    void drag(std::initializer_list<QPoint> pts, Qt::KeyboardModifiers m = Qt::NoModifier) {
        auto it = pts.begin();
        c->_press(*it, m);
        for (++it; it != pts.end(); ++it) c->_move(*it, m);
        c->_release(*(pts.end() - 1), m);
    }
};
