// Feeds arbitrary bytes to the gif reader: it must return a value or an
// error, never crash, hang or allocate beyond the format budgets.
#include <cstddef>
#include <cstdint>

#include "formats/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    auto result = parse_gif_bytes(bytes);
    // A result is whole or absent, never both.
    if (result.has_value() == !result.error.isEmpty()) __builtin_trap();
    return 0;
}
