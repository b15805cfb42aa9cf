#pragma once
// Flattening one frame: the rough layer under the cells, the last cell at
// the bottom, each cell's colour line, fill and black line combined first
// and the group drawn with the cell's blend mode; visibility applied, layer
// opacity not. Free of the document so worker threads can run it on
// shallow copies of a frame's layers.
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "document/frame_list.h"

class QThreadPool;

struct CompositeParams {
    struct Cell {
        int color = 0;
        int shadow = 0;
        int line = 0;
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        bool operator==(const Cell&) const = default;
    };
    int W = 0;
    int H = 0;
    std::vector<Cell> cells;  // document order: first on top
    QList<bool> layer_visible;
    QSet<QString> hidden_colors;
    QImage blank;  // the shared blank layer: layers that are it are skipped unread

    bool visible(int li) const { return li >= layer_visible.size() || layer_visible[li]; }
    bool operator==(const CompositeParams&) const = default;
};

// `mask` turns a visible colour line into its masked copy while colours are
// hidden (the document's cached one on the UI thread, color_pen_masked on a
// worker). Rows are composed in bands, in parallel when `pool` is given;
// the result is the same pixel for pixel either way.
QImage compose_frame(const CompositeParams& params, const Frame& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool = nullptr);

// The same picture from a frame as stored (frame_list.h), on any thread:
// whole layers are drawn as above, parked ones are read band by band, so
// the frame is never made whole. A parked colour line is masked band by
// band with color_pen_masked while colours are hidden.
QImage compose_frame(const CompositeParams& params, const FrameSnapshot& layers,
                     const std::function<QImage(const QImage&)>& mask, QThreadPool* pool = nullptr);
