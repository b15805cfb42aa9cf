#pragma once
// A fast PNG writer for layer images. Qt's writer spends about 100 ms in
// row conversion and filtering on every 1920 x 1080 layer, whatever its
// compression setting; saving a project writes thousands of layers. This
// writes the same pixels (8-bit RGBA, straight alpha, as Qt's own
// conversion gives them) as a standard PNG file any reader opens: one
// IHDR, one IDAT, one IEND, every row with the same filter.
#include <QByteArray>
#include <QImage>
#include <functional>
#include <vector>

// The row filter every row gets (the numbers are the file's filter bytes).
enum class PngFilter { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// Which deflate compresses the rows, and at which level. zlib's strategy
// "rle" looks only for repeats of the previous byte, which a Sub-filtered
// flat colour or transparent run becomes.
enum class PngDeflate { libdeflate, zlib, zlib_rle };

// The choice layers are saved with: on the benchmark's layers, zlib's
// run-length search after the Up filter is as fast as any (about 13 ms a
// 1920 x 1080 layer against 30 ms for Sub with libdeflate level 1) and its
// files are a little smaller (see bench/project/bench_png_codec.cpp).
struct PngEncoding {
    PngFilter filter = PngFilter::up;
    PngDeflate deflate = PngDeflate::zlib_rle;
    int level = 1;
};

// Empty bytes when the image is null or memory runs out.
QByteArray encode_png_fast(const QImage& img, const PngEncoding& how = PngEncoding{});

// Rows [y0, y0 + rows) of a layer in LAYER_FORMAT into `dst`, rows `bpl`
// bytes apart; false when they cannot be read.
using PngRowReader = std::function<bool(int y0, int rows, uchar* dst, qsizetype bpl)>;
// The same file for a w x h layer read a band of rows at a time, so the
// layer is never held whole; bands are a multiple of `band_multiple` rows
// where the layer allows (the reader's own bands). Empty bytes when a read
// fails or memory runs out.
QByteArray encode_png_rows(int w, int h, const PngRowReader& read_rows, int band_multiple = 1,
                           const PngEncoding& how = PngEncoding{});

// Appends one PNG chunk: length, type, data and the CRC of type and data.
void put_png_chunk(QByteArray& out, const char type[4], const uchar* data, size_t len);
// A whole 8-bit RGBA PNG file around one zlib stream `z` of filtered rows.
QByteArray png_file(int w, int h, const std::vector<uchar>& z);
