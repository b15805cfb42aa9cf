// The layer PNG codec side by side, one 1920 x 1080 layer on one thread.
//
// Decoding: Qt's reader (with the conversion to the layer format, as layers
// were read before) against our reader, on the same files; "bytes_per_second"
// counts the decoded layer's bytes (W x H x 4).
//
// Encoding: every row filter with libdeflate at levels 1 and 2, zlib at
// level 1 and zlib's run-length strategy at level 1, on each layer kind and
// on one whole frame of the project benchmark (3 fills, 3 line arts, 3
// colour lines, 1 rough). "size_ratio" is the file size against the
// encoding layers were saved with before (Sub filter, libdeflate level 1).
//
// On a loaded machine run with --benchmark_repetitions=5: "_min" is the
// fastest run's time (every statistic is taken per column, so its
// bytes_per_second is the slowest run's; divide W x H x 4 by the time).
#include "project/sample_layers.h"
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <string>
#include <vector>

#include "project/layer_png.h"
#include "project/png_decode.h"
#include "project/png_encode.h"

namespace {

using namespace bench_layers;

QImage decode_with_qt(const QByteArray& png) {
    QByteArray data = png;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage img;
    reader.read(&img);
    img.convertTo(LAYER_FORMAT);
    return img;
}

void BM_DecodeQt(benchmark::State& state) {
    const QByteArray png = encode_layer_png(sample_layer(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        QImage img = decode_with_qt(png);
        if (img.isNull()) state.SkipWithError("Qt's reader failed");
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
    state.counters["png_KiB"] = double(png.size()) / 1024;
}

void BM_DecodeOurs(benchmark::State& state) {
    const QByteArray png = encode_layer_png(sample_layer(static_cast<int>(state.range(0))));
    if (decode_png_fast(png, QSize(kW, kH)) != decode_with_qt(png)) state.SkipWithError("pixels differ from Qt's");
    for (auto _ : state) {
        QImage img = decode_png_fast(png, QSize(kW, kH));
        if (img.isNull()) state.SkipWithError("our reader refused the file");
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
    state.counters["png_KiB"] = double(png.size()) / 1024;
}

// Kinds 0 to 3 are single layers; 4 is one frame of ten.
std::vector<QImage> layers_of(int kind) {
    if (kind < 4) return {sample_layer(kind)};
    std::vector<QImage> frame;
    for (int k : {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}) frame.push_back(sample_layer(k));
    return frame;
}

void BM_Encode(benchmark::State& state, PngEncoding how) {
    const std::vector<QImage> layers = layers_of(static_cast<int>(state.range(0)));
    const PngEncoding before{PngFilter::sub, PngDeflate::libdeflate, 1};
    double old_bytes = 0;
    for (const QImage& img : layers) old_bytes += double(encode_png_fast(img, before).size());
    double bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QImage& img : layers) {
            QByteArray png = encode_png_fast(img, how);
            bytes += double(png.size());
            benchmark::DoNotOptimize(png.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(layers.size()) * kW * kH * 4);
    state.counters["png_KiB"] = bytes / 1024;
    state.counters["size_ratio"] = bytes / old_bytes;
}

// With --benchmark_repetitions, the fastest run: other work on the machine
// only ever adds time.
double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

const bool registered = [] {
    const std::pair<PngFilter, const char*> filters[] = {{PngFilter::none, "none"}, {PngFilter::sub, "sub"},
                                                         {PngFilter::up, "up"}, {PngFilter::average, "average"},
                                                         {PngFilter::paeth, "paeth"}};
    struct Deflate {
        PngDeflate deflate;
        int level;
        const char* name;
    };
    const Deflate deflates[] = {{PngDeflate::libdeflate, 1, "libdeflate1"}, {PngDeflate::libdeflate, 2, "libdeflate2"},
                                {PngDeflate::zlib, 1, "zlib1"}, {PngDeflate::zlib_rle, 1, "zlib_rle1"}};
    for (const auto& [filter, fname] : filters)
        for (const Deflate& d : deflates) {
            const std::string name = std::string("BM_Encode/") + fname + "/" + d.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_Encode, PngEncoding{filter, d.deflate, d.level})
                ->DenseRange(0, 4)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", fastest);
        }
    return true;
}();

}  // namespace

// Layer kinds: 0 fill, 1 line art, 2 colour line, 3 rough.
BENCHMARK(BM_DecodeQt)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_DecodeOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
