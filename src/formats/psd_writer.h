#pragma once
// Layered PSD writing: RGB, 8 bits, four channels (red, green, blue, alpha),
// one full-canvas layer per entry of the layer list, every channel PackBits-coded, then a merged
// image of the visible layers. Each layer's name is written twice: as the
// record's Pascal name (UTF-8, at most 127 bytes) and as a Unicode name block
// ("luni"), which other readers prefer and which keeps names outside ASCII.
#include <QString>
#include <optional>
#include <vector>

#include "formats/format_result.h"
#include "formats/rgba_image.h"

struct PsdLayerSpec {
    QString name = QStringLiteral("Layer");
    std::optional<RgbaImage> rgba;  // required: exactly height x width x 4 bytes
    bool visible = true;
    double opacity = 1.0;
    QString blend = QStringLiteral("normal");
};

// "normal" -> "norm", "multiply" -> "mul ", "add" -> "lddg",
// "overlay" -> "over", anything else -> "norm".
const char* _blend_to_psd(const QString& blend);

// Writes `layers` (bottom layer first) as a PSD file at `filepath`. The file
// is assembled in memory and put in place atomically: on any failure the
// destination is left as it was.
Status _write_psd(const QString& filepath, int width, int height,
                  const std::vector<PsdLayerSpec>& layers);
