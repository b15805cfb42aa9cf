#pragma once
// The canvas view: the widget that shows the document through one view
// transform (zoom, pan offset, rotation) and turns mouse, pen-tablet, wheel
// and key input into canvas coordinates, view gestures and calls of the
// document's tool dispatch.
//
// Painting keeps the whole-frame recipe of the design (light table, onions,
// rough layer, cells, floating selection, guides, then one transformed draw)
// but composes only the part of the canvas that the paint region shows, and
// only when it changed: the composed frame (`_offscreen_pm`) remembers what
// it was made from and which part of it is up to date. Cell pictures and the
// pictures of other frames are built tile by tile as paints need them. See
// view/paint_plan.h.
#include <QImage>
#include <QPointer>
#include <QPointF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/constants.h"
#include "document/frame_list.h"
#include "document/insertion_map.h"
#include "document/records.h"
#include "app/parallel.h"
#include "view/tiled_picture.h"

class Canvas;
class MainWindow;
class QTimer;
struct OnionBuild;
struct StoredParts;
class QPainter;
class QKeyEvent;
struct PaintPlan;
struct ScreenMap;

// Key of a tinted line-onion image: frame index after wrapping, onion mode,
// tint colour name, opacity percent.
struct OnionTintKey {
    int frame = 0;
    QString mode;
    QString color;
    int opacity = 0;
    bool operator==(const OnionTintKey&) const = default;
};
inline size_t qHash(const OnionTintKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.frame, k.mode, k.color, k.opacity);
}

// A tinted line-onion image and what it was made from (the content identity
// of the layers it took, in order): an entry whose frame now holds other
// pictures is built again instead of being shown.
struct OnionTint {
    QImage image;
    std::vector<qint64> source;
};

// A cell's finished picture (colour line, fill, black line) or, under the
// "_base" key, the same without the layer being stroked; built tile by tile.
// `source` is the content identity of the layers it shows.
struct CellPicture {
    TiledPicture picture;
    std::vector<qint64> source;
};

// (cell name, "", effective opacity) for a finished cell picture;
// ("_base", cell name, effective opacity) for a stroke base.
using CellPmKey = std::tuple<QString, QString, double>;

// The composite of another frame for the light table and the onion skin,
// built tile by tile; `source` identifies the frame's content and settings.
struct FramePicture {
    int frame = -1;
    std::vector<qint64> source;
    TiledPicture picture;
    quint64 last_use = 0;
};

// The previous paint's selection outline: the mask it was made from and its
// edge pixels as runs per row.
struct AntsEdges {
    cv::Mat mask;  // a reference that keeps the mask's buffer alive
    quint64 hash = 0;
    struct Run {
        int y, x0, x1;  // inclusive
    };
    std::vector<Run> runs;
};

class CanvasView : public QWidget {
    Q_OBJECT
public:
    using HintRows = std::vector<std::pair<QString, QString>>;

    // Links itself into the document (`canvas->canvas_view`).
    explicit CanvasView(Canvas* canvas, QWidget* parent = nullptr);
    ~CanvasView() override;

    // The key hints of the overlay by tool; the constructor installs the
    // whole table for the class (view/tool_hints.cpp).
    static inline std::map<ToolId, HintRows> TOOL_HINTS;

    Canvas* canvas;
    // Set by the main window right after it has built the view.
    QPointer<MainWindow> main_window;

    // ---- View state and transform: view/canvas_view.cpp ----
    double _zoom = 1.0;          // widget pixels per canvas pixel
    QPointF _offset{0.0, 0.0};   // canvas centre relative to the widget centre
    double _angle = 0.0;         // degrees, clockwise on screen
    bool _space_held = false;
    bool _view_drag_active = false;
    QPointF _view_drag_start{0.0, 0.0};
    QPointF _view_drag_offset0{0.0, 0.0};
    double _view_drag_zoom0 = 1.0;
    double _view_drag_angle0 = 0.0;
    std::optional<QString> _view_drag_mode;  // "pan", "zoom", "rotate"
    QPointF _cursor_pos{-999.0, -999.0};     // (-999, -999): no pointer over the view
    QPointF _prev_cursor_pos{-999.0, -999.0};
    // Where the brush cursor was last painted; hover repaints cover it too,
    // so a cursor painted by another repaint (after a drag or a stroke) does
    // not stay behind.
    QPointF _painted_cursor_pos{-999.0, -999.0};
    bool _tablet_active = false;
    bool _pen_in_proximity = true;
    bool _press_in_canvas = false;
    int _march_offset = 0;  // 0..11
    QTimer* _march_timer = nullptr;

    QTransform _transform() const;
    QPoint screen_to_canvas(const QPointF& sp) const;
    void reset_view();
    void _on_march_tick();

    // ---- Painting caches (dropped by the document and the tools) ----
    // Per-cell pictures of the shown frame; absent until the first paint.
    std::optional<std::map<CellPmKey, CellPicture>> _cell_pm_cache;
    // Background and unchanged layers under a stroke in progress; none when
    // there is none.
    std::optional<QImage> _paint_bg_cache;
    // Tinted neighbour frames of the line onion, oldest first, at most 12.
    InsertionMap<OnionTintKey, OnionTint> _onion_tint_cache;
    static constexpr int ONION_TINT_CACHE_MAX = 12;
    // The frame composed in canvas pixels; replaced when the canvas size
    // changes.
    QImage _offscreen_pm;

    // ---- Keys: view/view_keys.cpp ----
    void _update_space_cursor(Qt::KeyboardModifiers mods);
    // The key handling of the view, for the main window's key filter, which
    // takes Space before any widget: calling in directly keeps the event
    // from passing the application filter a second time.
    void take_key_press(QKeyEvent* e) { keyPressEvent(e); }
    void take_key_release(QKeyEvent* e) { keyReleaseEvent(e); }
    // Escape's first duty: ends the replace-colour eyedropper's wait, with
    // no colour changed. False when it was not waiting. The key filter calls
    // it whatever widget has the focus.
    bool cancel_replace_wait();

    // ---- Zoom, pan, rotate: view/view_gestures.cpp ----
    static constexpr double ZOOM_STEPS[] = {0.125, 0.25, 0.5, 1, 2, 4, 8, 16};
    // The step nearest to `z`, the smaller one on a tie.
    static double nearest_zoom_step(double z);
    void _snap_zoom_to_power2();
    void _reset_view_drag_state();
    void _start_view_drag(const QPointF& press_pos, const QString& mode);
    void _apply_view_drag(const QPointF& pos);
    void _end_view_drag();
    bool _pixel_zoom_on() const;

    // ---- Eyedroppers: view/view_eyedroppers.cpp ----
    // The opaque colour of the fill-layer pixel under canvas (x, y) with
    // alpha 10 or more; none elsewhere.
    std::optional<QColor> _pick_replace_color(int x, int y) const;
    // The press of an armed eyedropper; each returns whether it took it.
    bool _sel_color_eyedrop_press(const QPointF& sp, bool tablet);
    bool _replace_eyedrop_press(const QPointF& sp, bool tablet);

    // ---- Seams ----
    // The application's live keyboard-modifier state (tests replace it).
    std::function<Qt::KeyboardModifiers()> keyboard_modifiers;
    // Where routed pointer work goes: the document's tool dispatch and
    // eyedropper. Tests put recorders here to watch the routing.
    struct ToolCalls {
        std::function<void(const QPoint&, Qt::KeyboardModifiers)> press;
        std::function<void(const QPoint&, Qt::KeyboardModifiers)> move;
        std::function<void(const QPoint&, Qt::KeyboardModifiers)> release;
        std::function<void(const QPoint&)> eyedropper;
    };
    ToolCalls tool_calls;

    // Identity of the current frame's newest undo snapshot; a press that
    // pushes one changes it.
    struct UndoMark {
        int frame = -1;
        size_t count = 0;
        const void* newest = nullptr;
        bool operator==(const UndoMark&) const = default;
    };
    UndoMark _undo_mark() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void tabletEvent(QTabletEvent* e) override;
    bool event(QEvent* e) override;

private:
    friend struct ViewPaintAccess;

    // ---- Pointer routing: view/view_pointer.cpp ----
    // Steps 8 and 9 of a left press (mouse or pen): the Alt routing or the
    // tool's press; records what the press did to the undo history.
    void _route_tool_press(const QPoint& cp, Qt::KeyboardModifiers mods);
    void _right_click_spline(const QPointF& sp);
    int _tool_pen_size() const;
    bool _is_brush_tool() const;
    QRect _square(const QPointF& c, int r) const;
    // `before`: the document's previous stroke point as it was before the
    // move, so that the segment the move drew is repainted whole.
    QRect _stroke_rect(const QPointF& sp, const std::optional<QPointF>& before = std::nullopt) const;
    QRect _hover_rect(const QPointF& sp) const;
    // The hover rectangle, and the one around the cursor painted last when
    // that was elsewhere.
    std::vector<QRect> _hover_rects(const QPointF& sp) const;
    void _refresh_cell_panel_buttons();
    // The undo mark taken just before the gesture's press went to the
    // document; none when no press is under way.
    std::optional<UndoMark> _press_mark;

    // ---- Space abort: view/view_keys.cpp ----
    void _abort_gesture_for_space();

    // ---- Painting: view/view_paint.cpp, view/view_plan.cpp,
    // view/view_onion.cpp, view/view_guides.cpp, view/view_hud.cpp ----
    bool _paint_playback(QPainter& p);
    bool _paint_stroke_fast(QPainter& p);
    void _paint_full(QPainter& p, const QRegion& region);
    // The full paint composed at screen size (view/view_sampled.cpp);
    // false when the view is rotated or enlarged, or shows guides, and the
    // frame is composed in canvas pixels.
    bool _paint_sampled(QPainter& p, const QRegion& region, const PaintPlan& plan);
    void _drop_screen_pictures();
    bool _has_floating() const;
    // The stroke cell when the stroke fast-path conditions hold.
    const CellInfo* _fast_path_stroke_cell() const;
    bool _stroke_in_progress() const;
    void _validate_cell_cache();
    void _build_plan(PaintPlan& plan);
    void _plan_onions(PaintPlan& plan);
    void _plan_cells(PaintPlan& plan);
    CellPicture& _cell_picture(const CellPmKey& key, const CellInfo& cell,
                               int skip_layer);
    TiledPicture* _frame_picture(int fi, std::optional<QImage>* doc_entry);
    const QImage* _line_onion_tint(int fi, const QString& mode, const QColor& tint,
                                   int opacity_pct);
    bool _onion_loop_on() const;
    QRegion _canvas_need(const QRegion& widget_region) const;
    void _compose(const PaintPlan& plan, const QRegion& todo);
    void _stroke_background_step();
    // Guides go into the composed frame for one paint; what they cover is
    // saved first and put back after the frame has been shown.
    struct SavedPatch {
        QRect rect;
        QImage pixels;
    };
    struct SavedPixels {
        struct Pixel {
            qsizetype offset;  // in pixels from the first
            quint32 value;
        };
        std::vector<std::vector<Pixel>> chunks;  // one per worker share
    };
    void _draw_guides(const QRegion& need, SavedPatch& patch, SavedPixels& ants);
    QRect _guides_bounds() const;
    void _draw_ants(const QRect& bounds, SavedPixels& saved);
    void _restore_guides(SavedPatch& patch, SavedPixels& ants);
    void _paint_hud(QPainter& p);
    void _paint_brush_cursor(QPainter& p);

    // What `_offscreen_pm` holds: the signature of its recipe and the part
    // composed with it.
    std::vector<qint64> _art_sig;
    QRegion _art_valid;
    // Pictures of other frames (light table, onion skin), least recently used
    // dropped first.
    std::vector<std::unique_ptr<FramePicture>> _frame_pictures;
    static constexpr int FRAME_PICTURES_MAX = 8;
    quint64 _paint_serial = 0;
    AntsEdges _ants;

    // The frame composed at screen size: the mapping it is sampled with,
    // the signature of its recipe and the part composed with it; and each
    // picture of the recipe at screen size, by what it shows. Pictures the
    // last paint did not use stay a while (the most recent few): stepping
    // on shows the frame that was the next one's onion two steps ago as
    // the previous one's, the same picture.
    std::shared_ptr<const ScreenMap> _screen_map;
    QImage _screen_pm;
    std::vector<qint64> _screen_sig;
    QRegion _screen_valid;
    struct ScreenPicture {
        std::unique_ptr<TiledPicture> picture;
        quint64 paint = 0;  // the last that used it
    };
    std::map<std::vector<qint64>, ScreenPicture> _screen_pictures;
    quint64 _screen_paints = 0;
    static constexpr int SCREEN_PICTURES_KEPT = 4;  // besides those in use
    // Layers sampled at screen size below 100 %, by content: shared by the
    // pictures drawn from them, and kept over one more composition, so that
    // the frame just left is not sampled again for the onion skin.
    struct ScreenLayer {
        std::unique_ptr<TiledPicture> picture;
        quint64 composition = 0;  // the last that used it
    };
    std::map<std::vector<qint64>, ScreenLayer> _screen_layers;
    quint64 _screen_compositions = 0;
    static constexpr int SCREEN_LAYERS_MAX = 48;
    // Onion-skin frames with parked layers (view/view_onion.cpp): a paint
    // never makes one whole. Each is drawn at screen size, built on the pool:
    // a neighbour the frame storage is making whole on its workers from the
    // layers it makes whole, as soon as they are; another from its stored
    // layers band by band. A build also leaves the frame's layers and cell
    // pictures at screen size, which its paints use once it is the current
    // frame. Builds by the frame's signature and the screen mapping.
    std::map<std::vector<qint64>, std::shared_ptr<OnionBuild>> _onion_builds;
    TaskGroup _onion_tasks;
    QTimer* _onion_timer = nullptr;
    bool _onion_missing = false;  // the last paint left out an onion still being built
    static constexpr int ONION_BUILDS_KEPT = 3;  // besides those in use
    // Below this many parked bytes, a frame's picture is built in the paint.
    qint64 _onion_inline_bytes = qint64(16) << 20;
    // Whether the paint draws frame `fi`'s onion from a build (ready, or
    // left out for now). False when the frame is whole and has no finished
    // build (or cannot be drawn from its stored layers): the paint composes it.
    bool _onion_deferred(int fi, OnionBuild** build);
    // Starts building `parts` on the pool, kept under `key`; with
    // `made_whole`, after the frame storage has made the frame whole.
    OnionBuild* _onion_start(std::vector<qint64> key, StoredParts parts,
                             std::function<FrameList::MadeWhole()> made_whole = {});
    // Keeps `b` under `key`, dropping the least recently used idle builds.
    OnionBuild* _onion_keep(std::vector<qint64> key, std::shared_ptr<OnionBuild> b);
    void _onion_wait_start();
    void _onion_tick();
};
