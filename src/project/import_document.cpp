/*
 * Holds the two halves of a replacing import. ImportedDocument gathers cells, frames and per-frame
 * and per-layer lists apart from the canvas, and complete_lists brings those lists to matching
 * lengths. The caller then runs finish_gestures, install_imported_document and
 * refresh_after_import in that order: the first still writes to the old document, the second moves
 * the new one in, and the third makes the panels show it. Layers are addressed by slot number
 * throughout, so the slots in `cells` decide how many layers a frame needs and which current layer
 * and locks survive.
 */
#include "project/import_document.h"

#include <algorithm>

#include "app/cell_names.h"
#include "app/constants.h"
#include "app/layer_image.h"
#include "mainwindow/main_window.h"
#include "panels/color_palette_panel.h"
#include "panels/layer_panel.h"
#include "project/panel_links.h"
#include "timeline/timeline.h"

QString import_memory_error() { return QStringLiteral("メモリが足りないため読み込めませんでした"); }

QImage layer_from_rgba(const RgbaImage& rgba) {
    // The view below reads 4 * w * h bytes straight from the buffer, so a picture whose bytes do
    // not fit its size is turned away with a null image.
    if (!rgba.well_formed() || rgba.w <= 0 || rgba.h <= 0) return {};
    // Red, green, blue, alpha bytes are the RGBA8888 format; the conversion
    // makes a premultiplied copy that owns its pixels.
    const QImage view(rgba.data(), rgba.w, rgba.h, 4 * rgba.w, QImage::Format_RGBA8888);
    return view.convertToFormat(LAYER_FORMAT);
}

ImportedDocument::ImportedDocument(const FrameList& like, int w, int h)
    : W(w), H(h), frames(FrameList::like(like)) {
    // Must be set before the first add_frame, which fills its layers from it.
    frames.set_blank(make_blank_layer(W, H));
}

// Cells are 4 slots apart but own three, so one slot in each group belongs to no cell.
std::vector<CellInfo> ImportedDocument::layered_cells(int n) {
    std::vector<CellInfo> cells;
    cells.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        cells.push_back(CellInfo{cell_name(i), std::nullopt, LAYER_LINE + 4 * i, LAYER_COLOR + 4 * i,
                                 LAYER_SHADOW + 4 * i});
    return cells;
}

// The highest slot decides, not the number of owned layers: for two cells, slot 4 * 1 + 2 = 6 asks
// for 7 layers. Without cells the rough layer alone sets the size.
int ImportedDocument::layer_count(const std::vector<CellInfo>& cells) {
    int needed = LAYER_ROUGH + 1;
    for (const CellInfo& ci : cells) needed = std::max({needed, ci.line + 1, ci.color + 1, ci.shadow + 1});
    return needed;
}

// Grows the frames, holds and tags together so that one index fits all three; the histories wait
// for complete_lists.
void ImportedDocument::add_frame(int layers) {
    frames.append(Frame(layers, frames.blank()));
    frame_hold.append(1);
    frame_tag_map.append(std::nullopt);
}

void ImportedDocument::set_layer(int fi, int li, const QImage& img) {
    frames.set_layer(fi, li, img);
    frames.park_outside_window();
}

void ImportedDocument::set_parked_layer(int fi, int li, std::shared_ptr<ParkedLayer> rec) {
    frames.set_parked_layer(fi, li, std::move(rec));
}

// May be called again as the document grows: values already set stay, and lists are only
// lengthened. The histories are the exception, replaced by empty ones each time.
void ImportedDocument::complete_lists() {
    const int n = frames.size();
    while (frame_hold.size() < n) frame_hold.append(1);
    while (frame_tag_map.size() < n) frame_tag_map.append(std::nullopt);
    const int layers = layer_count(cells);
    while (layer_visible.size() < layers) layer_visible.append(true);
    while (layer_opacity.size() < layers) layer_opacity.append(1.0);
    undo_stack.assign(static_cast<size_t>(n), {});
    redo_stack.assign(static_cast<size_t>(n), {});
}

void ImportedDocument::set_cell_look(int i, const QString& blend, double opacity) {
    const CellInfo& ci = cells[static_cast<size_t>(i)];
    if (blend != QLatin1String("normal")) cell_blend_modes[ci.name] = blend;
    // The range check means that a call before complete_lists would leave the opacity unset
    // without any error.
    for (int li : {ci.line, ci.color, ci.shadow})
        if (li >= 0 && li < layer_opacity.size()) layer_opacity[li] = opacity;
}

void finish_gestures(Canvas& c) {
    // Playback would go on stepping through frames that are about to go.
    if (c.timeline && c.timeline->playing) c.timeline->stop_play();
    c._end_open_stroke();
    c._commit_sel();
}

namespace {

enum class LayerRole { Line, Color, Shadow, None };

// The rough layer is in no cell and gives None, as does a slot nobody owns.
LayerRole kind_of(const std::vector<CellInfo>& cells, int li) {
    for (const CellInfo& ci : cells) {
        if (ci.line == li) return LayerRole::Line;
        if (ci.color == li) return LayerRole::Color;
        if (ci.shadow == li) return LayerRole::Shadow;
    }
    return LayerRole::None;
}

}  // namespace

void install_imported_document(Canvas& c, ImportedDocument&& d) {
    // Read from the old cells, before they are replaced below.
    const LayerRole current_kind = kind_of(c.cells, c.current_layer);
    c.W = d.W;
    c.H = d.H;
    c.setMinimumSize(d.W, d.H);
    c.setFixedSize(d.W, d.H);
    c.cells = std::move(d.cells);
    c.frames = std::move(d.frames);
    c.frame_hold = std::move(d.frame_hold);
    c.frame_tag_map = std::move(d.frame_tag_map);
    c.frame_tag_defs = std::move(d.frame_tag_defs);
    c.layer_visible = std::move(d.layer_visible);
    c.layer_opacity = std::move(d.layer_opacity);
    c.cell_blend_modes = std::move(d.cell_blend_modes);
    c.undo_stack = std::move(d.undo_stack);
    c.redo_stack = std::move(d.redo_stack);
    // The old index may lie past the end of a shorter import; the frame window is moved to the
    // same frame.
    c.current_frame = 0;
    c.frames.set_focus(0);

    // The next stroke writes into the current layer and honours the locks
    // by slot: both must name layers of the new cells.
    auto owned = [&](int li) {
        return li == LAYER_ROUGH ||
               std::any_of(c.cells.begin(), c.cells.end(), [li](const CellInfo& ci) { return ci.owns(li); });
    };
    // A slot can vanish when the import has fewer cells: with the third cell's color layer current
    // and a one-cell import, the first cell's color layer takes over. Line and None both end at
    // its line layer.
    if (!owned(c.current_layer)) {
        const CellInfo& first = c.cells.front();
        c.current_layer = current_kind == LayerRole::Color    ? first.color
                          : current_kind == LayerRole::Shadow ? first.shadow
                                                              : first.line;
    }
    // erase returns the next element, so the iterator is advanced only when a lock is kept.
    for (auto it = c.locked_layers.begin(); it != c.locked_layers.end();) {
        if (owned(*it)) ++it;
        else it = c.locked_layers.erase(it);
    }
}

void refresh_after_import(MainWindow& mw) {
    // Before the repaint, which would otherwise draw from caches of the replaced document.
    mw._reset_canvas_caches();
    project_links::rebuild_cell_rows(mw.layer_panel.data());
    project_links::rebuild_timeline(mw.canvas->timeline.data());
    mw.canvas->update();
}

// Does nothing without a palette panel. The grid shows its own copy of the entries from the last
// rebuild, so assigning the palette is not enough.
void set_working_palette(MainWindow& mw, const Palette& palette) {
    if (ColorPalettePanel* pp = mw.palette_panel.data()) {
        pp->palette = palette;
        project_links::rebuild_palette_grid(pp);
    }
}

// Each part is padded to two digits, so 255, 8, 0 gives "#ff0800". Parts must be 0 to 255; a
// larger one would take a third digit.
QString hex_color(int r, int g, int b) {
    return QStringLiteral("#%1%2%3")
        .arg(r, 2, 16, QLatin1Char('0'))
        .arg(g, 2, 16, QLatin1Char('0'))
        .arg(b, 2, 16, QLatin1Char('0'));
}
