/*
 * Builds a canvas with a view on it, sends the view made-up input, renders it to an image and
 * composes the same document a second time with plain painter calls. A test sets fields of the
 * canvas and view directly, calls render, and compares the result with reference_frame through
 * differing_pixels. reference_frame stacks background, light table, onions, rough layer and cells,
 * taking other frames from reference_composite and reference_tint. Both sides read the same Canvas
 * and share its pen mask and blend mode lookups, so a wrong answer from those would not show as a
 * difference.
 */
#pragma once
// A small document shown by a view, rendered offscreen; and the literal
// whole-canvas recipe of a full paint, against which the view's partial,
// cached composition is checked.
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTabletEvent>
#include <QThread>
#include <QTimer>
#include <QKeyEvent>
#include <QPointingDevice>

#include <memory>

#include "app/layer_image.h"
#include "app/numeric.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "view/canvas_view.h"

// Gives tests the view's private paint helpers.
struct ViewPaintAccess {
    static QRect stroke_rect(CanvasView& v, const QPointF& sp,
                             const std::optional<QPointF>& before = std::nullopt) {
        return v._stroke_rect(sp, before);
    }
    static QRect hover_rect(CanvasView& v, const QPointF& sp) { return v._hover_rect(sp); }
    static std::vector<QRect> hover_rects(CanvasView& v, const QPointF& sp) { return v._hover_rects(sp); }
    // This and screen_valid return the view's own region by reference, so a later paint changes
    // what the caller holds; copy it to compare before and after.
    static const QRegion& art_valid(CanvasView& v) { return v._art_valid; }
    static const QRegion& screen_valid(CanvasView& v) { return v._screen_valid; }
    static int frame_pictures(CanvasView& v) { return static_cast<int>(v._frame_pictures.size()); }
    // Identities of the pictures at screen size the view keeps.
    static std::vector<qint64> screen_picture_ids(CanvasView& v) {
        std::vector<qint64> out;
        for (const auto& [key, sp] : v._screen_pictures) out.push_back(sp.picture->serial());
        return out;
    }
    // Parked onion frames are treated as large ones however small.
    static void onions_on_pool(CanvasView& v) { v._onion_inline_bytes = 0; }
    // Runs the event loop until the view waits for no onion build (at most
    // a few seconds).
    static void settle_onions(CanvasView& v) {
        // Stops at once when there is no timer or it is idle. At the limit it returns without a
        // word, so the caller's own checks have to notice a build that did not finish.
        for (int i = 0; i < 5000 && v._onion_timer && v._onion_timer->isActive(); ++i) {
            // The timer fires only from this thread's event loop, so sleeping alone would wait in
            // vain.
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
    }
    // Identity of the picture at screen size the view keeps of the canvas
    // layer known by stored identity `id`, else 0.
    static qint64 screen_layer_serial(CanvasView& v, qint64 id) {
        // The canvas size is part of the key, so a picture kept for another size is not found.
        const auto it = v._screen_layers.find({id, 0, 0, v.canvas->W, v.canvas->H});
        return it == v._screen_layers.end() || !it->second.picture ? 0 : it->second.picture->serial();
    }
};

// Owns both objects; the view works on the canvas through a raw pointer. Tests change their fields
// freely between renders.
struct ViewFixture {
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<CanvasView> view;

    explicit ViewFixture(int w = 16, int h = 12, int vw = 400, int vh = 400,
                         std::optional<QColor> bg = std::nullopt) {
        canvas = std::make_unique<Canvas>(w, h, bg);
        view = std::make_unique<CanvasView>(canvas.get());
        view->resize(vw, vh);
        // The lambda keeps a pointer to this fixture. The unique_ptr members and the declared
        // destructor rule out copying and moving, so that pointer stays good for the view's life.
        view->keyboard_modifiers = [this] { return mods_now; };
    }
    // The view goes first, while the canvas it points to and mods_now, which its lambda reads,
    // still exist. Left to member order, mods_now would end before the view.
    ~ViewFixture() { view.reset(); }

    // Separate from the modifiers carried by the events below: a test that needs both to agree
    // sets both.
    Qt::KeyboardModifiers mods_now = Qt::NoModifier;

    // The whole view, or `region` of it painted over `into`.
    QImage render(const QRegion& region = QRegion(), QImage into = QImage()) {
        if (into.isNull()) {
            into = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
            into.fill(0);
        }
        // The region's corner lands on the target offset.
        const QRegion r = region.isEmpty() ? QRegion(view->rect()) : region;
        // With the corner as target offset, a region at (100, 50) is drawn at (100, 50) of the
        // image; a zero offset would move it to the top left. The empty flags leave out the window
        // background and children, so pixels outside the region keep what `into` held.
        view->render(&into, r.boundingRect().topLeft(), r, QWidget::RenderFlags());
        return into;
    }
    // The widget pixel showing canvas pixel (x, y).
    QPoint widget_px(int x, int y) const {
        const QPointF w = view->_transform().map(QPointF(x + 0.5, y + 0.5));
        // With the default sizes canvas pixel (0, 0) has its centre at (192.5, 194.5) and gives
        // (192, 194). floor, unlike a bare cast, keeps a point just left of the view at -1 instead
        // of column 0.
        return QPoint(static_cast<int>(std::floor(w.x())), static_cast<int>(std::floor(w.y())));
    }
    QRgb at(const QImage& shot, int x, int y) const {
        const QPoint p = widget_px(x, y);
        return shot.pixel(p.x(), p.y());
    }
    // The canvas as shown, read back pixel by pixel (zoom 1, no rotation).
    QImage shown_canvas(const QImage& shot) const {
        // The whole canvas has to lie inside the shot, as pixels are read without a range check.
        QImage out(canvas->W, canvas->H, LAYER_FORMAT);
        for (int y = 0; y < canvas->H; ++y)
            for (int x = 0; x < canvas->W; ++x) out.setPixel(x, y, at(shot, x, y));
        return out;
    }

    QImage& layer(int li) { return canvas->current_layers()[li]; }
    void paint_rect(int li, const QRect& r, const QColor& c) {
        QPainter p(&layer(li));
        p.fillRect(r, c);
        // The pixels change behind the canvas's back, so its cached base is marked stale by hand;
        // otherwise the next paint could show the layer as it was.
        canvas->_base_layer_cache = false;
    }
    void add_cell() {
        canvas->_add_cell();
    }

    // ---- Input ----
    void mouse(QEvent::Type t, const QPointF& pos, Qt::MouseButton b, Qt::MouseButtons held,
               Qt::KeyboardModifiers m = Qt::NoModifier) {
        // sendEvent returns after the view has handled the event, so a test can check the state
        // right away. `b` is the button that changed, `held` those down afterwards.
        QMouseEvent ev(t, pos, view->mapToGlobal(pos), b, held, m);
        QCoreApplication::sendEvent(view.get(), &ev);
    }
    void press(const QPointF& pos, Qt::KeyboardModifiers m = Qt::NoModifier,
               Qt::MouseButton b = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, pos, b, b, m);
    }
    void move(const QPointF& pos, Qt::MouseButtons held = Qt::LeftButton,
              Qt::KeyboardModifiers m = Qt::NoModifier) {
        mouse(QEvent::MouseMove, pos, Qt::NoButton, held, m);
    }
    void release(const QPointF& pos, Qt::MouseButton b = Qt::LeftButton) {
        mouse(QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
    }
    void key(QEvent::Type t, int k, Qt::KeyboardModifiers m = Qt::NoModifier, bool repeat = false) {
        QKeyEvent ev(t, k, m, QString(), repeat);
        QCoreApplication::sendEvent(view.get(), &ev);
    }
    // Owned by the application, so it goes before the toolkit does.
    static const QPointingDevice* stylus() {
        // Made at the first call and shared by later ones; the application must exist by then, as
        // it becomes the parent.
        static QPointingDevice* dev = new QPointingDevice(
            QStringLiteral("test stylus"), 4242, QInputDevice::DeviceType::Stylus,
            QPointingDevice::PointerType::Pen,
            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3, QString(),
            QPointingDeviceUniqueId(), QCoreApplication::instance());
        return dev;
    }
    // Returns whether the view accepted the event.
    bool tablet(QEvent::Type t, const QPointF& pos, double pressure,
                Qt::KeyboardModifiers m = Qt::NoModifier) {
        // Press and move report the left button held, a release none. A move names no changed
        // button, just as with the mouse.
        const Qt::MouseButtons held = t == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
        QTabletEvent ev(t, stylus(), pos, view->mapToGlobal(pos), pressure, 0, 0, 0, 0, 0, m,
                        t == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, held);
        // Qt events start out accepted, so without this a view that ignored the event could still
        // seem to have taken it.
        ev.setAccepted(false);
        QCoreApplication::sendEvent(view.get(), &ev);
        return ev.isAccepted();
    }
    // Widget position of the centre of canvas pixel (x, y).
    QPointF wpos(int x, int y) const { return view->_transform().map(QPointF(x + 0.5, y + 0.5)); }
};

// ---- The literal recipe ----

// The frame composite; with `as_view`, as the view paints the current
// frame's cells (each at its black line's opacity) over `base`, without the
// rough layer.
inline QImage reference_composite(Canvas& c, const Frame& frame, bool as_view = false,
                                  QColor base = QColor(0, 0, 0, 0)) {
    QImage out(c.W, c.H, LAYER_FORMAT);
    out.fill(base);
    QPainter p(&out);
    if (!as_view && c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < frame.size())
        p.drawImage(0, 0, frame[LAYER_ROUGH]);
    // Last cell first, so the first cell of the list ends up on top.
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        // Each cell is flattened on its own before blending, so its mode and opacity act on the
        // cell as a whole: a line over its own fill is not multiplied with that fill.
        QImage g(c.W, c.H, LAYER_FORMAT);
        g.fill(0);
        {
            QPainter gp(&g);
            for (int li : {it->color, it->shadow, it->line}) {
                // A frame may hold fewer layers than the cells refer to; the missing ones count as
                // blank.
                if (li >= frame.size() || !c.is_layer_visible(li)) continue;
                gp.drawImage(0, 0, li == it->color && !c.color_pen_hidden_colors.isEmpty()
                                       ? c._apply_color_pen_mask(frame[li])
                                       : frame[li]);
            }
        }
        p.setCompositionMode(c._get_cell_composition_mode(*it));
        p.setOpacity(as_view ? c.opacity_of(it->line) : 1.0);
        p.drawImage(0, 0, g);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    return out;
}

// Layer visibility, cell blend modes and the pen mask play no part here. A mode other than "line",
// "color" or "both" gives a blank image.
inline QImage reference_tint(Canvas& c, const Frame& frame, const QString& mode, const QColor& tint) {
    QImage img(c.W, c.H, LAYER_FORMAT);
    img.fill(0);
    {
        QPainter p(&img);
        for (const CellInfo& cell : c.cells) {
            std::vector<int> order;
            if (mode == "line" || mode == "both") order.push_back(cell.line);
            if (mode == "color" || mode == "both") {
                order.push_back(cell.shadow);
                order.push_back(cell.color);
            }
            // The order differs from the composite's, which hardly matters: where the tint
            // replaces the colour, only the joint alpha is left.
            for (int li : order)
                if (li < frame.size()) p.drawImage(0, 0, frame[li]);
        }
    }
    QImage s = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const QRgb v = s.pixel(x, y);
            // Alpha 11 takes the tint and keeps its alpha; alpha 10 and below is not erased but
            // stays in its own colour.
            if (qAlpha(v) > 10) s.setPixel(x, y, qRgba(tint.red(), tint.green(), tint.blue(), qAlpha(v)));
        }
    return s.convertToFormat(LAYER_FORMAT);
}

// Steps 5 to 9 of a full paint over the whole canvas (guides left out).
inline QImage reference_frame(Canvas& c, bool loop = false) {
    QImage off(c.W, c.H, LAYER_FORMAT);
    off.fill(c.bg_color ? *c.bg_color : QColor(Qt::white));
    QPainter p(&off);
    const int nf = c.frames.size(), cur = c.current_frame;
    if (c.light_table_enabled)
        for (const LightTableEntry& e : c.light_table_frames) {
            if (e.frame < 0 || e.frame >= nf || e.frame == cur) continue;
            const bool placed = c.light_table_offset != QPointF(0, 0) || c.light_table_angle != 0 ||
                                c.light_table_zoom != 1;
            p.save();
            if (placed) {
                // The last call acts first on a point, so turning and scaling happen about the
                // canvas centre. On a 100 by 80 canvas at zoom 2 without offset, (60, 40) becomes
                // (10, 0), then (20, 0), then (70, 40).
                p.translate(c.W / 2.0 + c.light_table_offset.x(), c.H / 2.0 + c.light_table_offset.y());
                p.rotate(c.light_table_angle);
                p.scale(c.light_table_zoom, c.light_table_zoom);
                p.translate(-c.W / 2.0, -c.H / 2.0);
            }
            p.setOpacity(e.opacity);
            p.drawImage(0, 0, reference_composite(c, c.frames.layers(e.frame)));
            p.restore();
        }
    p.setOpacity(1.0);
    if (c.onion_line_mode != "off") {
        auto one = [&](int fi, const QColor& col, int pct) {
            if (pct <= 0) return;
            // Wrapping comes before the range check: from frame 0 of 5, one back is floor_mod(-1,
            // 5) = 4. A distance that wraps onto the current frame is dropped below.
            if (loop && nf > 0) fi = floor_mod(fi, nf);
            if (fi < 0 || fi >= nf || fi == cur) return;
            p.setOpacity(pct / 100.0);
            p.drawImage(0, 0, reference_tint(c, c.frames.layers(fi), c.onion_line_mode, col));
            p.setOpacity(1.0);
        };
        // Farthest first, so the nearest neighbour lies on top. Distances count from 1 and the
        // lists from 0; past a list's end 20 % and a stock colour apply.
        for (int n = c.onion_line_prev_count; n >= 1; --n) {
            const int pct = n - 1 < c.onion_line_prev_opacity.size() ? c.onion_line_prev_opacity[n - 1] : 20;
            if (pct <= 0) continue;
            one(cur - n, n - 1 < c.onion_line_prev_colors.size() ? c.onion_line_prev_colors[n - 1] : QColor(255, 80, 80), pct);
        }
        for (int n = c.onion_line_next_count; n >= 1; --n) {
            const int pct = n - 1 < c.onion_line_next_opacity.size() ? c.onion_line_next_opacity[n - 1] : 20;
            if (pct <= 0) continue;
            one(cur + n, n - 1 < c.onion_line_next_colors.size() ? c.onion_line_next_colors[n - 1] : QColor(80, 120, 255), pct);
        }
    }
    if (c.onion_skin) {
        int prev = cur - 1, next = cur + 1;
        if (loop && nf > 0) {
            prev = floor_mod(cur - 1, nf);
            next = floor_mod(cur + 1, nf);
        }
        // In a loop of one frame both neighbours are the current frame and are skipped. In a loop
        // of two, both are the other frame, which is drawn twice, at 0.3 and then 0.2.
        if (prev != cur && prev >= 0 && prev < nf) {
            p.setOpacity(0.3);
            p.drawImage(0, 0, reference_composite(c, c.frames.layers(prev)));
        }
        if (next != cur && next >= 0 && next < nf) {
            p.setOpacity(0.2);
            p.drawImage(0, 0, reference_composite(c, c.frames.layers(next)));
        }
        p.setOpacity(1.0);
    }
    const Frame& layers = c.current_layers();
    const bool floating = c.sel_origin.has_value() || !c.sel_pixmap_layers.empty();
    if (LAYER_ROUGH < layers.size()) {
        const bool vis = c.is_layer_visible(LAYER_ROUGH);
        // The rough layer is always dimmed: at opacity 0.6 it is drawn at 0.33.
        const double op = 0.55 * c.opacity_of(LAYER_ROUGH);
        if (vis) {
            p.setOpacity(op);
            p.drawImage(0, 0, layers[LAYER_ROUGH]);
            p.setOpacity(1.0);
        }
        // The lifted rough piece shows only while the rough layer is current, with a piece stored
        // for that layer taking precedence over the general one.
        if (c.sel_origin && c.current_layer == LAYER_ROUGH && vis) {
            const QImage* pc = c.sel_pixmap_layers.find(LAYER_ROUGH);
            QImage piece = pc ? *pc : c.sel_pixmap.value_or(QImage());
            if (!piece.isNull()) {
                p.setOpacity(op);
                p.drawImage(*c.sel_origin, piece);
                p.setOpacity(1.0);
            }
        }
    }
    // Compared by address below, so this must refer to the element inside c.cells, not to a copy.
    const CellInfo* active = &c._cell_for_layer(c.current_layer);
    const int sli = c._stroke_layer_idx;
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        double op = c.opacity_of(it->line);
        if (c.solo_cell_dim && &*it != active) op *= 0.15;
        QImage g(c.W, c.H, LAYER_FORMAT);
        g.fill(0);
        {
            QPainter gp(&g);
            // During a stroke its layer is held back in the loop and drawn last, over the rest of
            // its cell: for a stroke on the shadow the order is colour, line, shadow. A floating
            // selection turns this off.
            const bool stroke = c.drawing && sli >= 0 && it->owns(sli) && !floating;
            for (int li : {it->color, it->shadow, it->line}) {
                if ((stroke && li == sli) || li >= layers.size() || !c.is_layer_visible(li)) continue;
                gp.drawImage(0, 0, li == it->color && !c.color_pen_hidden_colors.isEmpty()
                                       ? c._apply_color_pen_mask(layers[li])
                                       : layers[li]);
                // The piece goes directly over its own layer, so the cell's later layers still
                // cover it.
                if (floating && c.sel_origin) {
                    const QImage* pc = c.sel_pixmap_layers.find(li);
                    QImage piece = pc ? *pc : (li == c.current_layer && c.sel_pixmap ? *c.sel_pixmap : QImage());
                    if (!piece.isNull()) gp.drawImage(*c.sel_origin, piece);
                }
            }
            if (stroke && sli < layers.size() && c.is_layer_visible(sli)) gp.drawImage(0, 0, layers[sli]);
        }
        // The mode blends with what is already there, onions and rough layer included, not just
        // with the cells below.
        p.setCompositionMode(c._get_cell_composition_mode(*it));
        p.setOpacity(op);
        p.drawImage(0, 0, g);
        p.setOpacity(1.0);
    }
    return off;
}

// Number of pixels where two images differ.
inline int differing_pixels(const QImage& a, const QImage& b) {
    // -1 can never pass as 0 differences, so a wrong size fails the check. Two null images do
    // count as equal.
    if (a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(LAYER_FORMAT), y = b.convertToFormat(LAYER_FORMAT);
    int n = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            if (x.pixel(c, r) != y.pixel(c, r)) ++n;
    return n;
}
