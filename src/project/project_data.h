#pragma once
// ProjectData: what a project file holds, as typed values. The save command
// fills one from the document and hands it to the writer; the reader gives
// one back for the open command to apply. See project_file.h.
#include <QImage>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/tag_id.h"

// The program's one tag id type (app/tag_id.h), under the codec's name.
using ProjectTagId = TagId;

// One entry of `cells`: position letters, optional display label, and the
// global layer indices of the black line, colour line and fill layers.
struct ProjectCell {
    QString name;
    std::optional<QString> label;
    int line = 0;
    int color = 0;
    int shadow = 0;
    bool operator==(const ProjectCell&) const = default;
};

struct ProjectTagDef {
    QString name;
    QString color;  // "#rrggbb"
    bool operator==(const ProjectTagDef&) const = default;
};

// (name, "#rrggbb").
using ProjectPaletteEntry = std::pair<QString, QString>;

// One layer of a frame as a save reads it: `pixels` gives the W x H image
// and may be called on any thread (the writer calls it on a worker, as it
// encodes the layer); layers of equal `identity` have equal pixels and are
// encoded once.
struct ProjectLayerSource {
    ProjectLayerSource() = default;
    ProjectLayerSource(qint64 id, std::function<QImage()> px) : identity(id), pixels(std::move(px)) {}

    qint64 identity = 0;  // a content_id (app/content_id.h)
    std::function<QImage()> pixels;
    // Or, preferred when set, the layer read a band of rows at a time (any
    // thread), so the writer never holds it whole: rows [y0, y0 + rows) in
    // LAYER_FORMAT into `dst`, rows `bpl` bytes apart, false when they
    // cannot be read. `size` is then the layer's size and `band_rows` the
    // reader's own bands (reads of whole bands are cheapest).
    std::function<bool(int y0, int rows, uchar* dst, qsizetype bpl)> read_rows;
    QSize size;
    int band_rows = 1;
};

struct ProjectData {
    int W = 0;
    int H = 0;
    std::vector<ProjectCell> cells;
    std::vector<int> frame_hold;
    int fps = 12;
    // Per frame, per global layer index: a W x H layer image (LAYER_FORMAT).
    std::vector<std::vector<QImage>> frames;
    // A save may give its frames one at a time instead: when set, the
    // writer asks for frame f (below frame_lengths.size(), a frame of
    // frame_lengths[f] layers) as it encodes it and holds no more than a few
    // frames' images at once; `frames` is then unused.
    std::function<std::vector<QImage>(size_t)> frame_source;
    // Or its layers as sources (preferred when set): then the writer holds
    // only the layers it is encoding, never a frame whole.
    std::function<std::vector<ProjectLayerSource>(size_t)> frame_layer_sources;
    std::vector<size_t> frame_lengths;
    // The document's shared transparent layer, when it has one. Its slots
    // and the transparent layers the writer pads frames with are one PNG
    // byte string in the file, encoded once (or not at all when a frame
    // already holds this layer).
    QImage blank;

    // The four keys whose absence from a file means "leave the document's
    // value as it is". The writer writes an absent one as an empty list/map.
    std::optional<std::vector<ProjectPaletteEntry>> palette;
    std::optional<std::vector<std::pair<QString, QString>>> cell_blend_modes;  // in map order
    std::optional<std::vector<double>> layer_opacity;
    std::optional<std::vector<bool>> layer_visible;

    // A file without these reads as no tags (empty lists).
    std::vector<std::optional<ProjectTagId>> frame_tag_map;
    std::vector<std::pair<ProjectTagId, ProjectTagDef>> frame_tag_defs;  // in map order
};
