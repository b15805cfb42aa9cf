#pragma once
// Small helpers for document tests: frames, pixels, cells.
#include <QColor>
#include <QImage>

#include "document/canvas.h"

// Appends frames until the document holds `n`, keeping the per-frame lists
// in step as the frame commands do.
inline void grow_frames(Canvas& c, int n) {
    while (c.frames.size() < n) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
}

inline void put_px(Canvas& c, int fi, int li, int x, int y, const QColor& col) {
    QImage img = c.frames.layer(fi, li);
    img.setPixelColor(x, y, col);
    c.frames.set_layer(fi, li, img);
}

inline QColor px(const Canvas& c, int fi, int li, int x, int y) {
    return c.frames.layer(fi, li).pixelColor(x, y);
}

// The premultiplied pixel value as stored.
inline quint32 raw_px(const QImage& img, int x, int y) {
    return reinterpret_cast<const quint32*>(img.constScanLine(y))[x];
}

inline bool is_transparent(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const quint32* p = reinterpret_cast<const quint32*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (p[x] >> 24) return false;
    }
    return true;
}

inline bool same_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    QImage x = a.convertToFormat(LAYER_FORMAT), y = b.convertToFormat(LAYER_FORMAT);
    for (int r = 0; r < x.height(); ++r)
        if (memcmp(x.constScanLine(r), y.constScanLine(r), static_cast<size_t>(x.width()) * 4))
            return false;
    return true;
}
