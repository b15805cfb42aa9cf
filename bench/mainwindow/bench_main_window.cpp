// The main window's whole-project commands and its construction.
#include <QCoreApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QSlider>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <memory>

#include "document/canvas.h"
#include "mainwindow/main_window.h"

namespace {

const QColor SRC("#e8a070");
const QColor DST("#70a0e8");

// Fill layers as an artist's are: a few flat regions of fill colours.
void paint_regions(QImage& img, QRandomGenerator& rng, const QColor& special) {
    QPainter p(&img);
    const int w = img.width(), h = img.height();
    const QColor colours[] = {QColor("#f5b87a"), QColor("#ffffff"), QColor("#445566"), special};
    for (int i = 0; i < 12; ++i) {
        const int rw = 100 + rng.bounded(w / 3), rh = 100 + rng.bounded(h / 3);
        p.fillRect(rng.bounded(w - rw), rng.bounded(h - rh), rw, rh, colours[i % 4]);
    }
}

std::unique_ptr<MainWindow> window_with_fills(int w, int h, int cells, int frames, bool special_in_first_cell_only) {
    auto mw = std::make_unique<MainWindow>(w, h, 12, QColor(Qt::white));
    Canvas& c = *mw->canvas;
    for (int i = 1; i < cells; ++i) c._add_cell();
    while (c.frames.size() < frames) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        c.undo_stack.emplace_back();
    }
    QRandomGenerator rng(7);
    for (int fi = 0; fi < c.frames.size(); ++fi)
        for (int k = 0; k < cells; ++k) {
            const int li = c.cells[static_cast<size_t>(k)].shadow;
            QImage img = c.frames.layer(fi, li);
            const bool special = !special_in_first_cell_only || k == 0;
            paint_regions(img, rng, special ? SRC : QColor("#88cc88"));
            c.frames.set_layer(fi, li, img);
        }
    c.frames.park_outside_window();
    c.frames.wait_idle();
    return mw;
}

// 100 frames of three cells at 1920 x 1080, the source colour in one fill
// layer of every frame; the colour goes back and forth between runs.
void BM_ColourReplace_100x3_1080p(benchmark::State& st) {
    auto mw = window_with_fills(1920, 1080, 3, 100, true);
    bool forward = true;
    int changed = 0;
    for (auto _ : st) {
        changed = mw->_execute_replace_fill_color(forward ? SRC : DST, forward ? DST : SRC);
        forward = !forward;
        st.PauseTiming();
        mw->canvas->packer().wait_all();
        mw->canvas->frames.wait_idle();
        st.ResumeTiming();
    }
    st.counters["frames_changed"] = changed;
}
BENCHMARK(BM_ColourReplace_100x3_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Nothing to replace: every fill layer is read once and none is touched.
void BM_ColourReplace_NoMatch_100x3_1080p(benchmark::State& st) {
    auto mw = window_with_fills(1920, 1080, 3, 100, true);
    for (auto _ : st) benchmark::DoNotOptimize(mw->_execute_replace_fill_color(QColor("#010203"), DST));
}
BENCHMARK(BM_ColourReplace_NoMatch_100x3_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Hue, saturation and lightness of three fill layers at 4096 x 4096.
void BM_HslAdjust_3x4096(benchmark::State& st) {
    auto mw = window_with_fills(4096, 4096, 3, 1, false);
    mw->_hsl_target_btn->setChecked(true);
    for (auto _ : st) {
        mw->_hsl_hue_sl->setValue(17);
        mw->_hsl_sat_sl->setValue(5);
        mw->_apply_hsl_adjust();
        st.PauseTiming();
        mw->canvas->packer().wait_all();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_HslAdjust_3x4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Building the window for a 4096 x 4096 project and showing it once.
void BM_BuildMainWindow_4096(benchmark::State& st) {
    for (auto _ : st) {
        auto mw = std::make_unique<MainWindow>(4096, 4096, 12, QColor(Qt::white));
        mw->show();
        QCoreApplication::processEvents();
        st.PauseTiming();
        mw.reset();
        QCoreApplication::processEvents();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_BuildMainWindow_4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
