#pragma once
// Colour helpers shared by the palette readers, writers and the palette
// panel's sorting and extraction: hex text, the hue-lightness order, and
// whole-image colour gathering. Widget-free.
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "app/palette_presets.h"

// "#rrggbb" in lower-case hex digits.
QString palette_hex(int r, int g, int b);

// The sort key of a colour: (grey flag, hue bucket 0 .. 11, -lightness),
// compared element by element. Greys (saturation below 0.08) come last;
// within a hue bucket lighter colours come first.
struct HueLumKey {
    int grey = 0;
    int bucket = 0;
    double neg_lightness = 0;
    friend bool operator<(const HueLumKey& a, const HueLumKey& b) {
        if (a.grey != b.grey) return a.grey < b.grey;
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        return a.neg_lightness < b.neg_lightness;
    }
    friend bool operator==(const HueLumKey&, const HueLumKey&) = default;
};
HueLumKey key_hue_lum(int r, int g, int b);

// Stable sort of a palette by key_hue_lum of each entry's colour.
void sort_palette_hue_lum(Palette& palette);

// 0x00RRGGBB.
using Rgb24 = uint32_t;

// The distinct colours of the pixels of `img` whose straight alpha is above
// `min_alpha`, with how many pixels have each, most frequent first (equal
// counts in ascending 0xRRGGBB order); at most `limit` of them. One pass over
// the pixels with a counting table.
struct ColorCount {
    Rgb24 rgb;
    uint64_t count;
};
std::vector<ColorCount> image_color_counts(const QImage& img, int min_alpha, int limit);

// The colours of one layer, gathered piece by piece (rows or bands of it, in
// any order): the colour set add_layer() takes from the layer. One object
// per thread; it holds a bit per 24-bit colour (2 MiB).
class LayerColors {
public:
    LayerColors();
    // Marks the colours of the pixels of `img` (any format) whose straight
    // alpha is above `min_alpha`. Returns whether there was any.
    bool add_pixels(const QImage& img, int min_alpha);
    // The colours marked since the last take(), in ascending (blue, green,
    // red) order, and the marks cleared.
    std::vector<Rgb24> take();

private:
    std::vector<uint64_t> bits_;  // one bit per 0xBBGGRR
    size_t lo_, hi_;
};

// Gathers distinct colours over many layers. add_layer() takes the colours
// of the pixels whose straight alpha is above `min_alpha`; a colour enters
// once, at its first sighting; within one layer new colours are taken in
// ascending (blue, green, red) order.
class DistinctColors {
public:
    DistinctColors();
    // Returns whether the layer had any pixel above `min_alpha`.
    bool add_layer(const QImage& img, int min_alpha);
    // Takes one layer's colours as LayerColors::take() gave them, as
    // add_layer() of that layer would.
    void add_colors(const std::vector<Rgb24>& layer_colors);
    const std::vector<Rgb24>& colors() const { return order_; }

private:
    std::vector<uint64_t> seen_;  // one bit per 0xBBGGRR, colours already taken
    LayerColors layer_;
    std::vector<Rgb24> order_;
};
