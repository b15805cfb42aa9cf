#pragma once
// Aseprite reading: every normal image layer as one full-canvas RgbaImage
// per frame (or none where it has no cel), the tags, the frame durations, a
// frame rate from their shortest, and the palette.
#include <QByteArray>
#include <QString>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/palette_presets.h"
#include "formats/format_result.h"
#include "formats/rgba_image.h"

struct AseLayerInfo {
    QString name;
    bool visible = true;
    int type = 0;  // 0 normal image layer, 1 group, 2 tilemap
    int blend = 0;       // the file's blend-mode code (0 normal)
    int opacity = 255;   // 255 when the file marks layer opacities as not valid
};

// The BlendMode word of an Aseprite blend-mode code: "multiply" (1),
// "overlay" (3), "add" (16, addition); every other code "normal".
QString ase_blend_word(int code);

struct AseTagInfo {
    QString name;
    int from = 0;  // as stored, 0-based
    int to = 0;    // as stored, inclusive
    QString color; // "#rrggbb"
};

struct AseParseResult {
    // One entry per normal layer: its info and one item per frame.
    std::vector<std::pair<AseLayerInfo, std::vector<std::optional<RgbaImage>>>> layer_frames;
    int W = 0;
    int H = 0;
    int fps = 12;
    std::vector<AseTagInfo> tags;
    std::vector<int> frame_durations;
    Palette palette_list;
};

struct AseColour {
    int r = 0, g = 0, b = 0, a = 255;
};
// Palette index (not limited to 0..255) to colour.
using AsePaletteMap = std::map<int64_t, AseColour>;

// One cel as stored: w x h pixels placed with their top-left corner at x, y
// of the canvas (they may reach past its edges). Linked cels are one object.
struct AseCel {
    int x = 0, y = 0;
    int w = 0, h = 0;
    RgbaImage pixels;  // w x h; empty while `deflated` holds them
    // A compressed 32-bit cel as its stream in the file's bytes (which the
    // AseFile keeps), inflated when its pixels are asked for.
    std::span<const uint8_t> deflated;
};

// A parsed file whose pictures are still its cels, so that a caller can
// make the full-canvas pictures one at a time (an import packs each as it
// comes) instead of holding all of them.
struct AseFile {
    QByteArray raw;  // the file's bytes, which compressed cels point into
    std::vector<AseLayerInfo> layers;  // normal layers, in file order
    int W = 0;
    int H = 0;
    int fps = 12;
    int frames = 0;
    std::vector<AseTagInfo> tags;
    std::vector<int> frame_durations;
    Palette palette_list;  // at most the limit the parse was given
    // cels[k][f]: layer k's cel in frame f, or null.
    std::vector<std::vector<std::shared_ptr<const AseCel>>> cels;

    // Pictures that are not none: the cels held.
    int64_t present_pictures() const;
    // A cel's w x h pixels (inflated now for a compressed one; fails on a
    // damaged or short stream).
    Result<RgbaImage> cel_pixels(const AseCel& cel) const;
    // Layer k's full-canvas picture in frame f, or none without a cel.
    Result<std::optional<RgbaImage>> picture(int k, int f) const;
};

// The frames' time unit: the shortest positive duration, 0 when there is
// none. The frame rate (1000 / base) and the import's holds (duration /
// base) both come from it, so a file whose frames last 2 and 1 units plays
// at the rate it was written for, not at the rate of its mean duration.
int ase_base_duration(const std::vector<int>& durations);

// Everything but the full-canvas pictures; the cels' own sizes are within
// the budgets, the pictures' total is the caller's to check. The palette
// list holds its first `palette_limit` entries, as many as the caller keeps:
// the parse stores no colour beyond those and the 256 a pixel can index.
Result<AseFile> parse_ase_file(const QByteArray& raw, int palette_limit);

// The whole palette list unless a smaller limit is given; its memory then
// grows with the colours the file lists.
Result<AseParseResult> _parse_ase(const QString& path, int palette_limit = INT_MAX);
// The same parse over bytes already in memory.
Result<AseParseResult> parse_ase_bytes(const QByteArray& raw, int palette_limit = INT_MAX);

// One cel's pixel data at the file's colour depth to RGBA. At depth 32 the
// first w*h*4 bytes are kept (a shorter result when the data are short); at
// depths 16 and 8 the data must be exactly w*h*2 and w*h bytes.
Result<RgbaImage> _ase_to_rgba(std::span<const uint8_t> raw, int w, int h, int depth, int transp_idx,
                               const AsePaletteMap& palette);
