#include "export/png_sequence.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <new>

#include "app/parallel.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "formats/file_io.h"
#include "project/png_encode.h"

std::vector<PngStream> png_streams(PngExportMode mode, const std::vector<CellInfo>& all_cells,
                                   const std::vector<CellInfo>& targets) {
    std::vector<PngStream> out;
    const LayerKinds line{false, false, true}, color{true, false, false}, fill{false, true, false};
    switch (mode) {
    case PngExportMode::comp:
        out.push_back({QString(), all_cells, {}});
        break;
    case PngExportMode::layer_type:
        out = {{QStringLiteral("主線"), all_cells, line},
               {QStringLiteral("色線"), all_cells, color},
               {QStringLiteral("塗り"), all_cells, fill}};
        break;
    case PngExportMode::cell_comp:
        for (const CellInfo& ci : targets) out.push_back({safe_file_part(ci.name), {ci}, {}});
        break;
    case PngExportMode::cell_layer:
        for (const CellInfo& ci : targets) {
            const QString n = safe_file_part(ci.name);
            out.push_back({n + QStringLiteral("_主線"), {ci}, line});
            out.push_back({n + QStringLiteral("_色線"), {ci}, color});
            out.push_back({n + QStringLiteral("_影塗り"), {ci}, fill});
        }
        break;
    }
    return out;
}

QString sequence_number(int idx, int min_digits) {
    return QStringLiteral("%1").arg(idx, std::max(1, min_digits), 10, QLatin1Char('0'));
}

namespace {

using Encoded = std::vector<QByteArray>;  // one per stream; empty bytes: failed

// Files an artist keeps and hands on: libdeflate at level 6 makes them
// about the size of zlib's level 6 at a fraction of its time (the layers
// of a project file are saved faster, larger).
const PngEncoding SEQUENCE_ENCODING{PngFilter::up, PngDeflate::libdeflate, 6};

struct Job {
    std::future<Encoded> done;
};

Job submit(const TaskGroup* tasks, const std::vector<CompositeParams>& streams, FrameSnapshot snap) {
    auto task = std::make_shared<std::packaged_task<Encoded()>>(
        [&streams, snap = std::move(snap)]() {
            // Empty bytes stand for a picture that could not be made (out
            // of memory): its files count as failed.
            Encoded out(streams.size());
            for (size_t i = 0; i < streams.size(); ++i) {
                try {
                    const QImage img = compose_export(streams[i], snap);
                    if (!img.isNull()) out[i] = encode_png_fast(img, SEQUENCE_ENCODING);
                } catch (const std::bad_alloc&) {
                    out[i].clear();
                }
            }
            return out;
        });
    Job j{task->get_future()};
    if (tasks)
        tasks->start_first([task] { (*task)(); });
    else
        (*task)();
    return j;
}

// Waits for a job while the progress window keeps taking events.
Encoded wait_for(Job& j) {
    while (j.done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return j.done.get();
}

}  // namespace

PngSequenceResult write_png_sequence(Canvas& c, const PngSequencePlan& plan, Progress& progress) {
    PngSequenceResult r;
    QThreadPool* pool = work_pool();
    std::vector<CompositeParams> streams;
    for (const PngStream& s : plan.streams) streams.push_back(export_params(c, s.cells, plan.honour_visibility, QColor(0, 0, 0, 0), s.kinds));
    const int n = static_cast<int>(plan.frames.size());
    // A few frames ahead: enough to keep the workers busy, few enough that
    // only that many frames' pictures exist at once.
    const int ahead = pool ? std::max(2, pool->maxThreadCount()) : 1;
    // The user waits for these pictures: they run ahead of background work.
    const TaskGroup tasks;
    std::deque<Job> jobs;
    int next = 0;
    std::vector<int> counters(plan.streams.size(), 0);
    const QString dir = plan.folder.endsWith('/') ? plan.folder : plan.folder + '/';

    for (int i = 0; i < n; ++i) {
        progress.set_value(i);
        if (progress.was_canceled()) {
            r.cancelled = true;
            break;
        }
        while (next < n && next < i + ahead) {
            const int fi = plan.frames[static_cast<size_t>(next)];
            jobs.push_back(submit(pool ? &tasks : nullptr, streams, c.frames.snapshot(fi)));
            ++next;
        }
        Encoded enc = wait_for(jobs.front());
        jobs.pop_front();
        const int hold = c.hold_of(plan.frames[static_cast<size_t>(i)]);
        for (size_t s = 0; s < plan.streams.size(); ++s) {
            const QByteArray& bytes = enc[s];
            for (int t = 0; t < hold; ++t) {
                const QString& mid = plan.streams[s].middle;
                const QString name = plan.base + '_' + (mid.isEmpty() ? QString() : mid + '_') +
                                     sequence_number(counters[s]++, plan.min_digits) + QStringLiteral(".png");
                const QString path = dir + name;
                const Status st = bytes.isEmpty() ? Status::fail(QStringLiteral("メモリが足りません"))
                                                  : write_file_atomically(path, bytes);
                if (st) {
                    ++r.saved;
                } else {
                    if (r.failed == 0) r.first_failure = st;
                    ++r.failed;
                    r.failed_paths << path;
                }
            }
        }
    }
    // Jobs already begun for frames after a cancel are finished and dropped.
    for (Job& j : jobs) j.done.wait();
    progress.set_value(n);
    return r;
}
