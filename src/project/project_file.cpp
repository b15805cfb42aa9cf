#include "project/project_file.h"

#include <QHash>
#include <algorithm>
#include <new>
#include <span>

#include "app/layer_image.h"
#include "formats/file_io.h"
#include "project/layer_png.h"
#include "project/pickle_reader.h"
#include "project/pickle_writer.h"
#include "project/project_record.h"

namespace {

QString out_of_memory() { return QStringLiteral("メモリが足りません。"); }

void put_tag_id(PickleWriter& w, const ProjectTagId& id) {
    if (const QString* s = std::get_if<QString>(&id)) w.put_str(*s);
    else w.put_int(std::get<qint64>(id));
}

}  // namespace

QString check_project_writable(const ProjectData& d) {
    if (d.W <= 0 || d.H <= 0 || d.W > project_budget::MAX_SIDE || d.H > project_budget::MAX_SIDE)
        return QStringLiteral("キャンバスの大きさ %1 x %2 は保存できません (上限 %3)。")
            .arg(d.W).arg(d.H).arg(project_budget::MAX_SIDE);
    if (d.cells.empty()) return QStringLiteral("セルがありません。");
    if (d.frames.empty()) return QStringLiteral("フレームがありません。");
    std::vector<size_t> lengths;
    lengths.reserve(d.frames.size());
    for (const auto& f : d.frames) lengths.push_back(f.size());
    if (QString e = check_cell_layers(d.cells, *std::max_element(lengths.begin(), lengths.end())); !e.isEmpty())
        return e;
    return check_layer_budget(lengths, project_layer_count(d.cells), d.W, d.H);
}

QByteArray write_project_stream(const ProjectData& d, const ProjectPngFrames& pngs) {
    qsizetype expected = 4096;
    for (const auto& f : pngs)
        for (const auto& png : f) expected += png.size() + 16;
    PickleWriter w(expected);

    auto str_list = [&](const auto& list, auto put) {
        w.put_list(list.size(), [&](size_t i) { put(list[i]); });
    };
    w.put_dict(13, [&](size_t key) {
        switch (key) {
        case 0: w.put_str(QStringLiteral("version")); w.put_int(1); break;
        case 1: w.put_str(QStringLiteral("W")); w.put_int(d.W); break;
        case 2: w.put_str(QStringLiteral("H")); w.put_int(d.H); break;
        case 3:
            w.put_str(QStringLiteral("cells"));
            str_list(d.cells, [&](const ProjectCell& c) {
                w.put_dict(c.label ? 5 : 4, [&](size_t k) {
                    if (!c.label && k >= 1) ++k;  // no label key
                    switch (k) {
                    case 0: w.put_str(QStringLiteral("name")); w.put_str(c.name); break;
                    case 1: w.put_str(QStringLiteral("label")); w.put_str(*c.label); break;
                    case 2: w.put_str(QStringLiteral("line")); w.put_int(c.line); break;
                    case 3: w.put_str(QStringLiteral("color")); w.put_int(c.color); break;
                    case 4: w.put_str(QStringLiteral("shadow")); w.put_int(c.shadow); break;
                    }
                });
            });
            break;
        case 4:
            w.put_str(QStringLiteral("frame_hold"));
            str_list(d.frame_hold, [&](int h) { w.put_int(h); });
            break;
        case 5: w.put_str(QStringLiteral("fps")); w.put_int(d.fps); break;
        case 6:
            w.put_str(QStringLiteral("frames"));
            str_list(pngs, [&](const std::vector<QByteArray>& frame) {
                str_list(frame, [&](const QByteArray& png) { w.put_bytes(png); });
            });
            break;
        case 7:
            w.put_str(QStringLiteral("palette"));
            str_list(d.palette.value_or(std::vector<ProjectPaletteEntry>{}), [&](const ProjectPaletteEntry& e) {
                w.put_pair([&] { w.put_str(e.first); }, [&] { w.put_str(e.second); });
            });
            break;
        case 8: {
            w.put_str(QStringLiteral("cell_blend_modes"));
            const auto modes = d.cell_blend_modes.value_or(std::vector<std::pair<QString, QString>>{});
            w.put_dict(modes.size(), [&](size_t i) {
                w.put_str(modes[i].first);
                w.put_str(modes[i].second);
            });
            break;
        }
        case 9:
            w.put_str(QStringLiteral("layer_opacity"));
            str_list(d.layer_opacity.value_or(std::vector<double>{}), [&](double o) { w.put_float(o); });
            break;
        case 10:
            w.put_str(QStringLiteral("layer_visible"));
            str_list(d.layer_visible.value_or(std::vector<bool>{}), [&](bool v) { w.put_bool(v); });
            break;
        case 11:
            w.put_str(QStringLiteral("frame_tag_map"));
            str_list(d.frame_tag_map, [&](const std::optional<ProjectTagId>& id) {
                if (id) put_tag_id(w, *id);
                else w.put_none();
            });
            break;
        case 12:
            w.put_str(QStringLiteral("frame_tag_defs"));
            w.put_dict(d.frame_tag_defs.size(), [&](size_t i) {
                const auto& [id, def] = d.frame_tag_defs[i];
                put_tag_id(w, id);
                w.put_dict(2, [&](size_t k) {
                    if (k == 0) { w.put_str(QStringLiteral("name")); w.put_str(def.name); }
                    else { w.put_str(QStringLiteral("color")); w.put_str(def.color); }
                });
            });
            break;
        }
    });
    return w.finish();
}

Result<QByteArray> encode_project(const ProjectData& d) {
    using R = Result<QByteArray>;
    try {
        if (QString e = check_project_writable(d); !e.isEmpty()) return R::fail(e);
        auto pngs = encode_layers_png(d.frames, QSize(d.W, d.H));
        if (!pngs) return R::fail(pngs.error);
        return R::ok(write_project_stream(d, *pngs));
    } catch (const std::bad_alloc&) {
        return R::fail(out_of_memory());
    }
}

Status write_project_file(const QString& path, const ProjectData& d) {
    Result<QByteArray> stream = encode_project(d);
    if (!stream) return Status::fail(stream.error);
    const auto* p = reinterpret_cast<const uint8_t*>(stream->constData());
    return write_file_atomically(path, {std::span<const uint8_t>(p, static_cast<size_t>(stream->size()))});
}

Result<ProjectData> decode_project(const QByteArray& stream, QSize current_size) {
    using R = Result<ProjectData>;
    try {
        Result<PickleRef> root = read_pickle(stream);
        if (!root) return R::fail(root.error);
        Result<ProjectRecord> rec = check_project_record(**root, current_size);
        if (!rec) return R::fail(rec.error);
        ProjectData& d = rec->data;
        const QSize size(d.W, d.H);

        // Decode each distinct byte string once; a shared one gives one
        // shared image (copy-on-write, like the document's own layers).
        std::vector<QByteArray> pngs;
        std::vector<std::pair<size_t, size_t>> first_use;
        QHash<const PickleValue*, size_t> distinct;
        for (size_t f = 0; f < rec->frame_pngs.size(); ++f)
            for (size_t l = 0; l < rec->frame_pngs[f].size(); ++l) {
                const PickleValue* v = rec->frame_pngs[f][l];
                if (!distinct.contains(v)) {
                    distinct.insert(v, pngs.size());
                    pngs.push_back(v->data);
                    first_use.emplace_back(f, l);
                }
            }
        auto images = decode_layers_png(pngs, size, [&](size_t i) {
            return QStringLiteral("フレーム %1 のレイヤー %2").arg(first_use[i].first + 1).arg(first_use[i].second + 1);
        });
        if (!images) return R::fail(QStringLiteral("プロジェクトファイルを読み込めません: %1").arg(images.error));

        QImage blank;
        d.frames.resize(rec->frame_pngs.size());
        for (size_t f = 0; f < rec->frame_pngs.size(); ++f) {
            auto& frame = d.frames[f];
            const auto& src = rec->frame_pngs[f];
            frame.reserve(std::max(src.size(), static_cast<size_t>(rec->layer_count)));
            for (const PickleValue* v : src) frame.push_back((*images)[distinct.value(v)]);
            while (frame.size() < static_cast<size_t>(rec->layer_count)) {
                if (blank.isNull()) blank = make_blank_layer(d.W, d.H);
                if (blank.isNull()) return R::fail(out_of_memory());
                frame.push_back(blank);
            }
        }
        return R::ok(std::move(d));
    } catch (const std::bad_alloc&) {
        return R::fail(out_of_memory());
    }
}

Result<ProjectData> read_project_file(const QString& path, QSize current_size) {
    using R = Result<ProjectData>;
    try {
        Result<QByteArray> bytes = read_whole_file(path);
        if (!bytes) return R::fail(bytes.error);
        return decode_project(*bytes, current_size);
    } catch (const std::bad_alloc&) {
        return R::fail(out_of_memory());
    }
}
