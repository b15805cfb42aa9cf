#include "document/canvas.h"

void Canvas::go_to_frame(int index) {
    if (index < 0 || index >= frames.size()) return;
    _end_open_stroke();  // a held stroke stays in the frame it began on
    _commit_sel();
    sel_rect.reset();
    sel_pixmap.reset();
    _invalidate_wall_cache();
    current_frame = index;
    update();
}
