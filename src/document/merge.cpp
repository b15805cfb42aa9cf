// Merging a cell into the one below it.
#include "document/canvas.h"

bool Canvas::_merge_cell_down(int idx) {
    Q_UNUSED(idx);
    return false;
}
