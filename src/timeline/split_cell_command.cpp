// The timeline's cell-split button: what the selection covers leaves the
// current cell, in every frame, for a new cell directly above it. The pixel
// work is the document's; this builds the mask, checks the preconditions and
// refreshes every view of the cell list.
#include <algorithm>

#include "app/cell_names.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

namespace {

// The automatic selection when it selects anything, else the part of the
// selection rectangle inside the canvas (possibly nothing); empty without
// either.
cv::Mat split_mask(const Canvas& c) {
    if (c._has_sel_mask()) return c.auto_sel_mask.clone();
    if (!c.sel_rect || c.sel_rect->isEmpty()) return {};
    cv::Mat mask = cv::Mat::zeros(c.H, c.W, CV_8UC1);
    const QRect r = *c.sel_rect;
    const int x0 = std::max(0, r.left()), y0 = std::max(0, r.top());
    const int x1 = std::min(c.W, r.right() + 1), y1 = std::min(c.H, r.bottom() + 1);
    if (x1 > x0 && y1 > y0) mask(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(MASK_ON);
    return mask;
}

}  // namespace

void Timeline::_split_cell_from_timeline() {
    LayerPanel* lp = main_window ? main_window->layer_panel.data() : nullptr;
    if (!lp) return;
    const cv::Mat mask = split_mask(*canvas);
    if (mask.empty() || cv::countNonZero(mask) == 0) {
        prompt().message(MessageKind::Information, main_window, QStringLiteral("セル分割"),
                         QStringLiteral("先に矩形または投げ縄で選択範囲を作ってください。"));
        return;
    }
    const int src = _current_cell_pos();
    if (src < 0) return;  // the rough layer belongs to no cell
    // As every cell command: playback stops and a held stroke ends first.
    // The selection is the split's own input, so it is not committed.
    if (playing) stop_play();
    canvas->_end_open_stroke();
    if (!canvas->_split_cell_by_selection(src, mask)) return;

    _show_changed_cells(*lp, src);
}
