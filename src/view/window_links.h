#pragma once
// What the view reads and writes of the components around it: the main
// window's tool-bar state (hint and pixel-zoom buttons, the select-by-colour
// and replace-colour swatches and their colours), the timeline's loop button
// and the cell panel's colour-delete refresh.
//
// The main window may be absent (a null pointer), which gives the defaults
// the view relies on: hints shown, pixel zoom off, no eyedropper armed. Its
// members are read directly, and so is the timeline's loop button (no
// timeline: no loop), and the cell panel's refresh is called directly.
#include <QColor>
#include <QPushButton>
#include <QString>

#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"

namespace view_links {

// The hint rows are shown unless the hint button exists and is unchecked.
inline bool hint_rows_shown(const MainWindow* mw) {
    return !mw || !mw->_hint_btn || mw->_hint_btn->isChecked();
}

inline bool pixel_zoom_on(const MainWindow* mw) {
    return mw && mw->_pixel_zoom_btn && mw->_pixel_zoom_btn->isChecked();
}

inline bool sel_color_eyedrop_armed(const MainWindow* mw) { return mw && mw->_sel_color_eyedrop; }

inline void disarm_sel_color_eyedrop(MainWindow* mw) {
    if (mw) mw->_sel_color_eyedrop = false;
}

// Stores the picked colour and gives the swatch its after-pick look.
inline void style_sel_color_btn(MainWindow* mw, const QColor& color, const QString& css) {
    if (!mw) return;
    mw->_sel_color_val = color;
    if (mw->_sel_color_btn) mw->_sel_color_btn->setStyleSheet(css);
}

// Stores a picked replacement colour on the source swatch ("src") or the
// destination swatch (any other target) and restyles that swatch.
inline void set_replace_color(MainWindow* mw, bool source, const QColor& color, const QString& css) {
    if (!mw) return;
    (source ? mw->_rep_src_color : mw->_rep_dst_color) = color;
    if (QPushButton* b = source ? mw->_rep_src_btn : mw->_rep_dst_btn) b->setStyleSheet(css);
}

inline bool loop_on(const Timeline* tl) { return tl && tl->loop_btn && tl->loop_btn->isChecked(); }

inline void refresh_color_del_buttons(LayerPanel* lp) {
    if (lp) lp->_refresh_color_del_buttons();
}

}  // namespace view_links
