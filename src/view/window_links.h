#pragma once
// What the view reads and writes of the components around it that may not
// be there: the main window's tool-bar state (hint and pixel-zoom buttons,
// the select-by-colour and replace-colour swatches and their colours), the
// timeline's loop button and the cell panel's colour-delete refresh.
//
// Each link is optional twice over: the object may be absent (a null
// pointer) and, while those components are still growing, the member may
// not exist yet. Both count as absent, which gives the defaults the view
// relies on: hints shown, pixel zoom off, no eyedropper armed, no loop.
// The helpers are templates so the member tests see the real classes.
#include <QColor>
#include <QString>

namespace view_links {

// The hint rows are shown unless a hint button exists and is unchecked.
template <class MW>
bool hint_rows_shown(MW* mw) {
    if (!mw) return true;
    if constexpr (requires { mw->_hint_btn->isChecked(); })
        return !mw->_hint_btn || mw->_hint_btn->isChecked();
    else
        return true;
}

template <class MW>
bool pixel_zoom_on(MW* mw) {
    if (!mw) return false;
    if constexpr (requires { mw->_pixel_zoom_btn->isChecked(); })
        return mw->_pixel_zoom_btn && mw->_pixel_zoom_btn->isChecked();
    else
        return false;
}

template <class MW>
bool sel_color_eyedrop_armed(MW* mw) {
    if (!mw) return false;
    if constexpr (requires { bool(mw->_sel_color_eyedrop); })
        return bool(mw->_sel_color_eyedrop);
    else
        return false;
}

template <class MW>
void disarm_sel_color_eyedrop(MW* mw) {
    if (!mw) return;
    if constexpr (requires { mw->_sel_color_eyedrop = false; }) mw->_sel_color_eyedrop = false;
}

template <class MW>
void style_sel_color_btn(MW* mw, const QString& css) {
    if (!mw) return;
    if constexpr (requires { mw->_sel_color_btn->setStyleSheet(css); })
        if (mw->_sel_color_btn) mw->_sel_color_btn->setStyleSheet(css);
}

// Stores a picked replacement colour on the source swatch ("src") or the
// destination swatch (any other target) and restyles that swatch.
template <class MW>
void set_replace_color(MW* mw, bool source, const QColor& color, const QString& css) {
    if (!mw) return;
    if (source) {
        if constexpr (requires { mw->_rep_src_color = color; }) mw->_rep_src_color = color;
        if constexpr (requires { mw->_rep_src_btn->setStyleSheet(css); })
            if (mw->_rep_src_btn) mw->_rep_src_btn->setStyleSheet(css);
    } else {
        if constexpr (requires { mw->_rep_dst_color = color; }) mw->_rep_dst_color = color;
        if constexpr (requires { mw->_rep_dst_btn->setStyleSheet(css); })
            if (mw->_rep_dst_btn) mw->_rep_dst_btn->setStyleSheet(css);
    }
}

template <class TL>
bool loop_on(TL* tl) {
    if (!tl) return false;
    if constexpr (requires { tl->loop_btn->isChecked(); })
        return tl->loop_btn && tl->loop_btn->isChecked();
    else
        return false;
}

template <class LP>
void refresh_color_del_buttons(LP* lp) {
    if (!lp) return;
    if constexpr (requires { lp->_refresh_color_del_buttons(); }) lp->_refresh_color_del_buttons();
}

}  // namespace view_links
