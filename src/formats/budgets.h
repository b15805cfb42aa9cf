#pragma once
// Limits on what one file may make the readers allocate. Files within them
// read in full; a file over any of them is refused with a message before
// anything of that size is allocated.
#include <cstdint>

namespace format_budget {
inline constexpr int64_t MAX_SIDE = 16384;                  // pixels a side
inline constexpr int64_t MAX_LAYERS = 256;                  // layers in one result
inline constexpr int64_t MAX_FRAMES = 10000;                // frames in one result
inline constexpr int64_t MAX_PIXEL_BYTES = int64_t(1) << 31;  // decoded RGBA bytes in one result
inline constexpr int64_t MAX_FILE_BYTES = int64_t(4) << 30;   // a file read whole into memory
}  // namespace format_budget
