#pragma once
// The Aseprite export: every frame, every cell as three layers stacked as on
// the screen (the last cell lowest, the first cell's black line on top;
// inside a cell colour line, fill, black line), each with its cell's blend
// mode and opacity, a duration per frame from the frame rate and its hold,
// one tag per run of frames carrying the same timeline tag.
//
// Frames are handed to the writer a few at a time, read as stored: parked
// frames are converted a band of rows at a time and never made whole, so the
// export holds no more than a few frames' pixels at once.
#include <QString>
#include <vector>

#include "document/records.h"
#include "formats/ase_writer.h"

class Canvas;
class QWidget;

// max(1, round(1000 / fps)), halves to even.
int ase_base_ms(int fps);
// Per frame: max(1, hold) x base_ms.
std::vector<int> ase_frame_durations(const Canvas& c, int fps);
// The file's layers, bottom first: for each cell from the last to the first
// its colour line "<label or name>-色線", fill "-塗り" and black line "-黒線",
// each with the global layer index it comes from and its cell's look.
struct AseFileLayer {
    int layer = 0;
    QString name;
    AseLayerLook look;
};
std::vector<AseFileLayer> ase_file_layers(const Canvas& c);
// Their names alone, for `cells`.
std::vector<QString> ase_layer_names(const std::vector<CellInfo>& cells);
// One record per maximal run of frames with one defined, non-empty tag id.
std::vector<AseTagSpec> ase_tags(const Canvas& c);
// Red, green and blue from characters 2-3, 4-5 and 6-7 of a colour text
// ("#ffffff" when empty); all three 255 when any fails to read.
void ase_tag_colour(const QString& color, int* r, int* g, int* b);

// The path with ".aseprite" appended unless it ends in ".aseprite" or ".ase".
QString ase_export_path(const QString& chosen);

// What the export wrote, for its message.
struct AseExportSummary {
    int frames = 0;
    int layers = 0;
    int tags = 0;
};
// Writes the document at `path` (atomically: a failure leaves the old file).
Status write_document_ase(Canvas& c, const QString& path, int fps, AseExportSummary* summary = nullptr);
QString ase_export_message(const QString& path, const AseExportSummary& s);

// The command behind the export menu's entry.
void export_ase(QWidget* parent, Canvas* c, int fps);
