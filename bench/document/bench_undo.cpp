// Undo snapshots at 4096 x 4096 with three cells (10 layers), and removing
// a cell from 100 frames of 1920 x 1080.
#include <benchmark/benchmark.h>

#include <chrono>
#include <set>

#include "bench_fixture.h"
#include "bench_units.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One stroke into the active layer.
void stroke(Canvas& c, quint32 seed) { scribble(c.active_layer(), 1, seed); }

// The press of a tool: push, then the first dab of the stroke, which is
// where a layer still shared with a pending pack gets its own copy.
void BM_PushUndo(benchmark::State& st) {
    auto c = line_art_doc(4096, 4096, 3, 1);
    c->_push_undo();  // the frame's first snapshot: every layer packed once
    c->packer().wait_all();
    quint32 seed = 100;
    double cpu = 0;
    for (auto _ : st) {
        stroke(*c, seed++);
        c->packer().wait_all();
        const double c0 = thread_cpu_seconds();
        auto t0 = Clock::now();
        c->_push_undo();
        c->active_layer().setPixelColor(10, 10, Qt::black);
        auto t1 = Clock::now();
        cpu += thread_cpu_seconds() - c0;
        st.SetIterationTime(secs(t0, t1));
    }
    st.counters["ui_cpu_units"] = cpu / double(st.iterations()) * 1e9 / memcpy_unit_ns();
}
BENCHMARK(BM_PushUndo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The first snapshot of a frame: all ten layers are new to the history.
void BM_PushUndoFirst(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        auto c = line_art_doc(4096, 4096, 3, 1);
        st.ResumeTiming();
        auto t0 = Clock::now();
        c->_push_undo();
        c->active_layer().setPixelColor(10, 10, Qt::black);
        auto t1 = Clock::now();
        st.SetIterationTime(secs(t0, t1));
        st.PauseTiming();
        c->packer().wait_all();
        c.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_PushUndoFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Undo of a one-stroke edit, then redo of it; `arg` 1 undoes while the
// snapshot may still be packing.
void BM_UndoRedo(benchmark::State& st) {
    const bool hurry = st.range(0) == 1;
    const bool measure_redo = st.range(1) == 1;
    auto c = line_art_doc(4096, 4096, 3, 1);
    c->_push_undo();
    c->packer().wait_all();
    quint32 seed = 500;
    double cpu = 0;
    for (auto _ : st) {
        c->_push_undo();
        stroke(*c, seed++);
        if (!hurry) c->packer().wait_all();
        const double c0 = thread_cpu_seconds();
        auto t0 = Clock::now();
        c->undo();
        auto t1 = Clock::now();
        const double c1 = thread_cpu_seconds();
        if (!hurry) c->packer().wait_all();
        const double c2 = thread_cpu_seconds();
        auto t2 = Clock::now();
        c->redo();
        auto t3 = Clock::now();
        cpu += measure_redo ? thread_cpu_seconds() - c2 : c1 - c0;
        st.SetIterationTime(measure_redo ? secs(t2, t3) : secs(t0, t1));
    }
    st.counters["ui_cpu_units"] = cpu / double(st.iterations()) * 1e9 / memcpy_unit_ns();
}
BENCHMARK(BM_UndoRedo)->ArgNames({"hurry", "redo"})
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Memory of thirty snapshots after thirty one-stroke edits.
void BM_HistoryMemory(benchmark::State& st) {
    for (auto _ : st) {
        auto c = line_art_doc(4096, 4096, 3, 1);
        for (int i = 0; i < 30; ++i) {
            c->_push_undo();
            stroke(*c, 900 + i);
        }
        c->packer().wait_all();
        std::set<const PackedLayer*> seen;
        double bytes = 0;
        for (const auto& snap : c->undo_stack[0])
            for (const auto& rec : snap)
                if (seen.insert(rec.packed.get()).second) bytes += double(rec.packed->packed_bytes());
        st.counters["snapshots"] = double(c->undo_stack[0].size());
        st.counters["MB"] = bytes / 1e6;
    }
}
BENCHMARK(BM_HistoryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Removing a cell: every frame snapshotted, the slots blanked. `arg` 1
// also waits until every snapshot is packed.
void BM_RemoveCell(benchmark::State& st) {
    const bool until_packed = st.range(0) == 1;
    for (auto _ : st) {
        st.PauseTiming();
        auto c = line_art_doc(1920, 1080, 3, 100, 60);
        st.ResumeTiming();
        auto t0 = Clock::now();
        c->_remove_cell(1);
        if (until_packed) c->packer().wait_all();
        auto t1 = Clock::now();
        st.SetIterationTime(secs(t0, t1));
        st.PauseTiming();
        c->packer().wait_all();
        c.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveCell)->ArgName("until_packed")->Arg(0)->Arg(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
