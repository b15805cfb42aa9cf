#include "raster/flood_fill.h"

#include <opencv2/imgproc.hpp>

#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "raster/dark_mask.h"
#include "raster/morphology.h"
#include "raster/scanline_flood.h"
#include "raster/straight_pixels.h"

namespace {

// Wall pixels carry this colour (blue 254, green 253, red 252) in the plain
// recolouring, so a flood of another colour never crosses a line.
constexpr QRgb MARKER_BGR = 0x00FCFDFEu;
constexpr QRgb BGR_MASK = 0x00FFFFFFu;
constexpr int PLAIN_RELOCATE_RADIUS = 7;

// The region to paint in the gap-closing and expanding modes: a
// reference-sized CV_8UC1 mask that is zero outside `box`. An empty box means
// nothing is painted.
struct Region {
    std::shared_ptr<void> storage;
    cv::Mat mask;
    cv::Rect box;
};

// An all-zero mask from calloc: fresh pages come zeroed from the system, so
// rows the flood never reaches are never touched.
void make_zero_mask(Region& reg, int h, int w) {
    const size_t bytes = static_cast<size_t>(h) * static_cast<size_t>(w);
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    reg.storage.reset(p, std::free);
    reg.mask = cv::Mat(h, w, CV_8UC1, p);
}

// A kernel wider than twice the canvas acts like any larger one on it (every
// pixel already reaches every other), so radii are bounded before they are
// doubled, which keeps hostile settings from overflowing.
int bounded_radius(long long r, int w, int h) {
    const long long limit = 2LL * std::max(w, h) + 2;
    return static_cast<int>(std::min(r, limit));
}

cv::Mat ellipse_kernel(int r) {
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
}

cv::Rect grown(const cv::Rect& box, int by, int w, int h) {
    const int x0 = std::max(0, box.x - by);
    const int y0 = std::max(0, box.y - by);
    const int x1 = std::min(w, box.x + box.width + by);
    const int y1 = std::min(h, box.y + box.height + by);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// Dilates the region mask with `kernel` inside `roi`, which must hold every
// pixel the dilation can reach (the mask is zero outside its box).
void dilate_in(cv::Mat& mask, const cv::Rect& roi, const cv::Mat& kernel) {
    cv::Mat out;
    dilate_mask(mask(roi), out, kernel);
    out.copyTo(mask(roi));
}

// The region of the click in the open area `white` (nonzero = open): its
// 4-connected component, or nothing when the click is not open. This is the
// label of the click in a labelling of the whole open area, found without
// labelling the rest.
Region open_component(const cv::Mat& walls, int cx, int cy) {
    Region reg;
    if (walls.at<uchar>(cy, cx) != 0) return reg;
    make_zero_mask(reg, walls.rows, walls.cols);
    reg.box = flood_component_by_rows(reg.mask, cx, cy, [&](int y) {
        const uint8_t* row = walls.ptr<uint8_t>(y);
        return [row](int x) { return row[x] == 0; };
    });
    return reg;
}

Region gap_close_region(const QImage& ref, int cx, int cy, int gap, int dilate_px) {
    const int w = ref.width();
    const int h = ref.height();
    const cv::Mat dark = _build_dark_mask(ref);
    const int p = bounded_radius(std::llabs(static_cast<long long>(gap)), w, h);
    const cv::Mat kernel = ellipse_kernel(p);
    cv::Mat walls;
    if (gap > 0)
        dilate_mask(dark, walls, kernel);
    else
        cv::erode(dark, walls, kernel);

    auto open = [&](int x, int y) { return walls.ptr<uchar>(y)[x] == 0; };
    if (!open(cx, cy)) {
        const int radius = p + 2;
        if (!relocate_click(cx, cy, w, h, radius,
                            [&](int x, int y) { return open(x, y) && !dark.ptr<uchar>(y)[x]; }))
            relocate_click(cx, cy, w, h, radius, open);
    }
    Region reg = open_component(walls, cx, cy);
    if (reg.box.empty() || gap < 0) return reg;

    // Give back the band the thickened walls took, up to the lines but not
    // onto them; then spread under the lines by the dilation setting.
    const cv::Rect back = grown(reg.box, p, w, h);
    dilate_in(reg.mask, back, kernel);
    reg.mask(back).setTo(0, dark(back));
    reg.box = back;
    if (dilate_px > 0) {
        const int d = bounded_radius(dilate_px, w, h);
        const cv::Rect spread = grown(reg.box, d, w, h);
        dilate_in(reg.mask, spread, ellipse_kernel(d));
        reg.box = spread;
    }
    return reg;
}

Region expand_region(const QImage& ref, int cx, int cy, int expand_px) {
    const int w = ref.width();
    const int h = ref.height();
    const cv::Mat dark = _build_dark_mask(ref);
    const int e = bounded_radius(expand_px, w, h);
    const cv::Mat square = cv::Mat::ones(2 * e + 1, 2 * e + 1, CV_8U);
    cv::Mat walls;
    cv::morphologyEx(dark, walls, cv::MORPH_CLOSE, square);

    auto open = [&](int x, int y) { return walls.ptr<uchar>(y)[x] == 0; };
    if (!open(cx, cy)) relocate_click(cx, cy, w, h, e + 1, open);
    Region reg = open_component(walls, cx, cy);
    if (!reg.box.empty()) reg.mask(reg.box).setTo(0, dark(reg.box));
    return reg;
}

#if defined(__SSE2__)
// The source of an unpainted click off the walls for n pixels (a multiple
// of 16), four at a time: `ref` and `paint` as stored, the dark rule taken
// on the stored channels. Those are the straight ones unless the reference
// is premultiplied and translucent (alpha 10 to 254), which this reports by
// returning false; the bytes written are then to be computed again.
template <bool premultiplied>
bool open_source_sse2(const QRgb* ref, const QRgb* paint, uint8_t* out, int n) {
    constexpr uint32_t below = DARK_THRESHOLD - 1;
    // Saturating subtraction leaves zero exactly in the channels below the
    // threshold and in an alpha below DARK_MIN_ALPHA.
    const __m128i floor = _mm_set1_epi32(static_cast<int>(
        static_cast<uint32_t>(DARK_MIN_ALPHA - 1) << 24 | below << 16 | below << 8 | below));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_cmpeq_epi32(zero, zero);
    // Paint of alpha DARK_MIN_ALPHA or more, as a signed comparison.
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i painted_from = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(DARK_MIN_ALPHA) << 24) ^ 0x80000000u) - 1);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i three = _mm_set1_epi32(3);
    __m128i exact = ones;  // alpha bytes stay 0xFF while every alpha is 255 or below 10
    for (int i = 0; i < n; i += 16) {
        __m128i o[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i + 4 * k));
            const __m128i low = _mm_cmpeq_epi8(_mm_subs_epu8(v, floor), zero);
            // A wall has its alpha byte clear (alpha 10 or more) and some
            // channel byte set (below the threshold): a positive word.
            const __m128i wall = _mm_cmpgt_epi32(low, zero);
            if constexpr (premultiplied) exact = _mm_and_si128(exact, _mm_or_si128(low, _mm_cmpeq_epi8(v, ones)));
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(paint + i + 4 * k));
            const __m128i painted = _mm_cmpgt_epi32(_mm_xor_si128(p, sign), painted_from);
            // Off the walls: 3 (crossed and painted), 2 on paint, 0 on walls.
            o[k] = _mm_andnot_si128(wall, _mm_andnot_si128(_mm_and_si128(painted, one), three));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[3])));
    }
    if constexpr (premultiplied) return (_mm_movemask_epi8(exact) & 0x8888) == 0x8888;
    return true;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define FK_FLOOD_AVX2 1
// The same eight pixels at a time, for n a multiple of 32, on processors
// with AVX2 (asked at run time).
template <bool premultiplied>
__attribute__((target("avx2"))) bool open_source_avx2(const QRgb* ref, const QRgb* paint, uint8_t* out, int n) {
    constexpr uint32_t below = DARK_THRESHOLD - 1;
    const __m256i floor = _mm256_set1_epi32(static_cast<int>(
        static_cast<uint32_t>(DARK_MIN_ALPHA - 1) << 24 | below << 16 | below << 8 | below));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_cmpeq_epi32(zero, zero);
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i painted_from =
        _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(DARK_MIN_ALPHA) << 24) ^ 0x80000000u) - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i three = _mm256_set1_epi32(3);
    // The two packs work within 128-bit lanes; this puts the words of
    // four pixels each back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i exact = ones;
    for (int i = 0; i < n; i += 32) {
        __m256i o[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + i + 8 * k));
            const __m256i low = _mm256_cmpeq_epi8(_mm256_subs_epu8(v, floor), zero);
            const __m256i wall = _mm256_cmpgt_epi32(low, zero);
            if constexpr (premultiplied)
                exact = _mm256_and_si256(exact, _mm256_or_si256(low, _mm256_cmpeq_epi8(v, ones)));
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(paint + i + 8 * k));
            const __m256i painted = _mm256_cmpgt_epi32(_mm256_xor_si256(p, sign), painted_from);
            o[k] = _mm256_andnot_si256(wall, _mm256_andnot_si256(_mm256_and_si256(painted, one), three));
        }
        const __m256i b = _mm256_packs_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(b, order));
    }
    if constexpr (premultiplied) return (static_cast<uint32_t>(_mm256_movemask_epi8(exact)) & 0x88888888u) == 0x88888888u;
    return true;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// The plain mode's source, computed BLOCK pixels at a time when the flood
// first reads them (blocks it never reaches are never computed). Bit 0: the
// flood may cross the pixel; bit 1: the pixel may be painted. The flood
// clears a byte when it has taken the pixel.
class PlainSource {
public:
    static constexpr int BLOCK = 128;

    PlainSource(const QImage& ref, const QImage& shadow)
        : dark_rows_(ref), ref_(ref), paint_(shadow), w_(dark_rows_.width()), h_(dark_rows_.height()),
          words_((w_ + BLOCK * 64 - 1) / (BLOCK * 64)), plane_(h_, w_, CV_8UC1),
          done_(static_cast<size_t>(h_) * static_cast<size_t>(words_), 0),
          zero_key_(paint_.straighten(0) & BGR_MASK) {}

    int width() const { return w_; }
    int height() const { return h_; }
    bool dark(int x, int y) const { return is_dark_pixel(ref_.at(x, y)); }

    // The paint as the Format_ARGB32 conversion holds it; (0, 0, 0, 0)
    // outside the paint layer's own extent.
    QRgb paint_at(int x, int y) const { return paint_.contains(x, y) ? paint_.at(x, y) : 0u; }

    // Unpainted click: the flood crosses pixels whose "unpainted and not a
    // wall" equals the seed's.
    void unpainted_seed(bool seed_open) {
        painted_ = false;
        seed_open_ = seed_open;
    }
    // Painted click: the flood crosses pixels of the seed's colour key, walls
    // keyed with the marker colour.
    void painted_seed(QRgb seed_key) {
        painted_ = true;
        seed_key_ = seed_key;
    }

    // Row y; only its ready blocks hold the source.
    uint8_t* row(int y) { return plane_.ptr<uint8_t>(y); }
    // Computes block b of row y unless it was computed before.
    void ready_block(int y, int b) {
        uint64_t& word = done_[static_cast<size_t>(y) * static_cast<size_t>(words_) + static_cast<size_t>(b >> 6)];
        const uint64_t bit = uint64_t(1) << (b & 63);
        if (word & bit) return;
        word |= bit;
        fill_part(y, b * BLOCK, std::min(w_, (b + 1) * BLOCK));
    }
    // The blocks of row y that hold [x0, x1], a word of blocks at a time.
    void ready(int y, int x0, int x1) {
        uint64_t* done = &done_[static_cast<size_t>(y) * static_cast<size_t>(words_)];
        const int b0 = x0 / BLOCK;
        const int b1 = x1 / BLOCK;
        for (int wi = b0 >> 6; wi <= b1 >> 6; ++wi) {
            const int lo = std::max(b0 - wi * 64, 0);
            const int hi = std::min(b1 - wi * 64, 63);
            uint64_t missing = (~uint64_t(0) >> (63 - hi)) & (~uint64_t(0) << lo) & ~done[wi];
            done[wi] |= missing;
            for (; missing; missing &= missing - 1) {
                const int b = wi * 64 + std::countr_zero(missing);
                fill_part(y, b * BLOCK, std::min(w_, (b + 1) * BLOCK));
            }
        }
    }
    // Every pixel the flood crosses is painted (an unpainted click off the
    // walls), so spans need no per-pixel test.
    bool crossed_is_painted() const { return !painted_ && seed_open_; }

    // Asks for the memory behind the blocks of row y over [x0, x1] that are
    // not computed yet, so that it is on its way when the flood gets there.
    void prefetch(int y, int x0, int x1) const {
        if (y < 0 || y >= h_) return;
        const uint64_t* done = &done_[static_cast<size_t>(y) * static_cast<size_t>(words_)];
        const bool paint_row = y < paint_.height();
        for (int b = x0 / BLOCK; b <= x1 / BLOCK; ++b) {
            if (done[b >> 6] & (uint64_t(1) << (b & 63))) continue;
            const int a = b * BLOCK;
            const int e = std::min(w_, a + BLOCK);
            const auto* r = reinterpret_cast<const char*>(ref_.row(y) + a);
            for (int off = 0; off < 4 * (e - a); off += 64) __builtin_prefetch(r + off);
            const int pe = paint_row ? std::min(e, paint_.width()) : a;
            if (pe <= a) continue;
            const auto* p = reinterpret_cast<const char*>(paint_.row(y) + a);
            for (int off = 0; off < 4 * (pe - a); off += 64) __builtin_prefetch(p + off);
        }
    }

private:
    // Source bytes of row y over [x0, x1), a block.
    void fill_part(int y, int x0, int x1) {
        uint8_t* out = plane_.ptr<uint8_t>(y) + x0;
        const int n = x1 - x0;
        // Paint is read for the first pn pixels; beyond them the layer has none.
        const int pn = y < paint_.height() ? std::clamp(paint_.width() - x0, 0, n) : 0;
        const QRgb* p = pn > 0 ? paint_.row(y) + x0 : nullptr;
#if defined(FK_FLOOD_AVX2)
        if (!painted_ && seed_open_ && pn == n && n % 32 == 0 && has_avx2() &&
            (ref_.premultiplied() ? open_source_avx2<true>(ref_.row(y) + x0, p, out, n)
                                  : open_source_avx2<false>(ref_.row(y) + x0, p, out, n)))
            return;
#endif
#if defined(__SSE2__)
        if (!painted_ && seed_open_ && pn == n && n % 16 == 0 &&
            (ref_.premultiplied() ? open_source_sse2<true>(ref_.row(y) + x0, p, out, n)
                                  : open_source_sse2<false>(ref_.row(y) + x0, p, out, n)))
            return;
#endif
        uint8_t d[BLOCK];
        dark_rows_.part(y, x0, n, d);
        if (!painted_) {
            const uint8_t sv = seed_open_ ? 1 : 0;
            for (int i = 0; i < pn; ++i) {
                const uint8_t open = (qAlpha(p[i]) < DARK_MIN_ALPHA) & (d[i] == 0);
                out[i] = static_cast<uint8_t>((open == sv) | ((d[i] == 0) << 1));
            }
            for (int i = pn; i < n; ++i) {
                const uint8_t open = d[i] == 0;
                out[i] = static_cast<uint8_t>((open == sv) | (open << 1));
            }
            return;
        }
        // Branch-free so that it vectorises: eq is the seed-key test (the
        // marker's for walls), keep is "painted and no wall".
        const uint32_t marker_eq = MARKER_BGR == seed_key_ ? 1u : 0u;
        const uint32_t key = seed_key_;
        uint32_t translucent = 0;
        for (int i = 0; i < pn; ++i) {
            const uint32_t v = p[i];
            const uint32_t a = v >> 24;
            const uint32_t wall = d[i] >> 7;  // 1 on walls (MASK_ON), 0 elsewhere
            const uint32_t eq = (wall & marker_eq) | ((wall ^ 1u) & ((v & BGR_MASK) == key ? 1u : 0u));
            const uint32_t keep = (a >= static_cast<uint32_t>(DARK_MIN_ALPHA) ? 1u : 0u) & (wall ^ 1u);
            out[i] = static_cast<uint8_t>(eq | (keep << 1));
            translucent |= (a != 255u ? 1u : 0u) & (v != 0u ? 1u : 0u);
        }
        const uint32_t zero_eq = zero_key_ == key ? 1u : 0u;  // beyond the paint layer
        for (int i = pn; i < n; ++i) out[i] = static_cast<uint8_t>(d[i] ? marker_eq : zero_eq);
        // Stored premultiplied: translucent colours are compared straight.
        if (!paint_.premultiplied() || !(translucent || zero_key_ != 0)) return;
        for (int i = 0; i < pn; ++i) {
            const QRgb v = p[i];
            if (qAlpha(v) == 255 || d[i] != 0) continue;
            const QRgb k = paint_.straighten(v) & BGR_MASK;
            out[i] = static_cast<uint8_t>((out[i] & 2) | (k == seed_key_));
        }
    }

    DarkRows dark_rows_;
    StraightPixels ref_;
    StraightPixels paint_;
    int w_;
    int h_;
    int words_;  // done_ words per row
    cv::Mat plane_;
    std::vector<uint64_t> done_;  // one bit per computed block
    QRgb zero_key_;
    bool painted_ = false;
    bool seed_open_ = true;
    QRgb seed_key_ = 0;
};

// Runs of crossable bytes (bit 0 set) of a source row: sixteen at a time
// where SSE2 is there, then eight.
constexpr uint64_t LOW_BITS = 0x0101010101010101ull;

uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#if defined(__SSE2__)
// Bit i: bit `b` of byte i of p[0..15].
template <int b>
uint32_t bits16(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - b)));
}
#endif

// The first x in [x, end) whose byte is not crossable, or end.
int run_end(const uint8_t* row, int x, int end) {
#if defined(__SSE2__)
    for (; x + 16 <= end; x += 16) {
        const uint32_t stop = ~bits16<0>(row + x) & 0xFFFFu;
        if (stop) return x + std::countr_zero(stop);
    }
#endif
    for (; x + 8 <= end; x += 8) {
        const uint64_t stop = ~load8(row + x) & LOW_BITS;
        if (stop) return x + (std::countr_zero(stop) >> 3);
    }
    while (x < end && (row[x] & 1)) ++x;
    return x;
}

// The first x in [x, end) whose byte is crossable, or end.
int next_crossable(const uint8_t* row, int x, int end) {
#if defined(__SSE2__)
    for (; x + 16 <= end; x += 16) {
        const uint32_t go = bits16<0>(row + x);
        if (go) return x + std::countr_zero(go);
    }
#endif
    for (; x + 8 <= end; x += 8) {
        const uint64_t go = load8(row + x) & LOW_BITS;
        if (go) return x + (std::countr_zero(go) >> 3);
    }
    while (x < end && !(row[x] & 1)) ++x;
    return x;
}

// The smallest l in [begin, x] with [l, x) all crossable.
int run_begin(const uint8_t* row, int x, int begin) {
#if defined(__SSE2__)
    for (; x - 16 >= begin; x -= 16) {
        const uint32_t stop = ~bits16<0>(row + x - 16) & 0xFFFFu;
        if (stop) return x - 16 + (31 - std::countl_zero(stop)) + 1;
    }
#endif
    for (; x - 8 >= begin; x -= 8) {
        const uint64_t stop = ~load8(row + x - 8) & LOW_BITS;
        if (stop) return x - 8 + ((63 - std::countl_zero(stop)) >> 3) + 1;
    }
    while (x > begin && (row[x - 1] & 1)) --x;
    return x;
}

// Whether every byte of [x, end) has bit 1 set (is to be painted).
bool all_painted(const uint8_t* row, int x, int end) {
#if defined(__SSE2__)
    for (; x + 16 <= end; x += 16)
        if (bits16<1>(row + x) != 0xFFFFu) return false;
#endif
    constexpr uint64_t PAINT_BITS = LOW_BITS << 1;
    for (; x + 8 <= end; x += 8)
        if ((load8(row + x) & PAINT_BITS) != PAINT_BITS) return false;
    for (; x < end; ++x)
        if (!(row[x] & 2)) return false;
    return true;
}

// Sets n words from d on to v.
void fill_words(QRgb* d, int n, QRgb v) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i x = _mm_set1_epi32(static_cast<int>(v));
    for (; i + 16 <= n; i += 16) {
        auto* q = reinterpret_cast<__m128i*>(d + i);
        _mm_storeu_si128(q, x);
        _mm_storeu_si128(q + 1, x);
        _mm_storeu_si128(q + 2, x);
        _mm_storeu_si128(q + 3, x);
    }
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), x);
#endif
    for (; i < n; ++i) d[i] = v;
}

// The plain mode: the 4-connected area around the click in `src`, painted
// span by span straight into the layer rows `bits` (lw x lh pixels, the
// region cut to them). A span's source bytes are computed before any of its
// pixels are written, so the paint read may be the layer being written.
void plain_flood(PlainSource& src, int sx, int sy, uchar* bits, qsizetype bpl, int lw, int lh, QRgb value) {
    constexpr int B = PlainSource::BLOCK;
    const int w = src.width();
    const int h = src.height();
    // A seed remembers the span it was found from, one row up or down
    // (from_y), which is taken whole: that part of the row is not scanned
    // again.
    struct Seed {
        int x, y;
        int from_y, from_l, from_r;
    };
    std::vector<Seed> stack;
    const bool every_crossed_painted = src.crossed_is_painted();
    src.ready_block(sy, sx / B);
    stack.push_back({sx, sy, -1, 0, -1});
    // One seed per run of crossable pixels of row ny over [a, b].
    auto seed_runs = [&](int ny, int a, int b, const Seed& from, int l, int r) {
        const uint8_t* nrow = src.row(ny);
        for (int x = next_crossable(nrow, a, b + 1); x <= b; x = next_crossable(nrow, x, b + 1)) {
            stack.push_back({x, ny, from.y, l, r});
            x = run_end(nrow, x, b + 1);
        }
    };
    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        uint8_t* row = src.row(s.y);
        if (!(row[s.x] & 1)) continue;  // taken since it was pushed
        int l = s.x;
        while (l > 0) {
            const int begin = (l - 1) / B * B;
            src.ready_block(s.y, (l - 1) / B);
            l = run_begin(row, l, begin);
            if (l > begin) break;
        }
        int r = s.x + 1;
        while (r < w) {
            const int end = std::min(w, (r / B + 1) * B);
            src.ready_block(s.y, r / B);
            r = run_end(row, r, end);
            if (r < end) break;
        }
        --r;
        const int e = std::min(r, lw - 1);
        if (s.y < lh && e >= l) {
            auto* d = reinterpret_cast<QRgb*>(bits + s.y * bpl);
            if (every_crossed_painted || all_painted(row, l, e + 1)) {
                fill_words(d + l, e + 1 - l, value);
            } else {
                // Written as a select so that it vectorises.
                for (int x = l; x <= e; ++x) {
                    const uint32_t sel = 0u - static_cast<uint32_t>((row[x] >> 1) & 1u);
                    d[x] = (value & sel) | (d[x] & ~sel);
                }
            }
        }
        std::memset(row + l, 0, static_cast<size_t>(r - l + 1));
        // One seed per run of crossable pixels above and below.
        for (int ny = s.y - 1; ny <= s.y + 1; ny += 2) {
            if (ny < 0 || ny >= h) continue;
            src.ready(ny, l, r);
            // The row beyond is most likely the next one to be computed.
            src.prefetch(3 * ny - 2 * s.y, l, r);
            if (ny == s.from_y) {
                seed_runs(ny, l, std::min(r, s.from_l - 1), s, l, r);
                seed_runs(ny, std::max(l, s.from_r + 1), r, s, l, r);
            } else {
                seed_runs(ny, l, r, s, l, r);
            }
        }
    }
}

// The colour layer in the layer format, holding what the Format_ARGB32
// conversion and back would hold (the same pixels for a premultiplied
// layer). A layer already in that format is shared; the first write
// detaches it, so the caller's layer never changes.
QImage layer_copy(const QImage& color) {
    if (color.format() == LAYER_FORMAT) return color;
    if (color.format() == QImage::Format_ARGB32) return color.convertToFormat(LAYER_FORMAT);
    return color.convertToFormat(QImage::Format_ARGB32).convertToFormat(LAYER_FORMAT);
}

QRgb layer_value(const QColor& fill) {
    return qPremultiply(qRgba(fill.red(), fill.green(), fill.blue(), fill.alpha()));
}

// Writes the fill colour over the region into `layer` (in the layer format),
// replacing what was there; only the rows of the region's box are touched.
// The region is cut to the layer's size at the top-left corner.
void write_region(QImage& layer, const Region& reg, QRgb value) {
    const cv::Rect clip = reg.box & cv::Rect(0, 0, std::min(layer.width(), reg.mask.cols),
                                             std::min(layer.height(), reg.mask.rows));
    if (clip.empty()) return;
    uchar* bits = layer.bits();
    const qsizetype bpl = layer.bytesPerLine();
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        const uint8_t* m = reg.mask.ptr<uint8_t>(y);
        auto* d = reinterpret_cast<QRgb*>(bits + y * bpl);
        // Written as a select so that it vectorises.
        for (int x = clip.x; x < clip.x + clip.width; ++x) {
            const uint32_t sel = 0u - static_cast<uint32_t>(m[x] >> 7);
            d[x] = (value & sel) | (d[x] & ~sel);
        }
    }
}

// The plain click into `layer`. The paint that decides the mode may be the
// layer itself: the flood reads each of its pixels before writing it.
void plain_fill(QImage& layer, const QImage& ref, const QImage& shadow, int cx, int cy, QRgb value) {
    // A layer of another format is replaced by its conversion; the paint
    // keeps reading the original then.
    const QImage held = layer.format() == LAYER_FORMAT ? QImage() : shadow;
    const QImage& paint = layer.format() == LAYER_FORMAT ? shadow : held;
    if (layer.format() != LAYER_FORMAT) layer = layer_copy(layer);
    // Detached (when shared) before the sources below take their shallow
    // copies of the paint, which may be this very layer.
    uchar* bits = layer.bits();
    const qsizetype bpl = layer.bytesPerLine();

    PlainSource src(ref, paint);
    const int w = src.width();
    const int h = src.height();
    if (src.dark(cx, cy))
        relocate_click(cx, cy, w, h, PLAIN_RELOCATE_RADIUS, [&](int x, int y) { return !src.dark(x, y); });

    const bool seed_dark = src.dark(cx, cy);
    const QRgb seed_paint = src.paint_at(cx, cy);
    if (qAlpha(seed_paint) < DARK_MIN_ALPHA)
        src.unpainted_seed(!seed_dark);
    else
        src.painted_seed(seed_dark ? MARKER_BGR : (seed_paint & BGR_MASK));
    plain_flood(src, cx, cy, bits, bpl, std::min(w, layer.width()), std::min(h, layer.height()), value);
}

}  // namespace

bool flood_fill_layer(QImage& layer, const QImage& ref_pixmap, int x, int y, const QColor& fill_color,
                      int expand_px, int gap_close_px, int dilate_px, const QImage& shadow_pixmap) {
    const int w = ref_pixmap.width();
    const int h = ref_pixmap.height();
    if (x < 0 || x >= w || y < 0 || y >= h) return false;
    const QRgb value = layer_value(fill_color);
    if (gap_close_px == 0 && expand_px <= 0) {
        plain_fill(layer, ref_pixmap, shadow_pixmap, x, y, value);
        return true;
    }
    const Region reg = gap_close_px != 0 ? gap_close_region(ref_pixmap, x, y, gap_close_px, dilate_px)
                                         : expand_region(ref_pixmap, x, y, expand_px);
    if (reg.box.empty()) return false;
    if (layer.format() != LAYER_FORMAT) layer = layer_copy(layer);
    write_region(layer, reg, value);
    return true;
}

QImage flood_fill_composite(const QImage& color_pixmap, const QImage& ref_pixmap, int x, int y,
                            const QColor& fill_color, int expand_px, int gap_close_px,
                            int dilate_px, const QImage& /*line_pixmap*/,
                            const QImage& shadow_pixmap) {
    if (x < 0 || x >= ref_pixmap.width() || y < 0 || y >= ref_pixmap.height()) return color_pixmap;
    // Shares the caller's layer; the first write detaches it.
    QImage out = color_pixmap;
    if (!flood_fill_layer(out, ref_pixmap, x, y, fill_color, expand_px, gap_close_px, dilate_px, shadow_pixmap))
        return layer_copy(color_pixmap);
    return out;
}
