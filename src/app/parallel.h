#pragma once
// The program's one pool of worker threads and its one parallel-for.
//
// Every folder runs its parallel work here, so painting, the packing of
// frames and undo snapshots, and the file codecs share the cores instead of
// each starting threads of its own.
//
//  - parallel_for runs items on the calling thread, helped by whatever
//    pool threads are free right now: it never waits for a busy pool, and
//    it can be bounded by memory (items that each need scratch memory run
//    at most budget / bytes-per-item at once).
//  - TaskGroup starts background tasks (packing, releasing memory) that an
//    owner can wait for. They take at most about half of the pool, so the
//    caller of a parallel_for always finds helpers.
//  - A task that throws never reaches the pool (which would end the
//    program): the failure is reported to the interface thread.
//
// Widget-free: Qt Core only.
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

class QThreadPool;

// The program's worker threads (one pool for the whole process).
QThreadPool* work_pool();

struct ParallelBound {
    int max_helpers = 64;     // threads besides the caller, at most
    qint64 item_bytes = 0;    // scratch memory one item holds while it runs
    qint64 budget_bytes = 0;  // with item_bytes: at most budget / item_bytes items at once (at least 1)
    // With item_bytes: work of fewer bytes than this in all runs on the caller alone.
    qint64 serial_below = 0;

    // At most `budget` bytes of scratch at once, `per_item` each.
    static ParallelBound memory(qint64 per_item, qint64 budget) {
        ParallelBound b;
        b.item_bytes = per_item;
        b.budget_bytes = budget;
        return b;
    }
    // Runs on the caller alone below `min_bytes` of work in all.
    static ParallelBound at_least(qint64 per_item, qint64 min_bytes) {
        ParallelBound b;
        b.item_bytes = per_item;
        b.serial_below = min_bytes;
        return b;
    }
    // How many items may run at once for n items (at least 1).
    int concurrency(int n) const;
};

// Runs fn(0) .. fn(n - 1) on the calling thread, helped by free threads of
// `pool` (the program's pool when null). Each index runs exactly once,
// unless an item throws: then no new item starts, the helpers are waited
// for, and the first exception is thrown here.
void parallel_for(QThreadPool* pool, int n, const std::function<void(int)>& fn, const ParallelBound& bound);
void parallel_for(QThreadPool* pool, int n, const std::function<void(int)>& fn, int max_helpers = 64);
// The same on the program's pool, bounded.
inline void parallel_for(int n, const std::function<void(int)>& fn, const ParallelBound& bound) {
    parallel_for(nullptr, n, fn, bound);
}
// The same on the program's pool for a count of items (the file codecs).
template <class Fn>
    requires std::is_invocable_v<Fn&, size_t>
void parallel_for(size_t n, Fn fn, const ParallelBound& bound = {}) {
    parallel_for(nullptr, static_cast<int>(n), [&fn](int i) { fn(static_cast<size_t>(i)); }, bound);
}

// Background tasks of one owner, on the program's pool. A handle: copies
// share the tasks; dropping it neither waits for nor cancels them (a task
// holds what it needs itself).
class TaskGroup {
public:
    TaskGroup();
    // Queues `task` in the background. An exception it lets out is caught
    // and reported.
    void start(std::function<void()> task) const;
    // The same for work the user waits to see (composing the neighbouring
    // frames): it runs ahead of the background queue, outside its share.
    void start_first(std::function<void()> task) const;
    // Waits until every task started so far (and those they start) is done.
    void wait() const;
    bool idle() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// ---- Failures of worker tasks ----

// Reports that work on a worker failed (and was given up, the document kept
// as it was). The handler runs on the interface thread, always later from
// its event loop (a report may come from inside a paint or a drag); reports
// made while one waits or shows are counted but not shown again.
void report_worker_failure(const QString& what);
// Shows the reports (the program entry installs one that tells the user).
void set_worker_failure_handler(std::function<void(const QString&)> handler);
// Reports made since the start of the process (tests).
int worker_failure_count();
// The text of a failure report, from the exception it caught.
QString worker_failure_text(const std::exception_ptr& e);
