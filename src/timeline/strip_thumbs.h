#pragma once
// Thumbnails of the strip: the canvas-sized picture scaled into a box by
// area averaging (raster/area_scale.h), so every thumbnail pixel is the
// mean of the canvas pixels it covers and thin lines leave their tint. The
// picture is composed a band of rows at a time (RowComposer) and never
// exists whole; parked layers are read band by band (parked_layer.h), so a
// thumbnail never makes a frame whole. The pictures the strip paints are
// made on the workers (document/thumb_builder.h) and kept by content below.
// The free functions are widget-free and run on any thread.
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/content_id.h"
#include "document/frame_composite.h"
#include "document/frame_list.h"
#include "document/thumb_builder.h"

// The size of a w x h canvas fitted into box_w x box_h, aspect kept.
QSize thumb_size(int w, int h, int box_w, int box_h);

// The picture of a cell thumbnail, before scaling.
RowComposer cell_stack(const FrameSnapshot& layers, int shadow, int color, int line, const QImage& blank, int W,
                       int H);
// The frame thumbnail: compose_frame of `layers` with `prm`, scaled to `size`.
QImage frame_thumbnail(const CompositeParams& prm, const FrameSnapshot& layers, QSize size);
// The cell thumbnail: layers `shadow`, `color` and `line` (those the frame
// has) drawn in that order over transparent, scaled to `size`. `blank` is
// the document's shared blank, skipped unread.
QImage cell_thumbnail(const FrameSnapshot& layers, int shadow, int color, int line, const QImage& blank, int W,
                      int H, QSize size);

// Built thumbnails by content: a frame's by its layers' identities under
// the composite settings in force, a cell's by its three layers' identities
// and the box. Entries not asked for in a while are dropped once the store
// outgrows what the document can show.
class StripThumbStore {
public:
    // What a composite reads besides the layers, compared as values.
    struct Settings {
        int W = 0, H = 0;
        std::vector<CompositeParams::Cell> cells;
        QList<bool> layer_visible;
        QSet<QString> hidden_colors;
        bool operator==(const Settings&) const = default;
    };
    using Key = ThumbBuilder::Key;

    // The number frame keys carry for `s`: the same for settings seen
    // lately, so that a layer shown again finds its frames' pictures.
    qint64 settings_serial(const Settings& s);
    const QImage* find(const Key& k);
    void put(const Key& k, const QImage& img);
    // Keeps at most about `capacity` entries.
    void set_capacity(size_t capacity) { capacity_ = capacity; }
    size_t entries() const { return entries_.size(); }

    // What a place (a frame's box, or a cell's box of a frame, by position)
    // showed last and whose picture that was: the frame (its identity) and,
    // in a cell row, the cell (its record's uid). While the place's new
    // picture is being made it goes on showing that one, but only while the
    // place still stands for the same frame and cell: after frames or cells
    // were inserted, removed or moved, or the document was replaced, it
    // shows nothing (its box) until its own picture comes.
    struct Shown {
        FrameId frame = 0;
        qint64 cell = 0;  // 0 in the thumbnail row
        Key key;
        bool belongs(FrameId f, qint64 c) const { return frame == f && cell == c; }
    };
    std::map<int, Shown> shown_frame;
    std::map<std::pair<int, int>, Shown> shown_cell;
    void forget_shown() {
        shown_frame.clear();
        shown_cell.clear();
    }
    // The frames the last paint had in view: ordered again when the frames
    // stop changing.
    std::pair<int, int> in_view{0, -1};

    int frames_built = 0;
    int cells_built = 0;

private:
    void trim();
    struct Entry {
        QImage img;
        uint64_t used = 0;
    };
    std::vector<std::pair<Settings, qint64>> settings_;  // the latest last
    qint64 next_serial_ = 1;
    std::map<Key, Entry> entries_;
    uint64_t tick_ = 0;
    size_t capacity_ = 512;
};
