#include "project/png_decode.h"

#include <QtEndian>
#include <libdeflate.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "app/layer_image.h"
#include "project/project_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint32_t be32(const uchar* p) { return qFromBigEndian<uint32_t>(p); }

bool is_type(const uchar* t, const char* name) { return std::memcmp(t, name, 4) == 0; }

// Chunks that change nothing Qt's reader makes of the pixels. Any other
// (gamma, colour space, palette, significant bits ...) leaves the file to it.
bool harmless_chunk(const uchar* t) {
    for (const char* name : {"pHYs", "tEXt", "zTXt", "iTXt", "tIME"})
        if (is_type(t, name)) return true;
    return false;
}

// premultiply_table()[a][c]: what Qt's conversion from Format_ARGB32 to
// Format_ARGB32_Premultiplied makes of a channel c at alpha a. Built once
// from that conversion, so a decoded layer is the one Qt's reader gives.
struct PremultiplyTable {
    std::array<std::array<uint8_t, 256>, 256> t;
    bool zero_at_alpha_0 = true;
};

const PremultiplyTable& premultiply_table() {
    static const PremultiplyTable table = [] {
        QImage st(256, 256, QImage::Format_ARGB32);
        for (int a = 0; a < 256; ++a) {
            auto* row = reinterpret_cast<QRgb*>(st.scanLine(a));
            for (int c = 0; c < 256; ++c) row[c] = qRgba(c, c, c, a);
        }
        const QImage pm = st.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        PremultiplyTable t{};
        for (int a = 0; a < 256; ++a) {
            const auto* row = reinterpret_cast<const QRgb*>(pm.constScanLine(a));
            for (int c = 0; c < 256; ++c) t.t[a][c] = static_cast<uint8_t>(qRed(row[c]));
        }
        for (int c = 0; c < 256; ++c) t.zero_at_alpha_0 = t.zero_at_alpha_0 && t.t[0][c] == 0;
        return t;
    }();
    return table;
}

// Bytewise sum of four bytes at once (no carry between them).
inline uint32_t add_bytes(uint32_t a, uint32_t b) {
    return ((a & 0x7f7f7f7fu) + (b & 0x7f7f7f7fu)) ^ ((a ^ b) & 0x80808080u);
}

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes filter `f` (checked to be 0 to 4) on the n bytes of `in` into
// `cur`; `prev` is the row above, zeros above the first row.
void unfilter_row(uint8_t f, const uchar* in, const uchar* prev, size_t n, uchar* cur) {
    switch (f) {
    case 0:
        std::memcpy(cur, in, n);
        break;
    case 1: {
        uint32_t left = 0;
        size_t i = 0;
#if defined(__SSE2__)
        // Four pixels at a time: a running sum over the vector's pixels, plus
        // the last pixel of the four before.
        __m128i carry = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi8(v, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), v);
            carry = _mm_shuffle_epi32(v, 0xff);
        }
        if (i) std::memcpy(&left, cur + i - 4, 4);
#endif
        for (; i < n; i += 4) {
            uint32_t v;
            std::memcpy(&v, in + i, 4);
            left = add_bytes(v, left);
            std::memcpy(cur + i, &left, 4);
        }
        break;
    }
    case 2: {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(v, up));
        }
#endif
        for (; i < n; i += 4) {
            uint32_t v, up;
            std::memcpy(&v, in + i, 4);
            std::memcpy(&up, prev + i, 4);
            v = add_bytes(v, up);
            std::memcpy(cur + i, &v, 4);
        }
        break;
    }
    case 3:
        for (size_t i = 0; i < 4; ++i) cur[i] = static_cast<uchar>(in[i] + (prev[i] >> 1));
        for (size_t i = 4; i < n; ++i) cur[i] = static_cast<uchar>(in[i] + ((cur[i - 4] + prev[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < 4; ++i) cur[i] = static_cast<uchar>(in[i] + prev[i]);
        for (size_t i = 4; i < n; ++i)
            cur[i] = static_cast<uchar>(in[i] + paeth(cur[i - 4], prev[i], prev[i - 4]));
        break;
    }
}

// Straight RGBA bytes to premultiplied ARGB32 words.
void premultiply_pixels(const uchar* rgba, size_t w, const PremultiplyTable& pt, uint32_t* out) {
    for (size_t x = 0; x < w; ++x, rgba += 4) {
        const uint32_t a = rgba[3];
        if (a == 255) {
            out[x] = 0xff000000u | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
        } else if (a == 0 && pt.zero_at_alpha_0) {
            out[x] = 0;
        } else {
            const auto& t = pt.t[a];
            out[x] = a << 24 | uint32_t(t[rgba[0]]) << 16 | uint32_t(t[rgba[1]]) << 8 | t[rgba[2]];
        }
    }
}

void premultiply_row(const uchar* rgba, size_t w, const PremultiplyTable& pt, uint32_t* out) {
    size_t x = 0;
#if defined(__SSE2__)
    // Runs of four opaque or four transparent pixels (most of a layer) take
    // no table: opaque ones only swap red and blue.
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    const __m128i green_alpha = _mm_set1_epi32(int(0xff00ff00u));
    const __m128i low = _mm_set1_epi32(0xff);
    const __m128i third = _mm_set1_epi32(0xff0000);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= w; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * x));
        const __m128i a = _mm_and_si128(v, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xffff) {
            const __m128i swapped = _mm_or_si128(
                _mm_and_si128(v, green_alpha),
                _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_and_si128(_mm_slli_epi32(v, 16), third)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), swapped);
            continue;
        }
        if (pt.zero_at_alpha_0 && _mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), zero);
            continue;
        }
        premultiply_pixels(rgba + 4 * x, 4, pt, out + x);
    }
#endif
    premultiply_pixels(rgba + 4 * x, w - x, pt, out + x);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
// A decoded layer's memory: plain heap memory, or a buffer of a pool,
// which goes back there with the layer's last image.
struct LayerMemory {
    std::shared_ptr<PngDecodeBuffers> pool;
    void* mem = nullptr;
    size_t capacity = 0;
    ~LayerMemory() {
        if (!mem) return;
        if (pool) pool->put(mem, capacity);
        else std::free(mem);
    }
};
void free_layer_memory(void* p) { std::unique_ptr<LayerMemory> gone(static_cast<LayerMemory*>(p)); }

}  // namespace

std::shared_ptr<PngDecodeBuffers> PngDecodeBuffers::create(size_t idle_bytes) {
    return std::shared_ptr<PngDecodeBuffers>(new PngDecodeBuffers(idle_bytes));
}

PngDecodeBuffers::~PngDecodeBuffers() { close(); }

void* PngDecodeBuffers::take(size_t bytes, size_t* capacity) {
    {
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->first < bytes) continue;
            void* mem = it->second;
            *capacity = it->first;
            idle_ -= it->first;
            free_.erase(it);
            return mem;
        }
    }
    *capacity = bytes;
    return std::malloc(bytes);
}

void PngDecodeBuffers::put(void* mem, size_t capacity) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!closed_ && idle_ + capacity <= max_idle_) {
            free_.emplace_back(capacity, mem);
            idle_ += capacity;
            return;
        }
    }
    std::free(mem);
}

void PngDecodeBuffers::close() {
    std::vector<std::pair<size_t, void*>> gone;
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        gone.swap(free_);
        idle_ = 0;
    }
    for (const auto& b : gone) std::free(b.second);
}

namespace {

// The inflated rows of a file this reader takes: height * (1 + 4 * width)
// bytes, every row's filter byte checked to be 0 to 4; null when the file
// is not one it takes. Throws std::bad_alloc.
std::unique_ptr<LayerMemory> inflate_rows(const QByteArray& png, QSize size,
                                          const std::shared_ptr<PngDecodeBuffers>& buffers) {
    const int W = size.width(), H = size.height();
    if (W <= 0 || H <= 0 || W > project_budget::MAX_SIDE || H > project_budget::MAX_SIDE) return {};
    const auto* p = reinterpret_cast<const uchar*>(png.constData());
    const size_t total = static_cast<size_t>(png.size());
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (total < 8 || std::memcmp(p, signature, 8) != 0) return {};

    // The chunks up to IEND: lengths bounded by what is left, CRCs checked.
    std::vector<std::pair<const uchar*, size_t>> idat;
    bool header = false, idat_over = false;
    for (size_t pos = 8;;) {
        if (total - pos < 12) return {};
        const uint32_t len = be32(p + pos);
        if (len > 0x7fffffffu || len > total - pos - 12) return {};
        const uchar* type = p + pos + 4;
        const uchar* body = type + 4;
        if (libdeflate_crc32(0, type, 4 + size_t(len)) != be32(body + len)) return {};
        pos += 12 + size_t(len);
        if (!header) {
            if (!is_type(type, "IHDR") || len != 13) return {};
            // 8 bits per channel, RGBA, deflate, standard filters, no interlace.
            if (be32(body) != uint32_t(W) || be32(body + 4) != uint32_t(H) || body[8] != 8 || body[9] != 6 ||
                body[10] != 0 || body[11] != 0 || body[12] != 0)
                return {};
            header = true;
        } else if (is_type(type, "IDAT")) {
            if (idat_over) return {};  // IDAT chunks must follow one another
            if (len) idat.emplace_back(body, len);
        } else {
            if (!idat.empty()) idat_over = true;
            if (is_type(type, "IEND")) {
                if (len != 0) return {};
                break;
            }
            if (!harmless_chunk(type)) return {};
        }
    }
    if (idat.empty()) return {};

    const size_t n = size_t(W) * 4;
    const size_t raw_len = (n + 1) * size_t(H);
    // Deflate codes at best 258 bytes in 2 bits: data too short for the
    // declared size is refused before the layer's memory is asked for.
    size_t zsum = 0;
    for (const auto& c : idat) zsum += c.second;  // at most the file's size
    if (raw_len / 1032 > zsum + 64) return {};

    std::vector<uchar> joined;
    const uchar* z = idat.front().first;
    size_t zlen = idat.front().second;
    if (idat.size() > 1) {
        joined.reserve(zsum);
        for (const auto& [b, len] : idat) joined.insert(joined.end(), b, b + len);
        z = joined.data();
        zlen = joined.size();
    }

    auto memory = std::make_unique<LayerMemory>();
    memory->pool = buffers;
    memory->mem = buffers ? buffers->take(raw_len, &memory->capacity) : std::malloc(raw_len);
    if (!memory->mem) throw std::bad_alloc();
    uchar* const buf = static_cast<uchar*>(memory->mem);
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    size_t in_used = 0, out_len = 0;
    if (libdeflate_zlib_decompress_ex(d.get(), z, zlen, buf, raw_len, &in_used, &out_len) != LIBDEFLATE_SUCCESS ||
        in_used != zlen || out_len != raw_len)
        return {};
    for (size_t y = 0; y < size_t(H); ++y)
        if (buf[y * (n + 1)] > 4) return {};
    return memory;
}

// Row y of the inflated rows `raw`, unfiltered into `cur` (`prev` holds row
// y - 1, straight, or zeros) and premultiplied into `out`.
void convert_row(const uchar* raw, size_t y, size_t w, uchar* cur, const uchar* prev, uint32_t* out) {
    const size_t n = w * 4;
    const uchar* in = raw + y * (n + 1);
    unfilter_row(in[0], in + 1, prev, n, cur);
    premultiply_row(cur, w, premultiply_table(), out);
}

}  // namespace

QImage decode_png_fast(const QByteArray& png, QSize size, const std::shared_ptr<PngDecodeBuffers>& buffers) {
    std::unique_ptr<LayerMemory> memory = inflate_rows(png, size, buffers);
    if (!memory) return {};
    const int W = size.width(), H = size.height();
    const size_t n = size_t(W) * 4;
    // The rows were inflated into the buffer that becomes the image: row
    // y's pixels (4W bytes at y * 4W) are written after its filtered bytes
    // (at y * (4W + 1) + 1) have been read, and before any later row's.
    uchar* const buf = static_cast<uchar*>(memory->mem);
    std::vector<uchar> rows(2 * n, 0);  // this row and the one above, straight
    uchar* cur = rows.data();
    uchar* prev = rows.data() + n;
    for (size_t y = 0; y < size_t(H); ++y) {
        convert_row(buf, y, size_t(W), cur, prev, reinterpret_cast<uint32_t*>(buf + y * n));
        std::swap(cur, prev);
    }
    // The image owns the memory from here on (the toolkit's cleanup hook
    // takes a plain pointer).
    QImage img(buf, W, H, static_cast<qsizetype>(n), LAYER_FORMAT, free_layer_memory, memory.get());
    if (img.isNull()) throw std::bad_alloc();
    memory.release();
    return img;
}

bool decode_png_bands(const QByteArray& png, QSize size, int band_rows, const PngBandSink& band,
                      const std::shared_ptr<PngDecodeBuffers>& buffers) {
    if (band_rows <= 0) return false;
    const std::unique_ptr<LayerMemory> memory = inflate_rows(png, size, buffers);
    if (!memory) return false;
    const int W = size.width(), H = size.height();
    const size_t n = size_t(W) * 4;
    const uchar* const raw = static_cast<const uchar*>(memory->mem);
    // A band of pixels and two straight rows: small enough to stay in the
    // cache while the band is converted and handed on.
    const int rows_here = std::min(band_rows, H);
    std::vector<uint32_t> pixels(size_t(rows_here) * size_t(W));
    std::vector<uchar> rows(2 * n, 0);
    uchar* cur = rows.data();
    uchar* prev = rows.data() + n;
    for (int y0 = 0; y0 < H; y0 += rows_here) {
        const int count = std::min(rows_here, H - y0);
        for (int k = 0; k < count; ++k) {
            convert_row(raw, size_t(y0 + k), size_t(W), cur, prev, pixels.data() + size_t(k) * size_t(W));
            std::swap(cur, prev);
        }
        band(y0, count, reinterpret_cast<const uchar*>(pixels.data()));
    }
    return true;
}
