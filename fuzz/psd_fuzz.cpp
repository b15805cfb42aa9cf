// Feeds arbitrary bytes to the psd reader: it must return a value or an
// error, never crash, hang or allocate beyond its budget.
//
// The reader's work grows with the canvas a file declares: a 3 KB file may
// ask for three 15000 x 10000 layers, which only clearing them takes
// seconds under the sanitizers. The budget here (256 MiB of layers) keeps
// one run's work bounded while every refusal and decoding path still runs;
// a run that still takes long is a real fault.
#include <cstddef>
#include <cstdint>

#include "formats/psd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    constexpr int64_t BUDGET = int64_t(256) << 20;
    auto result = parse_psd_bytes(bytes, BUDGET);
    // A result is whole or absent, never both, and the budget holds.
    if (result.has_value() == !result.error.isEmpty()) __builtin_trap();
    if (result) {
        int64_t kept = 0;
        for (const auto& layer : result->layers_rgba) kept += int64_t(layer.w) * layer.h * 4;
        if (kept > BUDGET) __builtin_trap();
    }
    return 0;
}
