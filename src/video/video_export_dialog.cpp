#include "video/video_export_dialog.h"
#include "app/allocator.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <new>

#include "app/parallel.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "export/export_dialog.h"
#include "export/video_export_entry.h"
#include "timeline/timeline.h"
#include "video/video_writer.h"

QLabel* VideoExportDialog::_lbl(const QString& t) { return export_form_label(t); }

void VideoExportDialog::_fs(QPushButton* btn, bool sel) { export_form_mark(btn, sel); }

VideoExportDialog::VideoExportDialog(QWidget* parent, Canvas* cv) : QDialog(parent), canvas(cv) {
    setWindowTitle(QStringLiteral("動画出力"));
    setStyleSheet("background:#2b2b2b;color:white;");
    setMinimumWidth(360);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    lay->addWidget(_lbl(QStringLiteral("動画出力")));
    ExportForm form;
    add_export_formats(this, lay,
                       {{QStringLiteral("MP4(H264)"), QStringLiteral("動画MP4")},
                        {QStringLiteral("WebM(VP9)"), QStringLiteral("動画WebM")}},
                       [this](const QString& k) { _on_fmt(k); }, form);
    add_export_name_rate_and_go(this, lay, canvas, QStringLiteral("FPS"), QStringLiteral("保存先を選んで出力"),
                                "background:#223366;color:#aaccff;font-size:13px;border:1px solid #48a;border-radius:4px;",
                                [this] { _export(); }, form);
    fmt_group = form.group;
    fmt_btns = form.buttons;
    fmt_order = form.order;
    fn = form.name;
    fps_spin = form.fps;
    status = form.status;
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

namespace {

// Keeps the progress window taking events (its cancel button among them)
// while the export waits for a frame or for the encoder.
void keep_responsive() { QCoreApplication::processEvents(); }

}  // namespace

VideoExportOutcome write_video_animation(Canvas& c, VideoFileWriter& writer, const QColor& bg, Progress& progress,
                                         bool draw_hidden) {
    VideoExportOutcome out;
    const int total = c.frames.size();
    // The cells over the background colour, as the view draws them over
    // the paper.
    const CompositeParams prm = export_params(c, !draw_hidden, bg);
    QThreadPool* pool = c.work_pool();
    const QSize size = writer.frame_size();

    // Frames are composed and converted on the pool a few ahead of the
    // encoder (two at 1920 x 1080, which keeps it busy); each in flight
    // holds a composite, the layers it unpacks and its converted picture.
    const qint64 per_frame = qint64(size.width()) * size.height() * 8;
    const int workers = pool ? std::max(1, pool->maxThreadCount()) : 1;
    const int ahead = static_cast<int>(std::clamp<qint64>((qint64(40) << 20) / std::max<qint64>(1, per_frame), 1,
                                                          std::min(4, workers)));
    using Job = std::future<VideoPicturePtr>;
    const TaskGroup tasks;  // the user waits for these: they run ahead of background work
    std::deque<Job> jobs;
    int next = 0;
    auto submit = [&](int fi) {
        auto task = std::make_shared<std::packaged_task<VideoPicturePtr()>>(
            [&prm, &bg, size, pool, snap = c.frames.snapshot(fi)]() -> VideoPicturePtr {
                VideoPicturePtr pic;
                try {
                    // Its bands on whatever workers are free besides.
                    const QImage img = compose_export(prm, snap, pool);
                    if (!img.isNull()) pic = video_picture(img, size, bg);
                } catch (const std::bad_alloc&) {
                    return nullptr;
                }
                // The composite's memory stays with this worker's heap, and
                // the next frames run on other workers: give it back, or
                // every worker keeps a frame's worth.
                trim_heap();
                return pic;
            });
        jobs.push_back(task->get_future());
        if (pool)
            tasks.start_first([task] { (*task)(); });
        else
            (*task)();
    };

    QString failure;
    for (int fi = 0; fi < total; ++fi) {
        progress.set_value(fi);
        if (progress.was_canceled()) {
            out.cancelled = true;
            break;
        }
        while (next < total && next < fi + ahead) submit(next++);
        Job job = std::move(jobs.front());
        jobs.pop_front();
        while (job.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) keep_responsive();
        const VideoPicturePtr pic = job.get();
        if (!pic) {
            failure = QStringLiteral("メモリが足りません");
            break;
        }
        // Converted once; each tick of the hold sends the same picture.
        writer.write(pic, c.hold_of(fi), keep_responsive);
        if (const Status s = writer.status(); !s) {
            failure = s.error;
            break;
        }
    }
    // Frames begun after a stop are finished and dropped (they read `prm`).
    for (Job& j : jobs) j.wait();
    jobs.clear();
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
    out.status = writer.finish(keep_responsive);
    if (out.status) out.pictures = n;
    return out;
}

bool write_video_file(QWidget* parent, Canvas& canvas, const QString& path, const QString& codec, int fps,
                      bool draw_hidden) {
    VideoFileWriter writer;
    if (const Status opened = writer.open(path, codec, fps, canvas.W, canvas.H); !opened) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"),
                         QStringLiteral("VideoWriterを開けません codec:") + video_codec_name(codec) + "\n" +
                             opened.error);
        return false;
    }
    const int total = canvas.frames.size();
    auto prog = prompt().progress(parent, parent ? parent->windowTitle() : QString(), QStringLiteral("動画出力中..."),
                                  QStringLiteral("キャンセル"), 0, total);
    const QColor bg = canvas.bg_color ? *canvas.bg_color : QColor(Qt::white);
    const VideoExportOutcome r = write_video_animation(canvas, writer, bg, *prog, draw_hidden);
    prog->set_value(total);
    prog.reset();
    if (!r.status) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"), r.status.error);
        return false;
    }
    return r.pictures > 0;
}

void VideoExportDialog::_export_video(const QString& path, const QString& codec) {
    if (write_video_file(this, *canvas, path, codec, fps_spin->value()))
        _set_status(QStringLiteral("OK 保存完了: ") + path);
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
