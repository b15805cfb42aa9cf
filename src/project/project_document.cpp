/*
 * Copies a canvas into the record a save writes, and puts a record read from a file back into a
 * canvas. A save takes the small values at once but leaves the pixels behind callbacks that read
 * the canvas when the writer asks for them. An open has two steps: the file is first decoded
 * through a sink into a separate frame list, and that list is then moved into the canvas with the
 * rest of the record. A failed read therefore ends before the canvas is touched. The second step
 * also repairs lengths, ranges and indices that don't fit together.
 */
#include "project/project_document.h"

#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/constants.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "project/project_file.h"

Frame frame_as_shown(const Canvas& c, int fi) {
    Frame layers = c.frames.layers(fi);
    if (fi != c.current_frame || !c.sel_origin) return layers;
    const QPoint at = *c.sel_origin;
    // Drawn onto a copy: the painter detaches it from the document's layer.
    auto draw = [&](int li, const QImage& piece) {
        if (li < 0 || li >= layers.size() || piece.isNull()) return;
        QImage out = to_layer_format(layers[li]);
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(at, piece);
        // Ended before the image is stored: copying a QImage that is still being painted on makes
        // a deep copy instead of sharing its pixels.
        p.end();
        layers[li] = out;
    };
    // Pieces kept per layer take precedence; the single piece is drawn only when there are none.
    if (!c.sel_pixmap_layers.empty()) {
        for (const auto& [li, piece] : c.sel_pixmap_layers) draw(li, piece);
    } else if (c.sel_pixmap) {
        draw(c.current_layer, *c.sel_pixmap);
    }
    return layers;
}

ProjectData project_from_document(const Canvas& c, const Palette& palette, int fps) {
    ProjectData d;
    d.W = c.W;
    d.H = c.H;
    d.cells.reserve(c.cells.size());
    for (const CellInfo& ci : c.cells) d.cells.push_back({ci.name, ci.label, ci.line, ci.color, ci.shadow});
    d.frame_hold.assign(c.frame_hold.begin(), c.frame_hold.end());
    d.fps = fps;
    d.blank = c.frames.blank();
    d.frame_lengths.reserve(static_cast<size_t>(c.frames.size()));
    // The lengths are recorded up front because the writer checks the cells against the longest
    // frame, and plans its batches, before it asks for pixels.
    for (int fi = 0; fi < c.frames.size(); ++fi) d.frame_lengths.push_back(static_cast<size_t>(c.frames.layer_count(fi)));
    d.frame_source = [&c](size_t fi) {
        const Frame f = frame_as_shown(c, static_cast<int>(fi));
        return std::vector<QImage>(f.begin(), f.end());
    };
    d.frame_layer_sources = [&c](size_t f) {
        const int fi = static_cast<int>(f);
        std::vector<ProjectLayerSource> out;
        // The identity comes from the image as drawn, not from the stored layer. The writer
        // encodes each identity once, so reusing the stored one could give this frame the bytes of
        // the layer without its piece.
        if (fi == c.current_frame && c.sel_origin) {
            // A floating piece is drawn in: the frame as shown, whole.
            for (const QImage& img : frame_as_shown(c, fi)) out.push_back({content_id(img), [img] { return img; }});
            return out;
        }
        const QImage blank = c.frames.blank();
        for (const StoredLayer& l : c.frames.snapshot(fi)) {
            if (!l.image.isNull()) {
                // The image is captured by value, so the source keeps its pixels alive until a
                // worker encodes them.
                out.push_back({l.identity, [img = l.image] { return img; }});
            } else {
                // Parked records are never changed, so any thread may read
                // one; the writer reads one of the layer's format a band
                // at a time.
                const ParkedRef rec = l.parked;
                ProjectLayerSource src{l.identity, [rec, blank] {
                                           return unpark_layers({rec}, nullptr, nullptr, blank).front();
                                       }};
                // Row reads promise LAYER_FORMAT, so a record in another format leaves `read_rows`
                // unset and the writer falls back to `pixels`, which unpacks the layer whole.
                if (rec->format == LAYER_FORMAT)
                    src.read_rows = [rec](int y0, int rows, uchar* dst, qsizetype bpl) {
                        return rec->read_rows(y0, rows, dst, bpl);
                    };
                // With row reads the writer compares this size with the canvas before it reads a
                // single row.
                src.size = QSize(rec->width, rec->height);
                src.band_rows = rec->band_rows();
                out.push_back(std::move(src));
            }
        }
        return out;
    };
    d.palette = palette_to_project(palette);
    d.cell_blend_modes.emplace(c.cell_blend_modes.begin(), c.cell_blend_modes.end());
    d.layer_opacity.emplace(c.layer_opacity.begin(), c.layer_opacity.end());
    d.layer_visible.emplace(c.layer_visible.begin(), c.layer_visible.end());
    d.frame_tag_map.assign(c.frame_tag_map.begin(), c.frame_tag_map.end());
    for (const auto& [id, def] : c.frame_tag_defs) d.frame_tag_defs.emplace_back(id, ProjectTagDef{def.name, def.color});
    return d;
}

Palette palette_from_project(const std::vector<ProjectPaletteEntry>& entries) {
    Palette p;
    p.reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& [name, color] : entries) p.append(PaletteEntry{name, color});
    return p;
}

std::vector<ProjectPaletteEntry> palette_to_project(const Palette& palette) {
    std::vector<ProjectPaletteEntry> v;
    v.reserve(static_cast<size_t>(palette.size()));
    for (const PaletteEntry& e : palette) v.emplace_back(e.name, e.color);
    return v;
}

namespace {

enum class LayerKind { Line, Color, Shadow, None };

// Cells are searched in order and the first match wins; None means that no cell has the index, as
// can happen for the rough layer.
LayerKind kind_of(const std::vector<CellInfo>& cells, int li) {
    for (const CellInfo& ci : cells) {
        if (ci.line == li) return LayerKind::Line;
        if (ci.color == li) return LayerKind::Color;
        if (ci.shadow == li) return LayerKind::Shadow;
    }
    return LayerKind::None;
}

// NaN gets past clamp's comparisons unchanged, so it is turned into fully opaque first. Otherwise
// 1.7 becomes 1.0 and -0.2 becomes 0.0.
double clamped_opacity(double o) { return std::isnan(o) ? 1.0 : std::clamp(o, 0.0, 1.0); }

}  // namespace

Result<OpenedProject> read_project_for(const Canvas& c, const QString& path) {
    using R = Result<OpenedProject>;
    FrameList frames = FrameList::like(c.frames);
    ProjectFrameSink sink;
    // Frames are begun in file order, so the index passed to the later callbacks is the position
    // in `frames`. Each slot starts as the shared blank because the decoder doesn't report
    // transparent layers: a slot it never mentions is already right.
    sink.begin_frame = [&frames](size_t, size_t layers, const QImage& blank) {
        frames.set_blank(blank);
        frames.append(Frame(static_cast<qsizetype>(layers), blank));
    };
    // Each layer packed as it arrives: the document makes whole what it
    // shows once the open is applied.
    sink.layer = [&frames](size_t f, size_t l, const QImage& img) {
        frames.set_layer(static_cast<int>(f), static_cast<int>(l), img);
        frames.park_outside_window();
    };
    // Layers come by rows and are packed as they are decoded, so none is
    // ever whole here.
    struct Packer final : LayerRowsTarget {
        ParkedLayerWriter writer;
        std::shared_ptr<ParkedLayer> rec;
        Packer(int w, int h) : writer(w, h, LAYER_FORMAT) {}
        int band_rows() const override { return writer.band_rows(); }
        // The position arguments are unused, since the writer takes bands without one: they have
        // to arrive from the top down, each `band_rows()` high except perhaps the last.
        void put(int, int, const uchar* pixels) override {
            writer.put_band(pixels);
            if (!rec) rec = writer.finish();  // null until the last band
        }
        // A true answer makes the decoder skip the layer, which keeps it out of the layer budget
        // and leaves its slots on the shared blank.
        bool blank() const override { return writer.blank(); }
    };
    sink.rows = [](QSize size) -> std::unique_ptr<LayerRowsTarget> {
        return std::make_unique<Packer>(size.width(), size.height());
    };
    sink.layer_rows = [&frames](size_t f, size_t l, LayerRowsTarget& rows) {
        // The cast holds because `sink.rows` above makes nothing but Packers. A layer used in
        // several slots comes here once for each, and all of them share one record.
        auto& p = static_cast<Packer&>(rows);
        if (p.rec) frames.set_parked_layer(static_cast<int>(f), static_cast<int>(l), p.rec);
    };
    Result<ProjectData> r = read_project_file(path, QSize(c.W, c.H), sink);
    if (!r) return R::fail(r.error);
    return R::ok(OpenedProject{std::move(*r), std::move(frames)});
}

void apply_project_to_document(Canvas& c, ProjectData&& d) {
    FrameList frames = FrameList::like(c.frames);
    for (auto& src : d.frames) {
        frames.append(Frame(src.begin(), src.end()));
        // Lets go of the record's references to these images as soon as the new frame has them.
        src.clear();
    }
    apply_project_to_document(c, std::move(d), std::move(frames));
}

void apply_project_to_document(Canvas& c, ProjectData&& d, FrameList&& loaded) {
    // The code below needs a first cell and a frame 0, so a record without them changes nothing.
    if (d.cells.empty() || loaded.empty() || d.W <= 0 || d.H <= 0) return;  // not a reader's record
    // Built whole before anything of the document changes.
    std::vector<CellInfo> cells;
    cells.reserve(d.cells.size());
    for (const ProjectCell& pc : d.cells) cells.push_back({pc.name, pc.label, pc.line, pc.color, pc.shadow});

    int longest = 0;
    for (int fi = 0; fi < loaded.size(); ++fi) longest = std::max(longest, loaded.layer_count(fi));
    // Counted before `loaded` is moved from.
    const int n = loaded.size();

    // Asked while the old cells are still in place, because the current index refers to them; the
    // answer is used at the end to choose a layer among the new cells.
    const LayerKind current_kind = kind_of(c.cells, c.current_layer);

    c.W = d.W;
    c.H = d.H;
    c.setMinimumSize(d.W, d.H);
    c.setFixedSize(d.W, d.H);
    c.cells = std::move(cells);

    // Every frame as long as the longest one, so an index valid in one
    // frame is valid in all.
    c.frames = std::move(loaded);
    // With frames of 3, 5 and 4 layers, the first gains two blanks and the last gains one.
    for (int fi = 0; fi < n; ++fi)
        while (c.frames.layer_count(fi) < longest) c.frames.append_layer(fi, c._blank_layer());

    // Holds of {2, 0} for three frames become 2, 1, 1: zero is raised to 1 and the missing one
    // filled in. Holds beyond the last frame are dropped.
    c.frame_hold.clear();
    c.frame_hold.reserve(n);
    for (int fi = 0; fi < n; ++fi)
        c.frame_hold.append(fi < static_cast<int>(d.frame_hold.size()) ? std::max(1, d.frame_hold[static_cast<size_t>(fi)]) : 1);

    // One empty history per new frame; the old entries belong to frames that are gone.
    c.undo_stack.assign(static_cast<size_t>(n), {});
    c.redo_stack.assign(static_cast<size_t>(n), {});
    c.current_frame = 0;
    c.frames.set_focus(0);

    // A key the file lacks leaves the canvas's value alone. If a name appears twice, the later
    // mode wins.
    if (d.cell_blend_modes) {
        c.cell_blend_modes.clear();
        for (const auto& [name, mode] : *d.cell_blend_modes) c.cell_blend_modes.insert_or_assign(name, mode);
    }
    if (d.layer_opacity) {
        c.layer_opacity.clear();
        for (double o : *d.layer_opacity) c.layer_opacity.append(clamped_opacity(o));
    }
    if (d.layer_visible) c.layer_visible = QList<bool>(d.layer_visible->begin(), d.layer_visible->end());

    // Entries beyond the last frame are cut, but a shorter map stays short.
    if (d.frame_tag_map.size() > static_cast<size_t>(n)) d.frame_tag_map.resize(static_cast<size_t>(n));
    c.frame_tag_map = QList<std::optional<TagId>>(d.frame_tag_map.begin(), d.frame_tag_map.end());
    // Cleared unconditionally, unlike the optional values above, since a file without tags means a
    // project without tags.
    c.frame_tag_defs.clear();
    c.frame_tag_defs.reserve(static_cast<int>(std::min<size_t>(d.frame_tag_defs.size(), INT_MAX)));
    for (const auto& [id, def] : d.frame_tag_defs) c.frame_tag_defs.insert_or_assign(id, TagDef{def.name, def.color});

    // The current layer index stays when it is still a cell's (or the rough
    // layer); otherwise the first cell's layer of the same kind.
    auto owned = [&](int li) {
        return li == LAYER_ROUGH ||
               std::any_of(c.cells.begin(), c.cells.end(), [li](const CellInfo& ci) { return ci.owns(li); });
    };
    if (!owned(c.current_layer)) {
        const CellInfo& first = c.cells.front();
        c.current_layer = current_kind == LayerKind::Color    ? first.color
                          : current_kind == LayerKind::Shadow ? first.shadow
                                                              : first.line;
    }
    // Locks stay by index, but only on slots that are a layer here.
    for (auto it = c.locked_layers.begin(); it != c.locked_layers.end();) {
        // Erasing invalidates the iterator, so the loop goes on from the one `erase` returns and
        // steps forward itself only when a lock is kept.
        if (owned(*it)) ++it;
        else it = c.locked_layers.erase(it);
    }
}
