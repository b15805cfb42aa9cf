#pragma once
// Animated GIF reading, the reading half of the GIF module (the writing half
// sits beside it as gif_writer). Every returned frame is the whole logical
// screen as it looks at that frame: each image is composed over the previous
// picture after that picture's disposal method has been applied.
#include <QByteArray>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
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

struct GifStreamInfo {
    int W = 0;
    int H = 0;
    int fps = 10;
    int frames = 0;
};
// Called with each whole picture as it is decoded; the image is the
// reader's working picture, valid until the call returns (copy what is
// kept). `changed` holds every pixel that may differ from the picture of the
// call before (the whole picture on the first call), so a caller that keeps
// its own copy of the picture need look at nothing else. A non-empty text
// stops the read with that text as its error.
using GifFrameSink = std::function<QString(const RgbaImage& frame, const QRect& changed)>;
// The same parse handing the frames out one at a time, so the caller holds
// only what it keeps; `pixel_budget` bounds the decoded bytes of all frames
// together (W x H x 4 each).
Result<GifStreamInfo> parse_gif_stream(const QByteArray& raw, int64_t pixel_budget, const GifFrameSink& sink);
