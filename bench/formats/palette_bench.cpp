// The palette panel's whole-picture passes: the colour count of a palette
// import from a large picture, and gathering the distinct colours of many
// fill layers for an extraction.
#include <QImage>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_memory.h"

#include "formats/palette_ase.h"
#include "formats/palette_colors.h"
#include "formats/palette_image.h"

namespace {

// A fill layer: transparent, with a few flat filled regions whose colours
// depend on the seed, as the fill tools leave them.
QImage fill_layer(int w, int h, int seed) {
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

// A picture of many colours: a smooth gradient with noise, so nearly every
// pixel differs from its neighbour (the worst case for the counting pass).
QImage photo(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t n = rng() & 0x0f0f0f;
            row[x] = 0xff000000u | (uint32_t((x * 255) / w) << 16) | (uint32_t((y * 255) / h) << 8) |
                     uint32_t(((x + y) * 127) / (w + h)) | n;
        }
    }
    return img;
}

void BM_PaletteImport4096Photo(benchmark::State& state) {
    const QImage img = photo(4096, 4096);
    for (auto _ : state) benchmark::DoNotOptimize(palette_from_image(img, 45));
}
BENCHMARK(BM_PaletteImport4096Photo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaletteImport4096Drawing(benchmark::State& state) {
    const QImage img = fill_layer(4096, 4096, 3);
    for (auto _ : state) benchmark::DoNotOptimize(palette_from_image(img, 45));
}
BENCHMARK(BM_PaletteImport4096Drawing)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 frames x 3 cells of 1920 x 1080 fill layers (eight distinct layers
// cycled, 66 MB together, so no pass runs from cache).
void BM_PaletteExtract100x3(benchmark::State& state) {
    std::vector<QImage> layers;
    for (int i = 0; i < 8; ++i) layers.push_back(fill_layer(1920, 1080, i));
    for (auto _ : state) {
        DistinctColors d;
        for (int i = 0; i < 300; ++i) d.add_layer(layers[size_t(i) % layers.size()], 10);
        benchmark::DoNotOptimize(d.colors().data());
    }
}
BENCHMARK(BM_PaletteExtract100x3)->Unit(benchmark::kMillisecond)->UseRealTime();

// An Aseprite file of 12 MB whose one old palette chunk lists 16,000
// packets of 256 colours. The palette import keeps 45 of them; read with
// that limit and, for comparison in the same run, with none (every colour
// listed, as a reader without the limit holds them). Reports the peak
// memory the reading adds and the colours it returns.
void BM_AsePaletteOldChunk16000Packets(benchmark::State& state) {
    const int limit = int(state.range(0));
    const auto le16 = [](QByteArray& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    const auto le32 = [&](QByteArray& b, uint32_t v) {
        le16(b, int(v & 0xFFFF));
        le16(b, int(v >> 16));
    };
    constexpr int PACKETS = 16000;
    QByteArray body;
    le16(body, PACKETS);
    for (int p = 0; p < PACKETS; ++p) {
        body.append('\0').append('\0');
        for (int i = 0; i < 256; ++i) body.append(char(p)).append(char(i)).append(char(p >> 8));
    }
    QByteArray file(128, '\0');
    QByteArray frame;
    le32(frame, uint32_t(16 + 6 + body.size()));
    le16(frame, 0xF1FA);
    le16(frame, 1);
    frame.append(QByteArray(8, '\0'));
    le32(frame, uint32_t(6 + body.size()));
    le16(frame, 0x0004);
    frame += body;
    body.clear();
    file[4] = char(0xE0);
    file[5] = char(0xA5);
    file[6] = 1;
    file += frame;
    frame.clear();
    int64_t peak = 0;
    qsizetype colours = 0;
    for (auto _ : state) {
        reset_peak();
        const int64_t before = status_bytes("VmRSS");
        const Palette p = read_aseprite_palette_bytes(file, limit);
        peak = std::max(peak, status_bytes("VmHWM") - before);
        colours = p.size();
    }
    state.counters["peak_extra_MiB"] = double(peak) / (1 << 20);
    state.counters["colours"] = double(colours);
    state.counters["file_MiB"] = double(file.size()) / (1 << 20);
}
BENCHMARK(BM_AsePaletteOldChunk16000Packets)->Arg(45)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
