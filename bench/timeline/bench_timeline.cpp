// The timeline's figures: a playback tick with the view's paint, starting
// playback, and frame commands on a long document, at 1920 x 1080 with
// three cells.
#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "bench_units.h"
#include "document/frame_sequence.h"
#include "playback_scene.h"
#include "timeline/play_composer.h"

namespace {

// One tick at 24 fps that shows the next frame, and the view's paint of it,
// once the pictures are composed (100 frames).
void BM_PlayTick(benchmark::State& state) {
    PlaybackScene s(1920, 1080, 100);
    Timeline& tl = *s.timeline;
    tl.fps_spin->setValue(24);
    tl.start_play(true);
    tl._composer->wait_idle();
    s.paint_all();
    for (auto _ : state) {
        state.SetIterationTime(seconds_of([&] {
            tl._on_timer();
            s.paint_all();
        }));
        s.canvas->frames.wait_idle();
    }
    state.counters["held"] = tl._composer->held();
}
BENCHMARK(BM_PlayTick)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// start_play on 100 frames until the first picture is ready to be shown.
void BM_PlayStart(benchmark::State& state) {
    PlaybackScene s(1920, 1080, 100);
    Timeline& tl = *s.timeline;
    tl.fps_spin->setValue(24);
    for (auto _ : state) {
        state.SetIterationTime(seconds_of([&] { tl.start_play(true); }));
        if (!s.canvas->_play_cached_pm) state.SkipWithError("no first picture");
        tl._composer->wait_idle();
        tl.stop_play();
        s.settle();
    }
}
BENCHMARK(BM_PlayStart)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// A frame command on 200 frames, up to the next paint. Arg: 0 insert after,
// 1 delete, 2 duplicate, 3 split a hold of 10.
void BM_FrameCommand(benchmark::State& state) {
    PlaybackScene s(1920, 1080, 200);
    Timeline& tl = *s.timeline;
    Canvas& c = *s.canvas;
    c.go_to_frame(100);
    s.settle();
    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (kind == 3) c.frame_hold[c.current_frame] = 10;
        state.SetIterationTime(seconds_of([&] {
            switch (kind) {
            case 0: tl.insert_frame_after(); break;
            case 1: tl.delete_frame(); break;
            case 2: tl.duplicate_frame(); break;
            default: tl.split_frame_at(c.current_frame); break;
            }
        }));
        // Back to 200 frames at frame 100, untimed.
        s.settle();
        if (kind == 1) frame_sequence::duplicate(c, c.current_frame, c.current_frame + 1, std::nullopt);
        else
            while (c.frames.size() > 200) frame_sequence::erase(c, c.current_frame + 1);
        c.go_to_frame(100);
        s.settle();
    }
}
BENCHMARK(BM_FrameCommand)->DenseRange(0, 3)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
