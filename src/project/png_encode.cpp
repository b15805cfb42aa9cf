#include "project/png_encode.h"

#include <QtEndian>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "app/layer_image.h"
#include "raster/straight_pixels.h"

namespace {

void put_u32(QByteArray& out, quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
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

// Filters rows [y0, y1) of the layer into out (stride bytes a row); false
// when they cannot be read.
using RowFilter = std::function<bool(int y0, int y1, uint32_t* prev, uchar* out, size_t stride)>;

// Rows of a whole image.
RowFilter image_rows(const PngEncoding& how, const StraightPixels& px) {
    return [&how, &px](int y0, int y1, uint32_t* prev, uchar* out, size_t stride) {
        for (int y = y0; y < y1; ++y) filter_row(how.filter, px, y, prev, out + stride * static_cast<size_t>(y - y0));
        return true;
    };
}

// The zlib stream of the filtered rows with libdeflate, which takes the
// whole input at once.
std::vector<uchar> compress_libdeflate(int w, int h, const RowFilter& filter, const PngEncoding& how) {
    const size_t stride = static_cast<size_t>(w) * 4 + 1;
    const size_t raw_len = stride * static_cast<size_t>(h);
    const auto raw = std::make_unique_for_overwrite<uchar[]>(raw_len);  // every byte is written
    std::vector<uint32_t> prev(static_cast<size_t>(w), 0);
    if (!filter(0, h, prev.data(), raw.get(), stride)) return {};
    std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(how.level));
    if (!comp) throw std::bad_alloc();
    std::vector<uchar> z(libdeflate_zlib_compress_bound(comp.get(), raw_len));
    z.resize(libdeflate_zlib_compress(comp.get(), raw.get(), raw_len, z.data(), z.size()));
    return z;
}

struct DeflateEnd {
    void operator()(z_stream* s) const { deflateEnd(s); }
};

// The zlib stream of the filtered rows with zlib, fed a band of rows at a
// time, so a layer's rows are never held whole. zlib's own Adler-32 is a
// sizeable part of its time on these rows: it writes a raw deflate stream,
// and the zlib header and checksum are added here with libdeflate's.
std::vector<uchar> compress_zlib(int w, int h, int band_rows, const RowFilter& filter, const PngEncoding& how) {
    const size_t stride = static_cast<size_t>(w) * 4 + 1;
    std::vector<uchar> band(stride * static_cast<size_t>(band_rows));
    std::vector<uint32_t> prev(static_cast<size_t>(w), 0);

    z_stream s{};
    const int strategy = how.deflate == PngDeflate::zlib_rle ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&s, how.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
    std::unique_ptr<z_stream, DeflateEnd> end(&s);
    // A 32 K window, the fastest compression level (FLEVEL 0), no preset
    // dictionary: 0x78 0x01 (the pair is a multiple of 31).
    std::vector<uchar> z{0x78, 0x01};
    size_t used = 2;
    z.resize(std::max<size_t>(4096, stride * static_cast<size_t>(h) / 64));
    uint32_t adler = 1;
    auto run = [&](int flush) {
        int rc;
        do {
            if (used == z.size()) z.resize(z.size() * 2);
            s.next_out = z.data() + used;
            s.avail_out = static_cast<uInt>(std::min<size_t>(z.size() - used, 1u << 30));
            rc = deflate(&s, flush);
            used = static_cast<size_t>(s.next_out - z.data());
        } while (rc == Z_OK && (s.avail_in > 0 || s.avail_out == 0 || (flush == Z_FINISH)));
        return flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR;
    };
    for (int y0 = 0; y0 < h; y0 += band_rows) {
        const int y1 = std::min(h, y0 + band_rows);
        if (!filter(y0, y1, prev.data(), band.data(), stride)) return {};
        const size_t len = stride * static_cast<size_t>(y1 - y0);
        adler = libdeflate_adler32(adler, band.data(), len);
        s.next_in = band.data();
        s.avail_in = static_cast<uInt>(len);
        if (!run(Z_NO_FLUSH)) return {};
    }
    if (!run(Z_FINISH)) return {};
    z.resize(used);
    for (int i = 3; i >= 0; --i) z.push_back(static_cast<uchar>(adler >> (8 * i)));
    return z;
}

}  // namespace

void put_png_chunk(QByteArray& out, const char type[4], const uchar* data, size_t len) {
    put_u32(out, static_cast<quint32>(len));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (len) out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
    const uint32_t crc = libdeflate_crc32(0, out.constData() + start, 4 + len);
    put_u32(out, crc);
}

QByteArray png_file(int w, int h, const std::vector<uchar>& z) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(z.size() + 64));
    out.append("\x89PNG\r\n\x1a\n", 8);
    const quint32 ww = static_cast<quint32>(w), hh = static_cast<quint32>(h);
    const uchar ihdr[13] = {uchar(ww >> 24), uchar(ww >> 16), uchar(ww >> 8), uchar(ww),
                            uchar(hh >> 24), uchar(hh >> 16), uchar(hh >> 8), uchar(hh),
                            8, 6, 0, 0, 0};
    put_png_chunk(out, "IHDR", ihdr, 13);
    put_png_chunk(out, "IDAT", z.data(), z.size());
    put_png_chunk(out, "IEND", nullptr, 0);
    return out;
}


namespace {

int zlib_band_rows(int w) { return static_cast<int>(std::max<size_t>(1, (size_t(256) << 10) / (size_t(w) * 4 + 1))); }

std::vector<uchar> compress(int w, int h, int band_rows, const RowFilter& filter, const PngEncoding& how) {
    return how.deflate == PngDeflate::libdeflate ? compress_libdeflate(w, h, filter, how)
                                                 : compress_zlib(w, h, band_rows, filter, how);
}


}  // namespace

QByteArray encode_png_fast(const QImage& img, const PngEncoding& how) {
    if (img.isNull()) return {};
    try {
        StraightPixels px(img);
        const std::vector<uchar> z = compress(img.width(), img.height(), zlib_band_rows(img.width()), image_rows(how, px), how);
        if (z.empty()) return {};
        return png_file(img.width(), img.height(), z);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

QByteArray encode_png_rows(int w, int h, const PngRowReader& read_rows, int band_multiple, const PngEncoding& how) {
    if (w <= 0 || h <= 0) return {};
    try {
        // One band of the layer at a time, read into a band image that the
        // straight-alpha view reads in place.
        const int multiple = std::max(1, band_multiple);
        const int band_rows = std::max(multiple, zlib_band_rows(w) / multiple * multiple);
        QImage band(w, std::min(h, band_rows), LAYER_FORMAT);
        if (band.isNull()) return {};
        uchar* const dst = band.bits();  // before the view shares the image
        const qsizetype bpl = band.bytesPerLine();
        const StraightPixels px(band);
        const RowFilter filter = [&](int y0, int y1, uint32_t* prev, uchar* out, size_t stride) {
            for (int b0 = y0; b0 < y1; b0 += band.height()) {
                const int b1 = std::min(y1, b0 + band.height());
                if (!read_rows(b0, b1 - b0, dst, bpl)) return false;
                for (int y = b0; y < b1; ++y)
                    filter_row(how.filter, px, y - b0, prev, out + stride * static_cast<size_t>(y - y0));
            }
            return true;
        };
        const std::vector<uchar> z = compress(w, h, band_rows, filter, how);
        if (z.empty()) return {};
        return png_file(w, h, z);
    } catch (const std::bad_alloc&) {
        return {};
    }
}
