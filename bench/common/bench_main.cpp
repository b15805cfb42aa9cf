// Shared main of the benchmarks. Besides the usual figures, every benchmark
// reports "units": its time as a multiple of one 64 MiB memcpy measured in
// the same run, so results compare across machines.
#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/allocator.h"
#include "bench_units.h"

namespace {

double measure_memcpy_ns() {
    const size_t n = 64u << 20;
    std::vector<char> a(n, 1), b(n, 0);
    std::memcpy(b.data(), a.data(), n);  // fault the pages in
    double best = 1e30;
    for (int i = 0; i < 15; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return best;
}

double g_memcpy_ns = 0;

class UnitsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> copy = runs;
        for (auto& r : copy) {
            double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            r.counters["units"] = benchmark::Counter(t * 1e9 / g_memcpy_ns);
        }
        ConsoleReporter::ReportRuns(copy);
    }
};

}  // namespace

double memcpy_unit_ns() { return g_memcpy_ns; }

int main(int argc, char** argv) {
    tune_allocator();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_memcpy_ns = measure_memcpy_ns();
    std::printf("memcpy unit: one 64 MiB memcpy = %.3f ms\n", g_memcpy_ns / 1e6);
    UnitsReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
