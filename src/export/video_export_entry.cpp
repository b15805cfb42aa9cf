#include "export/video_export_entry.h"

#include "app/ui/prompt.h"

namespace {
VideoExportOpener& opener() {
    static VideoExportOpener o;
    return o;
}
}  // namespace

void set_video_export_opener(VideoExportOpener o) { opener() = std::move(o); }

void open_video_export(QWidget* parent, Canvas* canvas) {
    if (opener()) {
        opener()(parent, canvas);
        return;
    }
    prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"),
                     QStringLiteral("このビルドには動画出力が含まれていません"));
}
