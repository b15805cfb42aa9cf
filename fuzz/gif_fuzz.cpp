// Feeds arbitrary bytes to the gif reader: it must return a value or an
// error, never crash, hang or allocate beyond its budget.
//
// The reader's work grows with the screen size a file declares (a 30-byte
// file may ask for 16384 x 16384), so the whole-result budget would let one
// input spend seconds clearing and copying gigabytes. The stream is read
// here under a budget of 256 MiB of frames, kept as the whole-file reader
// keeps them: the same refusals and decoding paths run, and a run that
// still takes long is a real fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    constexpr int64_t BUDGET = int64_t(256) << 20;
    std::vector<RgbaImage> frames;
    int64_t kept = 0;
    auto result = parse_gif_stream(bytes, BUDGET, [&](const RgbaImage& frame, const QRect&) {
        kept += int64_t(frame.w) * frame.h * 4;
        frames.push_back(frame);
        return QString();
    });
    // A result is whole or absent, never both, and the budget holds.
    if (result.has_value() == !result.error.isEmpty()) __builtin_trap();
    if (kept > BUDGET) __builtin_trap();
    return 0;
}
