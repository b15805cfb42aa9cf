#pragma once
// Aseprite writing: 32-bit RGBA, plain image layers, one frame per duration,
// tags, and a palette of every colour the images use. Cels are full-canvas
// compressed image cels.
#include <QString>
#include <optional>
#include <vector>

#include "formats/format_result.h"
#include "formats/rgba_image.h"

struct AseLayerSpec {
    QString name;
    // Per frame: the layer's image (W x H x 4 bytes) or none.
    std::vector<std::optional<RgbaImage>> frames;
};

struct AseTagSpec {
    int from = 0;  // first frame, 0-based
    int to = 0;    // last frame, inclusive
    QString name;
    int r = 0, g = 0, b = 0;
};

// Writes the animation at `path`; the file is assembled in memory and put in
// place atomically, so a failure leaves an existing file untouched.
Status _write_ase(const QString& path, int W, int H, const std::vector<AseLayerSpec>& layer_defs,
                  const std::vector<int>& frame_durations, const std::vector<AseTagSpec>& tags = {});
