#pragma once
// Whole-file reads and atomic whole-file writes shared by the formats.
#include <QByteArray>
#include <QString>
#include <span>
#include <vector>

#include "formats/format_result.h"

// The file's bytes, or the system's reason it could not be read. Files over
// the size budget are refused before reading.
Result<QByteArray> read_whole_file(const QString& path);

// Writes the pieces one after another into a temporary file beside `path`
// and renames it into place only when every byte is written, so a failed
// write leaves whatever was at `path` as it was.
Status write_file_atomically(const QString& path,
                             const std::vector<std::span<const uint8_t>>& pieces);
