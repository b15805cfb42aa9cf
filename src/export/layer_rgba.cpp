/*
 * Converts premultiplied layer pixels into the byte-ordered straight RGBA that the file writers
 * use. Both entry points end in rows_to_rgba, which looks each colour up in a table chosen by the
 * pixel's alpha. A whole image is converted directly, while a parked record is unpacked band by
 * band into one reused buffer, so only a band of it is held unpacked at a time.
 */
#include "export/layer_rgba.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/layer_image.h"
#include "app/premul_tables.h"
#include "document/parked_layer.h"

namespace {

// For the pixel 0x80402010 the alpha is 128, and red 64, green 32 and blue 16 are looked up in row
// 128 of the table. Alpha 0 has no colour to recover, so all four bytes become zero.
void rows_to_rgba(const quint32* src, uint8_t* dst, size_t n, const PremulTables& t) {
    for (size_t i = 0; i < n; ++i, dst += 4) {
        const quint32 p = src[i];
        const unsigned a = p >> 24;
        if (a == 0) {
            std::memset(dst, 0, 4);
            continue;
        }
        const auto& row = t.straight[a];
        dst[0] = row[(p >> 16) & 0xff];
        dst[1] = row[(p >> 8) & 0xff];
        dst[2] = row[p & 0xff];
        dst[3] = static_cast<uint8_t>(a);
    }
}

}  // namespace

RgbaImage layer_to_rgba(const QImage& img) {
    if (img.isNull()) return {};
    const QImage pm = to_layer_format(img);
    const int W = pm.width(), H = pm.height();
    RgbaImage out{W, H, QByteArray(qsizetype(W) * H * 4, Qt::Uninitialized)};
    const PremulTables& t = premul_tables();
    uint8_t* d = out.data();
    for (int y = 0; y < H; ++y)
        rows_to_rgba(reinterpret_cast<const quint32*>(pm.constScanLine(y)), d + size_t(y) * size_t(W) * 4, size_t(W), t);
    return out;
}

RgbaImage stored_layer_to_rgba(const StoredLayer& layer, int W, int H) {
    if (!layer.image.isNull()) return layer_to_rgba(layer.image);
    if (!layer.parked) return RgbaImage::blank(W, H);
    const ParkedLayer& pl = *layer.parked;
    // Bands can be read straight into the result only if the record has the expected size and
    // format. Otherwise it is unpacked whole, and the result takes the size of the unpacked image,
    // not W x H.
    if (pl.width != W || pl.height != H || pl.format != LAYER_FORMAT)
        return layer_to_rgba(unpark_layers({layer.parked}, nullptr, nullptr, QImage()).front());
    if (pl.ready() && pl.blank()) return RgbaImage::blank(W, H);
    // Left uninitialized because every band below is either cleared or converted, or the function
    // throws.
    RgbaImage out{W, H, QByteArray(qsizetype(W) * H * 4, Qt::Uninitialized)};
    const PremulTables& t = premul_tables();
    const size_t row_px = size_t(W);
    const int band = pl.band_rows() > 0 ? pl.band_rows() : 64;
    std::vector<quint32> scratch;
    for (int y = 0; y < H; y += band) {
        // The last band may be short: 150 rows in bands of 64 are read as 64, 64 and 22.
        const int n = std::min(band, H - y);
        uint8_t* d = out.data() + size_t(y) * row_px * 4;
        const int b = y / band;
        // Rows the record keeps as all zero are written as zero unread.
        if (pl.ready() && pl.band_rows() > 0 && b < pl.band_count() && pl.band(b).block < 0) {
            std::memset(d, 0, size_t(n) * row_px * 4);
            continue;
        }
        scratch.resize(row_px * size_t(n));
        if (!pl.read_rows(y, n, reinterpret_cast<uchar*>(scratch.data()), qsizetype(W) * 4))
            throw std::runtime_error("parked layer does not unpack");
        rows_to_rgba(scratch.data(), d, row_px * size_t(n), t);
    }
    return out;
}
