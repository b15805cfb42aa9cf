#pragma once
// The bucket fill: paints the region around a click into a layer, the region
// being found on a reference image whose dark pixels are walls.
#include <QColor>
#include <QImage>

#include <algorithm>

// Returns `color_pixmap` with the region around (x, y) of `ref_pixmap` set to
// `fill_color` (replaced, not blended), as a new layer-format image; returns
// `color_pixmap` itself when the click lies outside the reference.
//
// Modes, chosen in this order:
// - gap_close_px != 0: the walls are dilated (> 0) or eroded (< 0) by an
//   elliptic kernel of radius |gap_close_px| before the region is taken; a
//   positive setting grows the region back up to the lines and then by
//   dilate_px in every direction.
// - expand_px > 0: the walls are closed with a square kernel of radius
//   expand_px; wall pixels are never painted.
// - otherwise plain: an unpainted click (alpha of `shadow_pixmap` below 10,
//   or no shadow) fills the unpainted non-wall area around it; a painted
//   click recolours the connected area of exactly its colour.
// A click on a wall is first moved to a nearby pixel off the wall.
//
// `line_pixmap` is accepted and not read. A null `shadow_pixmap` means none;
// a shadow of another size than the reference reads as unpainted outside its
// own extent. A colour layer of another size gets the region cut or padded
// at its top-left corner.
QImage flood_fill_composite(const QImage& color_pixmap, const QImage& ref_pixmap, int x, int y,
                            const QColor& fill_color, int expand_px = 0, int gap_close_px = 0,
                            int dilate_px = 0, const QImage& line_pixmap = QImage(),
                            const QImage& shadow_pixmap = QImage());

// The same fill written into `layer` itself: the pixels `flood_fill_composite`
// would return, with only the rows the region reaches written. A layer in
// another format is first replaced by its layer-format conversion. A layer
// whose pixels are shared with other images (an undo snapshot, a backup) is
// detached before the first write, so those keep their content; an unshared
// one is written where it lies. `shadow_pixmap` may be `layer` itself (the
// same object, not a copy, which would force a detach): every pixel of its
// paint is read before it is written.
// Returns false, leaving `layer` alone, when the click lies outside the
// reference or the region is empty.
bool flood_fill_layer(QImage& layer, const QImage& ref_pixmap, int x, int y, const QColor& fill_color,
                      int expand_px = 0, int gap_close_px = 0, int dilate_px = 0,
                      const QImage& shadow_pixmap = QImage());

// The click relocation shared by the region operations: for r = 1 .. radius,
// scan the square of chessboard radius r row by row from the top, each row
// from the left, and move (cx, cy) to the first pixel inside the w x h area
// that `accept` takes. Pixels inside the square were already refused at a
// smaller radius, so beyond radius 1 only its ring is visited (same order,
// same result).
// Returns false, leaving the click alone, when nothing is found.
template <class Accept>
bool relocate_click(int& cx, int& cy, int w, int h, int radius, Accept&& accept) {
    // Beyond this radius every ring lies outside the area.
    const int reach = std::max(std::max(cx, w - 1 - cx), std::max(cy, h - 1 - cy));
    const int last = std::min(radius, reach);
    for (int r = 1; r <= last; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            const int ny = cy + dy;
            if (ny < 0 || ny >= h) continue;
            // Radius 1 also visits the click itself, as the square scan does.
            const bool full_row = dy == -r || dy == r || r == 1;
            const int step = full_row ? 1 : 2 * r;
            for (int dx = -r; dx <= r; dx += step) {
                const int nx = cx + dx;
                if (nx < 0 || nx >= w) continue;
                if (accept(nx, ny)) {
                    cx = nx;
                    cy = ny;
                    return true;
                }
            }
        }
    }
    return false;
}
