#pragma once
// The canvas size a file declares, checked by every reader before anything
// of that size is made. A side of 0 cannot come from a drawing program: a
// document of it could be neither drawn on, saved nor undone, so the file
// is taken as damaged. Small canvases (16 x 16 pixel art) are welcome.
#include <QString>
#include <cstdint>

// The error text for a canvas of `w` x `h` in a file of `kind` ("GIF",
// "PSD", "Aseprite"): a side below 1, or one past format_budget::MAX_SIDE;
// empty when the size can be read.
QString canvas_size_error(const QString& kind, int64_t w, int64_t h);
