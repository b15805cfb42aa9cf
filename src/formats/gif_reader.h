#pragma once
// Animated GIF reading, the reading half of the GIF module (the writing half
// sits beside it as gif_writer). Every returned frame is the whole logical
// screen as it looks at that frame: each image is composed over the previous
// picture after that picture's disposal method has been applied.
#include <QByteArray>
#include <QString>
#include <vector>

#include "formats/format_result.h"
#include "formats/rgba_image.h"

struct GifReadResult {
    std::vector<RgbaImage> frames_rgba;  // each W x H, in file order
    int W = 0;
    int H = 0;
    int fps = 10;
};

Result<GifReadResult> _parse_gif(const QString& path);
// The same parse over bytes already in memory.
Result<GifReadResult> parse_gif_bytes(const QByteArray& raw);
