#pragma once
// What the project commands call on the panels around the document.
//
// The timeline's frame rate (`fps_spin`), its cell-row rebuild and its
// refresh, the cell panel's row rebuild, the strip's thumbnail drop and the
// palette panel's grid rebuild, all called directly.
#include <algorithm>

#include "document/canvas.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

namespace project_links {

// After the cell list or the frames were replaced: no picture of the old
// document stays in a place of the strip, then the strip's cell rows and
// the timeline's own refresh.
inline void rebuild_timeline(Timeline* tl) {
    if (!tl) return;
    tl->ts_widget->forget_shown_thumbs();
    tl->_rebuild_cell_rows();
    tl->_refresh();
}

inline void rebuild_cell_rows(LayerPanel* lp) {
    if (lp) lp->_rebuild_rows();
}

// After the frames' content was replaced in place (an import into them):
// the strip's places show nothing of the old content, only their new
// pictures as they come.
inline void forget_thumbs(TimelineWidget* tw) {
    if (tw) tw->forget_shown_thumbs();
}

// After the working palette was replaced: the swatch grid.
template <class PP>
void rebuild_palette_grid(PP* pp) {
    if (!pp) return;
    pp->_build_grid();
}

// The project frame rate: the timeline's `fps_spin` (12 without a timeline,
// its initial value).
template <class MW>
int project_fps(const MW& mw) {
    Timeline* tl = mw.canvas->timeline.data();
    return tl ? tl->fps_spin->value() : 12;
}

// Sets the project frame rate, held within 1 to 60 as the control does.
template <class MW>
void set_project_fps(MW& mw, int fps) {
    if (Timeline* tl = mw.canvas->timeline.data()) tl->fps_spin->setValue(std::clamp(fps, 1, 60));
}

}  // namespace project_links
