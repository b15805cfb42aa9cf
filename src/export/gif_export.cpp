/*
 * Turns the document into an animated GIF: each frame is composed and given its palette indices in
 * a pool task, then added to the file on the calling thread. export_gif asks for the path, opens
 * the progress window and hands over to write_gif_animation, which owns the writer and a queue of
 * futures. The queue is filled and emptied in frame order, so frames reach the writer in sequence
 * even when a later one is ready first. A stop or a failure leaves the loop early, waits for the
 * queued tasks and abandons the file.
 */
#include "export/gif_export.h"

#include <QCoreApplication>
#include <QSpinBox>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>

#include "app/parallel.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "formats/gif_writer.h"
#include "timeline/timeline.h"

// The fraction is cut off: 12 fps gives 83 ms and 24 fps gives 41. A rate of zero or less counts
// as 1 and gives 1000, so the division is always defined.
int gif_base_duration(int fps) { return static_cast<int>(1000.0 / std::max(1, fps)); }

namespace {

using Indexed = Result<GifIndexedFrame>;

// The frame as the GIF codec takes it: straight red, green, blue, alpha.
RgbaImage to_rgba(const QImage& composed) {
    // RGBA8888 is unpremultiplied and fixes the byte order in memory on every platform, so its
    // rows can be copied as they are.
    const QImage straight = composed.convertToFormat(QImage::Format_RGBA8888);
    RgbaImage out = RgbaImage::blank(straight.width(), straight.height());
    const size_t row = size_t(straight.width()) * 4;
    for (int y = 0; y < straight.height(); ++y)
        std::memcpy(out.data() + row * size_t(y), straight.constScanLine(y), row);
    return out;
}

Indexed make_frame(const CompositeParams& prm, const FrameSnapshot& snap) {
    // Running out of memory becomes an ordinary failed result here. Left uncaught, the exception
    // would be stored in the task's future and thrown again by get() on the writing thread.
    try {
        const QImage img = compose_export(prm, snap);
        if (img.isNull()) return Indexed::fail(QStringLiteral("メモリが足りません"));
        return gif_index_frame(to_rgba(img));
    } catch (const std::bad_alloc&) {
        return Indexed::fail(QStringLiteral("メモリが足りません"));
    }
}

// Waits for a frame while the progress window keeps taking events.
Indexed wait_for(std::future<Indexed>& f) {
    // Polls every 5 ms so that a click on the cancel button is handled while a slow frame is still
    // being made. The click itself is acted on at the top of the next round in the caller.
    while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return f.get();
}

}  // namespace

GifExportOutcome write_gif_animation(Canvas& c, const QString& path, int fps, Progress& progress) {
    GifExportOutcome out;
    const int total = c.frames.size();
    const int base = gif_base_duration(fps);
    const CompositeParams prm = export_params(c);
    QThreadPool* pool = c.work_pool();

    // Frames in flight hold a composite, its straight copy and the indices:
    // as many as the workers can use, at most about 256 MB of them.
    const qint64 per_frame = qint64(c.W) * c.H * 9;
    const int workers = pool ? std::max(1, pool->maxThreadCount()) : 1;
    // For 1920 x 1080, a frame counts 18,662,400 bytes, so 14 fit in the budget, and 8 workers
    // lower that to 8. A frame larger than the whole budget still gets one place, so the export
    // can go on.
    const int ahead = static_cast<int>(std::clamp<qint64>((qint64(256) << 20) / std::max<qint64>(1, per_frame), 1, workers));

    GifWriter writer;
    out.status = writer.open(path, c.W, c.H);
    if (!out.status) return out;

    const TaskGroup tasks;  // the user waits for these: they run ahead of background work
    std::deque<std::future<Indexed>> jobs;
    int next = 0;
    auto submit = [&](int fi) {
        // The snapshot is taken here, on the calling thread, before the task starts. A
        // packaged_task can only be moved, so it is shared through a pointer that the queued
        // lambda copies. Without a pool it runs at once and its future is already ready.
        auto task = std::make_shared<std::packaged_task<Indexed()>>(
            [&prm, snap = c.frames.snapshot(fi)] { return make_frame(prm, snap); });
        jobs.push_back(task->get_future());
        if (pool)
            tasks.start_first([task] { (*task)(); });
        else
            (*task)();
    };
    // The tasks refer to prm, a local of this function, so it may not return while one of them
    // still runs.
    auto drain = [&] {
        // Frames begun after a stop are finished and dropped (they read
        // `stack` and `order`).
        for (auto& j : jobs) j.wait();
        jobs.clear();
    };

    // At the top of round fi the front of the queue belongs to frame fi. With four places, round 0
    // submits frames 0 to 3 and round 1 adds frame 4.
    for (int fi = 0; fi < total; ++fi) {
        progress.set_value(fi);
        if (progress.was_canceled()) {
            out.cancelled = true;
            break;
        }
        while (next < total && next < fi + ahead) submit(next++);
        Indexed f = wait_for(jobs.front());
        jobs.pop_front();
        if (!f) {
            out.status = Status::fail(QStringLiteral("GIFを書き込めません: %1\n%2").arg(path, f.error));
            break;
        }
        // Read before the frame is moved into the writer, since it is counted only once the write
        // has succeeded.
        const bool exact = f->exact;
        out.status = writer.add_indexed(std::move(*f), base * c.hold_of(fi));
        if (!out.status) break;
        ++out.frames;
        if (!exact) ++out.reduced;
    }
    drain();
    // A cancel during the last frame has no further round to notice it, so it is checked once more
    // before finish().
    if (!out.cancelled && out.status && progress.was_canceled()) out.cancelled = true;
    if (out.cancelled || !out.status) {
        writer.abandon();
        return out;
    }
    out.status = writer.finish();
    return out;
}

void export_gif(QWidget* parent, Canvas* c) {
    const QString path = prompt().save_file(parent, QStringLiteral("GIF保存"), QStringLiteral("output.gif"),
                                            QStringLiteral("GIF Animation (*.gif)"));
    if (path.isEmpty()) return;
    const int total = c->frames.size();
    auto prog = prompt().progress(parent, QStringLiteral("GIF出力"), QStringLiteral("GIF出力中..."),
                                  QStringLiteral("キャンセル"), 0, total);
    // Without a timeline or its rate box the animation runs at 12 fps.
    const int fps = c->timeline && c->timeline->fps_spin ? c->timeline->fps_spin->value() : 12;
    const GifExportOutcome r = write_gif_animation(*c, path, fps, *prog);
    prog->set_value(total);
    prog.reset();
    if (r.cancelled) return;
    if (!r.status) {
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"), r.status.error);
        return;
    }
    prompt().message(MessageKind::Information, parent, QStringLiteral("完了"),
                     QStringLiteral("透明背景＆軽量化GIFを保存しました:\n") + path);
}
