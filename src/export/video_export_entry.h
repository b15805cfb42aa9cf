#pragma once
// The main window's way to the video export. The export itself lives in a
// library of its own (video/): OpenCV's video module loads about 240 shared
// libraries into every process that links it, so only the program and the
// video tests link it, and the program installs the dialog here at start.
#include <functional>

class Canvas;
class QWidget;

using VideoExportOpener = std::function<void(QWidget* parent, Canvas* canvas)>;

void set_video_export_opener(VideoExportOpener opener);
// Runs the video export dialog; a build without it says so in an error box.
void open_video_export(QWidget* parent, Canvas* canvas);
