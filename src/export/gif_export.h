#pragma once
// The animated GIF export of the export menu: every frame of the document,
// flattened over transparency, shown for its hold's worth of the project's
// frame time, looping without end.
//
// Frames are composed and indexed on the program's workers a few frames
// ahead of the writing and written in order as they come, so memory holds
// a few frames whatever the length of the animation.
#include <QString>

#include "formats/format_result.h"

class Canvas;
class Progress;
class QWidget;

// The milliseconds of one tick at `fps` frames a second: int(1000 / fps).
int gif_base_duration(int fps);

struct GifExportOutcome {
    bool cancelled = false;  // nothing was written
    Status status;           // the write's failure, when it failed
    int frames = 0;
    int reduced = 0;          // frames whose colours were reduced
};

// Writes the whole animation to `path`. `progress` gets each frame index
// before that frame and may cancel there, and once more before the file is
// put in place.
GifExportOutcome write_gif_animation(Canvas& c, const QString& path, int fps, Progress& progress);

// The command: asks for the file, writes it behind a progress dialog and
// tells the outcome.
void export_gif(QWidget* parent, Canvas* c);
