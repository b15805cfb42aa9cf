// Feeds arbitrary bytes to the palette import's Aseprite reader: it must end
// in time linear in the input and never read outside it.
#include <cstddef>
#include <cstdint>

#include "formats/palette_ase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // The panel's own limit, and one past anything the input can list.
    const Palette kept = read_aseprite_palette_bytes(bytes, 45);
    if (kept.size() > 45) __builtin_trap();
    const Palette p = read_aseprite_palette_bytes(bytes, 1 << 30);
    // Each colour costs at least three bytes of input.
    if (size_t(p.size()) > size / 3 + 1) __builtin_trap();
    // The first colours do not depend on where the reading stops.
    if (p.mid(0, kept.size()) != kept) __builtin_trap();
    for (const PaletteEntry& e : p)
        if (e.color.size() != 7 || e.name.isEmpty()) __builtin_trap();
    return 0;
}
