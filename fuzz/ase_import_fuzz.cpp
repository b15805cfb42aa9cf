// Feeds arbitrary bytes to the Aseprite import's cel path: the file parsed
// into its cels, then the document the import makes of them (each cel
// inflated, converted and placed on the canvas in its cell's fill layer,
// linked cels shared, every layer packed as it comes). It must refuse or
// build, never crash, hang or allocate beyond the budgets, and a built
// document has every cell's layers in every frame at the canvas size.
//
// As in the GIF target, a tiny file may declare a canvas of 16384 x 16384,
// whose layers alone would spend seconds an input: canvases past 2^22
// pixels are left to the reader's own target.
#include <QImage>
#include <cstddef>
#include <cstdint>

#include "document/frame_list.h"
#include "formats/ase_reader.h"
#include "project/imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FrameList* like = new FrameList;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    auto parsed = parse_ase_file(bytes, ASE_PALETTE_LIMIT);
    if (parsed.has_value() == !parsed.error.isEmpty()) __builtin_trap();
    if (!parsed) return 0;
    const AseFile& af = *parsed;
    if (af.layers.empty() || af.frames == 0 || int64_t(af.W) * af.H > (int64_t(1) << 22)) return 0;
    auto built = ase_import_document(af, *like);
    if (built.has_value() == !built.error.isEmpty()) __builtin_trap();
    if (!built) return 0;
    const ImportedDocument& d = *built;
    if (d.frames.size() != af.frames || d.cells.size() != af.layers.size()) __builtin_trap();
    for (int fi = 0; fi < d.frames.size(); ++fi) {
        if (d.frame_hold[fi] < 1) __builtin_trap();
        for (const CellInfo& ci : d.cells) {
            const QImage fill = d.frames.layer(fi, ci.shadow);
            if (fill.width() != af.W || fill.height() != af.H) __builtin_trap();
        }
    }
    return 0;
}
