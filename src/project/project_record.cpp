/*
 * Turns a parsed pickle tree into a typed project record, or into a Japanese error text at the
 * first thing that does not fit. check_project_record drives it: it passes the value under each
 * key to a small checker, which fills one part of the record and returns an empty string when all
 * is well. Once cells and frames are both known, the cells' layer indices are checked against each
 * other and the layer count is derived from them. Images are not decoded here: the record only
 * points at their bytes inside the tree, so the tree has to outlive it.
 */
#include "project/project_record.h"

#include <QSet>
#include <algorithm>
#include <climits>

#include "app/constants.h"

// The count is the highest index in use plus one, and at least enough to include the rough layer,
// so an empty cell list still gives LAYER_ROUGH + 1. Cells whose highest index is 9 give 10 if the
// rough layer lies below that. Run check_cell_layers first on data from a file: an index of
// INT_MAX would overflow in the + 1.
int project_layer_count(const std::vector<ProjectCell>& cells) {
    int n = LAYER_ROUGH + 1;
    for (const auto& c : cells) n = std::max({n, c.line + 1, c.color + 1, c.shadow + 1});
    return n;
}

QString check_cell_layers(const std::vector<ProjectCell>& cells, size_t frame_layers) {
    // Bounds the layer count a file can ask for through one huge index. Two cells allow indices
    // below 4 * 2 + 4 = 12; if the longest frame has 20 layers, below 20. The cast to 64 bits
    // comes before the multiplication so that it cannot wrap.
    const int64_t limit = std::max(4 * static_cast<int64_t>(cells.size()) + 4, static_cast<int64_t>(frame_layers));
    // Shared by all cells and all three roles, so a cell whose line and color are the same index
    // is refused as well.
    QSet<int> seen;
    for (const auto& c : cells) {
        for (int idx : {c.line, c.color, c.shadow}) {
            if (idx < 0 || idx >= limit)
                return QStringLiteral("セル %1 のレイヤー番号 %2 が範囲外です。").arg(c.name).arg(idx);
            if (idx == LAYER_ROUGH)
                return QStringLiteral("セル %1 がラフレイヤーの番号 %2 を使っています。").arg(c.name).arg(idx);
            if (seen.contains(idx))
                return QStringLiteral("レイヤー番号 %1 が複数のセルで使われています。").arg(idx);
            seen.insert(idx);
        }
    }
    return {};
}

QString check_layer_budget(int64_t layers, int W, int H) {
    // Bytes of one decoded layer at 4 bytes per pixel: 1920 x 1080 gives 8,294,400. Widening W
    // first keeps the product out of int arithmetic, which 32768 x 32768 x 4 would overflow.
    const int64_t slot = int64_t(W) * H * 4;
    // Dividing the budget, rather than multiplying layers by slot, avoids overflow for a large
    // layer count. The max keeps a zero-sized canvas from dividing by zero. A count equal to
    // max_slots still passes.
    const int64_t max_slots = project_budget::MAX_LAYER_BYTES / std::max<int64_t>(slot, 1);
    if (layers > max_slots)
        return QStringLiteral("プロジェクトが大きすぎます (%1 x %2 のレイヤーが %3 枚を超えます)。")
            .arg(W)
            .arg(H)
            .arg(max_slots);
    return {};
}

QString check_palette_size(int64_t entries) {
    if (entries > project_budget::MAX_PALETTE_ENTRIES)
        return QStringLiteral("パレットの色が多すぎます (%1 色、上限 %2 色)。")
            .arg(entries)
            .arg(project_budget::MAX_PALETTE_ENTRIES);
    return {};
}

namespace {

using K = PickleKind;

// Adds the common "contents are not correct" prefix. The checkers in this namespace return texts
// that already carry it, while check_palette_size and check_cell_layers return bare texts that
// their callers here wrap.
QString bad(const QString& what) {
    return QStringLiteral("プロジェクトファイルの内容が正しくありません: %1").arg(what);
}

// Both bounds are inclusive. A missing key (null) and a value of another kind, booleans included,
// fail just like a number out of range, and *out is then left untouched.
bool get_int(const PickleValue* v, int64_t lo, int64_t hi, int64_t* out) {
    if (!v || v->kind != K::Int || v->integer < lo || v->integer > hi) return false;
    *out = v->integer;
    return true;
}

bool get_str(const PickleValue* v, QString* out) {
    if (!v || v->kind != K::Str) return false;
    *out = v->text();
    return true;
}

// A tag id: text, or an integer (booleans are not ids).
bool get_tag_id(const PickleValue* v, ProjectTagId* out) {
    // Unlike get_int and get_str this does not test for null, so v must point at an existing
    // element.
    if (v->kind == K::Str) {
        *out = v->text();
        return true;
    }
    if (v->kind == K::Int) {
        *out = static_cast<qint64>(v->integer);
        return true;
    }
    return false;
}

bool is_list(const PickleValue* v) { return v && v->kind == K::List; }
bool is_dict(const PickleValue* v) { return v && v->kind == K::Dict; }

QString check_cells(const PickleValue* v, std::vector<ProjectCell>* out) {
    if (!v) return bad(QStringLiteral("cells がありません。"));
    if (!is_list(v) || v->items.empty()) return bad(QStringLiteral("cells が空か、リストではありません。"));
    out->reserve(v->items.size());
    for (size_t i = 0; i < v->items.size(); ++i) {
        const PickleValue* c = v->items[i].get();
        // Built up front because several tests below return it. Positions in messages count from
        // 1.
        const QString where = bad(QStringLiteral("cells の %1 番目が正しくありません。").arg(i + 1));
        if (!is_dict(c)) return where;
        ProjectCell cell;
        int64_t line, color, shadow;
        // The range 0 to INT_MAX makes the casts to int below lossless. The tighter upper limit
        // has to wait for check_cell_layers, which needs the longest frame.
        if (!get_str(c->find("name"), &cell.name) || !get_int(c->find("line"), 0, INT_MAX, &line) ||
            !get_int(c->find("color"), 0, INT_MAX, &color) ||
            !get_int(c->find("shadow"), 0, INT_MAX, &shadow))
            return where;
        // The label is optional, but one that is present and not text fails the whole file.
        if (const PickleValue* label = c->find("label")) {
            QString text;
            if (!get_str(label, &text)) return where;
            cell.label = text;
        }
        cell.line = static_cast<int>(line);
        cell.color = static_cast<int>(color);
        cell.shadow = static_cast<int>(shadow);
        out->push_back(std::move(cell));
    }
    return {};
}

// Collects pointers into the tree instead of copying the image bytes. Frames may differ in length
// or be empty; just the list shape and the kind of each layer are checked.
QString check_frames(const PickleValue* v, std::vector<std::vector<PickleValue*>>* out) {
    if (!v) return bad(QStringLiteral("frames がありません。"));
    if (!is_list(v) || v->items.empty()) return bad(QStringLiteral("frames が空か、リストではありません。"));
    out->reserve(v->items.size());
    for (size_t f = 0; f < v->items.size(); ++f) {
        const PickleValue* frame = v->items[f].get();
        if (!is_list(frame)) return bad(QStringLiteral("フレーム %1 がリストではありません。").arg(f + 1));
        std::vector<PickleValue*> layers;
        layers.reserve(frame->items.size());
        for (size_t l = 0; l < frame->items.size(); ++l) {
            PickleValue* png = frame->items[l].get();
            if (png->kind != K::Bytes)
                return bad(QStringLiteral("フレーム %1 のレイヤー %2 がバイト列ではありません。").arg(f + 1).arg(l + 1));
            layers.push_back(png);
        }
        out->push_back(std::move(layers));
    }
    return {};
}

QString check_palette(const PickleValue* v, std::vector<ProjectPaletteEntry>* out) {
    const QString wrong = bad(QStringLiteral("palette が正しくありません。"));
    if (!is_list(v)) return wrong;
    // Checked before reserve and the loop, so an oversized palette costs no further work.
    if (QString e = check_palette_size(static_cast<int64_t>(v->items.size())); !e.isEmpty()) return bad(e);
    out->reserve(v->items.size());
    for (const auto& item : v->items) {
        // A pair may come as a two-element tuple or list.
        if ((item->kind != K::Tuple && item->kind != K::List) || item->items.size() != 2) return wrong;
        ProjectPaletteEntry e;
        if (!get_str(item->items[0].get(), &e.first) || !get_str(item->items[1].get(), &e.second))
            return wrong;
        out->push_back(std::move(e));
    }
    return {};
}

QString check_blend_modes(const PickleValue* v, std::vector<std::pair<QString, QString>>* out) {
    const QString wrong = bad(QStringLiteral("cell_blend_modes が正しくありません。"));
    if (!is_dict(v)) return wrong;
    // A dict keeps its keys and values alternating in one flat list: with four items the pairs are
    // (0, 1) and (2, 3). Entries are copied out in that order.
    for (size_t i = 0; i + 1 < v->items.size(); i += 2) {
        std::pair<QString, QString> e;
        if (!get_str(v->items[i].get(), &e.first) || !get_str(v->items[i + 1].get(), &e.second))
            return wrong;
        out->push_back(std::move(e));
    }
    return {};
}

QString check_opacity(const PickleValue* v, std::vector<double>* out) {
    const QString wrong = bad(QStringLiteral("layer_opacity が正しくありません。"));
    if (!is_list(v)) return wrong;
    out->reserve(v->items.size());
    for (const auto& item : v->items) {
        // Whole numbers are accepted too, so 1 becomes 1.0. The value's range is not checked here.
        if (item->kind == K::Float) out->push_back(item->real);
        else if (item->kind == K::Int) out->push_back(static_cast<double>(item->integer));
        else return wrong;
    }
    return {};
}

QString check_visible(const PickleValue* v, std::vector<bool>* out) {
    const QString wrong = bad(QStringLiteral("layer_visible が正しくありません。"));
    if (!is_list(v)) return wrong;
    out->reserve(v->items.size());
    for (const auto& item : v->items) {
        // Strictly booleans: an integer 0 or 1 is refused.
        if (item->kind != K::Bool) return wrong;
        out->push_back(item->boolean);
    }
    return {};
}

QString check_tag_map(const PickleValue* v, std::vector<std::optional<ProjectTagId>>* out) {
    const QString wrong = bad(QStringLiteral("frame_tag_map が正しくありません。"));
    if (!is_list(v)) return wrong;
    out->reserve(v->items.size());
    for (const auto& item : v->items) {
        // None stands for no tag and still takes up a place, so positions in the result match
        // those in the list. Whether an id has an entry in frame_tag_defs is not checked.
        if (item->kind == K::None) {
            out->push_back(std::nullopt);
            continue;
        }
        ProjectTagId id;
        if (!get_tag_id(item.get(), &id)) return wrong;
        out->push_back(std::move(id));
    }
    return {};
}

QString check_tag_defs(const PickleValue* v, std::vector<std::pair<ProjectTagId, ProjectTagDef>>* out) {
    const QString wrong = bad(QStringLiteral("frame_tag_defs が正しくありません。"));
    if (!is_dict(v)) return wrong;
    for (size_t i = 0; i + 1 < v->items.size(); i += 2) {
        ProjectTagId id;
        ProjectTagDef def;
        const PickleValue* d = v->items[i + 1].get();
        // A missing name or color makes find give null, which get_str turns into a failure, so
        // both are required.
        if (!get_tag_id(v->items[i].get(), &id) || !is_dict(d) || !get_str(d->find("name"), &def.name) ||
            !get_str(d->find("color"), &def.color))
            return wrong;
        out->emplace_back(std::move(id), std::move(def));
    }
    return {};
}

}  // namespace

Result<ProjectRecord> check_project_record(const PickleValue& root, QSize current_size) {
    using R = Result<ProjectRecord>;
    if (root.kind != K::Dict) return R::fail(bad(QStringLiteral("データが辞書ではありません。")));
    ProjectRecord rec;
    ProjectData& d = rec.data;

    QString e = check_cells(root.find("cells"), &d.cells);
    if (!e.isEmpty()) return R::fail(e);

    const PickleValue* hold = root.find("frame_hold");
    if (!hold) return R::fail(bad(QStringLiteral("frame_hold がありません。")));
    if (!is_list(hold)) return R::fail(bad(QStringLiteral("frame_hold が正しくありません。")));
    // Nothing here compares this length with the number of frames, so users of the record must not
    // assume they are equal.
    d.frame_hold.reserve(hold->items.size());
    for (const auto& item : hold->items) {
        int64_t h;
        if (!get_int(item.get(), INT_MIN, INT_MAX, &h))
            return R::fail(bad(QStringLiteral("frame_hold が正しくありません。")));
        d.frame_hold.push_back(static_cast<int>(h));
    }

    e = check_frames(root.find("frames"), &rec.frame_pngs);
    if (!e.isEmpty()) return R::fail(e);

    // The caller's size is the fallback and each side is replaced separately: a stream with W
    // alone keeps the current height.
    d.W = current_size.width();
    d.H = current_size.height();
    for (auto [key, side] : {std::pair{"W", &d.W}, std::pair{"H", &d.H}}) {
        if (const PickleValue* v = root.find(key)) {
            int64_t x;
            // Zero, negative and non-integer sides get the general error; a side above MAX_SIDE
            // that still fits an int gets the more telling one below.
            if (!get_int(v, 1, INT_MAX, &x)) return R::fail(bad(QStringLiteral("%1 が正しくありません。").arg(key)));
            if (x > project_budget::MAX_SIDE)
                return R::fail(QStringLiteral("キャンバスが大きすぎます (%1 = %2、上限 %3)。")
                                   .arg(key)
                                   .arg(x)
                                   .arg(project_budget::MAX_SIDE));
            *side = static_cast<int>(x);
        }
    }
    // Still needed after the loop, since a side taken from current_size has not been checked yet;
    // a default QSize is -1 x -1.
    if (d.W <= 0 || d.H <= 0 || d.W > project_budget::MAX_SIDE || d.H > project_budget::MAX_SIDE)
        return R::fail(bad(QStringLiteral("キャンバスの大きさがありません。")));

    if (const PickleValue* v = root.find("fps")) {
        int64_t fps;
        if (!get_int(v, INT_MIN, INT_MAX, &fps)) return R::fail(bad(QStringLiteral("fps が正しくありません。")));
        d.fps = static_cast<int>(fps);
    }
    if (const PickleValue* v = root.find("palette")) {
        // Set before the check so that a present but empty list differs from an absent key, which
        // leaves the optional unset. The next three keys work the same way; the two tag fields are
        // plain vectors, where absent and empty look alike.
        d.palette.emplace();
        if (e = check_palette(v, &*d.palette); !e.isEmpty()) return R::fail(e);
    }
    if (const PickleValue* v = root.find("cell_blend_modes")) {
        d.cell_blend_modes.emplace();
        if (e = check_blend_modes(v, &*d.cell_blend_modes); !e.isEmpty()) return R::fail(e);
    }
    if (const PickleValue* v = root.find("layer_opacity")) {
        d.layer_opacity.emplace();
        if (e = check_opacity(v, &*d.layer_opacity); !e.isEmpty()) return R::fail(e);
    }
    if (const PickleValue* v = root.find("layer_visible")) {
        d.layer_visible.emplace();
        if (e = check_visible(v, &*d.layer_visible); !e.isEmpty()) return R::fail(e);
    }
    if (const PickleValue* v = root.find("frame_tag_map"))
        if (e = check_tag_map(v, &d.frame_tag_map); !e.isEmpty()) return R::fail(e);
    if (const PickleValue* v = root.find("frame_tag_defs"))
        if (e = check_tag_defs(v, &d.frame_tag_defs); !e.isEmpty()) return R::fail(e);

    // Frames can have different lengths, and the longest one sets the limit for cell indices.
    size_t longest = 0;
    for (const auto& f : rec.frame_pngs) longest = std::max(longest, f.size());
    if (e = check_cell_layers(d.cells, longest); !e.isEmpty()) return R::fail(bad(e));
    // Must follow check_cell_layers, which rules out the overflowing index. The count comes from
    // the cells alone, so a frame may hold more or fewer images than this.
    rec.layer_count = project_layer_count(d.cells);
    // The decoded-size budget needs the decoded layers: the reader checks it
    // as it decodes.
    return R::ok(std::move(rec));
}
