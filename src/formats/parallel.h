#pragma once
// Runs fn(0) .. fn(n - 1) on a few worker threads and returns when all are
// done. Each index runs exactly once; results go into slots the caller owns,
// so the output does not depend on which thread ran what.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <class Fn>
void parallel_for(size_t n, Fn fn) {
    if (n == 0) return;
    size_t workers = std::max(1u, std::thread::hardware_concurrency());
    workers = std::min(workers, n);
    if (workers == 1) {
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (size_t t = 1; t < workers; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
}
