#pragma once
// The MP4 / WebM export dialog of the export menu: the whole animation,
// each frame flattened over the document's background colour and written
// once per tick of its hold, at the dialog's frame rate.
#include <QColor>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

#include "formats/format_result.h"

class Canvas;
class Progress;
class VideoFileWriter;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class VideoExportDialog : public QDialog {
    Q_OBJECT
public:
    VideoExportDialog(QWidget* parent, Canvas* canvas);

    Canvas* canvas;
    QButtonGroup* fmt_group = nullptr;
    QMap<QString, QPushButton*> fmt_btns;
    QStringList fmt_order;  // the keys in the order of the buttons
    QLineEdit* fn = nullptr;
    QSpinBox* fps_spin = nullptr;
    QLabel* status = nullptr;

    static QLabel* _lbl(const QString& t);
    static void _fs(QPushButton* btn, bool sel);
    void _on_fmt(const QString& fmt);
    QString _basename() const;
    void _export();
    void _export_video(const QString& path, const QString& codec);

private:
    void _set_status(const QString& text);
};

struct VideoExportOutcome {
    bool cancelled = false;
    int pictures = 0;  // pictures in the file; 0: no file
    Status status;
};

// Writes the whole animation of `c` into the opened `writer`: each frame
// flattened once over `bg` on the program's pool, a few frames ahead of the
// writer's encoder, and sent once per tick of its hold. `progress` gets
// each frame index before that frame and may cancel there; a cancel keeps
// what was sent as a shorter video, unless nothing was (then there is no
// file). While it waits, the event loop keeps running. `draw_hidden`: hidden
// layers are drawn too (the general export dialog).
VideoExportOutcome write_video_animation(Canvas& c, VideoFileWriter& writer, const QColor& bg, Progress& progress,
                                         bool draw_hidden = false);
// The whole animation into `path` (MP4 or WebM by codec), with the progress
// dialog and error boxes; true when a video was written.
bool write_video_file(QWidget* parent, Canvas& canvas, const QString& path, const QString& codec, int fps,
                      bool draw_hidden = false);

// Lets the main window open this dialog (export/video_export_entry.h).
void install_video_export();
