#pragma once
// Flattening one frame: the rough layer under the cells, the last cell at
// the bottom, each cell's colour line, fill and black line combined first
// and the group drawn with the cell's blend mode and strength; visibility
// applied. The screen's pictures (thumbnails, playback) keep the rough
// layer and draw every cell at full strength; the exports leave the rough
// layer out and draw each cell at the opacity the view paints it with.
// Free of the document so worker threads can run it on shallow copies of a
// frame's layers.
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "document/frame_list.h"

class QThreadPool;

struct CompositeParams {
    struct Cell {
        int color = 0;
        int shadow = 0;
        int line = 0;
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        double opacity = 1.0;  // the group is drawn at this strength
        bool operator==(const Cell&) const = default;
    };
    int W = 0;
    int H = 0;
    std::vector<Cell> cells;  // document order: first on top
    QList<bool> layer_visible;
    QSet<QString> hidden_colors;
    QImage blank;  // the shared blank layer: layers that are it are skipped unread
    bool rough = true;   // the rough layer under the cells, when visible
    QRgb background = 0; // straight ARGB the cells are drawn over (transparent by default)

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

struct BandParts;

// A picture gathered once and then composed a band of rows at a time, on
// any thread and on several at once, so that a canvas-sized picture never
// has to exist (thumbnails read it band by band). Parked layers are read
// band by band as above.
class RowComposer {
public:
    // The frame composite: rows exactly as compose_frame gives them. Whole
    // colour lines are masked here, on the calling thread, by `mask`; with
    // no `mask` they are masked band by band as parked ones are.
    RowComposer(const CompositeParams& params, const FrameSnapshot& layers,
                const std::function<QImage(const QImage&)>& mask);
    // `layers` drawn plainly in the order given (source over, full
    // opacity) onto `background`; null layers and those that are `blank`
    // are skipped unread.
    RowComposer(int W, int H, const std::vector<StoredLayer>& layers, QRgb background, const QImage& blank);
    ~RowComposer();

    // Nothing is drawn: every row is the background.
    bool empty() const;
    // Rows [y0, y0 + n): drawn into `band` (W x n, LAYER_FORMAT, any
    // contents) and returned, or a view of a layer's own rows when that is
    // the picture.
    QImage rows(int y0, int n, QImage& band) const;

private:
    friend std::vector<QImage> area_scaled(const std::vector<RowComposer>& pictures, const std::vector<QSize>& sizes,
                                           QThreadPool* pool, const std::atomic<bool>* stop, int max_helpers);
    std::shared_ptr<const BandParts> parts_;
};

// The picture scaled to `size` by area averaging (raster/area_scale.h),
// band by band on `pool` (the program's pool when null), never whole.
QImage area_scaled(const RowComposer& picture, QSize size, QThreadPool* pool = nullptr);
// Pictures of one canvas size, each to its size, in one pass over the rows.
// When `stop` turns true the pass ends at the next band and WorkStopped is
// thrown; at most `max_helpers` threads of the pool help.
struct WorkStopped {};
std::vector<QImage> area_scaled(const std::vector<RowComposer>& pictures, const std::vector<QSize>& sizes,
                                QThreadPool* pool = nullptr, const std::atomic<bool>* stop = nullptr,
                                int max_helpers = 64);
