#pragma once
// The one way the program reads a file from disk. Whatever it reads (a
// project, an imported image, a palette, a font) comes through here, so no
// path can hang the interface on a pipe or fill memory from a device.
// Images are read here as bytes and then decoded from memory
// (QImage::fromData, or a QImageReader over a QBuffer), never loaded by
// path; each caller passes the budget that fits what it reads.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "app/result.h"

// The whole of the regular file at `path`, at most `budget` bytes. Refused,
// with a message naming the file: anything that is not a regular file
// (pipes, devices, sockets, folders; checked on the opened file, which is
// opened without waiting for a writer), a file larger than `budget`
// (also one that grows past it while being read, or whose size the system
// reports as 0), and a file that cannot be opened or read (the system's
// reason, worded by system_reason). Never throws.
Result<QByteArray> read_whole_file(const QString& path, int64_t budget);
