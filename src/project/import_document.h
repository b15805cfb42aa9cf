#pragma once
// What the imports share: a new document built whole beside the open one
// (frames packed as they arrive, like a project being opened) and swapped in
// only once every part of it exists, so a refused file or a failure part-way
// leaves the open document as it was.
#include <QImage>
#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "app/palette_presets.h"
#include "document/canvas.h"
#include "formats/rgba_image.h"

class MainWindow;

// The message of an import that ran out of memory.
QString import_memory_error();

// A straight-alpha RGBA picture as a layer image that owns its pixels; null
// when the image cannot be allocated.
QImage layer_from_rgba(const RgbaImage& rgba);

// A document of W x H being built: its frames live in packed storage of the
// open document's kind, each layer packed as soon as it is stored.
struct ImportedDocument {
    int W = 0;
    int H = 0;
    std::vector<CellInfo> cells;
    FrameList frames;
    QList<int> frame_hold;
    QList<std::optional<TagId>> frame_tag_map;
    InsertionMap<TagId, TagDef> frame_tag_defs;
    QList<bool> layer_visible;
    QList<double> layer_opacity;
    std::map<QString, QString> cell_blend_modes;  // cell name -> BlendMode; absent is "normal"
    std::vector<std::vector<CompressedLayers>> undo_stack;
    std::vector<std::vector<CompressedLayers>> redo_stack;

    // Empty frames of W x H in storage like `like`'s; the blank is W x H.
    ImportedDocument(const FrameList& like, int W, int H);

    // The cells 0 .. n-1 of a layered import: letters A, B ... and slots 4i,
    // 4i + 1 and 4i + 2 for colour line, fill and black line.
    static std::vector<CellInfo> layered_cells(int n);
    // Layers per frame for `cells` (their highest slot + 1, the rough layer
    // included).
    static int layer_count(const std::vector<CellInfo>& cells);

    QImage blank() const { return frames.blank(); }
    // Appends a frame of `layers` blank layers with hold 1 and no tag.
    void add_frame(int layers);
    // Stores `img` as layer `li` of frame `fi` and packs what lies outside
    // the frame window.
    void set_layer(int fi, int li, const QImage& img);
    // Stores a record packed by the caller as layer `li` of frame `fi`.
    void set_parked_layer(int fi, int li, std::shared_ptr<ParkedLayer> rec);
    // The per-frame and per-layer lists for the frames and cells now held:
    // holds 1 where not set, no tags where not set, every layer visible at
    // opacity 1 where not set, empty histories.
    void complete_lists();
    // Cell i's blend mode and opacity as a layered file gives them (on all
    // three of its layers, as the cell panel sets them); call after
    // complete_lists.
    void set_cell_look(int i, const QString& blend, double opacity);
};

// Ends a held stroke and commits a floating selection, into the document as
// it stands: what the artist had in hand is kept, not dropped.
void finish_gestures(Canvas& c);

// Replaces the document's content by `d` (size, cells, frames, holds, tags,
// visibilities, opacities, blend modes, empty histories, frame 0
// current). Nothing here allocates beyond moving `d`'s parts in. The current
// layer stays when it is a cell's (or the rough layer), else becomes the
// first cell's layer of the same kind; locks on slots no cell owns go.
void install_imported_document(Canvas& c, ImportedDocument&& d);

// The refresh every replacing import ends with: caches, cell rows,
// timeline, repaint.
void refresh_after_import(MainWindow& mw);

// Sets the palette panel's working palette and rebuilds its grid.
void set_working_palette(MainWindow& mw, const Palette& palette);

// "#rrggbb" in lower case.
QString hex_color(int r, int g, int b);

// The frame import's document: cell A alone, frames added by the caller
// with each picture in cell A's fill layer.
ImportedDocument frame_import_document(const FrameList& like, int W, int H);
// The frame import: `d` replaces the document (current layer cell A's fill,
// no locks); `fps` none or 0 keeps the frame rate; the project is left
// without a current file, the title names `title`, and a box confirms.
void apply_imported_frames(MainWindow& mw, ImportedDocument&& d, std::optional<int> fps, const QString& title);
