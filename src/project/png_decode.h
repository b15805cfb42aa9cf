#pragma once
// A fast PNG reader for the layout layers are saved in (8-bit RGBA, not
// interlaced, see png_encode.h). Qt's reader is bound by zlib's inflate at
// about 300 MB/s; this inflates with libdeflate, several times faster, and
// undoes the row filters itself. Every file it does not take is left to
// Qt's reader, so it changes which files open nowhere: a file it decodes
// gives the same pixels Qt's reader and the conversion to LAYER_FORMAT give.
//
// It takes only IHDR (8-bit RGBA, no interlace, the expected size within
// the project's budget), IDAT chunks in one run, IEND, and ancillary chunks
// that do not change pixels (pHYs, tEXt, zTXt, iTXt, tIME). Every chunk's
// length is bounded by the bytes left and its CRC checked; the inflated rows
// must be exactly height * (1 + 4 * width) bytes, each starting with a
// filter byte 0 to 4.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Layer-sized buffers that decoded layers live in, each taken back for the
// next layer when the last image of its layer goes (on any thread). A
// buffer of a 4096 x 4096 layer is above what a worker thread's heap
// serves, so without them every layer is mapped and zeroed by the system
// afresh; an open decodes many layers and lets each go once it is packed.
// Keeps at most `idle_bytes` of idle buffers; buffers given back after
// close() (or beyond that) are freed.
class PngDecodeBuffers : public std::enable_shared_from_this<PngDecodeBuffers> {
public:
    static std::shared_ptr<PngDecodeBuffers> create(size_t idle_bytes);
    ~PngDecodeBuffers();
    PngDecodeBuffers(const PngDecodeBuffers&) = delete;
    PngDecodeBuffers& operator=(const PngDecodeBuffers&) = delete;

    // A buffer of at least `bytes` (contents undefined), or null when memory runs out.
    void* take(size_t bytes, size_t* capacity);
    // Gives a buffer of take() back for reuse.
    void put(void* mem, size_t capacity);
    // Frees the idle buffers; from now on buffers given back are freed.
    void close();

private:
    explicit PngDecodeBuffers(size_t idle_bytes) : max_idle_(idle_bytes) {}
    std::mutex m_;
    size_t max_idle_;
    size_t idle_ = 0;
    bool closed_ = false;
    std::vector<std::pair<size_t, void*>> free_;
};

// The layer in LAYER_FORMAT, or a null image when the file is not one this
// reader takes (the caller then asks Qt's reader, which decides). Throws
// std::bad_alloc when the layer's memory cannot be had. With `buffers`, the
// layer lives in one of theirs.
QImage decode_png_fast(const QByteArray& png, QSize size, const std::shared_ptr<PngDecodeBuffers>& buffers = nullptr);

// Takes rows [y0, y0 + rows) of a decoded layer in LAYER_FORMAT, rows of
// 4 * width bytes end to end, valid during the call.
using PngBandSink = std::function<void(int y0, int rows, const uchar* pixels)>;

// The layer of a file decode_png_fast takes, handed to `band` a band of
// `band_rows` rows at a time (fewer at the end), top to bottom, and never
// held whole: only its inflated rows are, in a buffer of `buffers` when
// given. False, before any band, when the file is not one this reader
// takes. Throws std::bad_alloc when memory runs out, and whatever `band`
// throws.
bool decode_png_bands(const QByteArray& png, QSize size, int band_rows, const PngBandSink& band,
                      const std::shared_ptr<PngDecodeBuffers>& buffers = nullptr);
