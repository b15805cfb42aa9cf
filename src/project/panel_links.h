#pragma once
// What the project commands call on the panels around the document, which
// may be absent (a null link) and, while those panels are still growing,
// may not have the member yet; both count as absent and the call is
// skipped. Templates, so the member tests see the real classes.
#include <optional>

namespace project_links {

// The timeline's frame rate control, when there is one.
template <class TL>
std::optional<int> timeline_fps(TL* tl) {
    if constexpr (requires { tl->fps_spin->value(); })
        if (tl && tl->fps_spin) return tl->fps_spin->value();
    return std::nullopt;
}

template <class TL>
void set_timeline_fps(TL* tl, int fps) {
    if constexpr (requires { tl->fps_spin->setValue(fps); })
        if (tl && tl->fps_spin) tl->fps_spin->setValue(fps);
}

// After the cell list or the frames were replaced: the strip's cell rows,
// then the timeline's own refresh.
template <class TL>
void rebuild_timeline(TL* tl) {
    if (!tl) return;
    if constexpr (requires { tl->_rebuild_cell_rows(); }) tl->_rebuild_cell_rows();
    if constexpr (requires { tl->_refresh(); }) tl->_refresh();
}

template <class LP>
void rebuild_cell_rows(LP* lp) {
    if (!lp) return;
    if constexpr (requires { lp->_rebuild_rows(); }) lp->_rebuild_rows();
}

}  // namespace project_links

namespace project_links {

// The project frame rate: the timeline's control when it has one, else the
// main window's own value.
template <class MW>
int project_fps(const MW& mw) {
    if (auto v = timeline_fps(mw.canvas->timeline.data())) return *v;
    return mw.fps_value;
}

// Sets the project frame rate, held within 1 to 60 as the control does.
template <class MW>
void set_project_fps(MW& mw, int fps) {
    fps = fps < 1 ? 1 : fps > 60 ? 60 : fps;
    mw.fps_value = fps;
    set_timeline_fps(mw.canvas->timeline.data(), fps);
}

}  // namespace project_links
