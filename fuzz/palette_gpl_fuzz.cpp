// Feeds arbitrary bytes to the GIMP palette reader: every entry it returns
// must carry a well-formed "#rrggbb" colour and a name.
#include <cstddef>
#include <cstdint>

#include "formats/palette_gpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const PaletteEntry& e : parse_gpl_palette(bytes)) {
        if (e.color.size() != 7 || e.color[0] != u'#' || e.name.isEmpty()) __builtin_trap();
        for (qsizetype i = 1; i < 7; ++i)
            if (!QStringLiteral("0123456789abcdef").contains(e.color[i])) __builtin_trap();
    }
    return 0;
}
