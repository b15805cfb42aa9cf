// Frame composites, stepping between frames with the prefetch, merging.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

#include "bench_fixture.h"
#include "bench_units.h"

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void settle(Canvas& c) {
    QCoreApplication::processEvents();
    c._finish_prefetch();
}

// 4096 x 4096, three cells (10 layers of line art), one cell in multiply.
void BM_Composite(benchmark::State& st) {
    auto c = line_art_doc(4096, 4096, 3, 1);
    c->cell_blend_modes["B"] = "multiply";
    for (auto _ : st) {
        QImage out = c->_composite(c->current_layers());
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_Composite)->Unit(benchmark::kMillisecond)->Iterations(10);

// One step to the next frame when its neighbours are prefetched.
void BM_GoToNextFrame(benchmark::State& st) {
    auto c = pooled_doc(4096, 4096, 3, 5, 12);
    c->go_to_frame(2);
    settle(*c);
    int target = 3;
    double cpu = 0;
    for (auto _ : st) {
        const double c0 = thread_cpu_seconds();
        auto t0 = Clock::now();
        c->go_to_frame(target);
        auto t1 = Clock::now();
        cpu += thread_cpu_seconds() - c0;
        st.SetIterationTime(secs(t0, t1));
        settle(*c);  // the next step starts with its neighbours ready
        target = target == 3 ? 2 : 3;
    }
    st.counters["ui_cpu_units"] = cpu / double(st.iterations()) * 1e9 / memcpy_unit_ns();
}
BENCHMARK(BM_GoToNextFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Holding the next-frame key: 30 steps a second through 1920 x 1080, three
// cells, 100 frames. Reports the longest time the event loop was held by
// one event (a step or a prefetch delivery), and how many steps found
// their frame's composite ready (a neighbour prefetched earlier).
void BM_HoldNextFrameKey(benchmark::State& st) {
    auto c = pooled_doc(1920, 1080, 3, 100, 20, 80);
    for (auto _ : st) {
        c->go_to_frame(0);
        settle(*c);
        double worst = 0;
        int ready = 0;
        QElapsedTimer step;
        for (int fi = 1; fi < 100; ++fi) {
            if (c->_composite_cache.contains(fi)) ++ready;
            auto t0 = Clock::now();
            c->go_to_frame(fi);
            worst = std::max(worst, secs(t0, Clock::now()));
            step.start();
            while (step.elapsed() < 33) {
                auto a = Clock::now();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                worst = std::max(worst, secs(a, Clock::now()));
            }
        }
        st.counters["worst_units"] = worst * 1e9 / memcpy_unit_ns();
        st.counters["ready_steps"] = ready;
    }
}
BENCHMARK(BM_HoldNextFrameKey)->Unit(benchmark::kMillisecond)->Iterations(1);

// Merging cell A into B in 100 frames of 1920 x 1080, snapshots included;
// `until_packed` 1 also waits for every snapshot to be packed.
void BM_MergeCellDown(benchmark::State& st) {
    const bool until_packed = st.range(0) == 1;
    for (auto _ : st) {
        st.PauseTiming();
        auto c = pooled_doc(1920, 1080, 3, 100, 20, 80);
        st.ResumeTiming();
        auto t0 = Clock::now();
        c->_merge_cell_down(0);
        if (until_packed) c->packer().wait_all();
        auto t1 = Clock::now();
        st.SetIterationTime(secs(t0, t1));
        st.PauseTiming();
        c->packer().wait_all();
        c.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_MergeCellDown)->ArgName("until_packed")->Arg(0)->Arg(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
