#include "app/allocator.h"

#include <atomic>
#include <malloc.h>
#include <new>

void tune_allocator() {
    // Serve big blocks from the heap instead of mmap, and give memory back to
    // the system only when more than 512 MiB lies free at the top.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

namespace {
std::atomic<int> countdown{0};  // 0: off
std::atomic<bool> sticky{false};
}  // namespace

void fail_allocation(int nth, bool every_after) {
    sticky = every_after && nth > 0;
    countdown = nth > 0 ? nth : 0;
}

bool allocation_fails() {
    int c = countdown.load(std::memory_order_relaxed);
    while (c > 0) {
        if (c == 1 && sticky.load()) return true;
        if (countdown.compare_exchange_weak(c, c - 1)) return c == 1;
    }
    return false;
}

void check_allocation() {
    if (allocation_fails()) throw std::bad_alloc();
}

void trim_heap() {
#if !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}
