#pragma once
// PSD reading (classic format, version 1, 8-bit RGB or greyscale; channels
// raw, PackBits or ZIP with or without prediction): one canvas-size RgbaImage per
// layer record of positive size, with the layer names (the Unicode name
// block when a record has one, else the Pascal name as UTF-8), or the merged image
// alone for a file without such a layer.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <span>
#include <vector>

#include "formats/budgets.h"

#include "formats/format_result.h"
#include "formats/rgba_image.h"

struct PsdReadResult {
    std::vector<RgbaImage> layers_rgba;  // each W x H
    int W = 0;
    int H = 0;
    int nlayers = 0;         // decoded layers; 1 when the merged image is returned
    QStringList layer_names;  // empty when the merged image is returned
    // Per layer, as the names: the BlendMode word of its blend key and its
    // opacity byte.
    QStringList layer_blends;
    std::vector<int> layer_opacities;
};

// The BlendMode word of a PSD blend key: "multiply" ("mul "), "add"
// ("lddg"), "overlay" ("over"); every other key "normal".
QString psd_blend_word(const QString& key);

Result<PsdReadResult> _parse_psd(const QString& path);
// The same parse over bytes already in memory; `pixel_budget` bounds the
// decoded bytes of the result (W x H x 4 a layer, or the merged image).
Result<PsdReadResult> parse_psd_bytes(const QByteArray& raw,
                                      int64_t pixel_budget = format_budget::MAX_PIXEL_BYTES);

// One PackBits row decoded into at most `expected` bytes (shorter when `src`
// ends first); fails when the data end right after a repeat header.
Result<QByteArray> _psd_rle_decode(std::span<const uint8_t> src, size_t expected);
