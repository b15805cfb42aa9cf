/*
 * Holds two callbacks, empty until a setter fills them, and passes each call on to its callback
 * or, while that is empty, shows an error box.
 */
#include "export/video_export_entry.h"

#include "app/ui/prompt.h"

namespace {
// A static inside a function is built at its first use, so a setter that runs during static
// initialisation finds it ready.
VideoExportOpener& opener() {
    static VideoExportOpener o;
    return o;
}
VideoFileExporter& file_exporter() {
    static VideoFileExporter e;
    return e;
}
void say_missing(QWidget* parent) {
    prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"),
                     QStringLiteral("このビルドには動画出力が含まれていません"));
}
}  // namespace

void set_video_export_opener(VideoExportOpener o) { opener() = std::move(o); }
void set_video_file_exporter(VideoFileExporter e) { file_exporter() = std::move(e); }

void open_video_export(QWidget* parent, Canvas* canvas) {
    if (opener()) {
        opener()(parent, canvas);
        return;
    }
    say_missing(parent);
}

bool export_video_file(QWidget* parent, Canvas& canvas, const QString& path, const QString& codec, int fps,
                       bool draw_hidden) {
    if (file_exporter()) return file_exporter()(parent, canvas, path, codec, fps, draw_hidden);
    say_missing(parent);
    return false;
}
