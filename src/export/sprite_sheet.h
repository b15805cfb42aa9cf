#pragma once
// The sprite sheet export: all frames, or the frames of one tag, once each
// in a near-square grid of canvas-sized cells, written as one PNG.
#include <QImage>
#include <QString>
#include <utility>
#include <vector>

class Canvas;
class Progress;
class QWidget;

// cols = ceil(sqrt(n)), rows = ceil(n / cols).
std::pair<int, int> sprite_grid(int n);

// The sheet of `frames`, each the frame as the screen stacks it
// (export/export_composite.h); a null image when cancelled (`*cancelled` set) or
// when the sheet is too large to allocate.
QImage build_sprite_sheet(Canvas& c, const std::vector<int>& frames, Progress& progress, bool* cancelled);

// The command behind the export menu's entry.
void export_spritesheet(QWidget* parent, Canvas* c);
