#pragma once
// The project file (".anime"): one pickle stream, protocol 4, whose single
// value is the project record, a map of 13 keys in this order: version (1),
// W, H, cells, frame_hold, fps, frames (per frame, per global layer index, a
// complete PNG file), palette, cell_blend_modes, layer_opacity,
// layer_visible, frame_tag_map, frame_tag_defs.
//
// Writing: check, encode every layer as PNG (on worker threads, a few
// frames at a time), serialise, and only then write the file in one piece.
// Reading: parse with the restricted reader (pickle_reader.h), check the
// record, check every PNG's declared size, decode a few frames at a time
// (on worker threads) while counting the decoded-size budget, and complete
// each frame to the layer count. Nothing is changed or shown here; the
// commands apply the result and show the error texts.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <vector>

#include "formats/format_result.h"
#include "project/layer_png.h"
#include "project/project_data.h"

// Per frame, per layer: a complete PNG file.
using ProjectPngFrames = std::vector<std::vector<QByteArray>>;

// Empty when `data` makes a file the reader accepts (canvas size, cells'
// layer indices); else why not. Layer sizes are checked while encoding. The
// size of a project is no reason to refuse it: the document held it.
QString check_project_writable(const ProjectData& data);

// The stream of `data` with `pngs` standing for its frames' images. Does
// not check anything; the 13 keys are written in order, absent optional
// lists and maps as empty ones.
QByteArray write_project_stream(const ProjectData& data, const ProjectPngFrames& pngs);

// check_project_writable, every layer to PNG, then write_project_stream.
Result<QByteArray> encode_project(const ProjectData& data);

// encode_project, then the stream is written to a temporary file beside
// `path` and renamed over it; ok only once the file is in place. On any
// failure the file at `path` is as it was.
Status write_project_file(const QString& path, const ProjectData& data);

// Reads one stream into a record with decoded layers. `current_size` (the
// document's) stands for W and H where the stream has none.
Result<ProjectData> decode_project(const QByteArray& stream, QSize current_size);

// Takes the frames of a stream as they are decoded. begin_frame comes
// first for each frame, in order, with its layer count (completed to the
// record's) and `blank`, one transparent image shared by the whole read:
// every layer of the frame is `blank` until `layer` gives it another
// image. Layers that decode fully transparent are not given. A frame's
// layers may come after later frames have begun.
//
// With `rows` and `layer_rows` set, layers are never made whole: each is
// handed a band of rows at a time, as it is decoded on a worker thread, to
// a target rows() makes, and layer_rows gives the finished target to each
// frame and layer that uses it (on the calling thread), in place of
// `layer`. Fully transparent ones are not given either.
struct ProjectFrameSink {
    std::function<void(size_t frame, size_t layers, const QImage& blank)> begin_frame;
    std::function<void(size_t frame, size_t layer, const QImage& image)> layer;
    LayerRowsMaker rows;
    std::function<void(size_t frame, size_t layer, LayerRowsTarget& rows)> layer_rows;
    explicit operator bool() const { return begin_frame && (layer || (rows && layer_rows)); }
    bool by_rows() const { return rows && layer_rows; }
};

// decode_project that hands every layer to `sink` as soon as it is decoded
// and keeps none of them (at most a batch of about 512 MiB of layers is
// decoded at a time; by rows, DECODE_ROWS_BUDGET of inflated rows): the
// record comes back with `frames` empty. The
// decoded-size budget is checked after every batch, so a file over it
// fails before it is all decoded. On failure the sink may have seen some
// frames; the caller drops them.
Result<ProjectData> decode_project(const QByteArray& stream, QSize current_size, const ProjectFrameSink& sink);

// decode_project on the whole file at `path`.
Result<ProjectData> read_project_file(const QString& path, QSize current_size);
Result<ProjectData> read_project_file(const QString& path, QSize current_size, const ProjectFrameSink& sink);
