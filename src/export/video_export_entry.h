#pragma once
// The main window's way to the video export. The export itself lives in a
// library of its own (video/): OpenCV's video module loads about 240 shared
// libraries into every process that links it, so only the program and the
// video tests link it, and the program installs the dialog here at start.
#include <QString>
#include <functional>

class Canvas;
class QWidget;

using VideoExportOpener = std::function<void(QWidget* parent, Canvas* canvas)>;
// Writes the whole animation to `path` with the codec and frame rate given,
// asking through the prompt interface (progress, error boxes), hidden
// layers drawn too when `draw_hidden`; true when a video was written.
using VideoFileExporter = std::function<bool(QWidget* parent, Canvas& canvas, const QString& path,
                                             const QString& codec, int fps, bool draw_hidden)>;

void set_video_export_opener(VideoExportOpener opener);
void set_video_file_exporter(VideoFileExporter exporter);
// Runs the video export dialog; a build without it says so in an error box.
void open_video_export(QWidget* parent, Canvas* canvas);
// Writes a video file as above; a build without the video export says so in
// an error box and returns false.
bool export_video_file(QWidget* parent, Canvas& canvas, const QString& path, const QString& codec, int fps,
                       bool draw_hidden);
