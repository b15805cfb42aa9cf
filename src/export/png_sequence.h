#pragma once
// Writing numbered PNG files of frames into a folder: one file per tick of
// each frame's hold, in one or more streams (whole frame, per layer kind,
// per cell, per cell and layer kind), each numbered from 0.
//
// Frames are flattened and encoded on worker threads a few frames ahead of
// the writing; the files are written in order on the calling thread, each
// atomically. A frame is flattened and encoded once per stream, and its
// bytes written once per tick. The progress is asked before every frame;
// after a cancel nothing more is written.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "app/result.h"
#include "document/records.h"
#include "export/export_composite.h"

class Canvas;
class Progress;

enum class PngExportMode { comp, layer_type, cell_comp, cell_layer };

struct PngStream {
    QString middle;               // between the base name and the number ("" for none)
    // What the picture is drawn from: the frame composite of these cells,
    // in document order, with only their layers of `kinds`.
    std::vector<CellInfo> cells;
    LayerKinds kinds;
};

// The streams of `mode`: `all_cells` feed the whole-frame and per-kind
// streams, `targets` the per-cell ones. Each picture is what the screen
// shows of the cells and layers it keeps.
std::vector<PngStream> png_streams(PngExportMode mode, const std::vector<CellInfo>& all_cells,
                                   const std::vector<CellInfo>& targets);

// Sequence number text: `min_digits` 1 (no padding), 3 or 4.
QString sequence_number(int idx, int min_digits);

struct PngSequencePlan {
    QString folder;   // as the folder dialog returned it
    QString base;     // already made safe
    std::vector<PngStream> streams;
    std::vector<int> frames;  // document frame indices, ascending
    int min_digits = 4;
    bool honour_visibility = true;
};

struct PngSequenceResult {
    int saved = 0;     // files written
    int failed = 0;    // files that could not be encoded or written
    bool cancelled = false;
    QStringList failed_paths;
    // The writer's outcome for the first of them.
    Status first_failure;
};

// `progress` gets the position in `plan.frames` before each frame (and the
// number of frames at the end). The pictures are made on the program's
// worker pool.
PngSequenceResult write_png_sequence(Canvas& c, const PngSequencePlan& plan, Progress& progress);
