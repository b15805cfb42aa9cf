// The PSD import: a layered file becomes one frame with a cell per layer
// (each layer in its cell's fill layer, with its blend mode and opacity);
// the file lists its layers bottom first, so its top layer becomes cell A
// and the stacking stays the file's. A file of one layer or a merged image
// alone goes through the frame import.
#include <QFileInfo>
#include <new>

#include "app/constants.h"
#include "app/file_read.h"
#include "app/ui/prompt.h"
#include "formats/budgets.h"
#include "formats/psd_reader.h"
#include "mainwindow/main_window.h"
#include "project/import_document.h"
#include "project/imports.h"

void import_psd(MainWindow& mw) {
    const QString path = prompt().open_file(&mw, QStringLiteral("PSDファイルを開く"), QString(),
                                            QStringLiteral("PSD (*.psd);;すべて (*)"));
    if (path.isEmpty()) return;
    auto read_error = [&mw](const QString& text) {
        prompt().message(MessageKind::Critical, &mw, QStringLiteral("読み込みエラー"), text);
    };

    std::optional<PsdReadResult> psd;
    {
        auto raw = read_whole_file(path, format_budget::MAX_FILE_BYTES);
        if (!raw) return read_error(raw.error);
        auto parsed = parse_psd_bytes(*raw);
        if (!parsed) return read_error(parsed.error);
        psd = std::move(parsed.value);
    }
    const int n = static_cast<int>(psd->layers_rgba.size());
    if (n <= 1) {
        mw._apply_imported_frames(psd->layers_rgba, psd->W, psd->H, std::nullopt, QFileInfo(path).fileName());
        return;
    }

    Canvas& c = *mw.canvas;
    std::optional<ImportedDocument> d;
    try {
        d.emplace(c.frames, psd->W, psd->H);
        d->cells = ImportedDocument::layered_cells(n);
        d->add_frame(ImportedDocument::layer_count(d->cells));
        d->complete_lists();
        for (int r = 0; r < n; ++r) {
            const int i = n - 1 - r;  // the cell of record r
            RgbaImage& rgba = psd->layers_rgba[size_t(r)];
            const QImage layer = layer_from_rgba(rgba);
            if (layer.isNull()) throw std::bad_alloc();
            rgba = RgbaImage();  // the layer image holds its own copy
            d->set_layer(0, d->cells[size_t(i)].shadow, layer);
            if (r < psd->layer_names.size() && !psd->layer_names[r].isEmpty())
                d->cells[size_t(i)].label = psd->layer_names[r];
            if (r < psd->layer_blends.size() && size_t(r) < psd->layer_opacities.size())
                d->set_cell_look(i, psd->layer_blends[r], psd->layer_opacities[size_t(r)] / 255.0);
        }
    } catch (const std::bad_alloc&) {
        return read_error(import_memory_error());
    }
    const int W = d->W, H = d->H;
    finish_gestures(c);
    install_imported_document(c, std::move(*d));
    refresh_after_import(mw);
    mw._mark_saved();
    prompt().message(MessageKind::Information, &mw, QStringLiteral("PSDインポート完了"),
                     QStringLiteral("%1レイヤーを%2セルの塗りに割り当てました。\nサイズ: %3×%4")
                         .arg(n)
                         .arg(n)
                         .arg(W)
                         .arg(H));
}
