#include "formats/palette_colors.h"

#include <algorithm>
#include <bit>
#include <cmath>

QString palette_hex(int r, int g, int b) {
    static const char digits[] = "0123456789abcdef";
    char s[8] = {'#'};
    const int v[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        s[1 + 2 * i] = digits[(v[i] >> 4) & 15];
        s[2 + 2 * i] = digits[v[i] & 15];
    }
    return QString::fromLatin1(s, 7);
}

HueLumKey key_hue_lum(int R, int G, int B) {
    const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double t = mx + mn, d = mx - mn;
    const double l = t / 2;
    double h = 0, s = 0;
    if (mx != mn) {
        // The denominator comes from the sum t: (2 - mx) - mn differs in the
        // last bit for a few colours near the grey threshold.
        s = l <= 0.5 ? d / t : d / (2 - t);
        const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
        double raw;
        if (r == mx)
            raw = bc - gc;
        else if (g == mx)
            raw = (2 + rc) - bc;
        else
            raw = (4 + gc) - rc;
        h = raw / 6;
        if (h < 0) h += 1;
    }
    HueLumKey k;
    k.grey = s < 0.08 ? 1 : 0;
    // Halves go to the even bucket, as the hue sectors' edges do.
    int bucket = static_cast<int>(std::nearbyint(h * 12)) % 12;
    k.bucket = bucket < 0 ? bucket + 12 : bucket;
    k.neg_lightness = -l;
    return k;
}

void sort_palette_hue_lum(Palette& palette) {
    std::vector<std::pair<HueLumKey, PaletteEntry>> keyed;
    keyed.reserve(static_cast<size_t>(palette.size()));
    for (const PaletteEntry& e : palette) {
        const QColor c(e.color);
        keyed.emplace_back(key_hue_lum(c.red(), c.green(), c.blue()), e);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Palette out;
    out.reserve(palette.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    palette = std::move(out);
}

namespace {

QImage straight_argb(const QImage& img) {
    return img.format() == QImage::Format_ARGB32 ? img : img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

std::vector<ColorCount> image_color_counts(const QImage& src, int min_alpha, int limit) {
    std::vector<ColorCount> out;
    const QImage img = straight_argb(src);
    if (img.isNull() || limit <= 0) return out;
    // A table over every 24-bit colour: a fixed 64 MiB, but one increment per
    // run of equal pixels and no hashing, so the pass runs at memory speed.
    std::vector<uint32_t> counts(size_t(1) << 24, 0);
    bool any = false;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        const int w = img.width();
        int x = 0;
        while (x < w) {
            const uint32_t p = row[x];
            int run = 1;
            while (x + run < w && row[x + run] == p) ++run;
            x += run;
            if (static_cast<int>(p >> 24) <= min_alpha) continue;
            uint32_t& c = counts[p & 0xffffffu];
            // Saturates instead of wrapping; a 16384-sided picture holds at
            // most 2^28 pixels, so this never bites in practice.
            c = c > UINT32_MAX - uint32_t(run) ? UINT32_MAX : c + uint32_t(run);
            any = true;
        }
    }
    if (!any) return out;
    for (uint32_t rgb = 0; rgb < counts.size(); ++rgb)
        if (counts[rgb]) out.push_back({rgb, counts[rgb]});
    const auto more = [](const ColorCount& a, const ColorCount& b) {
        return a.count != b.count ? a.count > b.count : a.rgb < b.rgb;
    };
    const size_t keep = std::min(out.size(), static_cast<size_t>(limit));
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), more);
    out.resize(keep);
    return out;
}

LayerColors::LayerColors() : bits_((size_t(1) << 24) / 64, 0), lo_(bits_.size()), hi_(0) {}

bool LayerColors::add_pixels(const QImage& src, int min_alpha) {
    const QImage img = straight_argb(src);
    if (img.isNull()) return false;
    // Marked by 0xBBGGRR, so that walking the bits upward gives the colours
    // in ascending (blue, green, red) order.
    bool any = false;
    // Fill layers are long runs of one value (mostly transparent), so runs
    // are passed over eight pixels at a time. A pixel equal to the previous
    // one was taken or refused with it; the start value 0 (transparent) is
    // refused at any threshold.
    uint32_t last = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        const uint32_t* end = row + img.width();
        for (const uint32_t* q = row; q < end; ++q) {
            while (end - q >= 8) {
                uint32_t diff = 0;
                for (int k = 0; k < 8; ++k) diff |= q[k] ^ last;
                if (diff) break;
                q += 8;
            }
            if (q == end) break;
            const uint32_t p = *q;
            if (p == last) continue;
            last = p;
            if (static_cast<int>(p >> 24) <= min_alpha) continue;
            const uint32_t bgr = ((p & 0xffu) << 16) | (p & 0xff00u) | ((p >> 16) & 0xffu);
            const size_t word = bgr >> 6;
            bits_[word] |= uint64_t(1) << (bgr & 63);
            lo_ = std::min(lo_, word);
            hi_ = std::max(hi_, word);
            any = true;
        }
    }
    return any;
}

std::vector<Rgb24> LayerColors::take() {
    std::vector<Rgb24> out;
    for (size_t word = lo_; word <= hi_ && word < bits_.size(); ++word) {
        uint64_t bits = bits_[word];
        bits_[word] = 0;
        while (bits) {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            const uint32_t bgr = static_cast<uint32_t>(word * 64 + static_cast<size_t>(bit));
            out.push_back(((bgr & 0xffu) << 16) | (bgr & 0xff00u) | (bgr >> 16));
        }
    }
    lo_ = bits_.size();
    hi_ = 0;
    return out;
}

DistinctColors::DistinctColors() : seen_((size_t(1) << 24) / 64, 0) {}

bool DistinctColors::add_layer(const QImage& img, int min_alpha) {
    if (!layer_.add_pixels(img, min_alpha)) return false;
    add_colors(layer_.take());
    return true;
}

void DistinctColors::add_colors(const std::vector<Rgb24>& layer_colors) {
    for (Rgb24 c : layer_colors) {
        const uint32_t bgr = ((c & 0xffu) << 16) | (c & 0xff00u) | ((c >> 16) & 0xffu);
        uint64_t& word = seen_[bgr >> 6];
        const uint64_t bit = uint64_t(1) << (bgr & 63);
        if (word & bit) continue;
        word |= bit;
        order_.push_back(c);
    }
}
