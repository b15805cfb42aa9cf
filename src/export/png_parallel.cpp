/*
 * Builds a PNG's zlib stream in parallel. encode_png_parallel gives each pool task one strip,
 * encode_strip filters and deflates it into that task's own Strip, and the calling thread then
 * joins the results in row order. One failed strip makes the whole result empty, and small images
 * or a missing pool go to encode_png_fast.
 */
#include "export/png_parallel.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "app/parallel.h"
#include "project/png_encode.h"
#include "raster/straight_pixels.h"

namespace {

constexpr int STRIP_ROWS = 128;

// ok stays false until deflate has succeeded, so a strip abandoned early counts as failed. adler
// starts at 1, the Adler-32 of no data, and raw_len is what adler32_combine needs to append this
// checksum to the earlier ones.
struct Strip {
    std::vector<uchar> z;
    uLong adler = 1;
    size_t raw_len = 0;
    bool ok = false;
};

// Straight RGBA bytes of row y.
void straight_row(const StraightPixels& px, int y, uchar* out) {
    const QRgb* src = px.row(y);
    for (int x = 0; x < px.width(); ++x) {
        const QRgb p = px.straighten(src[x]);
        uchar* d = out + size_t(x) * 4;
        d[0] = uchar(qRed(p));
        d[1] = uchar(qGreen(p));
        d[2] = uchar(qBlue(p));
        d[3] = uchar(qAlpha(p));
    }
}

void encode_strip(const StraightPixels& px, int y0, int rows, bool last, Strip& s) {
    const size_t row_bytes = size_t(std::max(0, px.width())) * 4;
    // One filter byte precedes each row: a width of 100 gives a stride of 401.
    const size_t stride = row_bytes + 1;
    std::vector<uchar> raw(stride * size_t(std::max(0, rows)));
    std::vector<uchar> cur(row_bytes), prev(row_bytes, 0);
    // The Up filter looks at the row above, also across a strip's top edge.
    if (y0 > 0) straight_row(px, y0 - 1, prev.data());
    for (int r = 0; r < rows; ++r) {
        straight_row(px, y0 + r, cur.data());
        uchar* row = &raw[stride * size_t(r)];
        row[0] = 2;  // Up, as layers are saved
        // The difference wraps modulo 256, as the decoder's addition does: 5 above 250 is stored
        // as 11.
        for (size_t i = 0; i < cur.size(); ++i) row[1 + i] = uchar(cur[i] - prev[i]);
        cur.swap(prev);
    }
    s.raw_len = raw.size();
    s.adler = adler32(1L, raw.data(), static_cast<uInt>(raw.size()));
    z_stream zs{};
    // Negative window bits give raw deflate without header or trailer; otherwise the strips could
    // not be joined into one stream.
    if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
    s.z.resize(deflateBound(&zs, static_cast<uLong>(raw.size())) + 16);
    zs.next_in = raw.data();
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = s.z.data();
    zs.avail_out = static_cast<uInt>(s.z.size());
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Only the last strip may end the stream; the others must have consumed all their input.
    s.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0);
    s.z.resize(s.z.size() - zs.avail_out);
    deflateEnd(&zs);
}

}  // namespace

QByteArray encode_png_parallel(const QImage& img, QThreadPool* pool) {
    if (img.isNull()) return {};
    if (!pool || img.height() <= STRIP_ROWS) return encode_png_fast(img);
    try {
        const StraightPixels px(img);
        const int h = img.height();
        // Rounds up: 300 rows make 3 strips, the last of 44 rows.
        const int n = (h + STRIP_ROWS - 1) / STRIP_ROWS;
        std::vector<Strip> strips(static_cast<size_t>(n));
        std::atomic<bool> failed{false};
        parallel_for(pool, n, [&](int i) {
            try {
                const int y0 = i * STRIP_ROWS;
                encode_strip(px, y0, std::min(STRIP_ROWS, h - y0), i == n - 1, strips[size_t(i)]);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        });
        // Two header bytes plus the four-byte checksum.
        size_t zlen = 6;
        uLong adler = 1;
        for (const Strip& s : strips) {
            if (!s.ok) failed = true;
            zlen += s.z.size();
            // Combining depends on order, so this follows the strips from the top down.
            adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_len));
        }
        if (failed) return {};
        std::vector<uchar> z;
        z.reserve(zlen);
        z.push_back(0x78);
        z.push_back(0x01);
        for (Strip& s : strips) {
            z.insert(z.end(), s.z.begin(), s.z.end());
            // Frees each strip once copied, so the compressed data isn't held twice to the end.
            std::vector<uchar>().swap(s.z);
        }
        for (int k = 3; k >= 0; --k) z.push_back(uchar(adler >> (8 * k)));
        return png_file(img.width(), h, z);
    } catch (const std::bad_alloc&) {
        return {};
    }
}
