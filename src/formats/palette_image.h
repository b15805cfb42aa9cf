#pragma once
// Palette images: the export's grid of tiles and the import's colours of
// any picture. Widget-free.
#include <QByteArray>
#include <QImage>
#include <cstdint>

#include "app/palette_presets.h"
#include "formats/format_result.h"

// The largest picture file the palette import reads.
inline constexpr int64_t MAX_PALETTE_IMAGE_BYTES = int64_t(512) << 20;

// 216 pixels wide, 24 per row of nine 24 x 24 tiles, opaque black where no
// entry stands.
QImage palette_image(const Palette& palette);
// The palette image as PNG bytes; an error when encoding fails.
Result<QByteArray> palette_image_png(const Palette& palette);

// The `limit` most frequent colours of the pixels of alpha above 0, most
// frequent first, each named by its hex.
Palette palette_from_image(const QImage& img, int limit);
