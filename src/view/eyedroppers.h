#pragma once
// The two colour pickers of the view that take the next press while armed:
// select by colour (armed on the main window) and the replace-colour source
// (armed on the document). Both sample the fill layer of the cell that owns
// the current layer, in straight-alpha colour.
//
// The press handling writes the main window's swatches and colours
// (view/window_links.h); a view without a window picks all the same.
#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <optional>

#include <opencv2/core.hpp>

#include "document/canvas.h"
#include "view/canvas_view.h"
#include "view/window_links.h"

// The opaque colour of the sampled pixel at canvas (x, y) when its alpha is
// 10 or more; none outside the canvas, on a missing layer or below that.
std::optional<QColor> pick_replace_color(const Canvas& c, int x, int y);

struct SelectByColor {
    std::optional<QColor> color;  // none when nothing was picked
    cv::Mat mask;                 // H x W, MASK_ON where the colour is within 12
};
// The pick of the select-by-colour eyedropper at canvas point `cp`: the
// pixel's opaque colour when its alpha is above 0, and the mask of every
// pixel of the sampled layer with alpha above 0 whose red, green and blue
// each lie within 12 of it.
SelectByColor select_by_color_sample(const Canvas& c, const QPoint& cp);

inline QString sel_color_swatch_css(const QColor& col) {
    return QStringLiteral("background:") + col.name() +
           QStringLiteral(";border:2px solid #aaa;border-radius:3px;");
}

inline QString replace_swatch_css(const QColor& col) {
    return QStringLiteral("QPushButton{background:") + col.name() +
           QStringLiteral(";border:2px solid #666;border-radius:3px;}"
                          "QPushButton:hover{border-color:#fff;}");
}

// The press while select by colour is armed: picks, restyles the swatch,
// selects the matching pixels, and disarms in every case.
inline void select_by_color_press(CanvasView& v, MainWindow* mw, const QPointF& sp, bool tablet) {
    Canvas& c = *v.canvas;
    SelectByColor pick = select_by_color_sample(c, v.screen_to_canvas(sp));
    if (pick.color) {
        view_links::style_sel_color_btn(mw, *pick.color, sel_color_swatch_css(*pick.color));
        if (cv::countNonZero(pick.mask) > 0) {
            c.deselect();
            c._auto_sel_apply(pick.mask);
            c.update();
        }
    }
    view_links::disarm_sel_color_eyedrop(mw);
    v.setCursor(Qt::BlankCursor);
    if (tablet) v.update();
}

// Ends the replace-colour eyedropper's wait. The swatch named by
// `_replace_eyedrop_target` ("src" when unset) takes `picked` when there is
// one, and drops its waiting border in any case, so it shows that the wait
// is over.
inline void end_replace_wait(Canvas& c, MainWindow* mw, const std::optional<QColor>& picked) {
    c._replace_eyedrop_waiting = false;
    if (!mw) return;
    const bool source =
        c._replace_eyedrop_target.value_or(QStringLiteral("src")) == QLatin1String("src");
    const QColor col = picked ? *picked : source ? mw->_rep_src_color : mw->_rep_dst_color;
    view_links::set_replace_color(mw, source, col, replace_swatch_css(col));
}

// The press while the replace-colour eyedropper waits: the picked colour
// goes to the waiting swatch.
inline void replace_color_press(CanvasView& v, MainWindow* mw, const QPointF& sp, bool tablet) {
    Canvas& c = *v.canvas;
    const QPoint cp = v.screen_to_canvas(sp);
    end_replace_wait(c, mw, pick_replace_color(c, cp.x(), cp.y()));
    v.setCursor(Qt::BlankCursor);
    if (tablet) v.update();
}
