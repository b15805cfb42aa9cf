/*
 * Runs work on one process-wide pool in two ways. A parallel_for lets the caller and its helpers
 * claim indices from a shared counter, then rethrows the first error to the caller. A TaskGroup
 * counts pending tasks: start sends them through the capped Background queue, start_first goes
 * straight to the pool, and both lower the count that wait blocks on. Exceptions from group tasks
 * become text and pass through the failure sink to the application's event loop.
 */
#include "app/parallel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>

// ---- The pool ----

QThreadPool* work_pool() {
    // Never destroyed: tasks may still be queued while static objects go.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // At least two threads, so that Background's cap of half the pool still leaves one free on
        // a single core.
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

// ---- Failures ----

namespace {
// The mutex guards only the handler; the atomics are touched from worker threads without it.
struct FailureSink {
    std::mutex m;
    std::function<void(const QString&)> handler;
    std::atomic<int> count{0};
    std::atomic<bool> queued{false};  // a report waits for the event loop
    bool showing = false;             // interface thread only
};
FailureSink& failure_sink() {
    static FailureSink* s = new FailureSink;
    return *s;
}
}  // namespace

// A null pointer throws nothing and falls through to the general text. bad_alloc derives from
// std::exception, so it has to be caught first.
QString worker_failure_text(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("メモリが足りないため、処理を取りやめました。作品はそのまま残っています。");
    } catch (const std::exception& x) {
        return QStringLiteral("処理の途中でエラーが起きたため、取りやめました。作品はそのまま残っています。(%1)")
            .arg(QString::fromLocal8Bit(x.what()));
    } catch (...) {
    }
    return QStringLiteral("処理の途中でエラーが起きたため、取りやめました。作品はそのまま残っています。");
}

void report_worker_failure(const QString& what) {
    FailureSink& s = failure_sink();
    // Counted before any early return, so reports that are merged or only logged still show in
    // worker_failure_count.
    s.count.fetch_add(1);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qWarning("%s", qPrintable(what));
        return;
    }
    // Always later, from the event loop: the report may come from inside a
    // paint or a drag, where a message box must not open. Many tasks fail
    // together when memory runs out: one report shows for all of them.
    if (s.queued.exchange(true)) return;
    QMetaObject::invokeMethod(
        app,
        [what] {
            FailureSink& sink = failure_sink();
            // Cleared before the handler runs: a report made meanwhile can queue again, and is
            // dropped by the showing test if a nested event loop delivers it.
            sink.queued = false;
            if (sink.showing) return;
            std::function<void(const QString&)> h;
            {
                // The handler is copied out and called unlocked, so it may itself replace the
                // handler without deadlocking.
                std::lock_guard<std::mutex> lock(sink.m);
                h = sink.handler;
            }
            sink.showing = true;
            if (h) h(what);
            else qWarning("%s", qPrintable(what));
            sink.showing = false;
        },
        Qt::QueuedConnection);
}

void set_worker_failure_handler(std::function<void(const QString&)> handler) {
    std::lock_guard<std::mutex> lock(failure_sink().m);
    failure_sink().handler = std::move(handler);
}

int worker_failure_count() { return failure_sink().count.load(); }

// ---- parallel_for ----

int ParallelBound::concurrency(int n) const {
    // With 10 items of 30 MB and a 100 MB budget, 10 is cut to 3; an item larger than the budget
    // gives 0, which the clamp raises to 1.
    int k = std::max(1, std::min(n, max_helpers + 1));
    if (item_bytes > 0 && budget_bytes > 0)
        k = static_cast<int>(std::clamp<qint64>(budget_bytes / item_bytes, 1, k));
    if (item_bytes > 0 && serial_below > 0 && item_bytes * n < serial_below) k = 1;
    return k;
}

namespace {
struct Work {
    Work(int n_, const std::function<void(int)>& f) : n(n_), fn(f) {}
    const int n;
    // A reference is enough because parallel_for does not return before every counted helper has
    // finished.
    const std::function<void(int)>& fn;
    std::atomic<int> next{0};
    std::mutex m;
    std::condition_variable cv;
    int helpers_running = 0;
    std::exception_ptr error;

    void drain() {
        // fetch_add hands each index to one thread. An index claimed before another item's failure
        // still runs to its end.
        for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                if (!error) error = std::current_exception();
                next.store(n);  // no new item starts
                return;
            }
        }
    }
};
}  // namespace

void parallel_for(QThreadPool* pool, int n, const std::function<void(int)>& fn, const ParallelBound& bound) {
    if (n <= 0) return;
    if (!pool) pool = work_pool();
    // The caller takes one of the concurrent places itself, hence the minus one.
    const int want = bound.concurrency(n) - 1;
    if (want <= 0) {
        for (int i = 0; i < n; ++i) fn(i);
        return;
    }
    // Shared with the helpers: a helper that starts late still finds it.
    auto w = std::make_shared<Work>(n, fn);
    for (int k = 0; k < want; ++k) {
        {
            std::lock_guard<std::mutex> lock(w->m);
            // Counted before the helper starts; otherwise a fast helper could lower the count
            // first, or the final wait could see 0 too early.
            ++w->helpers_running;
        }
        const bool started = pool->tryStart([w] {
            w->drain();
            std::lock_guard<std::mutex> lock(w->m);
            --w->helpers_running;
            w->cv.notify_all();
        });
        if (!started) {
            std::lock_guard<std::mutex> lock(w->m);
            --w->helpers_running;
            // A refusal means no thread is free now, so asking for more helpers is pointless; the
            // caller drains what they don't take.
            break;
        }
    }
    w->drain();
    std::unique_lock<std::mutex> lock(w->m);
    // The caller leaves drain once all indices are claimed, but helpers may still be running
    // theirs.
    w->cv.wait(lock, [&] { return w->helpers_running == 0; });
    if (w->error) std::rethrow_exception(w->error);
}

void parallel_for(QThreadPool* pool, int n, const std::function<void(int)>& fn, int max_helpers) {
    ParallelBound b;
    b.max_helpers = max_helpers;
    parallel_for(pool, n, fn, b);
}

// ---- Background tasks ----

struct TaskGroup::State {
    std::mutex m;
    std::condition_variable cv;
    int pending = 0;
};

namespace {
// Background tasks of every group wait here and run on at most about half
// of the pool's threads, so foreground work (a parallel_for, making a frame
// whole) always finds threads free.
class Background {
public:
    static Background& get() {
        static Background* b = new Background;
        return *b;
    }
    void push(std::function<void()> task, std::shared_ptr<TaskGroup::State> group) {
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(Item{std::move(task), std::move(group)});
            // A pool of 8 gives 4 runners, a pool of 3 gives 1.
            const int cap = std::max(1, work_pool()->maxThreadCount() / 2);
            if (runners_ < cap) {
                ++runners_;
                start = true;
            }
        }
        // Priority -1 places runners behind default-priority work waiting in the pool.
        if (start) work_pool()->start([this] { run(); }, -1);
    }

private:
    struct Item {
        std::function<void()> task;
        std::shared_ptr<TaskGroup::State> group;
    };
    void run() {
        for (;;) {
            Item item;
            {
                std::lock_guard<std::mutex> lock(m_);
                // The empty test and the decrement share one lock with push, so a new item either
                // is seen here or finds a free runner place.
                if (queue_.empty()) {
                    --runners_;
                    return;
                }
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                item.task();
            } catch (...) {
                report_worker_failure(worker_failure_text(std::current_exception()));
            }
            item.task = nullptr;  // what it held goes before the group counts it done
            std::lock_guard<std::mutex> lock(item.group->m);
            // The lock is declared after item and so released first, before item can drop the last
            // reference to the State holding the mutex.
            if (--item.group->pending == 0) item.group->cv.notify_all();
        }
    }
    std::mutex m_;
    std::deque<Item> queue_;
    int runners_ = 0;
};
}  // namespace

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

void TaskGroup::start(std::function<void()> task) const {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        // Raised before queuing, so a wait right after start sees the task. A task that starts
        // another in its group does so while its own count stands, which keeps wait blocked for
        // both.
        ++state_->pending;
    }
    Background::get().push(std::move(task), state_);
}

// Must not be called from a task of the same group: that task's own count would keep pending above
// 0 for good.
void TaskGroup::wait() const {
    std::unique_lock<std::mutex> lock(state_->m);
    state_->cv.wait(lock, [this] { return state_->pending == 0; });
}

void TaskGroup::start_first(std::function<void()> task) const {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        ++state_->pending;
    }
    // Runs at default priority and takes no runner place. The lambda holds the State itself, so
    // the TaskGroup handle may go first.
    work_pool()->start([task = std::move(task), group = state_]() mutable {
        try {
            task();
        } catch (...) {
            report_worker_failure(worker_failure_text(std::current_exception()));
        }
        // Captures are released before the count drops, so a waiter finds the task's memory
        // already let go.
        task = nullptr;
        std::lock_guard<std::mutex> lock(group->m);
        if (--group->pending == 0) group->cv.notify_all();
    });
}

// Only a snapshot: another thread may start a task as soon as the lock is released.
bool TaskGroup::idle() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->pending == 0;
}
