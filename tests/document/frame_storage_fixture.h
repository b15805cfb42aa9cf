#pragma once
// Documents whose frames park: distinct content per frame and layer, deep
// copies to compare with, and limits small enough that reads park too.
#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <memory>
#include <vector>

#include "doc_fixture.h"

// Layer content by kind: 0 opaque strokes, 1 semi-transparent, 2 mixed
// (transparent top rows, so some bands are zero), 3 blank.
inline QImage storage_content(int w, int h, quint32 seed, int kind) {
    QImage img = make_blank_layer(w, h);
    if (kind == 3) return img;
    QRandomGenerator rng(seed);
    for (int y = kind == 2 ? h / 2 : 0; y < h; ++y) {
        quint32* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 r = rng.generate();
            if (r % 3 == 0) continue;  // transparent gaps
            const int a = kind == 0 ? 255 : 1 + static_cast<int>(r >> 24) % 254;
            // Premultiplied: no channel above alpha.
            row[x] = qRgba(static_cast<int>((r >> 0) & 0xff) * a / 255, static_cast<int>((r >> 8) & 0xff) * a / 255,
                           static_cast<int>((r >> 16) & 0xff) * a / 255, a);
        }
    }
    return img;
}

inline QImage deep(const QImage& img) { return img.copy(); }

inline bool bytes_equal(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4)) return false;
    return true;
}

// Limits under which every read outside the window parks what it read
// before (at most one frame stays whole outside the window).
inline FrameList::Limits tight_limits() {
    FrameList::Limits l;
    l.touched_bytes = 1;
    return l;
}

struct StorageDoc {
    std::unique_ptr<Canvas> c;
    std::vector<std::vector<QImage>> expect;  // deep copies, per frame and layer
};

// `frames` frames of two cells (7 layers); frame fi's layer li has content
// of its own; the rough layer is blank but in frame 0.
inline StorageDoc storage_doc(int w, int h, int frames) {
    StorageDoc d;
    d.c = std::make_unique<Canvas>(w, h);
    Canvas& c = *d.c;
    c._add_cell();
    c.frames.set_limits(tight_limits());
    grow_frames(c, frames);
    for (int fi = 0; fi < frames; ++fi) {
        std::vector<QImage> layers;
        for (int li = 0; li < c.frames.layer_count(fi); ++li) {
            const int kind = li == LAYER_ROUGH ? (fi == 0 ? 1 : 3) : li % 3;
            QImage img = storage_content(w, h, static_cast<quint32>(fi * 100 + li + 1), kind);
            if (kind == 3) img = c._blank_layer();
            c.frames.set_layer(fi, li, img);
            layers.push_back(deep(img));
        }
        d.expect.push_back(layers);
    }
    return d;
}

inline void settle_storage(Canvas& c) {
    QCoreApplication::processEvents();
    c._finish_prefetch();
    c.frames.wait_idle();
    QCoreApplication::processEvents();
}
