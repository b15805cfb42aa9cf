#pragma once
// Whole-file reads (the program's one reader, bounded by the caller's
// budget) and atomic whole-file writes shared by the formats.
#include <QByteArray>
#include <QString>
#include <span>
#include <vector>

#include "app/file_read.h"
#include "formats/format_result.h"

// Writes the pieces one after another into a temporary file beside `path`
// and renames it into place only when every byte is written, so a failed
// write leaves whatever was at `path` as it was.
Status write_file_atomically(const QString& path,
                             const std::vector<std::span<const uint8_t>>& pieces);
