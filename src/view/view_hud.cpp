// The heads-up display over the canvas, in widget pixels: header, pen-mode
// line, key hints, status line and the brush cursor.
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "view/canvas_view.h"
#include "view/hud_text.h"
#include "view/window_links.h"

// Text goes down the left edge, with y holding the next baseline: the header at 16, then 35, and
// 51 if a pen-mode line was shown. The hints therefore move up when that line is absent. The
// status line is placed from the bottom edge instead, and the brush cursor comes last so that it
// lies on top.
void CanvasView::_paint_hud(QPainter& p) {
    const Canvas& c = *canvas;
    QString family = QApplication::font().family();
    if (family.isEmpty()) family = QStringLiteral("sans-serif");
    QFont fn_title(family);
    fn_title.setPixelSize(13);
    fn_title.setBold(true);
    QFont fn_hint(family);
    fn_hint.setPixelSize(11);
    fn_hint.setBold(false);
    const QFontMetrics fm_hint(fn_hint);

    const int x = 6;
    int y = 16;
    p.setFont(fn_title);
    p.setPen(QPen(QColor(255, 215, 50), 1));
    p.drawText(QPoint(x, y), hud_header(layer_label(c.cells, c.current_layer), c.tool, c._is_locked()));
    y += 19;
    if (auto mode = hud_mode_line(c.shift_line_active, c.ctrl_snap_active, c.ctrl_smart_active,
                                  c.alt_smart_active)) {
        p.setPen(QPen(mode->color, 1));
        p.drawText(QPoint(x, y), mode->text);
        y += 16;
    }
    if (view_links::hint_rows_shown(c.main_window.data())) {
        auto it = TOOL_HINTS.find(c.tool);
        if (it != TOOL_HINTS.end()) {
            const QString sep = QStringLiteral("  ：  ");
            const int sep_w = fm_hint.horizontalAdvance(sep);
            // Must be the font that fm_hint measures, or the three pieces of a row would not join.
            // With a key 80 wide and a separator 30 wide, the description starts at 6 + 110 = 116.
            p.setFont(fn_hint);
            for (const auto& [key, desc] : it->second) {
                const int kw = fm_hint.horizontalAdvance(key);
                p.setPen(QColor(120, 200, 255));
                p.drawText(QPoint(x, y), key);
                p.setPen(QColor(100, 100, 100));
                p.drawText(QPoint(x + kw, y), sep);
                p.setPen(QColor(210, 210, 210));
                p.drawText(QPoint(x + kw + sep_w, y), desc);
                y += 16;
            }
        }
    }

    HudStatus s;
    s.zoom = _zoom;
    s.angle = _angle;
    s.tool = c.tool;
    s.brush_size = c.brush_size;
    s.color_pen_size = c.color_pen_size;
    s.shadow_pen_size = c.shadow_pen_size;
    s.rough_pen_size = c.rough_pen_size;
    s.eraser_size = c.eraser_size;
    s.space_held = _space_held;
    s.drag_active = _view_drag_active;
    s.drag_mode = _view_drag_mode;
    // The keyboard is asked only while Space is held; otherwise the status line sees no modifiers.
    s.mods = _space_held ? keyboard_modifiers() : Qt::NoModifier;
    s.hold = c.hold_of(c.current_frame);
    p.setFont(fn_title);
    p.setPen(QPen(QColor(180, 180, 180), 1));
    p.drawText(QPoint(8, height() - 8), hud_status_line(s));

    _paint_brush_cursor(p);
}

void CanvasView::_paint_brush_cursor(QPainter& p) {
    const Canvas& c = *canvas;
    // Returning here leaves _painted_cursor_pos at the place where the cursor was last drawn.
    if (_space_held || c.tool == TOOL_PAN || c.drawing || !_pen_in_proximity) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF m = _cursor_pos;
    _painted_cursor_pos = m;
    // Stays -1 for tools without a ring, which get only the centre dot.
    int size = -1;
    if (c.tool == TOOL_ERASER)
        size = c.eraser_size;
    else if (c.tool == TOOL_ROUGH_PEN)
        size = c.rough_pen_size;
    else if (c.tool == TOOL_COLOR_PEN)
        size = c.color_pen_size;
    else if (c.tool == TOOL_PEN)
        size = c.brush_size;
    if (size >= 0) {
        // Half the brush size in widget pixels: size 10 at zoom 2 gives radius 10, while size 1 at
        // zoom 1 is raised from 0.5 to 2 to stay visible.
        const double r = std::max(2.0, size * _zoom / 2);
        p.setBrush(Qt::NoBrush);
        // A dark ring just outside a light one keeps the outline readable over both bright and
        // dark artwork; the dot below uses the same pairing.
        p.setPen(QPen(QColor(0, 0, 0, 180), 2));
        p.drawEllipse(m, r + 1, r + 1);
        p.setPen(QPen(QColor(255, 255, 255, 220), 1));
        p.drawEllipse(m, r, r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 220));
    p.drawEllipse(m, 3.0, 3.0);
    p.setBrush(QColor(255, 255, 255, 255));
    p.drawEllipse(m, 1.8, 1.8);
}
