#pragma once
// Thumbnails of the strip, made at thumbnail size.
//
// A thumbnail is the toolkit's nearest-neighbour fit of a canvas-sized
// picture into a box (QImage::scaled with Qt::FastTransformation). Such a
// scale copies one source pixel per thumbnail pixel, chosen per column and
// per row, and compositing is per pixel; so sampling every layer at those
// points first and compositing the samples gives the same thumbnail, bit
// for bit, at a few thousand pixels per layer instead of W x H. The sample
// points are read off the toolkit itself (a probe picture whose pixels
// spell their own coordinates, scaled once per canvas size), so they agree
// with it whatever rounding it uses; where the probe shows anything but a
// plain per-axis copy, the thumbnail is made the long way instead.
//
// Parked layers are sampled band by band (parked_layer.h): a thumbnail
// never makes a frame whole. Widget-free; any thread.
#include <QImage>
#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "app/content_id.h"
#include "document/frame_composite.h"
#include "document/frame_list.h"

struct SampleGrid {
    int w = 0, h = 0;          // the canvas
    int bw = 0, bh = 0;        // the box
    int tw = 0, th = 0;        // the thumbnail (the canvas fitted into the box)
    std::vector<int> xs, ys;   // source column per thumbnail column, row per row; -1: left transparent
    bool exact = false;        // false: no plain sampling here; scale whole pictures
};

// The grid of a w x h canvas fitted into box_w x box_h, cached per sizes.
std::shared_ptr<const SampleGrid> sample_grid(int w, int h, int box_w, int box_h);

// `img` (any size up to the grid's canvas; pixels past it are transparent)
// sampled at the grid's points, in LAYER_FORMAT.
QImage sample_image(const QImage& img, const SampleGrid& g);
// The same of a layer as stored, reading a parked one band by band.
QImage sample_stored(const StoredLayer& layer, const SampleGrid& g);

// The frame thumbnail: compose_frame of `layers` with `prm`, scaled to fit.
QImage frame_thumbnail(const CompositeParams& prm, const FrameSnapshot& layers, const SampleGrid& g);
// The cell thumbnail: layers `shadow`, `color` and `line` (those the frame
// has) drawn in that order over transparent, scaled to fit. `blank` is the
// document's shared blank, skipped unread.
QImage cell_thumbnail(const FrameSnapshot& layers, int shadow, int color, int line, const QImage& blank,
                      const SampleGrid& g);

// Built thumbnails by content: a frame's by its layers' identities (under
// the composite settings in force), a cell's by its three layers'
// identities and the box. Entries not asked for in a while are dropped
// once the store outgrows what the document can show.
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
    using FrameKey = std::vector<ContentId>;
    using CellKey = std::tuple<int, int, int, int, ContentId, ContentId, ContentId>;  // W, H, tw, th, ids

    // Frame entries made under other settings are dropped.
    void set_settings(const Settings& s);
    const QImage* find_frame(const FrameKey& k);
    void put_frame(const FrameKey& k, const QImage& img);
    const QImage* find_cell(const CellKey& k);
    void put_cell(const CellKey& k, const QImage& img);
    // Keeps at most about `capacity` entries of each kind.
    void set_capacity(size_t capacity) { capacity_ = capacity; }
    size_t frame_entries() const { return frames_.size(); }
    size_t cell_entries() const { return cells_.size(); }

    int frames_built = 0;
    int cells_built = 0;

private:
    template <class Map>
    void trim(Map& m);
    struct Entry {
        QImage img;
        uint64_t used = 0;
    };
    Settings settings_;
    std::map<FrameKey, Entry> frames_;
    std::map<CellKey, Entry> cells_;
    uint64_t tick_ = 0;
    size_t capacity_ = 512;
};
