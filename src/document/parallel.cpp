/*
 * Shares out the indexes of a loop through one atomic counter, from which the caller and the
 * helpers it managed to start each draw until the counter passes the end.
 */
#include "document/parallel.h"

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
struct Work {
    explicit Work(int n_, const std::function<void(int)>& f) : n(n_), fn(f) {}
    const int n;
    const std::function<void(int)>& fn;
    std::atomic<int> next{0};
    std::atomic<int> helpers_running{0};
    std::mutex m;
    std::condition_variable cv;

    void drain() {
        for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
    }
};
}  // namespace

void parallel_for(QThreadPool* pool, int n, const std::function<void(int)>& fn, int max_helpers) {
    if (n <= 0) return;
    auto w = std::make_shared<Work>(n, fn);
    // The caller drains too, so n = 4 asks for at most 3 helpers.
    const int want = std::min(max_helpers, n - 1);
    for (int k = 0; pool && k < want; ++k) {
        w->helpers_running.fetch_add(1);
        const bool started = pool->tryStart([w] {
            w->drain();
            std::lock_guard<std::mutex> lock(w->m);
            // Lowered and signalled under the mutex, so the caller cannot check the count and then
            // miss the wake-up.
            w->helpers_running.fetch_sub(1);
            w->cv.notify_all();
        });
        if (!started) {
            w->helpers_running.fetch_sub(1);
            break;
        }
    }
    w->drain();
    std::unique_lock<std::mutex> lock(w->m);
    w->cv.wait(lock, [&] { return w->helpers_running.load() == 0; });
}
