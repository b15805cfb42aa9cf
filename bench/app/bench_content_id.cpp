// What asking a layer's content identity costs (every frame step, undo push
// and view paint asks it of each layer), next to the cacheKey it replaced.
#include <QImage>
#include <benchmark/benchmark.h>
#include <vector>

#include "app/content_id.h"

namespace {

// Times three per-layer queries over the same kind of frame: 20 transparent 1920 x 1080 images,
// each with a pixel buffer of its own. Every benchmark builds its frame before the timed loop, so
// allocating and filling stay out of the figures. One iteration asks all 20 layers, and the item
// count turns the result into a rate per layer.
std::vector<QImage> frame_of_layers() {
    std::vector<QImage> layers;
    for (int i = 0; i < 20; ++i) {
        layers.emplace_back(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        layers.back().fill(Qt::transparent);
    }
    return layers;
}

void BM_ContentIdOfAFrame(benchmark::State& st) {
    const std::vector<QImage> layers = frame_of_layers();
    for (auto _ : st)
        for (const QImage& l : layers) benchmark::DoNotOptimize(content_id(l));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(layers.size()));
}

void BM_CacheKeyOfAFrame(benchmark::State& st) {
    const std::vector<QImage> layers = frame_of_layers();
    for (auto _ : st)
        for (const QImage& l : layers) benchmark::DoNotOptimize(l.cacheKey());
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(layers.size()));
}

void BM_SameBufferOfAFrame(benchmark::State& st) {
    const std::vector<QImage> layers = frame_of_layers();
    // Shares the first layer's pixels, so one of the 20 comparisons meets its own buffer and 19
    // meet another.
    const QImage blank = layers.front();
    for (auto _ : st)
        for (const QImage& l : layers) benchmark::DoNotOptimize(same_buffer(l, blank));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(layers.size()));
}

BENCHMARK(BM_ContentIdOfAFrame);
BENCHMARK(BM_CacheKeyOfAFrame);
BENCHMARK(BM_SameBufferOfAFrame);

}  // namespace
