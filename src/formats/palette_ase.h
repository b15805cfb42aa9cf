#pragma once
// The palette import's own Aseprite reader: only the headers and the
// palette chunks, independent of the full Aseprite reader. Widget-free.
#include <QByteArray>
#include <cstdint>

#include "app/palette_presets.h"

// The largest Aseprite file the palette import reads whole.
inline constexpr int64_t MAX_ASE_PALETTE_BYTES = int64_t(256) << 20;

// The colours of the old palette chunks (0x0004) before the first palette
// chunk (0x2019), then that chunk's entries of alpha above 0; reading stops
// after the first palette chunk. Damage of any kind ends the reading and
// returns what was gathered. Every step moves forward, chunks are read only
// inside their frame, and a frame or chunk size too small to hold its own
// header ends the reading, so any input finishes in time linear in its size.
// Reading also stops once `limit` colours are gathered: the caller keeps no
// more, and a file may list millions, so what the reading holds is bounded
// by what is kept, not by the file.
Palette read_aseprite_palette_bytes(const QByteArray& bytes, int limit);
