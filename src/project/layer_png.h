#pragma once
// Layers to and from complete PNG files, many at a time on worker threads.
// Layers are written by png_encode.h; files in that layout are read by
// png_decode.h, every other PNG file by Qt's reader (QImage decodes safely
// off the user-interface thread).
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "formats/format_result.h"

class PngDecodeBuffers;

// Where a layer goes when it is decoded a band of rows at a time and never
// held whole (the frame storage packs it as it comes).
class LayerRowsTarget {
public:
    virtual ~LayerRowsTarget() = default;
    // Rows a band holds (the last one may hold fewer); at least 1.
    virtual int band_rows() const = 0;
    // Rows [y0, y0 + rows) in LAYER_FORMAT, rows of 4 * width bytes end to
    // end; bands come top to bottom. May throw std::bad_alloc.
    virtual void put(int y0, int rows, const uchar* pixels) = 0;
    // Every byte put so far zero (the rows are fully transparent).
    virtual bool blank() const = 0;
};
// A target for a layer of the given size.
using LayerRowsMaker = std::function<std::unique_ptr<LayerRowsTarget>(QSize size)>;

// One layer as a PNG file (8-bit RGBA, straight alpha), or empty bytes when
// encoding fails.
QByteArray encode_layer_png(const QImage& layer);

// Every layer of every frame, in the same shape. Each layer must be
// `size`. Layers that are one shared image (the same content_id) are encoded
// once and get one shared byte array. Fails, naming the first bad layer,
// when a layer has another size or does not encode.
Result<std::vector<std::vector<QByteArray>>> encode_layers_png(
    const std::vector<std::vector<QImage>>& frames, QSize size);

// The width and height a PNG file declares in its IHDR chunk, read without
// decoding; an invalid size when the bytes do not start like a PNG file.
QSize png_declared_size(const QByteArray& png);

// Empty when every file starts like a PNG file and declares `size`; else
// the reason, naming the first bad one with where(i). Decodes nothing.
QString check_layers_png(const std::vector<QByteArray>& pngs, QSize size,
                         const std::function<QString(size_t)>& where);

// Decodes PNG files into layer images (LAYER_FORMAT) of exactly `size`.
// Every file's declared size is checked before any is decoded. Fails when
// one is not a PNG file, declares another size, or does not decode, naming
// the first bad one with where(i) (e.g. "フレーム 2 のレイヤー 1"). With
// `buffers` (png_decode.h), layers in the saved layout live in theirs.
Result<std::vector<QImage>> decode_layers_png(const std::vector<QByteArray>& pngs, QSize size,
                                              const std::function<QString(size_t)>& where,
                                              const std::shared_ptr<PngDecodeBuffers>& buffers = nullptr);

// What the layers decode_layers_png_rows decodes at once may hold in all:
// each holds its inflated rows, so at 4096 x 4096 nine run at once.
inline constexpr int64_t DECODE_ROWS_BUDGET = int64_t(640) << 20;

// decode_layers_png, each layer handed to a target of `make` a band at a
// time (on worker threads) instead of made whole: out[i] holds file i's
// rows. Files in the saved layout are never whole in memory; others are
// decoded by Qt's reader and then handed on. Empty when every file
// decoded; else the reason, as decode_layers_png gives it.
QString decode_layers_png_rows(const std::vector<QByteArray>& pngs, QSize size,
                               const std::function<QString(size_t)>& where, const LayerRowsMaker& make,
                               std::vector<std::unique_ptr<LayerRowsTarget>>& out,
                               const std::shared_ptr<PngDecodeBuffers>& buffers = nullptr);
