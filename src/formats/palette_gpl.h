#pragma once
// GIMP palette text (.gpl): the reader the palette import uses and the
// writer of the palette export. Widget-free.
#include <QByteArray>
#include <cstdint>

#include "app/palette_presets.h"

// The largest palette text the import reads; palettes are a few kilobytes.
inline constexpr int64_t MAX_GPL_BYTES = int64_t(8) << 20;

// Colour lines in file order: "R G B [name]". Header lines ("GIMP ...",
// "Name:", "Columns:"), comments, blank lines, lines of fewer than three
// fields and lines whose numbers are not integers in 0 .. 255 are skipped.
// Any line end, a byte-order mark and undecodable bytes (read as U+FFFD)
// are accepted. The name is the rest of the line after the third number,
// its control characters made spaces, trimmed; without one the entry is
// named by its hex.
Palette parse_gpl_palette(const QByteArray& bytes);

// A colour name as a palette line can hold it: every control character
// (line ends and tabs included) and every line or paragraph separator
// becomes a space, so a name never starts a line of its own.
QString gpl_name_text(QString name);

// The text of a palette as the export writes it: the four header lines,
// then "RRR GGG BBB  name" with right-aligned numbers and the name's
// control characters made spaces, UTF-8, "\n" after every line.
QByteArray gpl_palette_text(const Palette& palette);
