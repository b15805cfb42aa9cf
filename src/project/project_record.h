#pragma once
// The shape of a project record and the budgets a project must keep, checked
// on the way in (the value tree a file gave) and on the way out (so the
// writer never makes a file the reader would refuse).
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "formats/format_result.h"
#include "project/pickle_value.h"
#include "project/project_data.h"

namespace project_budget {
inline constexpr int MAX_SIDE = 16384;  // W and H
// The layers of a file that decode to something other than fully
// transparent, at W x H x 4 bytes each; blank ones are one shared image and
// cost nothing. The document keeps frames away from the current one packed,
// so its memory follows what is drawn, and the writer never refuses a
// project for its size.
inline constexpr int64_t MAX_LAYER_BYTES = int64_t(64) << 30;
// Entries of the working palette. The palette itself has no limit, but no
// use of the program comes near this (every preset added together is about
// two hundred colours), and the swatch grid stays quick and small up to it.
inline constexpr int64_t MAX_PALETTE_ENTRIES = 65536;
}  // namespace project_budget

// Empty when a palette of `entries` entries fits MAX_PALETTE_ENTRIES; else
// the reason.
QString check_palette_size(int64_t entries);

// The number of layers every frame is completed to: the highest `line`,
// `color` or `shadow` index plus one, at least 4.
int project_layer_count(const std::vector<ProjectCell>& cells);

// Empty when the cells' layer indices are distinct, none is the rough
// layer's, and all are below 4 x the number of cells + 4 or below
// `frame_layers` (the most layers any frame holds); else the reason.
// Removing cells keeps the other cells' indices, so one cell left of ten
// may own slots 36 to 38; those slots are then in every frame.
QString check_cell_layers(const std::vector<ProjectCell>& cells, size_t frame_layers);

// Empty when `layers` decoded non-blank layers of W x H fit the decoded-size
// budget; else the reason.
QString check_layer_budget(int64_t layers, int W, int H);

// A checked record: every key but `frames` converted, and per frame the
// PNG byte strings still in the value tree (a shared one appears as often
// as it is used). The reader drops a string's bytes once it is decoded.
struct ProjectRecord {
    ProjectData data;
    std::vector<std::vector<PickleValue*>> frame_pngs;
    int layer_count = 4;
};

// Checks the record a stream gave and converts it. W and H come from the
// file, else from `current_size`; keys the file lacks get the defaults of
// ProjectData (the four optional ones stay absent).
Result<ProjectRecord> check_project_record(const PickleValue& root, QSize current_size);
