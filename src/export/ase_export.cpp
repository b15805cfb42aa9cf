/*
 * Turns a Canvas into an AseAnimation and passes it to the streaming writer. write_document_ase
 * settles the size, layer list, durations and tags first, then leaves a callback with the writer
 * that supplies the cels of one frame at a time. The order made by file_layers ties the parts
 * together: names, looks and the cels of a frame are matched by their position in that list.
 * export_ase puts the save prompt and the result messages around it.
 */
#include "export/ase_export.h"

#include <functional>

#include "app/numeric.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "export/layer_rgba.h"

int ase_base_ms(int fps) {
    // Guards the division below: a rate of 0 or less is treated as 1 fps, which gives 1000 ms.
    if (fps <= 0) fps = 1;
    // At 12 fps 83.33 becomes 83 ms, at 24 fps 41.67 becomes 42 ms. The lower bound keeps a very
    // high rate from giving frames of no length.
    return std::max(1, round_half_even(1000.0 / fps));
}

std::vector<int> ase_frame_durations(const Canvas& c, int fps) {
    const int base = ase_base_ms(fps);
    std::vector<int> out;
    out.reserve(static_cast<size_t>(c.frames.size()));
    // The hold multiplies the base after rounding, so at 24 fps a hold of 3 lasts 3 x 42 = 126 ms,
    // not 125. A hold below 1 still shows the frame once.
    for (int fi = 0; fi < c.frames.size(); ++fi) out.push_back(std::max(1, c.hold_of(fi)) * base);
    return out;
}

namespace {

// The three layers of each cell, bottom first; `look` gives each cell's.
std::vector<AseFileLayer> file_layers(const std::vector<CellInfo>& cells,
                                      const std::function<AseLayerLook(const CellInfo&)>& look) {
    std::vector<AseFileLayer> out;
    out.reserve(cells.size() * 3);
    // Walked backwards because the first cell is the topmost one while the file's list starts at
    // the bottom. Cells A, B come out as the three layers of B, then the three of A.
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
        // A label that is present wins even when it is empty; the layer name is then the suffix
        // alone.
        const QString shown = it->label ? *it->label : it->name;
        const AseLayerLook l = look(*it);
        out.push_back({it->color, shown + QStringLiteral("-色線"), l});
        out.push_back({it->shadow, shown + QStringLiteral("-塗り"), l});
        out.push_back({it->line, shown + QStringLiteral("-黒線"), l});
    }
    return out;
}

// One or two hexadecimal digits.
bool hex_pair(const QString& s, int* v) {
    // A colour text that is too short fails here: for "#ff0" the blue piece is empty. `*v` is
    // written only after every digit has been read.
    if (s.isEmpty() || s.size() > 2) return false;
    int out = 0;
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        int d;
        if (u >= '0' && u <= '9') d = u - '0';
        else if (u >= 'a' && u <= 'f') d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F') d = u - 'A' + 10;
        else return false;
        // Earlier digits move up one hexadecimal place: "a0" gives 10 x 16 + 0 = 160, and a lone
        // "5" gives 5.
        out = out * 16 + d;
    }
    *v = out;
    return true;
}

// An id is text or a number, and each kind has its own value for no tag: the empty text and 0.
// Frames with either are left out of the tags just like frames without an id.
bool is_tag(const std::optional<TagId>& t) {
    if (!t) return false;
    if (const QString* s = std::get_if<QString>(&*t)) return !s->isEmpty();
    return std::get<qint64>(*t) != 0;
}

}  // namespace

std::vector<AseFileLayer> ase_file_layers(const Canvas& c) {
    return file_layers(c.cells, [&c](const CellInfo& ci) {
        return AseLayerLook{cell_blend_word(c, ci), cell_opacity(c, ci)};
    });
}

// Names do not depend on the looks, so default looks are enough and no Canvas is needed.
std::vector<QString> ase_layer_names(const std::vector<CellInfo>& cells) {
    std::vector<QString> out;
    for (const AseFileLayer& l : file_layers(cells, [](const CellInfo&) { return AseLayerLook{}; }))
        out.push_back(l.name);
    return out;
}

void ase_tag_colour(const QString& color, int* r, int* g, int* b) {
    const QString c = color.isEmpty() ? QStringLiteral("#ffffff") : color;
    // The first character is skipped unchecked. Reading stops at the first piece that fails, when
    // earlier channels may already be set: "#12zz34" has put 18 in red before green fails. All
    // three are therefore overwritten together.
    if (!hex_pair(c.mid(1, 2), r) || !hex_pair(c.mid(3, 2), g) || !hex_pair(c.mid(5, 2), b)) *r = *g = *b = 255;
}

std::vector<AseTagSpec> ase_tags(const Canvas& c) {
    std::vector<AseTagSpec> out;
    const int n = c.frames.size();
    for (int f = 0; f < n;) {
        const std::optional<TagId> t = c.tag_of(f);
        // An id without a definition yields no tag; its frames are stepped over one by one.
        const TagDef* def = is_tag(t) ? c.frame_tag_defs.find(*t) : nullptr;
        if (!def) {
            ++f;
            continue;
        }
        // The inner loop moves `f` past the run, so the outer loop goes on at the first frame
        // after it. A gap splits a tag: frames x, x, none, x give the records 0-1 and 3-3.
        const int from = f;
        while (f < n && f < c.frame_tag_map.size() && c.frame_tag_map[f] == t) ++f;
        AseTagSpec s;
        s.from = from;
        // `to` is inclusive: a run over frames 2, 3 and 4 leaves `f` at 5 and `to` at 4.
        s.to = f - 1;
        s.name = def->name.isNull() ? QString() : def->name;
        ase_tag_colour(def->color, &s.r, &s.g, &s.b);
        out.push_back(s);
    }
    return out;
}

QString ase_export_path(const QString& chosen) {
    // Any other suffix is kept as part of the name: "run.png" becomes "run.png.aseprite".
    if (chosen.endsWith(QLatin1String(".aseprite")) || chosen.endsWith(QLatin1String(".ase"))) return chosen;
    return chosen + QStringLiteral(".aseprite");
}

Status write_document_ase(Canvas& c, const QString& path, int fps, AseExportSummary* summary) {
    AseAnimation a;
    a.W = c.W;
    a.H = c.H;
    // Filled in step with layer_names and layer_looks; entry k tells the callback below which
    // document layer supplies file layer k.
    std::vector<int> layers;  // global index of each file layer
    for (const AseFileLayer& l : ase_file_layers(c)) {
        a.layer_names.push_back(l.name);
        a.layer_looks.push_back(l.look);
        layers.push_back(l.layer);
    }
    a.frame_durations = ase_frame_durations(c, fps);
    a.tags = ase_tags(c);
    const int W = c.W, H = c.H;
    // Each frame is read as stored: nothing parked is made whole here, and
    // the conversion runs on the writer's workers.
    a.frame_cels = [&c, &layers, W, H](int f) {
        // `c` and `layers` are held by reference, so the callback must not be called once this
        // function has returned.
        const FrameSnapshot frame = c.frames.snapshot(f);
        AseFrameCels cels(layers.size());
        for (size_t k = 0; k < layers.size(); ++k) {
            const int li = layers[k];
            // A cel skipped here or below keeps its default value but also its place, so later
            // cels still line up with their layers.
            if (li < 0 || li >= static_cast<int>(frame.size())) continue;
            const StoredLayer& l = frame[static_cast<size_t>(li)];
            if (l.image.isNull() && !l.parked) continue;
            // The conversion takes its own copy of the stored layer, since `frame` ends with this
            // callback and the conversion may run later.
            cels[k] = AseCelSource{l.identity, [l, W, H] { return stored_layer_to_rgba(l, W, H); }};
        }
        return cels;
    };
    // Exceptions thrown while frames are read or written become a failed Status, so callers have
    // one kind of failure to handle.
    Status st = Status::ok();
    try {
        st = write_ase_streamed(path, a);
    } catch (const std::exception&) {
        st = Status::fail(QStringLiteral("フレームを読み出せませんでした。メモリが足りない可能性があります。"));
    }
    // Filled only on success; after a failure the caller's summary is left as it was.
    if (st && summary) *summary = {c.frames.size(), static_cast<int>(a.layer_names.size()), static_cast<int>(a.tags.size())};
    return st;
}

QString ase_export_message(const QString& path, const AseExportSummary& s) {
    QString text = QStringLiteral("Asepriteファイルを書き出しました:\n%1\n%2フレーム / %3レイヤー").arg(path).arg(s.frames).arg(s.layers);
    if (s.tags > 0) text += QStringLiteral(" / %1タグ").arg(s.tags);
    return text;
}

void export_ase(QWidget* parent, Canvas* c, int fps) {
    const QString chosen = prompt().save_file(parent, QStringLiteral("Aseprite書き出し"),
                                              QStringLiteral("animation.aseprite"),
                                              QStringLiteral("Aseprite (*.aseprite *.ase)"));
    // No path means the prompt was cancelled, which ends the command without a message.
    if (chosen.isEmpty()) return;
    const QString path = ase_export_path(chosen);
    AseExportSummary s;
    const Status st = write_document_ase(*c, path, fps, &s);
    if (!st) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"), st.error);
        return;
    }
    prompt().message(MessageKind::Information, parent, QStringLiteral("完了"), ase_export_message(path, s));
}
