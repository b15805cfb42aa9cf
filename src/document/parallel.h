#pragma once
// Runs fn(0) .. fn(n - 1) on the calling thread, helped by whatever threads
// of `pool` are free right now. The caller never waits for a busy pool: it
// claims items itself and waits only for items a helper has already begun.
#include <functional>

class QThreadPool;

void parallel_for(QThreadPool* pool, int n, const std::function<void(int)>& fn, int max_helpers = 16);
