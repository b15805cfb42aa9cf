#pragma once
// Between the document and a project record: what a save takes from the
// document, and what an open puts into it. The window's own parts of a
// project (the working palette, the frame rate) and every refresh are the
// commands' work (project/project_commands.cpp).
#include "app/palette_presets.h"
#include "document/frame_list.h"
#include "formats/format_result.h"
#include "project/project_data.h"

class Canvas;

// Frame `fi`'s layers as the view shows them: on the current frame each
// floating piece is drawn (source over) onto a copy of its own layer at
// `sel_origin`, the single piece onto the current layer. The document is
// not changed; other frames come back as they are.
Frame frame_as_shown(const Canvas& canvas, int fi);

// The record a save writes: the document's size, cells, holds, frames (as
// shown, see above), blend modes, opacities, visibilities and tags, with
// `palette` and `fps`. The frames are handed to the writer one at a time
// (`frame_source`, `frame_layer_sources`, which read the document: use the
// record while the document is as it was). Layer sources read a parked
// layer from its record on the writer's worker, so a save makes no frame
// whole that is not already.
ProjectData project_from_document(const Canvas& canvas, const Palette& palette, int fps);

// A project read for the document: the record (`frames` empty) and its
// frames, already kept as the document keeps them (packed in memory away
// from the current frame, blank layers shared), decoded a few at a time so
// that the open never holds every layer whole.
struct OpenedProject {
    ProjectData data;
    FrameList frames;
};
// Reads the project file at `path` for `canvas` (whose size stands in for a
// file without one). The document is not changed.
Result<OpenedProject> read_project_for(const Canvas& canvas, const QString& path);

// The working palette of a record's palette list and back.
Palette palette_from_project(const std::vector<ProjectPaletteEntry>& entries);
std::vector<ProjectPaletteEntry> palette_to_project(const Palette& palette);

// Replaces the document's project by the record's (a record the project
// reader gave, or one of the same shape): size, cells, frames, holds, tags
// and, where the record has them, blend modes, opacities and visibilities.
// Undo and redo start empty and frame 0 becomes current. The result is
// consistent whatever the file held: one hold of at least 1 per frame,
// every frame as many layers as the longest, no more tag entries than
// frames, opacities within 0..1, the current layer a cell's (or the rough
// layer), and no lock on a slot that no cell owns. Neither caches nor the
// selection are touched here.
void apply_project_to_document(Canvas& canvas, ProjectData&& data);
// The same with the frames read by read_project_for (`data.frames` unused).
void apply_project_to_document(Canvas& canvas, ProjectData&& data, FrameList&& frames);
