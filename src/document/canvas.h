#pragma once
// The document: the one open project in memory, and the state of the tools
// and gestures that work on it.
//
// `Canvas` is a QWidget that is never shown (it takes no input and paints
// nothing); every component holds a pointer to it, reads and changes its
// fields directly and then refreshes what shows them (most often through
// `update`, which repaints the canvas view).
//
// Fields are grouped in plain structs that Canvas inherits, so every field
// keeps its own name (`canvas->sel_rect`, `sel_rect` inside methods). A
// name defined in two groups is a compile error.
//
// Conventions of the fields:
//  - Layer images are QImages in LAYER_FORMAT (app/layer_image.h), never
//    QPixmaps. Blank slots share one transparent image per canvas size
//    (`_blank_layer`); a shallow copy detaches on its first write.
//  - Masks are cv::Mat CV_8UC1, 0 or MASK_ON (255), canvas-sized; an empty
//    Mat stands for "none".
//  - "X or none" fields are std::optional, except masks (above) and
//    `_base_layer_cache` (a bool: false is none).
//  - Short per-frame and per-layer lists are read through the accessors
//    with defaults (`hold_of`, `tag_of`, `is_layer_visible`, `opacity_of`),
//    never indexed raw.
//
// Pixels of a frame: ALL access goes through `frames` (FrameList: layers(),
// layer(), set_layer(), layer_count(), insert(), remove(), move()) or
// through `current_layers()` / `active_layer()` for the current frame.
// Frames away from the current one and its neighbours are kept packed in
// memory and made whole when read (document/frame_list.h); callers that
// keep to these operations do not notice. Code that walks every frame
// takes one (or a small batch) at a time and stores it back before the
// next, so that no more than a few frames are whole at once.
//
// Content identity: a layer's content_id() (app/content_id.h) changes on
// every write through the image (bits(), scanLine(), fill(), a QPainter
// begun on it) and is never given to other pixels; the document keys
// everything derived from a layer on it, and asks same_buffer() whether two
// images at hand are one (never QImage::cacheKey(), whose serial wraps).
// So: never keep a raw pixel pointer or an open
// QPainter on a layer across a document call (push, undo, composite, frame
// change); open, write and end within one operation.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "app/constants.h"
#include "app/layer_image.h"
#include "app/parallel.h"
#include "document/frame_list.h"
#include "document/insertion_map.h"
#include "document/layer_snapshot.h"
#include "document/records.h"
#include "raster/pp_stroke.h"

class CanvasView;
class Timeline;
class LayerPanel;
class MainWindow;
struct PrefetchState;
struct CompositeParams;
class QThreadPool;

// ---- Size and background ----
struct SizeState {
    int W = 854;
    int H = 480;
    std::optional<QColor> bg_color;  // none: readers paint white
};

// ---- Frames and cells ----
struct FrameState {
    std::vector<CellInfo> cells;  // top first; never empty
    FrameList frames;             // playing order; see the header comment
    QList<int> frame_hold;        // one per frame, each >= 1
    QList<std::optional<TagId>> frame_tag_map;  // may be shorter than frames
    InsertionMap<TagId, TagDef> frame_tag_defs;
    int current_frame = 0;
    int current_layer = LAYER_LINE;
};

// ---- Per-layer and per-cell display state ----
struct LayerState {
    QList<bool> layer_visible;      // by global layer index; may be short
    QList<double> layer_opacity;    // 0.0..1.0; may be short
    QSet<int> locked_layers;
    std::map<QString, QString> cell_blend_modes;  // cell name -> BlendMode
    bool solo_cell_dim = false;
    QSet<QString> color_pen_hidden_colors;  // "#rrggbb", lower case
};

// ---- Undo history (one list per frame, oldest first) ----
struct UndoState {
    std::vector<std::vector<CompressedLayers>> undo_stack;  // one per frame
    std::vector<std::vector<CompressedLayers>> redo_stack;  // may be shorter
};

// ---- Links to the components that show the document ----
struct LinkState {
    QPointer<Timeline> timeline;
    QPointer<LayerPanel> layer_panel;
    QPointer<CanvasView> canvas_view;
    QPointer<MainWindow> main_window;                      // set by the main window
    std::function<void(const QColor&)> _eyedropper_callback;  // empty until set
};

// ---- Onion skin and light table ----
struct OnionState {
    bool onion_skin = true;
    bool onion_line_only = false;
    QString onion_line_mode = QStringLiteral("off");  // "off", "line", "color", "both"
    int onion_line_prev_count = 3;
    int onion_line_next_count = 3;
    QList<QColor> onion_line_prev_colors{QColor(255, 80, 80), QColor(255, 140, 40),
                                         QColor(220, 200, 0)};
    QList<QColor> onion_line_next_colors{QColor(80, 120, 255), QColor(40, 180, 220),
                                         QColor(60, 200, 120)};
    QList<int> onion_line_prev_opacity{60, 40, 20};
    QList<int> onion_line_next_opacity{60, 40, 20};
    bool light_table_enabled = false;
    QPointF light_table_offset{0.0, 0.0};
    double light_table_angle = 0.0;
    double light_table_zoom = 1.0;
    QList<LightTableEntry> light_table_frames;
};

// Key of a masked colour-line image: the layer's content identity
// (content_id) and the hidden colours at the time.
struct ColorMaskKey {
    ContentId layer_key = 0;
    QSet<QString> hidden;
    bool operator==(const ColorMaskKey&) const = default;
};
inline size_t qHash(const ColorMaskKey& k, size_t seed = 0) { return qHashMulti(seed, k.layer_key, k.hidden); }

// ---- Caches of derived pictures (dropped, never updated in place) ----
struct CacheState {
    QHash<QString, QImage> _onion_tint_cache;  // emptied by the project reset only
    QHash<QString, QImage> _wall_pm_cache;     // key: the fill tools' request as text
    InsertionMap<int, QImage> _composite_cache;  // frame index -> composite
    InsertionMap<ColorMaskKey, QImage> _color_mask_cache;  // at most 32, FIFO
    cv::Mat _ctrl_mask_cache;                  // line mask of snapping; empty = none
    bool _base_layer_cache = false;            // false: the view rebuilds its cell pictures
};

// ---- Tool, pens and fills (settings) ----
struct ToolSettings {
    ToolId tool = TOOL_PEN;
    QColor pen_color{QStringLiteral("black")};
    QColor fill_color{QStringLiteral("#f5b87a")};
    QColor rough_pen_color{200, 100, 100, 180};
    int rough_pen_size = 5;
    double pressure = 1.0;
    int brush_size = 3;
    int eraser_size = 20;
    QString cell_mode = QStringLiteral("per_cell");  // "per_cell" or "all"
    int color_pen_size = 3;
    int shadow_pen_size = 3;
    QColor color_pen_color{QStringLiteral("#0000ff")};
    int smooth_level = 4;  // 0..20, 0 off
    bool pen_pressure_enabled = false;
    int fill_expand_px = FILL_EXPAND_PX;
    int fill_gap_close_px = 0;
    int fill_dilate_px = 0;
    bool pixel_perfect = false;
};

// ---- Gesture and stroke in progress ----
struct GestureState {
    bool drawing = false;
    std::optional<QPointF> last_point;
    std::optional<QPoint> drag_start;
    std::optional<QRegion> _eraser_mask_region;
    bool shift_line_active = false;
    std::optional<QPointF> shift_line_start;
    std::optional<QPointF> shift_line_end;
    std::optional<QPointF> last_pen_pos;
    QList<SplinePoint> spline_pts;
    bool spline_drawing = false;
    QList<QPointF> _smooth_buf;
    QList<QPointF> _stroke_pts;
    std::optional<QImage> _stroke_backup;
    int _stroke_layer_idx = -1;
    QList<QPointF> curve_pts;
    std::optional<QPointF> curve_drag_pos;
    bool curve_drawing = false;
};

// ---- Line snapping and tracing ----
struct SnapTraceState {
    bool ctrl_smart_active = false;
    bool alt_smart_active = false;
    bool _smart_from_start = false;
    bool ctrlalt_smart_active = false;
    bool ctrl_snap_active = false;
    bool ctrl_snap_end_pending = false;
    bool _dbg_ctrl = false;
    bool _dbg_alt = false;
    std::optional<QPointF> _ctrl_snap_press_pos;
    bool ctrl_shift_paint_active = false;
    cv::Mat _paint_over_color_mask;
    std::optional<QImage> _ctrl_shift_stroke_buf;
    cv::Mat _dark_mask;
    bool _smart_drawing = false;
    bool _smart_prev_on_line = true;
};

// ---- Selection, transform, rotate tool and clipboard (FloatingSelection) ----
struct SelectionState {
    std::optional<QRect> sel_rect;
    QList<QPointF> lasso_pts;
    cv::Mat auto_sel_mask;  // H x W; empty = none
    Qt::KeyboardModifiers lasso_modifiers = Qt::NoModifier;
    std::optional<QImage> sel_pixmap;
    std::optional<QPoint> sel_origin;
    LayerMap sel_pixmap_layers;  // layer index -> floating piece, in lift order
    bool _lasso_ctrl_move = false;
    QList<QPointF> _polyline_pts;
    bool _polyline_drawing = false;
    std::optional<QPointF> _polyline_cursor;
    QString _ellipse_mode = QStringLiteral("new");  // "new", "add", "subtract"
    cv::Mat _ellipse_base_mask;
    std::optional<QString> _sel_xform;  // "move", "rotate", "scale"
    LayerMap _sel_xform_backup;
    std::optional<QPointF> _sel_xform_start;
    std::optional<QPointF> _sel_xform_center;
    cv::Mat _sel_xform_mask_backup;
    QString _lasso_mode = QStringLiteral("new");
    cv::Mat _lasso_base_mask;
    QString _rect_mode = QStringLiteral("new");
    bool _rect_ctrl_move = false;
    std::optional<QImage> rotate_backup;
    double rotate_start_angle = 0.0;
    QPointF rotate_center{0.0, 0.0};
    LayerMap rotate_backup_layers;
    std::optional<QImage> clipboard_pixmap;
    std::optional<QPoint> clipboard_origin;
    LayerMap clipboard_pixmap_layers;
};

// ---- Fields the tools, stroke, main window and timeline add as they go ----
// (absent in the first design; here with their "absent" values)
struct LateState {
    std::optional<QList<QPoint>> _pp_expanded;  // pixel-perfect dots; none outside such a stroke
    std::optional<QImage> _pp_backup;
    std::optional<QImage> _shift_line_backup;
    cv::Mat _shift_sel_base_mask;
    cv::Mat _alt_stop_mask;
    cv::Mat _snap_pending_mask;
    bool _ctrl_alt_was_pressed = false;
    std::optional<QImage> _shadow_pen_backup;
    bool _stroke_bg_cache_needed = false;
    std::optional<QPoint> _sel_xform_origin_backup;
    bool _replace_eyedrop_waiting = false;
    std::optional<QString> _replace_eyedrop_target;  // "src" or the new colour
    std::optional<QHash<int, QImage>> _play_cache;
    std::optional<QImage> _play_cached_pm;
};

class Canvas : public QWidget,
               public SizeState,
               public FrameState,
               public LayerState,
               public UndoState,
               public LinkState,
               public OnionState,
               public CacheState,
               public ToolSettings,
               public GestureState,
               public SnapTraceState,
               public SelectionState,
               public LateState {
    Q_OBJECT
public:
    static constexpr int UNDO_LIMIT = 30;
    static constexpr int COLOR_MASK_CACHE_MAX = 32;
    static constexpr int COMPOSITE_CACHE_KEEP = 40;

    // ---- Document state: document/canvas.cpp ----
    explicit Canvas(int w = 854, int h = 480, std::optional<QColor> bg_color = std::nullopt);
    ~Canvas() override;

    // Asks the canvas view to repaint (nothing without a view). Hides the
    // widget's own update: the document itself is never shown.
    void update();
    void update(const QRect&) { update(); }
    void update(const QRegion&) { update(); }
    void update(int, int, int, int) { update(); }

    // Layers a frame needs so every cell's slots and the rough layer fit.
    int _required_frame_size() const;

    // Short lists read with their defaults.
    int hold_of(int fi) const;                      // 1 when missing
    std::optional<TagId> tag_of(int fi) const;      // none when missing
    bool is_layer_visible(int li) const;            // true when missing
    double opacity_of(int li) const;                // 1.0 when missing

    // ---- Frames, layers and cell lookup: document/frame_access.cpp ----
    QImage _blank_layer();   // shallow copy of the shared blank of W x H
    Frame _blank_frame();    // _required_frame_size blank layers
    // The current frame's live layer list: assigning into it changes the
    // document at once.
    Frame& current_layers();
    const Frame& current_layers() const;
    // The current layer's image of the current frame, the live object:
    // painting into it changes the document. Pads a frame that is too short.
    QImage& active_layer();
    void set_active_layer(const QImage& img);
    CellInfo& _cell_for_layer(int layer_idx);
    const CellInfo& _cell_for_layer(int layer_idx) const;
    int _shadow_layer_idx() const;
    int _line_layer_idx() const;
    bool _is_locked() const;
    // Pads frame `fi` with blank layers to _required_frame_size.
    void _pad_frame(int fi);

    // ---- Cells: document/cells.cpp ----
    void _add_cell();
    // The lowest free slots of a new cell, in the order colour, fill, line,
    // each above the previous one.
    struct CellSlots { int color, shadow, line; };
    CellSlots _free_cell_slots() const;
    void _remove_cell(int idx);
    // Letters every cell by its position and re-keys cell_blend_modes.
    void _reletter_cells();

    // ---- Layer snapshots: document/snapshots.cpp ----
    CompressedLayers _compress_layers(const Frame& layers);
    // `live`, when given, is the frame list being replaced: a record whose
    // layer is still unchanged there comes back as that very image.
    Frame _decompress_layers(const CompressedLayers& compressed, const Frame* live = nullptr);
    SnapshotPacker& packer() { return *_packer; }

    // ---- Undo and redo: document/undo.cpp ----
    void _push_undo();
    void undo();
    void redo();
    // Steps 1 to 3 of the push for frame `fi` (the all-frames cell commands).
    void _push_undo_frame(int fi);
    void _push_undo_all_frames();

    // ---- Merging a cell down: document/merge.cpp ----
    bool _merge_cell_down(int idx);

    // ---- Frame composite: document/composite.cpp ----
    QImage _composite(const Frame& frame_layers);
    QPainter::CompositionMode _get_cell_composition_mode(const CellInfo& ci) const;
    std::vector<int> _layer_draw_order() const;
    QImage _build_visible_composite(bool exclude_rough = false);
    // What the composite reads of the document, as a value a worker can keep.
    CompositeParams _composite_params();
    // Worker threads for the document's parallel work at the user's request
    // (composites, restores, merges); packing runs on the packer's own.
    QThreadPool* work_pool() const { return ::work_pool(); }

    // ---- Colour-pen mask: document/color_pen_mask.cpp ----
    // The layer itself when no colour is hidden, else a masked copy (cached).
    QImage _apply_color_pen_mask(const QImage& layer);

    // ---- Composite caches: document/caches.cpp ----
    void _invalidate_wall_cache();
    void _invalidate_all_composite_cache();
    void _trim_composite_cache(int keep = COMPOSITE_CACHE_KEEP);

    // ---- Frame navigation and prefetch: document/navigation.cpp ----
    void go_to_frame(int index);
    // The neighbour prefetch that go_to_frame schedules (normally run by a
    // zero-delay timer, or once frames that change fast rest; composites are
    // made on worker threads and stored when they arrive, if the frame did
    // not change meanwhile).
    void _prefetch(int index);
    // Starts a prefetch held back, waits for prefetched composites under
    // way and stores them.
    void _finish_prefetch();

    // ---- Committing the floating selection: tools/selection_commit.cpp ----
    void _commit_sel();

    // ---- Tools, strokes and selection: declared and defined by tools/*.cpp ----
    // Each group below is owned by one tools/ file set; add a group's own
    // helpers inside its section.

    // ---- Tool dispatch: tools/dispatch.cpp ----
    void _press(const QPoint& pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void _move(const QPoint& pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void _release(const QPoint& pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static bool _has_shift(Qt::KeyboardModifiers m) { return (m & Qt::ShiftModifier) != 0; }
    static bool _has_ctrl(Qt::KeyboardModifiers m) { return (m & Qt::ControlModifier) != 0; }

    // ---- Pens, strokes, erasers, snapping: tools/stroke*.cpp, tools/eraser*.cpp,
    // tools/snap*.cpp, tools/spline*.cpp, tools/draw_mask*.cpp ----
    // Incremental pen stroke (tools/stroke.cpp).
    void _stroke_begin(const QPointF& pos);
    void _stroke_add(const QPointF& pos);
    void _stroke_draw_last_segment();
    void _stroke_end();
    // The picture of everything under an open stroke (background colour and
    // every visible cell layer but the stroke layer); the view builds the
    // same one when the stroke's begin could not.
    QImage _build_stroke_bg_picture();
    // Stroke stabiliser (tools/stroke.cpp).
    QPointF _smooth_point(const QPointF& pos);

    // Segment drawing (tools/stroke_segment.cpp).
    double _effective_pressure() const;
    void _draw_line(const QPointF& p1, const QPointF& p2);
    // Drops what pictures the layers: `_base_layer_cache` and the view's
    // cell pictures and stroke background.
    void _drop_layer_pictures();

    // Clipping to the selection (tools/draw_mask.cpp).
    bool _has_sel_mask() const;  // `auto_sel_mask` set with a set pixel
    QRegion _mask_to_region(const cv::Mat& mask) const;
    // Restores layer `layer_idx` outside the selection mask from `backup`
    // (transparent there without one); nothing without a selection.
    void _apply_draw_mask(int layer_idx, const std::optional<QImage>& backup = std::nullopt);

    // Splines and curves (tools/spline.cpp).
    static std::vector<QPointF> _catmull_rom_path(const QList<SplinePoint>& pts, int steps = 16);
    void _spline_commit();
    void _curve_commit(const QPoint& end_pos);

    // Line snapping and smart trace (tools/snap.cpp).
    cv::Mat _build_ctrl_mask();
    static std::optional<QPoint> _find_nearest_black(const QPointF& pos, const cv::Mat& dark_mask,
                                                     int search_r = 100);
    void _draw_snap_connect(const std::optional<QPointF>& from_pos,
                            const std::optional<QPointF>& to_pos);
    cv::Mat _build_stop_mask() const;
    void _smart_draw_segment(const QPoint& p1, const QPoint& p2, bool invert = false);

    // Eraser (tools/eraser.cpp).
    std::vector<int> _eraser_targets() const;
    void _eraser_flood_clear(const QPoint& pos);

    // Ends a pen or eraser gesture that is under way as its release would,
    // without a release point: the open stroke is closed with the selection
    // clip applied, pending previews (Shift line, lasso erase) are dropped
    // and every pen mode ends. Called before anything changes the frame,
    // the current cell or the tool while the button may be held; does
    // nothing when no such gesture is open (tools/stroke_gestures.cpp).
    void _end_open_stroke();

    // Gesture branches of the dispatch (tools/stroke_gestures.cpp,
    // tools/snap_gestures.cpp, tools/eraser.cpp, tools/spline.cpp).
    void _pen_press(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _freehand_move(const QPoint& pos);
    bool _shift_line_release(const QPoint& pos);
    void _ctrl_snap_press(const QPoint& pos);
    void _ctrl_snap_move(const QPoint& pos);
    void _ctrl_snap_release(const QPoint& pos);
    void _pending_end_snap(const QPoint& pos);
    void _smart_trace_press(bool ctrl_alt);
    void _ctrl_smart_move(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _alt_smart_move(const QPoint& pos);
    void _eraser_press(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _eraser_lasso_release();
    void _curve_press(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _curve_drag(const QPoint& pos);
    void _curve_release(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _spline_press(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    bool _is_pixel_perfect() const;  // pixel-perfect pen of size 1 or less
    int _pen_layer_idx() const;      // the pen's or colour pen's own layer
    QColor _pen_colour() const;      // pen_color, or color_pen_color for the colour pen
    void _pp_draw(const QPointF& spos);
    void _refresh_after_drawing();   // the thumbnail refresh, then update

    // State of the gesture under way that only these files read.
    PixelPerfectStroke _pp_live;  // what the last pixel-perfect redraw left
    int _gesture_frame = -1;      // frame and current layer at the press of
    int _gesture_layer = -1;      // an open pen or eraser gesture
    std::vector<QRect> _stroke_dirty;  // what each span of the open stroke can reach
    ContentId _stroke_layer_key = 0;     // the stroke layer's content after its last span

    // ---- Fills, cell picker, eyedropper: tools/fill*.cpp ----
    // Press row of the fill tool: the click fills, by Shift and Ctrl (the
    // Ctrl+Alt and Alt rows too, should the dispatch pass them on).
    void _fill_tool_press(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _fill_alternate_cells(const QPoint& pos);
    void _eyedropper(const QPoint& pos);
    // Release rows of the lasso fill and the enclosed fill.
    void _lasso_fill_release(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _enclosed_fill_release(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    // Makes the layer of the current kind (line, colour, fill) of the first
    // cell painted under pos the current layer, through the cell panel.
    void _pick_cell_at(const QPoint& pos);
    // Walls of the fills, opaque black on white, from the current frame's
    // evaluated cells (all cells, or the current one). Cached in
    // _wall_pm_cache until one of the cache invalidations empties it.
    QImage _build_wall_pm(bool include_color = false, bool include_shadow = false);
    // The dark mask of that wall (its black pixels); taken from the union
    // itself when the wall is built by this call, so no second pass is made.
    cv::Mat _build_wall_dark(bool include_color = false, bool include_shadow = false);
    // Where a visible fill layer of the evaluated cells holds paint (alpha > 10).
    cv::Mat _build_eval_alpha();
    // The polygon of lasso_pts, edges included.
    cv::Mat _build_poly_mask();
    // The gestures' work after their undo snapshot, without refresh or repaint.
    void _fill_gap_unpainted(const QPoint& pos);           // Shift+Ctrl click
    void _fill_clear_same_color(const QPoint& pos);        // Shift click
    void _fill_walls(const QPoint& pos, bool ctrl);         // Ctrl click, plain click
    void _lasso_fill_apply(Qt::KeyboardModifiers press_modifiers);
    void _enclosed_fill_apply(const QPoint& pos, Qt::KeyboardModifiers press_modifiers);

    // ---- Selection gestures and transforms: tools/selection*.cpp ----
    // Press rows 13 to 18 (lasso-type tools including the lasso fill and the
    // enclosed fill's lasso points, auto-select, rectangle, ellipse, move,
    // rotate), move rows 7 to 13, and release step 14's rows 1 to 4 and 8.
    void _sel_press(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _sel_move(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    // Returns whether a row ran; `was_drawing` is `drawing` at the start of
    // the release.
    bool _sel_release(const QPoint& pos, Qt::KeyboardModifiers modifiers, bool was_drawing);

    // Tool switching, Return and layer clearing (tools/selection_tool.cpp).
    void set_tool(const ToolId& new_tool);
    void confirm_selection();
    void clear();

    // Target layers and cuts (tools/selection_cut.cpp). Target layers are
    // the layers cuts, commits and Delete act on: every cell's line, colour
    // and fill layers in cell mode "all", else those of the current layer's
    // cell; never the rough layer; only indices the current frame has.
    std::vector<int> target_layers() const;
    std::vector<int> _all_cell_layers() const;  // the "all" rule, whatever the mode
    void _cut_rect(const QRect& rect);
    void _cut_lasso(const QList<QPointF>& pts);
    void _recut_by_mask(const cv::Mat& mask);
    cv::Mat _auto_sel_flood(int x, int y);
    void _auto_sel_apply(const cv::Mat& mask);
    // Lifts the pixels under `mask` (inside `box`; the whole box when `mask`
    // is empty; the mask's pixel (0, 0) lies at `mask_at`) out of `layers`
    // into new pieces at the box's corner; sets the pieces, `sel_pixmap`,
    // `sel_origin` and `sel_rect`. With `push_undo` the undo snapshot is
    // recorded first as far as anyone can see: after the pixels are read,
    // before any layer changes.
    void _lift_into_pieces(const std::vector<int>& layers, const QRect& box, const cv::Mat& mask,
                           const QPoint& mask_at = QPoint(0, 0), bool push_undo = false);
    // A transparent piece of w x h; every call of one size shares one image,
    // which `_is_transparent_piece` recognises without reading pixels.
    QImage _transparent_piece(int w, int h);
    bool _is_transparent_piece(const QImage& img);
    // `sel_origin` set or pieces in the map, or a single piece.
    bool _has_floating() const;

    // Adding and subtracting (tools/selection_combine.cpp).
    void _apply_sel_shape_mask(const cv::Mat& new_mask, const QString& mode, const cv::Mat& base_mask);
    void _merge_lasso_add(const cv::Mat& new_mask);
    void _subtract_lasso_mask(const cv::Mat& sub_mask);
    // The add and subtract rules of a shape S against the base mask B.
    void _sel_combine_add(const cv::Mat& shape, const cv::Mat& base);
    void _sel_combine_subtract(const cv::Mat& shape, const cv::Mat& base);

    // Moving, rotating, scaling (tools/selection_transform.cpp).
    bool _start_sel_xform(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void _apply_sel_xform_rotate(const QPoint& pos);
    void _apply_sel_xform_scale(const QPoint& pos, bool final = false);
    // One pointer step of a floating selection's drag; the move tool's
    // variant also re-points `sel_pixmap` at the current layer's piece.
    void _sel_drag_step(const QPoint& pos, bool move_tool);
    void _release_shown_piece();
    // Takes a Ctrl transform under way back to its press (Space in the
    // middle of the drag) and ends it.
    void _cancel_sel_xform();
    // The rotate tool's turn of floating pieces by `angle` degrees about
    // `rotate_center` (tools/selection_gestures.cpp).
    void _rotate_tool_turn_pieces(const QTransform& t, double angle);

    // Mask commands and re-cutting (tools/selection_mask.cpp).
    void _commit_sel_recut();
    void expand_selection(int px = 1);
    void shrink_selection(int px = 1);
    void invert_selection();
    void select_all();

    // Delete, copy and paste (tools/selection_clipboard.cpp).
    void delete_selection();
    void copy_selection();
    void paste();

    // Commits (tools/selection_commit.cpp; `_commit_sel` above).
    void _commit_sel_keep_mask(const cv::Mat& mask);
    void deselect();
    // Writes the pieces back at `sel_origin` (those of `write_only` when
    // given, else all) after clearing the footprint of all pieces in
    // `clear_layers`; the selection fields are left as they are. False when
    // no layer changed.
    bool _write_back_pieces(const std::vector<int>& clear_layers,
                            const std::vector<int>* write_only = nullptr);

    // Splitting a cell by a selection (document/split_cell.cpp).
    bool _split_cell_by_selection(int src_idx, const cv::Mat& sel_mask);

    // What a lift along a mask left: the layers it cut (with their content
    // identities afterwards), the pieces, the origin and the mask. While all
    // of it is as left, writing the pieces back and cutting them again
    // along the same mask would give the same state, so the re-cut commit
    // can skip the work (tools/selection_mask.cpp).
    struct LiftRecord {
        int frame = -1;
        std::vector<int> layers;
        std::vector<ContentId> layer_keys;
        std::vector<std::pair<int, ContentId>> piece_keys;
        QPoint origin;
        const uchar* mask_data = nullptr;
        quint64 mask_hash = 0;
    };
    std::optional<LiftRecord> _last_lift;
    void _note_lift(const std::vector<int>& layers);
    bool _lift_unchanged();

    // State only the selection files read.
    QImage _sel_blank_piece;               // the shared transparent piece
    std::optional<QPoint> _rotate_origin;  // `sel_origin` at the rotate tool's press
    cv::Mat _rotate_mask_backup;           // `auto_sel_mask` at the rotate tool's press
    std::optional<QRect> _sel_xform_rect_backup;  // `sel_rect` when a Ctrl transform began
    bool _sel_drag_changed_layers = false; // the move or rotate drag wrote layers

protected:
    // ---- Widget events (never shown, all input comes through the view):
    // document/canvas.cpp ----
    void paintEvent(QPaintEvent*) override {}
    void tabletEvent(QTabletEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QImage _blank_image;  // the shared blank of the current W x H
    std::unique_ptr<SnapshotPacker> _packer;
    TaskGroup _prefetch_tasks;  // compose neighbours; post their results to this object
    std::shared_ptr<PrefetchState> _prefetch_state;
    void _store_prefetched(int fi, const QImage& img, const std::vector<qint64>& keys,
                           const CompositeParams& prm);
};
