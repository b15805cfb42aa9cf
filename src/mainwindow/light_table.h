#pragma once
// The light table's frame list from the tool bar's field: comma-separated
// 1-based frame numbers.
#include <QList>
#include <QString>

#include "document/records.h"

// Every piece between commas that is, after trimming white space, only
// decimal digits (any script's, full-width ones included) of a frame number
// 1 to `frame_count` gives one entry (its 0-based index, `opacity`), in
// order; every other piece is skipped. Pieces too long to be a frame number
// are skipped without being converted.
QList<LightTableEntry> parse_light_table_frames(const QString& text, int frame_count, double opacity);
