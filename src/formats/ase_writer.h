#pragma once
// Aseprite writing: 32-bit RGBA, plain image layers, one frame per duration,
// tags, and a palette of every colour the images use. Cels are full-canvas
// compressed image cels (zlib streams).
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "formats/format_result.h"
#include "formats/rgba_image.h"

// How a layer meets the layers under it: a BlendMode word ("normal",
// "multiply", "add", "overlay"; anything else is drawn as "normal") and its
// opacity, 0.0 to 1.0.
struct AseLayerLook {
    QString blend = QStringLiteral("normal");
    double opacity = 1.0;
};

// The Aseprite blend-mode code of a BlendMode word (normal 0, multiply 1,
// overlay 3, addition 16).
uint16_t ase_blend_code(const QString& blend);

struct AseLayerSpec {
    QString name;
    // Per frame: the layer's image (W x H x 4 bytes) or none.
    std::vector<std::optional<RgbaImage>> frames;
    AseLayerLook look;
};

struct AseTagSpec {
    int from = 0;  // first frame, 0-based
    int to = 0;    // last frame, inclusive
    QString name;
    int r = 0, g = 0, b = 0;
};

// Writes the animation at `path`, put in place atomically: a failure leaves
// an existing file untouched.
Status _write_ase(const QString& path, int W, int H, const std::vector<AseLayerSpec>& layer_defs,
                  const std::vector<int>& frame_durations, const std::vector<AseTagSpec>& tags = {});

// The same file from cels handed over a few frames at a time, so that an
// animation never has to be held whole: each frame's cels are asked for in
// frame order, converted and compressed on worker threads, and written to a
// spool beside the target; the file is assembled from the spool once the
// palette (every colour of every cel) is known.
struct AseCelSource {
    // Cels of equal non-zero identity have equal pixels and are read and
    // compressed once; 0 compares equal to nothing.
    qint64 identity = 0;
    // The W x H image; runs on any thread and may throw std::bad_alloc.
    std::function<RgbaImage()> pixels;
};
// Per layer, in layer order: the layer's cel in a frame, or none.
using AseFrameCels = std::vector<std::optional<AseCelSource>>;

struct AseAnimation {
    int W = 0;
    int H = 0;
    std::vector<QString> layer_names;  // bottom first
    std::vector<AseLayerLook> layer_looks;  // by layer; normal at full opacity where missing
    std::vector<int> frame_durations;  // one per frame, milliseconds
    std::vector<AseTagSpec> tags;
    // Called on the calling thread for frames 0, 1, ... in order, for the
    // frame count and then `palette_only_frames` more, whose colours enter
    // the palette but which are not written.
    std::function<AseFrameCels(int frame)> frame_cels;
    int palette_only_frames = 0;
    // Pixels being converted and compressed at once, at most (about).
    qint64 batch_bytes = qint64(384) << 20;
};
Status write_ase_streamed(const QString& path, const AseAnimation& animation);
