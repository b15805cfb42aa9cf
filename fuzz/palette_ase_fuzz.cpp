// Feeds arbitrary bytes to the palette import's Aseprite reader: it must end
// in time linear in the input and never read outside it.
#include <cstddef>
#include <cstdint>

#include "formats/palette_ase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Palette p = read_aseprite_palette_bytes(bytes);
    // Each colour costs at least three bytes of input.
    if (size_t(p.size()) > size / 3 + 1) __builtin_trap();
    for (const PaletteEntry& e : p)
        if (e.color.size() != 7 || e.name.isEmpty()) __builtin_trap();
    return 0;
}
