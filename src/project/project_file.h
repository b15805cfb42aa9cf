#pragma once
// The project file (".anime"): one pickle stream, protocol 4, whose single
// value is the project record, a map of 13 keys in this order: version (1),
// W, H, cells, frame_hold, fps, frames (per frame, per global layer index, a
// complete PNG file), palette, cell_blend_modes, layer_opacity,
// layer_visible, frame_tag_map, frame_tag_defs.
//
// Writing: check, encode every layer as PNG (on worker threads), serialise,
// and only then write the file in one piece. Reading: parse with the
// restricted reader (pickle_reader.h), check the record and its budgets,
// check every PNG's declared size, decode, and complete each frame to the
// layer count. Nothing is changed or shown here; the commands apply the
// result and show the error texts.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <vector>

#include "formats/format_result.h"
#include "project/project_data.h"

// Per frame, per layer: a complete PNG file.
using ProjectPngFrames = std::vector<std::vector<QByteArray>>;

// Empty when `data` makes a file the reader accepts (canvas size, cells'
// layer indices, the decoded-size budget); else why not. Layer sizes are
// checked while encoding.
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

// decode_project on the whole file at `path`.
Result<ProjectData> read_project_file(const QString& path, QSize current_size);
