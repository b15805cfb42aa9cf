#include "project/png_encode.h"

#include <libdeflate.h>
#include <zlib.h>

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
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start),
                            static_cast<uInt>(4 + len));
    put_u32(out, static_cast<quint32>(crc));
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

QByteArray encode_png_fast(const QImage& img) {
    if (img.isNull()) return {};
    try {
        const int w = img.width();
        const int h = img.height();
        const size_t stride = static_cast<size_t>(w) * 4 + 1;
        std::vector<uchar> raw(stride * static_cast<size_t>(h));

        // Rows in RGBA with the Sub filter: flat colours and transparency
        // become runs of zeros that deflate well at its fastest level.
        StraightPixels px(img);
        std::vector<uchar> rgba(static_cast<size_t>(w) * 4);
        for (int y = 0; y < h; ++y) {
            const QRgb* src = px.row(y);
            for (int x = 0; x < w; ++x) {
                const QRgb p = px.straighten(src[x]);
                uchar* d = &rgba[static_cast<size_t>(x) * 4];
                d[0] = static_cast<uchar>(qRed(p));
                d[1] = static_cast<uchar>(qGreen(p));
                d[2] = static_cast<uchar>(qBlue(p));
                d[3] = static_cast<uchar>(qAlpha(p));
            }
            uchar* row = &raw[stride * static_cast<size_t>(y)];
            row[0] = 1;  // Sub
            std::memcpy(row + 1, rgba.data(), 4);
            for (size_t i = 4; i < rgba.size(); ++i)
                row[1 + i] = static_cast<uchar>(rgba[i] - rgba[i - 4]);
        }

        std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(1));
        if (!comp) return {};
        const size_t bound = libdeflate_zlib_compress_bound(comp.get(), raw.size());
        std::vector<uchar> z(bound);
        const size_t zlen =
            libdeflate_zlib_compress(comp.get(), raw.data(), raw.size(), z.data(), z.size());
        if (zlen == 0) return {};

        QByteArray out;
        out.reserve(static_cast<qsizetype>(zlen + 64));
        out.append("\x89PNG\r\n\x1a\n", 8);
        uchar ihdr[13];
        const quint32 ww = static_cast<quint32>(w), hh = static_cast<quint32>(h);
        const uchar hdr[13] = {uchar(ww >> 24), uchar(ww >> 16), uchar(ww >> 8), uchar(ww),
                               uchar(hh >> 24), uchar(hh >> 16), uchar(hh >> 8), uchar(hh),
                               8, 6, 0, 0, 0};
        std::memcpy(ihdr, hdr, 13);
        put_chunk(out, "IHDR", ihdr, 13);
        put_chunk(out, "IDAT", z.data(), zlen);
        put_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
