#include "project/project_file.h"

#include <QHash>
#include <algorithm>
#include <atomic>
#include <new>
#include <span>

#include "app/content_id.h"
#include "app/layer_image.h"
#include "formats/budgets.h"
#include "formats/file_io.h"
#include "app/parallel.h"
#include "project/layer_png.h"
#include "project/pickle_reader.h"
#include "project/pickle_writer.h"
#include "project/png_decode.h"
#include "project/png_encode.h"
#include "project/project_record.h"

namespace {

QString out_of_memory() { return QStringLiteral("メモリが足りません。"); }

// Layer images a save or an open holds at once, at most (a batch of frames
// is encoded or decoded together on the worker threads).
constexpr int64_t BATCH_BYTES = int64_t(256) << 20;
constexpr size_t BATCH_FRAMES_MAX = 16;

// Memory the layers being encoded at once may hold in all, and what one
// layer's encoding holds: the layer itself (handed over whole) and a
// little more, since the encoder filters and deflates a band of rows at a
// time and the finished PNG is a small part of the layer. At 4096 x 4096
// six whole layers are encoded at once; layers read by rows (the
// document's packed ones), as many as there are cores.
constexpr int64_t ENCODE_SCRATCH_BYTES = int64_t(448) << 20;
int64_t encode_bytes_per_layer(int W, int H) { return int64_t(W) * H * 4 + (int64_t(8) << 20); }
// A layer read a band of rows at a time holds the band and its PNG, which
// is at most a small part of the layer on the layers a document holds.
int64_t encode_bytes_by_rows(int W, int H) { return int64_t(W) * H / 4 + (int64_t(1) << 20); }

size_t batch_frames(int W, int H, size_t layers) {
    const int64_t frame = std::max<int64_t>(1, int64_t(W) * H * 4 * static_cast<int64_t>(std::max<size_t>(1, layers)));
    return static_cast<size_t>(std::clamp<int64_t>(BATCH_BYTES / frame, 1, BATCH_FRAMES_MAX));
}

QString layer_where(size_t f, size_t l) {
    return QStringLiteral("フレーム %1 のレイヤー %2").arg(f + 1).arg(l + 1);
}

// Every pixel fully transparent (then every byte of a premultiplied layer is zero).
bool fully_transparent(const QImage& img) {
    const int w = img.width();
    for (int y = 0; y < img.height(); ++y) {
        const quint32* p = reinterpret_cast<const quint32*>(img.constScanLine(y));
        quint32 acc = 0;
        for (int x = 0; x < w; ++x) acc |= p[x];
        if (acc >> 24) return false;
    }
    return true;
}

std::vector<ProjectLayerSource> layer_sources(const ProjectData& d, size_t f) {
    if (d.frame_layer_sources) return d.frame_layer_sources(f);
    std::vector<ProjectLayerSource> out;
    for (const QImage& img : d.frame_source(f)) out.push_back({content_id(img), [img] { return img; }});
    return out;
}

// The shared blank of `d`, when it is one of W x H; else a null image.
QImage blank_of(const ProjectData& d) {
    return d.blank.size() == QSize(d.W, d.H) ? d.blank : QImage();
}

// The PNGs of frames the save hands over one at a time, a batch of frames
// encoded together. A layer met again (the shared blank, a frame's shared
// layers) is encoded once and its bytes shared; `blank_png` gets those of
// the shared blank where a frame holds it.
Result<ProjectPngFrames> encode_streamed_frames(const ProjectData& d, QByteArray* blank_png) {
    using R = Result<ProjectPngFrames>;
    const QSize size(d.W, d.H);
    const size_t n = d.frame_lengths.size();
    const size_t longest = n ? *std::max_element(d.frame_lengths.begin(), d.frame_lengths.end()) : 0;
    // Layers read lazily (from the frame storage) hold no pixels until they
    // are encoded, so a batch is bounded by the encoding budget alone; frames
    // handed over whole are batched by their size.
    const size_t batch = d.frame_layer_sources ? BATCH_FRAMES_MAX : batch_frames(d.W, d.H, longest);
    ProjectPngFrames out(n);
    QHash<ContentId, QByteArray> encoded;
    for (size_t f0 = 0; f0 < n; f0 += batch) {
        const size_t f1 = std::min(n, f0 + batch);
        std::vector<std::vector<ProjectLayerSource>> frames;
        frames.reserve(f1 - f0);
        struct Job {
            size_t f, l;
        };
        std::vector<Job> jobs;
        QHash<ContentId, size_t> first;  // layer -> its job in this batch
        std::vector<std::vector<ContentId>> keys(f1 - f0);
        for (size_t f = f0; f < f1; ++f) {
            frames.push_back(layer_sources(d, f));
            const auto& frame = frames.back();
            for (size_t l = 0; l < frame.size(); ++l) {
                const ContentId key = frame[l].identity;
                keys[f - f0].push_back(key);
                if (!encoded.contains(key) && !first.contains(key)) {
                    first.insert(key, jobs.size());
                    jobs.push_back(Job{f - f0, l});
                }
            }
        }
        std::vector<QByteArray> pngs(jobs.size());
        std::vector<QSize> sizes(jobs.size());
        std::atomic<bool> no_memory{false};
        // Each layer is read as it is encoded; as many at once as fit the
        // budget, not one per core.
        // Layers read by rows hold only a band and their PNG while encoded.
        bool whole = false;
        for (const Job& j : jobs) whole = whole || !frames[j.f][j.l].read_rows;
        const int64_t per_layer = whole ? encode_bytes_per_layer(d.W, d.H) : encode_bytes_by_rows(d.W, d.H);
        parallel_for(jobs.size(), [&](size_t i) {
            try {
                const ProjectLayerSource& src = frames[jobs[i].f][jobs[i].l];
                if (src.read_rows) {
                    sizes[i] = src.size;
                    if (src.size == size) pngs[i] = encode_png_rows(d.W, d.H, src.read_rows, src.band_rows);
                    return;
                }
                const QImage img = src.pixels();
                sizes[i] = img.size();
                if (img.size() == size) pngs[i] = encode_layer_png(img);
            } catch (const std::bad_alloc&) {
                no_memory = true;
            }
        }, ParallelBound::memory(per_layer, ENCODE_SCRATCH_BYTES));
        if (no_memory) return R::fail(out_of_memory());
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (sizes[i] != size)
                return R::fail(QStringLiteral("フレーム %1 のレイヤー %2 の大きさ (%3 x %4) がキャンバス (%5 x %6) と違います。")
                                   .arg(f0 + jobs[i].f + 1).arg(jobs[i].l + 1).arg(sizes[i].width())
                                   .arg(sizes[i].height()).arg(size.width()).arg(size.height()));
            if (pngs[i].isEmpty())
                return R::fail(QStringLiteral("フレーム %1 のレイヤー %2 を PNG に変換できません。")
                                   .arg(f0 + jobs[i].f + 1).arg(jobs[i].l + 1));
            encoded.insert(frames[jobs[i].f][jobs[i].l].identity, pngs[i]);
        }
        for (size_t f = f0; f < f1; ++f) {
            out[f].reserve(keys[f - f0].size());
            for (qint64 key : keys[f - f0]) out[f].push_back(encoded.value(key));
        }
    }
    if (const QImage blank = blank_of(d); !blank.isNull()) *blank_png = encoded.value(content_id(blank));
    return R::ok(std::move(out));
}

// The PNG of the shared blank of `d` among the encoded frames, if a frame
// holds it.
QByteArray blank_png_in(const ProjectData& d, const ProjectPngFrames& pngs) {
    const QImage blank = blank_of(d);
    if (blank.isNull()) return {};
    const ContentId id = content_id(blank);
    for (size_t f = 0; f < d.frames.size() && f < pngs.size(); ++f)
        for (size_t l = 0; l < d.frames[f].size() && l < pngs[f].size(); ++l)
            if (content_id(d.frames[f][l]) == id) return pngs[f][l];
    return {};
}

// Every frame of the file holds the same layers, one per global index: as
// many as the reader makes of the cells (so a reopened file keeps them) or
// as the longest frame holds, whichever is more. A frame the document holds
// shorter (frames added after a cell was removed) gets transparent layers
// in its missing slots; the slots it has keep their bytes. The padding is
// `blank` (the PNG of the document's shared blank) where the save met one:
// then the file holds one transparent byte string, and nothing more is
// encoded.
Status pad_frames(ProjectPngFrames& pngs, const ProjectData& d, QByteArray blank) {
    size_t n = static_cast<size_t>(project_layer_count(d.cells));
    for (const auto& f : pngs) n = std::max(n, f.size());
    for (auto& f : pngs) {
        if (f.size() >= n) continue;
        if (blank.isEmpty()) {
            QImage img = blank_of(d);
            if (img.isNull()) img = make_blank_layer(d.W, d.H);
            if (img.isNull()) return Status::fail(out_of_memory());
            blank = encode_layer_png(img);
            if (blank.isEmpty()) return Status::fail(QStringLiteral("透明なレイヤーを PNG に変換できません。"));
        }
        f.resize(n, blank);
    }
    return Status::ok();
}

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
    if (d.palette)
        if (QString e = check_palette_size(static_cast<int64_t>(d.palette->size())); !e.isEmpty()) return e;
    std::vector<size_t> lengths = d.frame_lengths;
    if (!d.frame_source && !d.frame_layer_sources) {
        lengths.clear();
        lengths.reserve(d.frames.size());
        for (const auto& f : d.frames) lengths.push_back(f.size());
    }
    if (lengths.empty()) return QStringLiteral("フレームがありません。");
    return check_cell_layers(d.cells, *std::max_element(lengths.begin(), lengths.end()));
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
                const auto& [id, def_bound] = d.frame_tag_defs[i];
                const ProjectTagDef& def = def_bound;  // a lambda below takes it, which a binding cannot be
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
        const bool streamed = d.frame_source || d.frame_layer_sources;
        QByteArray blank_png;
        auto pngs = streamed ? encode_streamed_frames(d, &blank_png) : encode_layers_png(d.frames, QSize(d.W, d.H));
        if (!pngs) return R::fail(pngs.error);
        if (!streamed) blank_png = blank_png_in(d, *pngs);
        if (Status st = pad_frames(*pngs, d, blank_png); !st) return R::fail(st.error);
        return R::ok(write_project_stream(d, *pngs));
    } catch (const std::bad_alloc&) {
        return R::fail(out_of_memory());
    }
}

Status write_project_file(const QString& path, const ProjectData& d) {
    Result<QByteArray> stream = encode_project(d);
    if (!stream) return Status::fail(stream.error);
    return write_file_atomically(path, *stream);
}

Result<ProjectData> decode_project(const QByteArray& stream, QSize current_size, const ProjectFrameSink& sink) {
    using R = Result<ProjectData>;
    try {
        Result<PickleRef> root = read_pickle(stream);
        if (!root) return R::fail(root.error);
        Result<ProjectRecord> rec = check_project_record(**root, current_size);
        if (!rec) return R::fail(rec.error);
        ProjectData& d = rec->data;
        const QSize size(d.W, d.H);
        const auto& frames = rec->frame_pngs;
        auto failed = [](const QString& why) {
            return R::fail(QStringLiteral("プロジェクトファイルを読み込めません: %1").arg(why));
        };

        // Each distinct byte string is one layer: decoded once per batch of
        // frames that uses it, counted once in the budget, and its bytes
        // dropped after its last use.
        QHash<const PickleValue*, size_t> distinct;
        std::vector<std::pair<size_t, size_t>> first_use;
        std::vector<size_t> last_use;
        std::vector<QByteArray> all;
        for (size_t f = 0; f < frames.size(); ++f)
            for (size_t l = 0; l < frames[f].size(); ++l) {
                const PickleValue* v = frames[f][l];
                auto it = distinct.constFind(v);
                if (it == distinct.cend()) {
                    it = distinct.insert(v, all.size());
                    all.push_back(v->data);
                    first_use.emplace_back(f, l);
                    last_use.push_back(f);
                } else {
                    last_use[*it] = f;
                }
            }
        // Every declared size is checked before anything is decoded.
        if (QString e = check_layers_png(all, size, [&](size_t i) { return layer_where(first_use[i].first, first_use[i].second); });
            !e.isEmpty())
            return failed(e);
        all.clear();

        const QImage blank = make_blank_layer(d.W, d.H);
        if (blank.isNull()) return R::fail(out_of_memory());
        std::vector<char> counted(first_use.size(), 0);  // non-blank layers counted in the budget
        std::vector<char> known_blank(first_use.size(), 0);
        int64_t nonblank = 0;
        size_t longest = 0;
        for (const auto& f : frames) longest = std::max(longest, f.size());
        // Layers taken by rows are small once decoded: a batch is bounded by
        // the decoding's own budget, not by whole layers.
        const bool by_rows = sink.by_rows();
        const size_t batch =
            by_rows ? BATCH_FRAMES_MAX : batch_frames(d.W, d.H, std::max(longest, static_cast<size_t>(rec->layer_count)));

        const int64_t layer_bytes = std::max<int64_t>(1, int64_t(d.W) * d.H * 4);
        const size_t chunk = by_rows ? size_t(BATCH_FRAMES_MAX) * std::max<size_t>(1, longest)
                                     : static_cast<size_t>(std::clamp<int64_t>(2 * BATCH_BYTES / layer_bytes, 1, 64));
        // The layers (or inflated rows) decoded here are let go as the sink
        // packs them: their memory serves the next ones. Idle buffers go
        // when the read ends.
        const std::shared_ptr<PngDecodeBuffers> buffers = PngDecodeBuffers::create(static_cast<size_t>(
            std::max<int64_t>(by_rows ? DECODE_ROWS_BUDGET : 2 * BATCH_BYTES, 2 * layer_bytes)));
        struct CloseAtEnd {
            PngDecodeBuffers* b;
            ~CloseAtEnd() { b->close(); }
        } close_at_end{buffers.get()};
        for (size_t f0 = 0; f0 < frames.size(); f0 += batch) {
            const size_t f1 = std::min(frames.size(), f0 + batch);
            // Uses of each distinct layer this batch decodes: (frame, layer).
            std::vector<size_t> todo;
            QHash<size_t, std::vector<std::pair<size_t, size_t>>> uses;
            for (size_t f = f0; f < f1; ++f) {
                sink.begin_frame(f, std::max(frames[f].size(), static_cast<size_t>(rec->layer_count)), blank);
                for (size_t l = 0; l < frames[f].size(); ++l) {
                    const size_t i = distinct.value(frames[f][l]);
                    if (known_blank[i]) continue;
                    auto& u = uses[i];
                    if (u.empty()) todo.push_back(i);
                    u.emplace_back(f, l);
                }
            }
            // A few layers at a time, so that a frame of many large layers
            // is never held whole here, and the budget stops a file over it
            // before it is all decoded.
            for (size_t k0 = 0; k0 < todo.size(); k0 += chunk) {
                const size_t k1 = std::min(todo.size(), k0 + chunk);
                std::vector<QByteArray> pngs;
                pngs.reserve(k1 - k0);
                for (size_t k = k0; k < k1; ++k)
                    pngs.push_back(frames[first_use[todo[k]].first][first_use[todo[k]].second]->data);
                auto where = [&](size_t k) {
                    return layer_where(first_use[todo[k0 + k]].first, first_use[todo[k0 + k]].second);
                };
                Result<std::vector<QImage>> images;
                std::vector<std::unique_ptr<LayerRowsTarget>> taken;
                std::vector<char> blank_here(k1 - k0, 0);
                if (by_rows) {
                    if (QString e = decode_layers_png_rows(pngs, size, where, sink.rows, taken, buffers); !e.isEmpty())
                        return failed(e);
                    for (size_t k = 0; k < taken.size(); ++k) blank_here[k] = taken[k]->blank();
                } else {
                    images = decode_layers_png(pngs, size, where, buffers);
                    if (!images) return failed(images.error);
                    parallel_for(images->size(), [&](size_t k) { blank_here[k] = fully_transparent((*images)[k]); });
                }
                pngs.clear();
                for (size_t k = 0; k < blank_here.size(); ++k) {
                    const size_t i = todo[k0 + k];
                    if (blank_here[k]) {
                        known_blank[i] = 1;
                    } else if (!counted[i]) {
                        counted[i] = 1;
                        ++nonblank;
                    }
                }
                if (QString e = check_layer_budget(nonblank, d.W, d.H); !e.isEmpty()) return R::fail(e);
                for (size_t k = 0; k < blank_here.size(); ++k) {
                    if (blank_here[k]) continue;
                    for (const auto& [f, l] : uses.value(todo[k0 + k])) {
                        if (by_rows) sink.layer_rows(f, l, *taken[k]);
                        else sink.layer(f, l, (*images)[k]);
                    }
                }
            }
            // The byte strings no later frame uses are done with.
            for (size_t f = f0; f < f1; ++f)
                for (PickleValue* v : frames[f])
                    if (last_use[distinct.value(v)] < f1) {
                        v->data = QByteArray();
                        v->owner = QByteArray();
                    }
        }
        return R::ok(std::move(d));
    } catch (const std::bad_alloc&) {
        return R::fail(out_of_memory());
    }
}

Result<ProjectData> decode_project(const QByteArray& stream, QSize current_size) {
    std::vector<std::vector<QImage>> frames;
    ProjectFrameSink sink;
    sink.begin_frame = [&](size_t, size_t layers, const QImage& blank) { frames.emplace_back(layers, blank); };
    sink.layer = [&](size_t f, size_t l, const QImage& img) { frames[f][l] = img; };
    Result<ProjectData> r = decode_project(stream, current_size, sink);
    if (r) r->frames = std::move(frames);
    return r;
}

Result<ProjectData> read_project_file(const QString& path, QSize current_size, const ProjectFrameSink& sink) {
    using R = Result<ProjectData>;
    try {
        Result<QByteArray> bytes = read_whole_file(path, format_budget::MAX_FILE_BYTES);
        if (!bytes) return R::fail(bytes.error);
        return sink ? decode_project(*bytes, current_size, sink) : decode_project(*bytes, current_size);
    } catch (const std::bad_alloc&) {
        return R::fail(out_of_memory());
    }
}

Result<ProjectData> read_project_file(const QString& path, QSize current_size) {
    return read_project_file(path, current_size, ProjectFrameSink());
}
