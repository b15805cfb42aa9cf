// The palette panel's commands on files and frames: import, export, sorting
// and extraction. The readers and writers themselves are widget-free
// (formats/palette_*).
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "app/file_read.h"
#include "app/parallel.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "formats/file_io.h"
#include "formats/palette_ase.h"
#include "formats/palette_colors.h"
#include "formats/palette_gpl.h"
#include "formats/palette_image.h"
#include "panels/color_palette_panel.h"

namespace {

// The last path component's extension from its last dot, lower-cased;
// empty without a dot or when only dots come before it (".gpl").
QString extension_of(const QString& path) {
    const QString base = QFileInfo(path).fileName();
    // Searching from the end makes the last dot count: "line.final.gpl" gives ".gpl", not
    // ".final.gpl".
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot < 0) return {};
    // Stays true when the dot is the first character, since the loop then has nothing to look at,
    // so ".gpl" counts as a bare name. In "a.gpl" the "a" at index 0 clears it.
    bool only_dots = true;
    for (qsizetype i = 0; i < dot; ++i)
        if (base[i] != u'.') only_dots = false;
    if (only_dots) return {};
    return base.mid(dot);
}

// The colours of every fill layer of every frame, in frame and cell order,
// each as LayerColors::take() gives them. The layers are read as stored,
// on the pool: parked ones band by band, never made whole. A layer whose
// content came earlier adds no colour and is left out.
std::vector<std::vector<Rgb24>> fill_layer_colors(const Canvas& c, int min_alpha) {
    // The list is gathered on the calling thread before any worker starts; the workers then only
    // read it.
    std::vector<StoredLayer> layers;
    std::unordered_set<ContentId> seen;
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        const FrameSnapshot stored = c.frames.snapshot(fi);
        for (const CellInfo& cell : c.cells) {
            // A cell's index may lie outside what this frame has stored, so it is checked per
            // frame and such a cell is passed over.
            if (cell.shadow < 0 || cell.shadow >= static_cast<int>(stored.size())) continue;
            StoredLayer l = stored[static_cast<size_t>(cell.shadow)];
            // A parked layer can still have its whole image at hand as the pending source. Taking
            // it here sends the layer down the plain pixel path below, with no unpacking.
            if (l.image.isNull() && l.parked) l.image = l.parked->pending_source();
            if (l.image.isNull() && !l.parked) continue;
            // An identity of 0 is never compared, so such layers are all read. Otherwise a content
            // held over three frames is read once, at its first frame.
            if (l.identity != 0 && !seen.insert(l.identity).second) continue;
            layers.push_back(std::move(l));
        }
    }
    // One slot per layer, sized before the workers start: each writes only its own element, so no
    // lock is needed and the order stays that of the layers, whichever worker ends first.
    std::vector<std::vector<Rgb24>> out(layers.size());
    parallel_for(work_pool(), static_cast<int>(layers.size()), [&](int i) {
        // Kept per worker thread and used again for its next layer, which relies on take() leaving
        // it empty.
        thread_local LayerColors marks;
        const StoredLayer& l = layers[static_cast<size_t>(i)];
        if (!l.image.isNull()) {
            marks.add_pixels(l.image, min_alpha);
        } else {
            const ParkedLayer& rec = *l.parked;
            const qsizetype bpl = qsizetype(rec.width) * 4;
            // Grows to the largest band this thread has met and is then reused. A band 1920 pixels
            // wide with 64 rows needs 1920 * 4 * 64 = 491520 bytes.
            thread_local std::vector<uchar> scratch;
            for (int b = 0; b < rec.band_count(); ++b) {
                const ParkedBand& band = rec.band(b);
                if (band.block < 0) continue;  // all zero: nothing above any threshold
                if (scratch.size() < static_cast<size_t>(bpl * band.rows))
                    scratch.resize(static_cast<size_t>(bpl * band.rows));
                if (!rec.unpack_band(b, scratch.data(), bpl, false)) {
                    // The marks outlive this call. Without emptying them here, colours from the
                    // bands already read would turn up in the next layer this thread handles.
                    marks.take();
                    throw std::runtime_error("a parked layer does not unpack");
                }
                // This QImage only wraps the scratch buffer and copies nothing, so its pixels have
                // to be read before the next band overwrites them.
                marks.add_pixels(QImage(scratch.data(), rec.width, band.rows, bpl, rec.format), min_alpha);
            }
        }
        out[static_cast<size_t>(i)] = marks.take();
    });
    return out;
}

}  // namespace

// ---- Import ----

Palette ColorPalettePanel::_read_aseprite_palette(const QString& path) {
    const auto bytes = read_whole_file(path, MAX_ASE_PALETTE_BYTES);
    // A file that cannot be read looks the same to the caller as one without colours: the import
    // then reports that no colours were found.
    if (!bytes) return {};
    return read_aseprite_palette_bytes(*bytes, MAX_COLORS);
}

void ColorPalettePanel::_import_palette_from_file() {
    const QString path = prompt().open_file(
        this, QStringLiteral("ファイルから色を読み込む"), QString(),
        QStringLiteral("画像・パレットファイル (*.gif *.png *.bmp *.aseprite *.ase *.gpl);;すべて (*)"));
    // A cancelled dialog gives an empty path and leaves the palette as it was.
    if (path.isEmpty()) return;
    // Folded to lower case because the comparisons below are exact; "INK.GPL" has to reach the GPL
    // branch too.
    const QString ext = extension_of(path).toLower();
    Palette colors;
    if (ext == u".gpl") {
        const auto bytes = read_whole_file(path, MAX_GPL_BYTES);
        if (!bytes) {
            prompt().message(MessageKind::Warning, this, QStringLiteral("読み込みエラー"), bytes.error);
            return;
        }
        // This reader is given no colour limit, unlike the other two, so the cut to MAX_COLORS
        // below is what bounds its result.
        colors = parse_gpl_palette(*bytes);
    } else if (ext == u".aseprite" || ext == u".ase") {
        colors = _read_aseprite_palette(path);
    } else {
        const auto bytes = read_whole_file(path, MAX_PALETTE_IMAGE_BYTES);
        QImage img;
        if (bytes) img = QImage::fromData(*bytes);
        // Null both when the file could not be read and when its bytes do not decode as an image;
        // one message serves both. Any extension not named above ends up here.
        if (img.isNull()) {
            prompt().message(MessageKind::Warning, this, QStringLiteral("読み込みエラー"),
                             QStringLiteral("画像を開けませんでした"));
            return;
        }
        colors = palette_from_image(img, MAX_COLORS);
        if (colors.isEmpty()) {
            prompt().message(MessageKind::Information, this, QStringLiteral("色なし"),
                             QStringLiteral("不透明ピクセルが見つかりませんでした"));
            return;
        }
    }
    if (colors.isEmpty()) {
        prompt().message(MessageKind::Information, this, QStringLiteral("色なし"),
                         QStringLiteral("読み込める色が見つかりませんでした"));
        return;
    }
    // The cut comes before duplicates are dropped.
    if (colors.size() > MAX_COLORS) colors.resize(MAX_COLORS);
    // Duplicates are judged by the colour text alone, so an entry already in the palette keeps its
    // place and name. With A and B in the palette, a file of B, C, C adds C once and reports 1 of
    // 3.
    QSet<QString> existing_hex;
    for (const PaletteEntry& e : palette) existing_hex.insert(e.color);
    int added = 0;
    for (const PaletteEntry& e : colors) {
        if (existing_hex.contains(e.color)) continue;
        // Import appends and never replaces. The limit holds for one file, not for the palette: 45
        // entries can become 90.
        palette.push_back(e);
        existing_hex.insert(e.color);
        ++added;
    }
    _build_grid();
    prompt().message(MessageKind::Information, this, QStringLiteral("読み込み完了"),
                     QString::number(colors.size()) + QStringLiteral(" 色中 ") + QString::number(added) +
                         QStringLiteral(" 色を作業パレットに追加しました"));
}

// ---- Export ----

void ColorPalettePanel::_export_palette() {
    // Asked before the dialog, so that nobody picks a file name for nothing.
    if (palette.isEmpty()) {
        prompt().message(MessageKind::Information, this, QStringLiteral("パレット空"),
                         QStringLiteral("パレットが空です"));
        return;
    }
    const QString path = prompt().save_file(this, QStringLiteral("パレットを書き出す"), QStringLiteral("palette"),
                                            QStringLiteral("GIMP Palette (*.gpl);;パレット画像PNG (*.png)"));
    if (path.isEmpty()) return;
    if (extension_of(path).compare(u".png", Qt::CaseInsensitive) == 0) {
        _export_palette_png(path);
        return;
    }
    // Whatever is not a PNG becomes a GPL file, judged by the typed name and not by the chosen
    // filter: "palette" is saved as "palette.gpl", "a.txt" as "a.txt.gpl".
    _export_gpl(path.endsWith(u".gpl") ? path : path + QStringLiteral(".gpl"));
}

void ColorPalettePanel::_export_gpl(const QString& path) {
    const Status st = write_file_atomically(path, gpl_palette_text(palette));
    if (!st) {
        prompt().message(MessageKind::Warning, this, QStringLiteral("出力エラー"), st.error);
        return;
    }
    prompt().message(MessageKind::Information, this, QStringLiteral("出力完了"),
                     QStringLiteral("GPLパレットを保存:\n") + path);
}

void ColorPalettePanel::_export_palette_png(const QString& path) {
    const auto png = palette_image_png(palette);
    // When encoding fails nothing is written, and the encoder's error takes the same way to the
    // user as a write error.
    const Status st = png ? write_file_atomically(path, *png) : Status::fail(png.error);
    if (!st) {
        prompt().message(MessageKind::Warning, this, QStringLiteral("出力エラー"), st.error);
        return;
    }
    prompt().message(MessageKind::Information, this, QStringLiteral("出力完了"),
                     QStringLiteral("パレット画像を保存:\n") + path);
}

// ---- Sorting and extraction ----

void ColorPalettePanel::_sort_palette(const QString&) {
    sort_palette_hue_lum(palette);
    _build_grid();
}

void ColorPalettePanel::_extract_palette_from_frames() {
    if (!_canvas) return;
    DistinctColors found;
    // The pool has finished by the time this loop runs, so merging needs no lock. Colours come in
    // by layer order, which settles ties in the sort below.
    for (const std::vector<Rgb24>& colours : fill_layer_colors(*_canvas, 10)) found.add_colors(colours);
    const QString title = QStringLiteral("パレット抽出");
    if (found.colors().empty()) {
        prompt().message(MessageKind::Information, this, title, QStringLiteral("塗りが見つかりませんでした。"));
        return;
    }
    std::vector<Rgb24> sorted = found.colors();
    // Stable, so colours with equal keys keep the order in which they were found. The shifts split
    // the packed value: 0xff8000 gives 255, 128 and 0.
    std::stable_sort(sorted.begin(), sorted.end(), [](Rgb24 a, Rgb24 b) {
        return key_hue_lum(int(a >> 16) & 255, int(a >> 8) & 255, int(a) & 255) <
               key_hue_lum(int(b >> 16) & 255, int(b >> 8) & 255, int(b) & 255);
    });
    if (sorted.size() > size_t(MAX_COLORS)) {
        const QString n = QString::number(MAX_COLORS);
        // Asked before the palette is touched, so a no leaves it whole. The cut follows the sort:
        // of 60 colours the last 15 in hue order go, however much they are used.
        const bool yes = prompt().question(
            this, title,
            QString::number(sorted.size()) + QStringLiteral(" 色が見つかりました。\n上限") + n +
                QStringLiteral("色を超えるため先頭") + n + QStringLiteral("色のみ登録します。\n続けますか？"));
        if (!yes) return;
        sorted.resize(MAX_COLORS);
    }
    Palette fresh;
    for (Rgb24 c : sorted) {
        const QString hex = palette_hex(int(c >> 16) & 255, int(c >> 8) & 255, int(c) & 255);
        fresh.push_back({hex, hex});
    }
    // Extraction replaces the working palette, where an import adds to it. The new list is
    // complete before the old one is given up.
    palette = std::move(fresh);
    _build_grid();
    prompt().message(MessageKind::Information, this, title,
                     QString::number(palette.size()) + QStringLiteral(" 色をパレットに登録しました。"));
}
