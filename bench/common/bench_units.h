#pragma once
#include <chrono>
#include <functional>

// Nanoseconds of one 64 MiB memcpy measured at the start of this run.
double memcpy_unit_ns();

// A time as a multiple of that memcpy.
inline double units(double seconds) { return seconds * 1e9 / memcpy_unit_ns(); }

// Wall-clock seconds one call of `f` takes.
inline double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
