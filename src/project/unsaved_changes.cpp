// Unsaved changes: the stamp of what a save would write, and the question
// asked before the window closes or its project is replaced.
#include "project/unsaved_changes.h"

#include <QCloseEvent>

#include "app/constants.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/color_palette_panel.h"
#include "project/panel_links.h"
#include "project/project_document.h"
#include "timeline/timeline.h"

namespace {

template <class T>
void drop_trailing(std::vector<T>& v, const T& dflt) {
    while (!v.empty() && v.back() == dflt) v.pop_back();
}

}  // namespace

ProjectStamp project_stamp(const Canvas& c, const Palette& palette, int fps) {
    ProjectStamp s;
    s.W = c.W;
    s.H = c.H;
    s.cells = c.cells;
    s.fps = fps;
    const int n = c.frames.size();
    s.frame_hold.reserve(static_cast<size_t>(n));
    s.layers.reserve(static_cast<size_t>(n));
    for (int fi = 0; fi < n; ++fi) {
        s.frame_hold.push_back(c.hold_of(fi));
        s.layers.push_back(c.frames.identity(fi));
    }
    s.palette = palette_to_project(palette);
    for (const auto& [cell, mode] : c.cell_blend_modes)
        if (mode != QStringLiteral("normal")) s.blend_modes.emplace_back(cell, mode);
    s.layer_visible.assign(c.layer_visible.begin(), c.layer_visible.end());
    // Playback hides the rough layer while it runs and shows it again when
    // it stops: the project keeps the visibility from before.
    if (const Timeline* tl = c.timeline.data(); tl && tl->playing && tl->_rough_vis_before_play) {
        if (s.layer_visible.size() <= size_t(LAYER_ROUGH)) s.layer_visible.resize(size_t(LAYER_ROUGH) + 1, true);
        s.layer_visible[size_t(LAYER_ROUGH)] = *tl->_rough_vis_before_play;
    }
    drop_trailing(s.layer_visible, true);
    s.layer_opacity.assign(c.layer_opacity.begin(), c.layer_opacity.end());
    drop_trailing(s.layer_opacity, 1.0);
    s.frame_tag_map.assign(c.frame_tag_map.begin(), c.frame_tag_map.end());
    drop_trailing(s.frame_tag_map, std::optional<TagId>());
    s.frame_tag_defs.assign(c.frame_tag_defs.begin(), c.frame_tag_defs.end());
    if (c.sel_origin && (c.sel_pixmap || !c.sel_pixmap_layers.empty())) {
        s.float_origin = c.sel_origin;
        s.float_frame = c.current_frame;
        s.float_layer = c.current_layer;
        if (c.sel_pixmap) s.float_pieces.emplace_back(-1, content_id(*c.sel_pixmap));
        for (const auto& [li, piece] : c.sel_pixmap_layers) s.float_pieces.emplace_back(li, content_id(piece));
    }
    return s;
}

ProjectStamp MainWindow::_project_stamp() const {
    return project_stamp(*canvas, palette_panel ? palette_panel->palette : Palette(),
                         project_links::project_fps(*this));
}

void MainWindow::_mark_saved() { _saved_stamp = std::make_shared<const ProjectStamp>(_project_stamp()); }

bool MainWindow::_has_unsaved_changes() const { return !_saved_stamp || *_saved_stamp != _project_stamp(); }

bool MainWindow::_confirm_unsaved_changes() {
    // A label being typed is a change too: it is stored first, as Return
    // stores it, so the question knows of it and 保存 writes it.
    _end_label_edit();
    if (!_has_unsaved_changes()) return true;
    switch (static_cast<UnsavedAnswer>(prompt().choice(this, UNSAVED_TITLE, UNSAVED_TEXT, UNSAVED_BUTTONS))) {
    case UnsavedAnswer::Save:
        // Goes on only when the save wrote the project as it stands: a
        // cancelled file dialog or a failed write keeps everything.
        _file_save();
        return !_has_unsaved_changes();
    case UnsavedAnswer::Discard: return true;
    default: return false;
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (_close_confirmed || _confirm_unsaved_changes()) {
        _close_confirmed = true;
        QMainWindow::closeEvent(e);
        return;
    }
    e->ignore();
}
