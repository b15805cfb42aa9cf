#pragma once
// The layered PSD export: the current frame, one PSD layer per cell (its
// fill, colour line and black line flattened), with the cell's name,
// visibility, opacity and blend mode.
#include <QString>
#include <vector>

#include "formats/psd_writer.h"

class Canvas;
class QWidget;

// The records of the current frame, last cell first (so the first cell is
// the file's top layer, as on screen). Throws std::bad_alloc when memory
// runs out.
std::vector<PsdLayerSpec> psd_layers_of(Canvas& c);

// The save path with ".psd" appended unless it ends so exactly.
QString psd_export_path(const QString& chosen);

// The command behind the export menu's entry.
void export_psd(QWidget* parent, Canvas* c);
