#pragma once
// Hands a file to the system's default application for it. The path goes
// over as one argument (a file URL), never through a shell. Tests replace
// the opener.
#include <QString>
#include <functional>

// Returns true when the system took the file; otherwise false with the
// reason in `error`.
using FileOpener = std::function<bool(const QString& path, QString* error)>;

bool open_with_system(const QString& path, QString* error);
// Installs `opener` (empty restores the system's) and returns the previous one.
FileOpener set_file_opener(FileOpener opener);
FileOpener& file_opener();
