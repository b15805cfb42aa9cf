#include "project/png_encode.h"

#include <QtEndian>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "raster/straight_pixels.h"

namespace {

void put_u32(QByteArray& out, quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void put_chunk(QByteArray& out, const char type[4], const uchar* data, size_t len) {
    put_u32(out, static_cast<quint32>(len));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (len) out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
    const uint32_t crc = libdeflate_crc32(0, out.constData() + start, 4 + len);
    put_u32(out, crc);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Pixel p of a layer as straight R, G, B, A bytes in memory order (a
// little-endian word), as Qt's conversion to Format_ARGB32 gives them.
inline uint32_t straight_rgba(const StraightPixels& px, QRgb p) {
    if (p == 0) return 0;  // transparent: zero in both forms
    const QRgb s = px.straighten(p);
    return qToLittleEndian<uint32_t>((s & 0xff00ff00u) | ((s >> 16) & 0xffu) | ((s & 0xffu) << 16));
}

// Bytewise difference of four bytes at once (no borrow between them).
inline uint32_t sub_bytes(uint32_t a, uint32_t b) {
    return ((a | 0x80808080u) - (b & 0x7f7f7f7fu)) ^ ((a ^ ~b) & 0x80808080u);
}

uchar paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uchar>(a);
    return static_cast<uchar>(pb <= pc ? b : c);
}

// Row y, filtered, into out (its filter byte, then 4w bytes). `prev` holds
// the straight row above (zeros above the first row) and is overwritten
// with row y. Sub, Up and None work a pixel at a time on whole words.
void filter_row(PngFilter f, const StraightPixels& px, int y, uint32_t* prev, uchar* out) {
    const QRgb* src = px.row(y);
    const size_t w = static_cast<size_t>(px.width());
    out[0] = static_cast<uchar>(f);
    uchar* o = out + 1;
    auto put = [&](size_t x, uint32_t v) { std::memcpy(o + 4 * x, &v, 4); };
    switch (f) {
    case PngFilter::none:
        for (size_t x = 0; x < w; ++x) put(x, straight_rgba(px, src[x]));
        return;
    case PngFilter::sub: {
        uint32_t left = 0;
        for (size_t x = 0; x < w; ++x) {
            const uint32_t c = straight_rgba(px, src[x]);
            put(x, sub_bytes(c, left));
            left = c;
        }
        return;
    }
    case PngFilter::up:
        for (size_t x = 0; x < w; ++x) {
            const uint32_t c = straight_rgba(px, src[x]);
            put(x, sub_bytes(c, prev[x]));
            prev[x] = c;
        }
        return;
    case PngFilter::average:
    case PngFilter::paeth:
        break;
    }
    // Average and Paeth work on bytes; the straight row goes to `o` first.
    std::vector<uint32_t> row(w);
    for (size_t x = 0; x < w; ++x) row[x] = straight_rgba(px, src[x]);
    const auto* cur = reinterpret_cast<const uchar*>(row.data());
    const auto* up = reinterpret_cast<const uchar*>(prev);
    const size_t n = 4 * w;
    for (size_t i = 0; i < n; ++i) {
        const int left = i >= 4 ? cur[i - 4] : 0, upleft = i >= 4 ? up[i - 4] : 0;
        const int pred = f == PngFilter::average ? (left + up[i]) >> 1 : paeth(left, up[i], upleft);
        o[i] = static_cast<uchar>(cur[i] - pred);
    }
    std::memcpy(prev, row.data(), n);
}

// The zlib stream of `raw`, or empty when compression fails.
std::vector<uchar> compress(const uchar* raw, size_t raw_len, const PngEncoding& how) {
    if (how.deflate == PngDeflate::libdeflate) {
        std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(how.level));
        if (!comp) throw std::bad_alloc();
        std::vector<uchar> z(libdeflate_zlib_compress_bound(comp.get(), raw_len));
        const size_t n = libdeflate_zlib_compress(comp.get(), raw, raw_len, z.data(), z.size());
        z.resize(n);
        return z;
    }
    // zlib's own Adler-32 is a sizeable part of its time on these rows:
    // it writes a raw deflate stream, and the zlib header and checksum are
    // added here with libdeflate's.
    z_stream s{};
    const int strategy = how.deflate == PngDeflate::zlib_rle ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&s, how.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
    std::vector<uchar> z;
    try {
        z.resize(deflateBound(&s, static_cast<uLong>(raw_len)) + 6);
    } catch (...) {
        deflateEnd(&s);
        throw;
    }
    // A 32 K window, the fastest compression level (FLEVEL 0), no preset
    // dictionary: 0x78 0x01 (the pair is a multiple of 31).
    z[0] = 0x78;
    z[1] = 0x01;
    // The whole row buffer is given at once; its size fits zlib's counters
    // (a 16384 x 16384 layer is about 1 GiB).
    s.next_in = const_cast<Bytef*>(raw);
    s.avail_in = static_cast<uInt>(raw_len);
    s.next_out = z.data() + 2;
    s.avail_out = static_cast<uInt>(z.size() - 6);
    const int rc = deflate(&s, Z_FINISH);
    const size_t n = z.size() - 6 - s.avail_out;
    deflateEnd(&s);
    if (rc != Z_STREAM_END) return {};
    const uint32_t adler = libdeflate_adler32(1, raw, raw_len);
    const uchar tail[4] = {uchar(adler >> 24), uchar(adler >> 16), uchar(adler >> 8), uchar(adler)};
    std::memcpy(z.data() + 2 + n, tail, 4);
    z.resize(2 + n + 4);
    return z;
}

}  // namespace

QByteArray encode_png_fast(const QImage& img, const PngEncoding& how) {
    if (img.isNull()) return {};
    try {
        const int w = img.width();
        const int h = img.height();
        const size_t stride = static_cast<size_t>(w) * 4 + 1;
        const size_t raw_len = stride * static_cast<size_t>(h);
        // Every byte is written below: no need to clear 8 MB first.
        const auto raw = std::make_unique_for_overwrite<uchar[]>(raw_len);

        StraightPixels px(img);
        std::vector<uint32_t> prev(static_cast<size_t>(w), 0);  // the straight row above
        for (int y = 0; y < h; ++y) filter_row(how.filter, px, y, prev.data(), raw.get() + stride * static_cast<size_t>(y));

        const std::vector<uchar> z = compress(raw.get(), raw_len, how);
        if (z.empty()) return {};

        QByteArray out;
        out.reserve(static_cast<qsizetype>(z.size() + 64));
        out.append("\x89PNG\r\n\x1a\n", 8);
        const quint32 ww = static_cast<quint32>(w), hh = static_cast<quint32>(h);
        const uchar ihdr[13] = {uchar(ww >> 24), uchar(ww >> 16), uchar(ww >> 8), uchar(ww),
                                uchar(hh >> 24), uchar(hh >> 16), uchar(hh >> 8), uchar(hh),
                                8, 6, 0, 0, 0};
        put_chunk(out, "IHDR", ihdr, 13);
        put_chunk(out, "IDAT", z.data(), z.size());
        put_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
