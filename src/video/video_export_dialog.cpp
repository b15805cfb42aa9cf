#include "video/video_export_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>
#include <new>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "export/video_export_entry.h"
#include "timeline/timeline.h"
#include "video/video_writer.h"

QLabel* VideoExportDialog::_lbl(const QString& t) {
    auto* l = new QLabel(t);
    l->setStyleSheet("color:#ccc;font-size:13px;font-weight:bold;");
    return l;
}

void VideoExportDialog::_fs(QPushButton* btn, bool sel) {
    btn->setStyleSheet(sel ? "color:white;background:#0060aa;border:2px solid #44aaff;padding:4px;font-size:13px;border-radius:4px;"
                           : "color:#aaa;background:#3a3a3a;border:1px solid #555;padding:4px;font-size:13px;border-radius:4px;");
}

VideoExportDialog::VideoExportDialog(QWidget* parent, Canvas* cv) : QDialog(parent), canvas(cv) {
    setWindowTitle(QStringLiteral("動画出力"));
    setStyleSheet("background:#2b2b2b;color:white;");
    setMinimumWidth(360);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    lay->addWidget(_lbl(QStringLiteral("動画出力")));

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    fmt_group = new QButtonGroup(this);
    const std::pair<QString, QString> fmts[] = {{QStringLiteral("MP4(H264)"), QStringLiteral("動画MP4")},
                                                {QStringLiteral("WebM(VP9)"), QStringLiteral("動画WebM")}};
    for (const auto& [key, desc] : fmts) {
        auto* b = new QPushButton(key + "\n" + desc);
        b->setCheckable(true);
        b->setFixedHeight(48);
        _fs(b, false);
        const QString k = key;
        connect(b, &QPushButton::clicked, this, [this, k] { _on_fmt(k); });
        fmt_group->addButton(b);
        fmt_btns[key] = b;
        fmt_order << key;
        row->addWidget(b);
    }
    fmt_btns[QStringLiteral("MP4(H264)")]->setChecked(true);
    _fs(fmt_btns[QStringLiteral("MP4(H264)")], true);
    lay->addLayout(row);

    lay->addWidget(_lbl(QStringLiteral("ファイル名")));
    fn = new QLineEdit(QStringLiteral("output"));
    fn->setStyleSheet("background:#3a3a3a;color:white;border:1px solid #666;padding:4px;");
    lay->addWidget(fn);

    auto* fr = new QHBoxLayout;
    fr->addWidget(_lbl(QStringLiteral("FPS")));
    fps_spin = new QSpinBox;
    fps_spin->setRange(1, 60);
    fps_spin->setValue(canvas->timeline && canvas->timeline->fps_spin ? canvas->timeline->fps_spin->value() : 12);
    fps_spin->setStyleSheet("background:#444;color:white;border:1px solid #666;");
    fps_spin->setFixedWidth(70);
    fr->addWidget(fps_spin);
    fr->addStretch();
    lay->addLayout(fr);

    auto* go = new QPushButton(QStringLiteral("保存先を選んで出力"));
    go->setFixedHeight(40);
    go->setStyleSheet("background:#223366;color:#aaccff;font-size:13px;border:1px solid #48a;border-radius:4px;");
    connect(go, &QPushButton::clicked, this, [this] { _export(); });
    lay->addWidget(go);

    status = new QLabel;
    status->setStyleSheet("color:#8f8;font-size:13px;");
    status->setWordWrap(true);
    lay->addWidget(status);
}

void VideoExportDialog::_on_fmt(const QString& fmt) {
    for (const QString& k : fmt_order) _fs(fmt_btns[k], k == fmt);
}

QString VideoExportDialog::_basename() const { return export_stem(fn->text()); }

void VideoExportDialog::_export() {
    QString key = QStringLiteral("MP4(H264)");
    for (const QString& k : fmt_order)
        if (fmt_btns[k]->isChecked()) {
            key = k;
            break;
        }
    const bool mp4 = key.contains("MP4");
    const QString path = prompt().save_file(this, key + QStringLiteral("保存"),
                                            _basename() + "." + (mp4 ? "mp4" : "webm"), QString());
    if (path.isEmpty()) return;
    _export_video(path, mp4 ? "mp4v" : "VP90");
}

VideoExportOutcome write_video_animation(Canvas& c, VideoFileWriter& writer, const QColor& bg, Progress& progress) {
    VideoExportOutcome out;
    const int total = c.frames.size();
    const ExportStack stack = ExportStack::of(c);
    const std::vector<int> order = whole_frame_order(c.cells);
    QString failure;
    for (int fi = 0; fi < total; ++fi) {
        progress.set_value(fi);
        if (progress.was_canceled()) {
            out.cancelled = true;
            break;
        }
        try {
            const QImage img = compose_export(stack, c.frames.snapshot(fi), order, bg, c.work_pool());
            if (img.isNull()) {
                failure = QStringLiteral("メモリが足りません");
                break;
            }
            // Converted once; each tick of the hold writes the same picture.
            writer.write(video_frame(img, writer.frame_size(), bg), c.hold_of(fi));
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("メモリが足りません");
            break;
        }
    }
    if (!failure.isEmpty()) {
        writer.abandon();
        out.status = Status::fail(QStringLiteral("動画を保存できませんでした: %1\n%2").arg(writer.path(), failure));
        return out;
    }
    if (writer.written() == 0) {
        writer.abandon();  // cancelled before the first picture
        return out;
    }
    const int n = writer.written();
    out.status = writer.finish();
    if (out.status) out.pictures = n;
    return out;
}

QString write_video_file(QWidget* parent, Canvas& canvas, const QString& path, const QString& codec, int fps) {
    VideoFileWriter writer;
    if (!writer.open(path, codec, fps, canvas.W, canvas.H)) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"),
                         QStringLiteral("VideoWriterを開けません codec:") + codec);
        return QString();
    }
    const int total = canvas.frames.size();
    auto prog = prompt().progress(parent, parent ? parent->windowTitle() : QString(), QStringLiteral("動画出力中..."),
                                  QStringLiteral("キャンセル"), 0, total);
    const QColor bg = canvas.bg_color ? *canvas.bg_color : QColor(Qt::white);
    const VideoExportOutcome r = write_video_animation(canvas, writer, bg, *prog);
    prog->set_value(total);
    prog.reset();
    if (!r.status) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"), r.status.error);
        return QString();
    }
    return r.pictures > 0 ? QStringLiteral("OK 保存完了: ") + path : QString();
}

void VideoExportDialog::_export_video(const QString& path, const QString& codec) {
    const QString done = write_video_file(this, *canvas, path, codec, fps_spin->value());
    if (!done.isEmpty()) _set_status(done);
}

void VideoExportDialog::_set_status(const QString& text) {
    status->setText(text);
    // A long path wraps onto more lines; a shown window does not grow for a
    // word-wrapped label by itself, and its rows would be squeezed instead.
    if (QLayout* l = layout(); l && isVisible()) {
        l->activate();
        const int need = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
        if (need > height()) resize(width(), need);
    }
}

void install_video_export() {
    set_video_file_exporter(write_video_file);
    set_video_export_opener([](QWidget* parent, Canvas* canvas) {
        VideoExportDialog dlg(parent, canvas);
        prompt().exec_dialog(&dlg);
    });
}
