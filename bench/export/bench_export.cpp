// Exports of a 100-frame, 3-cell project at 1920 x 1080 (line art over about
// 3 % of each cell, a colour line over about 0.5 %, flat fills over about
// 40 %; frames away from the current one parked, as in a session), written
// as whole-frame PNG sequences; and the still export of one 4096 x 4096
// frame, composed, encoded and written.
#include "synthetic_art.h"
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <random>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/png_sequence.h"
#include "export/still_export_dialog.h"
#include "formats/file_io.h"
#include "mainwindow/main_window.h"

namespace {

struct NoCancel : Progress {
    void set_value(int) override {}
    void set_label(const QString&) override {}
    bool was_canceled() override { return false; }
};

void fills(QImage& img, std::mt19937& rng) {
    static const QColor colors[] = {QColor("#f2c9a0"), QColor("#4a6fa5"), QColor("#d94f4f")};
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    std::uniform_int_distribution<int> jx(0, img.width() / 2), jy(0, img.height() / 2);
    for (const QColor& c : colors) {
        p.setBrush(c);
        p.drawEllipse(jx(rng), jy(rng), img.width() * 2 / 5, img.height() * 2 / 5);
    }
}

std::unique_ptr<MainWindow> project(int w, int h, int cells, int frames) {
    auto mw = std::make_unique<MainWindow>(w, h, 12, QColor(Qt::white));
    Canvas& c = *mw->canvas;
    for (int i = 1; i < cells; ++i) c._add_cell();
    while (c.frames.size() < frames) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
    std::mt19937 rng(11);
    for (int fi = 0; fi < frames; ++fi)
        for (const CellInfo& ci : c.cells) {
            QImage line = c.frames.layer(fi, ci.line), col = c.frames.layer(fi, ci.color),
                   fill = c.frames.layer(fi, ci.shadow);
            synthetic_strokes(line, rng, Qt::black, 3, 0.03);
            synthetic_strokes(col, rng, QColor("#cc3333"), 2, 0.005);
            fills(fill, rng);
            c.frames.set_layer(fi, ci.line, line);
            c.frames.set_layer(fi, ci.color, col);
            c.frames.set_layer(fi, ci.shadow, fill);
        }
    c.frames.set_focus(0);
    c.frames.park_outside_window();
    c.frames.wait_idle();
    return mw;
}

void BM_PngSequence_100x3_1080p(benchmark::State& st) {
    static auto mw = project(1920, 1080, 3, 100);
    Canvas& c = *mw->canvas;
    PngSequencePlan plan;
    plan.base = "output";
    plan.streams = png_streams(PngExportMode::comp, c.cells, {});
    for (int i = 0; i < c.frames.size(); ++i) plan.frames.push_back(i);
    NoCancel progress;
    int saved = 0;
    int whole_peak = 0;
    for (auto _ : st) {
        QTemporaryDir dir;
        plan.folder = dir.path();
        c.frames.reset_peak_whole();
        const PngSequenceResult r = write_png_sequence(c, plan, progress);
        saved = r.saved;
        whole_peak = c.frames.peak_whole_frames();
    }
    st.counters["files"] = saved;
    st.counters["peak_whole_frames"] = whole_peak;
}
BENCHMARK(BM_PngSequence_100x3_1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StillPng_4096(benchmark::State& st) {
    static auto mw = project(4096, 4096, 3, 1);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    qint64 bytes = 0;
    for (auto _ : st) {
        const QByteArray png = encode_still(c, "PNG", Qt::white, 92);
        const std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(png.constData()),
                                             static_cast<size_t>(png.size()));
        benchmark::DoNotOptimize(write_file_atomically(dir.path() + "/still.png", {piece}).is_ok());
        bytes = png.size();
    }
    st.counters["file_KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_StillPng_4096)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_StillJpeg_4096(benchmark::State& st) {
    static auto mw = project(4096, 4096, 3, 1);
    Canvas& c = *mw->canvas;
    QTemporaryDir dir;
    for (auto _ : st) {
        const QByteArray jpg = encode_still(c, "JPEG", Qt::white, 92);
        const std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(jpg.constData()),
                                             static_cast<size_t>(jpg.size()));
        benchmark::DoNotOptimize(write_file_atomically(dir.path() + "/still.jpg", {piece}).is_ok());
    }
}
BENCHMARK(BM_StillJpeg_4096)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
