#pragma once
// Animated GIF writing, the writing half of the GIF module: a GIF89a file
// that loops without end, one image per frame, each cleared to the
// (transparent) background before the next is drawn.
//
// Frames are handed in one at a time and written at once, so the writer
// holds one frame's indices and never the whole animation. Each frame is
// cropped to the rectangle of its non-transparent pixels and gets a colour
// table of its own: a frame of at most 256 colours (the transparent one
// counted) keeps its colours exactly; a richer one is reduced by
// libimagequant. Fully transparent pixels take the transparent index; any
// other pixel is written opaque in its own colour.
//
// The file is written into a temporary file beside the target and renamed
// into place by finish(); a writer dropped before that leaves nothing
// behind and whatever was at the path untouched.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/format_result.h"
#include "formats/rgba_image.h"

// Turns millisecond durations into GIF delays (hundredths of a second).
// Each delay is rounded so that the running total stays within 5 ms of the
// total of the durations, the remainder carried to the next frame; no delay
// is below 2 (readers play shorter ones slowed down to 10), so frames of
// less than 20 ms run long and the total drifts by what that minimum adds.
class GifDelayClock {
public:
    int next(int duration_ms);

private:
    int64_t ms_total_ = 0;
    int64_t cs_total_ = 0;
};

// The palette and indices of one frame, as written.
struct GifIndexedFrame {
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> indices;   // w * h
    std::vector<uint8_t> palette;   // r, g, b per entry; a power of two entries, at least 2
    int transparent = -1;           // the transparent index, -1 when the frame has none
    bool exact = true;              // false when the colours were reduced
};

// How a frame is reduced to a colour table (exposed for tests and
// benchmarks). `dither` is the error-diffusion strength used by the
// reduction (0 none, 1 full).
// Safe to call on any thread: frames can be indexed ahead of the writing.
Result<GifIndexedFrame> gif_index_frame(const RgbaImage& frame, float dither = 1.0f);

class GifWriter {
public:
    GifWriter();
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Starts the file for a logical screen of w x h (1 to 65535 a side).
    Status open(const QString& path, int w, int h);
    // Appends one frame of the screen's size, shown for `duration_ms`.
    Status add_frame(const RgbaImage& frame, int duration_ms);
    // The same for a frame indexed already (gif_index_frame).
    Status add_indexed(GifIndexedFrame frame, int duration_ms);
    // Ends the file and puts it in place. Fails when no frame was added.
    Status finish();
    // Drops the unfinished file (also what the destructor does).
    void abandon();

    int frames_written() const;
    int frames_reduced() const;  // frames whose colours had to be reduced

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
    int frames_ = 0;
    int reduced_ = 0;
};
