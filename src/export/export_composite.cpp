/*
 * Collects from a Canvas what compose_frame needs to flatten frames, and holds the text helpers
 * for export names and failures. export_params comes first and gathers the cells, visibility and
 * background; compose_export then applies the result to a frame, stored or whole, without being
 * given the Canvas.
 */
#include "export/export_composite.h"

#include "document/canvas.h"
#include "document/color_pen_mask.h"
#include "formats/file_io.h"

double cell_opacity(const Canvas& c, const CellInfo& ci) { return c.opacity_of(ci.line); }

QString cell_blend_word(const Canvas& c, const CellInfo& ci) {
    // Entries are found by cell name, so cells with the same name share one mode.
    const auto it = c.cell_blend_modes.find(ci.name);
    if (it == c.cell_blend_modes.end()) return QStringLiteral("normal");
    // ase_file_layers puts this word into the layer looks, so a mode missing from the list is
    // exported as "normal".
    static const QString known[] = {QStringLiteral("normal"), QStringLiteral("multiply"), QStringLiteral("add"),
                                    QStringLiteral("overlay")};
    for (const QString& k : known)
        if (it->second == k) return k;
    return QStringLiteral("normal");
}

CompositeParams export_params(Canvas& c, const std::vector<CellInfo>& cells, bool honour_visibility,
                              QColor background, LayerKinds kinds) {
    CompositeParams prm;
    prm.W = c.W;
    prm.H = c.H;
    prm.cells.reserve(cells.size());
    // A layer index below 0 is drawn as missing.
    for (const CellInfo& ci : cells)
        prm.cells.push_back({kinds.color ? ci.color : -1, kinds.shadow ? ci.shadow : -1, kinds.line ? ci.line : -1,
                             c._get_cell_composition_mode(ci), cell_opacity(c, ci)});
    // Otherwise both fields keep their defaults, and that is what lets hidden layers and colours
    // be drawn.
    if (honour_visibility) {
        prm.layer_visible = c.layer_visible;
        prm.hidden_colors = c.color_pen_hidden_colors;
    }
    prm.blank = c._blank_layer();
    prm.rough = false;
    prm.background = background.rgba();
    return prm;
}

CompositeParams export_params(Canvas& c, bool honour_visibility, QColor background) {
    return export_params(c, c.cells, honour_visibility, background);
}

QImage compose_export(const CompositeParams& params, const FrameSnapshot& frame, QThreadPool* pool) {
    // No mask function: hidden colour-pen colours are masked band by band,
    // which any thread can do.
    return compose_frame(params, frame, nullptr, pool);
}

QImage compose_export(const CompositeParams& params, const Frame& frame, QThreadPool* pool) {
    // Whole images are masked in one go through this function, which refers to `params` only for
    // the length of the call.
    return compose_frame(params, frame, [&params](const QImage& img) { return color_pen_masked(img, params.hidden_colors); },
                         pool);
}

QString safe_file_part(const QString& text) {
    static const QString reserved = QStringLiteral("\\/:*?\"<>|");
    QString out = text;
    // Replaced one for one, so the length stays the same: "a/b:c" becomes "a_b_c".
    for (QChar& ch : out)
        if (reserved.contains(ch) || ch.unicode() < 0x20 || ch.unicode() == 0x7f) ch = QLatin1Char('_');
    return out;
}

QString export_stem(const QString& typed, const QString& fallback) {
    // Trimming comes before the test, so a name of spaces alone also takes the fallback. The
    // fallback is cleaned like typed text: " cut 1/2 " gives "cut 1_2".
    QString s = typed.trimmed();
    if (s.isEmpty()) s = fallback;
    return safe_file_part(s);
}

QString save_failed_text(const QString& path, const Status& st) {
    return QStringLiteral("保存に失敗しました:\n") + path + u'\n' + write_failure_reason(st);
}
