// Writing and reading the layered formats at document sizes.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "formats/ase_writer.h"
#include "formats/psd_reader.h"
#include "formats/psd_writer.h"

namespace {

// CPU seconds of the whole process (all threads): on a loaded machine the
// wall time of the threaded writers says little, this says what they cost.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Microseconds are scaled to seconds and added to the whole seconds, user and system time
    // together.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A drawing-like layer: transparent, with flat filled shapes, outlines and
// a soft-edged stroke, different per seed.
RgbaImage drawing(int w, int h, int seed) {
    RgbaImage img = RgbaImage::blank(w, h);
    // The pointer moves 4 bytes per pixel and is not set again at each row, so the rows must
    // follow one another without padding.
    uint8_t* p = img.data();
    // The centre repeats only after 35 seeds, since 5 and 7 share no factor. Seeds 0 to 17, as
    // used below, all place the shape differently.
    const double cx = w * (0.3 + 0.1 * (seed % 5)), cy = h * (0.4 + 0.05 * (seed % 7));
    const double rx = w * 0.22, ry = h * 0.3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            // Squared distance scaled to the ellipse: 0 at the centre and 1 on its edge, so the
            // bands below follow the outline without a square root.
            const double d = dx * dx + dy * dy;
            if (d < 0.94) {
                // The conversion wraps at 256: seed 5 gives 265, stored as 9.
                p[0] = uint8_t(200 + seed * 13);
                p[1] = uint8_t(120 + seed * 7);
                p[2] = uint8_t(90 + (x > cx ? 40 : 0));
                p[3] = 255;
            } else if (d < 1.06) {
                p[0] = p[1] = p[2] = 20;
                // Opaque up to d = 1, then fading: d = 1.05 gives 255 - 200 = 55. The band ends at
                // 1.06, where the value would be 15, so it cannot go negative.
                p[3] = uint8_t(d < 1.0 ? 255 : 255 - (d - 1.0) * 4000);
            }
            // Draws a line three rows thick that starts again at the top when it passes the
            // bottom. With seed 1 and h = 1080, x = 600 gives 1200 % 1080 = 120, so rows 119 to
            // 121 are set. It overwrites the shape beneath.
            if (std::abs(y - (x * (seed % 3 + 1)) % h) < 2) {
                p[0] = 10;
                p[1] = 10;
                p[2] = uint8_t(40 + seed);
                p[3] = 230;
            }
        }
    return img;
}

std::vector<PsdLayerSpec> psd_layers(int w, int h) {
    std::vector<PsdLayerSpec> layers;
    for (int i = 0; i < 4; ++i) {
        PsdLayerSpec s;
        s.name = QStringLiteral("Cell %1").arg(i);
        s.rgba = drawing(w, h, i);
        // Opacities run 0.25, 0.5, 0.75 and 1, so the layers differ in this as well as in their
        // pixels.
        s.opacity = 0.25 * (i + 1);
        layers.push_back(std::move(s));
    }
    return layers;
}

void BM_write_psd_4096x4096_4_layers(benchmark::State& state) {
    QTemporaryDir dir;
    // Drawn once, before the CPU reading, so only the writer is measured.
    const auto layers = psd_layers(4096, 4096);
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        Status st = _write_psd(dir.filePath("bench.psd"), 4096, 4096, layers);
        if (!st) state.SkipWithError(st.error.toStdString().c_str());
    }
    state.counters["cpu_s"] = (process_cpu_seconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_write_psd_4096x4096_4_layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_parse_psd_4096x4096_4_layers(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.psd");
    // Makes the input file before the CPU reading and the loop, leaving the writer's cost out of
    // the parse figures.
    _write_psd(path, 4096, 4096, psd_layers(4096, 4096));
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        auto r = _parse_psd(path);
        // Checking for the four layers written above keeps a failed or partial parse from passing
        // as a fast one.
        if (!r || r->nlayers != 4) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(r);
    }
    state.counters["cpu_s"] = (process_cpu_seconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_parse_psd_4096x4096_4_layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 100 frames x 9 layers at 1920 x 1080. Each layer alternates between two
// drawings (the images share their bytes, the writer still compresses and
// scans every one of the 900 cels).
void BM_write_ase_100_frames_9_layers_1080p(benchmark::State& state) {
    QTemporaryDir dir;
    std::vector<AseLayerSpec> layers;
    for (int l = 0; l < 9; ++l) {
        // Layer l takes seeds 2l and 2l + 1, so the nine layers use 18 different drawings. Even
        // frames show a and odd frames b.
        RgbaImage a = drawing(1920, 1080, 2 * l), b = drawing(1920, 1080, 2 * l + 1);
        AseLayerSpec s{QStringLiteral("Layer %1").arg(l), {}};
        for (int f = 0; f < 100; ++f) s.frames.push_back(f % 2 ? b : a);
        layers.push_back(std::move(s));
    }
    // One duration per frame, matching the 100 images in each layer.
    std::vector<int> durations(100, 83);
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        Status st = _write_ase(dir.filePath("bench.aseprite"), 1920, 1080, layers, durations,
                               {{0, 49, QStringLiteral("a"), 255, 0, 0}});
        if (!st) state.SkipWithError(st.error.toStdString().c_str());
    }
    state.counters["cpu_s"] = (process_cpu_seconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_write_ase_100_frames_9_layers_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
