// The palette panel's extraction over a whole document: every frame's fill
// layers read back from the frame store and their colours gathered.
#include <benchmark/benchmark.h>

#include "../../tests/common/scripted_prompt.h"
#include "bench_fixture.h"
#include "panels/color_palette_panel.h"

namespace {

// A fill layer: transparent, with flat filled regions in a few colours.
QImage flat_fill(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 2 - seed * 7, dy = y - h / 2;
            const int d = (dx * dx) / 64 + (dy * dy) / 36;
            if (d < 2500) row[x] = 0xff000000u | uint32_t(0x102030 * (1 + (d / 300 + seed) % 8));
        }
    }
    return img;
}

// 100 frames x 3 cells at 1920 x 1080, fill layers from a pool of eight
// pictures, parked as a long project is. `distinct`: every layer a copy of
// its own (the same pixels, a content of its own), so none is passed over
// as seen before.
void palette_extract(benchmark::State& state, bool distinct) {
    auto c = std::make_unique<Canvas>(1920, 1080);
    for (int i = 1; i < 3; ++i) c->_add_cell();
    while (c->frames.size() < 100) {
        c->frames.append(c->_blank_frame());
        c->frame_hold.append(1);
        c->undo_stack.emplace_back();
    }
    std::vector<QImage> pool;
    for (int i = 0; i < 8; ++i) pool.push_back(flat_fill(1920, 1080, i));
    for (int fi = 0; fi < c->frames.size(); ++fi)
        for (size_t k = 0; k < c->cells.size(); ++k) {
            const QImage& img = pool[(size_t(fi) * 3 + k) % pool.size()];
            c->frames.set_layer(fi, c->cells[k].shadow, distinct ? img.copy() : img);
        }
    c->frames.park_outside_window();
    c->frames.wait_idle();
    PromptGuard quiet;
    ColorPalettePanel panel(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            c.get());
    for (auto _ : state) {
        panel._extract_palette_from_frames();
        benchmark::DoNotOptimize(panel.palette.size());
        state.PauseTiming();
        c->frames.wait_idle();
        state.ResumeTiming();
    }
    state.counters["colours"] = double(panel.palette.size());
}

void BM_PaletteExtractDocument100x3(benchmark::State& state) { palette_extract(state, false); }
BENCHMARK(BM_PaletteExtractDocument100x3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaletteExtractDocument100x3Distinct(benchmark::State& state) { palette_extract(state, true); }
BENCHMARK(BM_PaletteExtractDocument100x3Distinct)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
