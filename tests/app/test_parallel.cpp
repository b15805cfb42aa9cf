// The program's worker pool: the parallel-for's bounds, exceptions that
// reach it, and background tasks that fail.
#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/allocator.h"
#include "app/parallel.h"

namespace {

// Runs `n` items that each hold a slot for a while; gives the most that ran at once.
int most_at_once(int n, const ParallelBound& bound) {
    // `now` counts the items inside the body and `most` keeps its highest value.
    std::atomic<int> now{0}, most{0};
    parallel_for(nullptr, n, [&](int) {
        const int k = now.fetch_add(1) + 1;
        int m = most.load();
        // A failed exchange reloads m, so the loop ends once the stored maximum is at least k, and
        // items that raise it together cannot lose the higher value.
        while (k > m && !most.compare_exchange_weak(m, k)) {
        }
        // Holds the slot long enough for other items to overlap with this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now.fetch_sub(1);
    }, bound);
    return most.load();
}

}  // namespace

TEST(ParallelFor, RunsEveryItemOnce) {
    for (int n : {0, 1, 7, 1000}) {
        SCOPED_TRACE(n);
        std::vector<std::atomic<int>> seen(static_cast<size_t>(n));
        parallel_for(nullptr, n, [&](int i) { seen[static_cast<size_t>(i)].fetch_add(1); });
        for (auto& s : seen) EXPECT_EQ(s.load(), 1);
    }
}

TEST(ParallelFor, MemoryBudgetBoundsItemsAtOnce) {
    struct Case {
        const char* name;
        qint64 per_item, budget;
        int most;
    };
    const Case cases[] = {
        {"two fit", 100, 250, 2},
        {"one fits", 100, 150, 1},
        {"less than one item still runs one", 100, 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The observed number is only an upper bound, since scheduling may run fewer at once. The
        // computed one is exact: 250/100 gives 2, 150/100 gives 1, and 50/100 gives 0, which is
        // raised to 1.
        EXPECT_LE(most_at_once(40, ParallelBound::memory(c.per_item, c.budget)), c.most);
        EXPECT_EQ(ParallelBound::memory(c.per_item, c.budget).concurrency(40), c.most);
    }
    EXPECT_EQ(ParallelBound::at_least(10, 1000).concurrency(50), 1);  // 500 bytes of work: the caller alone
    // The same 50 * 10 = 500 now exceeds the minimum of 100, so the work is shared out.
    EXPECT_GT(ParallelBound::at_least(10, 100).concurrency(50), 1);
}

TEST(ParallelFor, AnExceptionComesOutAfterTheHelpersAreDone) {
    std::atomic<int> running{0}, after{0};
    std::atomic<bool> returned{false};
    EXPECT_THROW(parallel_for(nullptr, 200, [&](int i) {
        running.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (returned) after.fetch_add(1);
        running.fetch_sub(1);
        // Thrown after the decrement, so the failing item leaves `running` balanced.
        if (i == 3) throw std::bad_alloc();
    }), std::bad_alloc);
    returned = true;
    EXPECT_EQ(running.load(), 0);  // no helper still inside an item
    // Ten times the length of one item: a straggler still asleep when the call returned would wake
    // in this time, see `returned` and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after.load(), 0);
}

TEST(TaskGroup, AFailingTaskIsReportedAndTheOthersRun) {
    QStringList shown;
    set_worker_failure_handler([&](const QString& s) { shown << s; });
    const int before = worker_failure_count();
    TaskGroup group;
    std::atomic<int> done{0};
    for (int k = 0; k < 20; ++k)
        group.start([&, k] {
            if (k == 5) throw std::bad_alloc();
            if (k == 6) throw std::runtime_error("broken");
            done.fetch_add(1);
        });
    group.start_first([] { throw std::bad_alloc(); });
    group.start_first([&] { done.fetch_add(1); });
    group.wait();
    EXPECT_TRUE(group.idle());
    // 20 tasks less the two that throw make 18, plus the one good start_first task. The third
    // failure counted below is the other start_first task.
    EXPECT_EQ(done.load(), 19);
    EXPECT_EQ(worker_failure_count(), before + 3);
    // Delivers the events queued for this thread before the collected messages are looked at.
    QCoreApplication::sendPostedEvents();
    ASSERT_GE(shown.size(), 1);  // failures that come together show once
    EXPECT_TRUE(shown.join("\n").contains(QStringLiteral("作品はそのまま残っています")));
    // The handler refers to the local list, so it is removed before that list goes away.
    set_worker_failure_handler(nullptr);
}

TEST(TaskGroup, LeavesThreadsForTheForeground) {
    // Background tasks that block take at most half the pool: a parallel_for
    // started meanwhile still gets helpers.
    TaskGroup group;
    std::atomic<bool> release{false};
    for (int k = 0; k < 64; ++k)
        group.start([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (work_pool()->maxThreadCount() >= 4) EXPECT_GT(most_at_once(64, ParallelBound{}), 1);
    // The tasks spin until this is set; waiting for the group first would never return.
    release = true;
    group.wait();
}

TEST(AllocationHook, TheNthCheckedAllocationFails) {
    // Counts down to a single failure: two calls pass, the third fails and the fourth passes
    // again. With `true` as second argument every call from the chosen one on fails.
    fail_allocation(3);
    EXPECT_FALSE(allocation_fails());
    EXPECT_FALSE(allocation_fails());
    EXPECT_TRUE(allocation_fails());
    EXPECT_FALSE(allocation_fails());
    fail_allocation(2, true);
    EXPECT_NO_THROW(check_allocation());
    EXPECT_THROW(check_allocation(), std::bad_alloc);
    EXPECT_THROW(check_allocation(), std::bad_alloc);
    // The countdown outlives this test, so it is switched off for whatever runs next.
    fail_allocation(0);
    EXPECT_FALSE(allocation_fails());
}
