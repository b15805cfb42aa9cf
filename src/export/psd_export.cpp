/*
 * Turns the current frame into PSD layer records and saves them. psd_layers_of first fills in
 * names, blend modes, opacity and visibility on the calling thread, then flattens the cells'
 * pixels in parallel from one shared frame snapshot. export_psd asks for the path before any of
 * this work and reports the outcome, including running out of memory, in a message box.
 */
#include "export/psd_export.h"

#include <atomic>
#include <new>

#include "app/parallel.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "export/layer_rgba.h"

namespace {

// Shown when any of the cell's three layers with an entry is shown, or when
// none has one.
bool visible_of(const Canvas& c, const CellInfo& ci) {
    bool any_entry = false;
    for (int li : {ci.line, ci.color, ci.shadow}) {
        // An index that is negative or past the end counts as no entry, so it neither shows nor
        // hides the cell.
        if (li < 0 || li >= c.layer_visible.size()) continue;
        any_entry = true;
        if (c.layer_visible[li]) return true;
    }
    return !any_entry;
}

}  // namespace

std::vector<PsdLayerSpec> psd_layers_of(Canvas& c) {
    const FrameSnapshot frame = c.frames.snapshot(c.current_frame);
    const int n = static_cast<int>(c.cells.size());
    std::vector<PsdLayerSpec> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Reverses the order: with 3 cells, record 0 comes from cell 2 and record 2 from cell 0.
        // The parallel loop below must use the same mapping, or pixels would land under another
        // cell's name.
        const CellInfo& ci = c.cells[static_cast<size_t>(n - 1 - i)];
        PsdLayerSpec& s = out[static_cast<size_t>(i)];
        s.name = ci.label ? *ci.label : ci.name;
        s.blend = cell_blend_word(c, ci);
        s.opacity = cell_opacity(c, ci);
        s.visible = visible_of(c, ci);
    }
    // One cell per worker: each flattens its three layers as the screen
    // stacks them, at full strength and plainly (the record's opacity and
    // blend mode carry the cell's), and converts the result.
    const qint64 cell_bytes = qint64(c.W) * c.H * 4 * 2;
    // Workers only raise this flag; the exception is thrown again on the calling thread once the
    // loop is over. Each worker writes to its own record, so the records need no lock.
    std::atomic<bool> no_memory{false};
    parallel_for(c.work_pool(), n, [&](int i) {
        const CellInfo& ci = c.cells[static_cast<size_t>(n - 1 - i)];
        try {
            CompositeParams prm = export_params(c, {ci});
            // export_params was given a single cell, so front() is the whole list. Leaving its
            // opacity in place would apply it twice, once in the pixels and again through the
            // record.
            prm.cells.front().mode = QPainter::CompositionMode_SourceOver;
            prm.cells.front().opacity = 1.0;
            const QImage flat = compose_export(prm, frame);
            // A null picture is treated like a failed allocation, so no record is returned with
            // its pixels missing.
            if (flat.isNull()) throw std::bad_alloc();
            out[static_cast<size_t>(i)].rgba = layer_to_rgba(flat);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
    }, ParallelBound::memory(cell_bytes, qint64(1) << 30));
    if (no_memory) throw std::bad_alloc();
    return out;
}

QString psd_export_path(const QString& chosen) {
    return chosen.endsWith(QLatin1String(".psd")) ? chosen : chosen + QStringLiteral(".psd");
}

void export_psd(QWidget* parent, Canvas* c) {
    const QString chosen = prompt().save_file(parent, QStringLiteral("PSD書き出し"), QStringLiteral("frame.psd"),
                                              QStringLiteral("Photoshop (*.psd)"));
    if (chosen.isEmpty()) return;
    const QString path = psd_export_path(chosen);
    Status st = Status::ok();
    // psd_layers_of reports lack of memory by throwing; here it becomes an ordinary failed status,
    // handled like a write error.
    try {
        st = _write_psd(path, c->W, c->H, psd_layers_of(*c));
    } catch (const std::bad_alloc&) {
        st = Status::fail(QStringLiteral("メモリが足りません。"));
    }
    if (!st) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"), st.error);
        return;
    }
    prompt().message(MessageKind::Information, parent, QStringLiteral("完了"),
                     QStringLiteral("PSDを書き出しました:\n") + path);
}
