// Thumbnails made band by band against the long way: the full-size
// composite (or the full-size cell picture) area-averaged as a whole, on
// random layers with every blend mode, whole and parked; a thin line in
// every thumbnail; and the strip's caches in front of the content-keyed
// store.
#include <gtest/gtest.h>

#include <QPainter>
#include <random>

#include "app/layer_image.h"
#include "common/area_mean.h"
#include "document/color_pen_mask.h"
#include "document/parked_layer.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/strip_thumbs.h"
#include "timeline_fixture.h"

namespace {

// Random premultiplied pixels: a third transparent, a third opaque, the
// rest partly transparent, in a few colours (so hidden colours match some).
QImage random_layer(int w, int h, std::mt19937& rng) {
    QImage img(w, h, QImage::Format_ARGB32);
    std::uniform_int_distribution<int> kind(0, 2), byte(0, 255), pick(0, 3);
    const QRgb palette[4] = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(10, 200, 30), qRgb(250, 250, 250)};
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int k = kind(rng);
            const QRgb base = pick(rng) == 0 ? qRgb(byte(rng), byte(rng), byte(rng)) : palette[pick(rng)];
            const int a = k == 0 ? 0 : k == 1 ? 255 : byte(rng);
            row[x] = qRgba(qRed(base), qGreen(base), qBlue(base), a);
        }
    }
    return img.convertToFormat(LAYER_FORMAT);
}

struct Scene {
    CompositeParams prm;
    Frame frame;
};

// Four cells, one per blend mode, a rough layer, one hidden colour, one
// hidden layer and one blank layer.
Scene random_scene(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Scene s;
    s.prm.W = w;
    s.prm.H = h;
    s.prm.blank = make_blank_layer(w, h);
    const QPainter::CompositionMode modes[4] = {QPainter::CompositionMode_SourceOver, QPainter::CompositionMode_Multiply,
                                                QPainter::CompositionMode_Plus, QPainter::CompositionMode_Overlay};
    const int layers = 4 + 3 * 4;
    for (int i = 0; i < layers; ++i) s.frame.append(random_layer(w, h, rng));
    s.frame[LAYER_ROUGH] = random_layer(w, h, rng);
    s.prm.cells.push_back({0, 1, 2, modes[0]});
    for (int c = 1; c < 4; ++c) s.prm.cells.push_back({1 + 3 * c, 2 + 3 * c, 3 + 3 * c, modes[c]});
    s.prm.layer_visible = QList<bool>(layers, true);
    s.prm.layer_visible[5] = false;
    s.frame[8] = s.prm.blank;
    s.prm.hidden_colors = {QStringLiteral("#0000ff")};
    return s;
}

FrameSnapshot whole_snapshot(const Frame& f) {
    FrameSnapshot out;
    for (const QImage& img : f) out.push_back({img, nullptr, content_id(img)});
    return out;
}

FrameSnapshot parked_snapshot(const Frame& f, const QImage& blank) {
    FrameSnapshot out;
    for (const QImage& img : f) {
        if (same_buffer(img, blank)) {
            out.push_back({img, nullptr, content_id(img)});
            continue;
        }
        auto rec = ParkedLayer::park(img, nullptr);  // packed at once
        out.push_back({QImage(), rec, rec->id});
    }
    return out;
}

QImage fit(const QImage& full, int bw, int bh) {
    const QSize t = thumb_size(full.width(), full.height(), bw, bh);
    return area_mean_reference(full, t.width(), t.height());
}

struct Size {
    int w, h;
};

class AreaThumbs : public ::testing::TestWithParam<Size> {};

TEST_P(AreaThumbs, FrameThumbnailIsTheCompositeAveraged) {
    const Size sz = GetParam();
    for (unsigned seed : {1u, 2u}) {
        Scene s = random_scene(sz.w, sz.h, seed);
        const QImage full = compose_frame(
            s.prm, s.frame, [&](const QImage& img) { return color_pen_masked(img, s.prm.hidden_colors); });
        const QImage want = fit(full, 60, 50);
        const QSize t = thumb_size(sz.w, sz.h, 60, 50);
        ASSERT_EQ(t, want.size());
        EXPECT_TRUE(same_pixels(frame_thumbnail(s.prm, whole_snapshot(s.frame), t), want)) << sz.w << "x" << sz.h;
        EXPECT_TRUE(same_pixels(frame_thumbnail(s.prm, parked_snapshot(s.frame, s.prm.blank), t), want))
            << "parked " << sz.w << "x" << sz.h;
    }
}

TEST_P(AreaThumbs, CellThumbnailIsTheLayersAveraged) {
    const Size sz = GetParam();
    Scene s = random_scene(sz.w, sz.h, 3);
    QImage full(sz.w, sz.h, LAYER_FORMAT);
    full.fill(0);
    {
        QPainter p(&full);
        for (int li : {5, 4, 6}) p.drawImage(0, 0, s.frame[li]);  // fill, colour line, black line
    }
    const QImage want = fit(full, 60, 42);
    const QSize t = thumb_size(sz.w, sz.h, 60, 42);
    EXPECT_TRUE(same_pixels(cell_thumbnail(whole_snapshot(s.frame), 5, 4, 6, s.prm.blank, sz.w, sz.h, t), want));
    EXPECT_TRUE(same_pixels(cell_thumbnail(parked_snapshot(s.frame, s.prm.blank), 5, 4, 6, s.prm.blank, sz.w, sz.h, t), want));
    // A slot past the frame's layers is skipped.
    EXPECT_TRUE(same_pixels(cell_thumbnail(whole_snapshot(s.frame), 5, 4, 99, s.prm.blank, sz.w, sz.h, t),
                     cell_thumbnail(whole_snapshot(s.frame), 5, 4, -1, s.prm.blank, sz.w, sz.h, t)));
}

// Small canvases, the usual sizes, odd and tall ones, and the widest.
INSTANTIATE_TEST_SUITE_P(Sizes, AreaThumbs,
                         ::testing::Values(Size{64, 64}, Size{100, 90}, Size{119, 99}, Size{854, 480},
                                           Size{1000, 1000}, Size{333, 1201}, Size{4096, 96}, Size{97, 4096}),
                         [](const auto& info) {
                             return QStringLiteral("%1x%2").arg(info.param.w).arg(info.param.h).toStdString();
                         });

TEST(StripThumbs, Sizes) {
    struct Case {
        int w, h, bw, bh, tw, th;
    };
    for (const Case& k : {Case{854, 480, 60, 50, 60, 33}, Case{854, 480, 60, 42, 60, 33}, Case{64, 64, 60, 50, 50, 50},
                          Case{64, 64, 60, 42, 42, 42}})
        EXPECT_EQ(thumb_size(k.w, k.h, k.bw, k.bh), QSize(k.tw, k.th));
}

// ---- The strip's caches ----

// What a paint orders, made on the workers and taken in by the next paint.
void settle(TimelineWidget& ts, int f0, int f1) {
    ts._prepare_thumbs(f0, f1);
    ts.wait_thumbs();
    ts._prepare_thumbs(f0, f1);
}

TEST(StripThumbCache, RefreshRebuildsOnlyChangedFrames) {
    TimelineDoc d(5, 32);
    TimelineWidget& ts = *d.tl->ts_widget;
    for (int fi = 0; fi < 5; ++fi) put_px(*d.c, fi, LAYER_LINE, fi, fi, Qt::black);
    ts.wait_thumbs();
    const int frames_before = ts.thumbs_built(), cells_before = ts.cell_thumbs_built();
    ts._thumb_cache.clear();
    ts._cell_thumb_cache.clear();
    // Painting orders them; nothing is made on the interface thread.
    ts._prepare_thumbs(0, 4);
    EXPECT_EQ(ts.thumbs_built(), frames_before);
    settle(ts, 0, 4);
    const int frames0 = ts.thumbs_built(), cells0 = ts.cell_thumbs_built();
    EXPECT_EQ(frames0 - frames_before, 5);
    EXPECT_EQ(cells0 - cells_before, 5 * static_cast<int>(d.c->cells.size()));
    // Two calls with nothing between: the same picture, nothing made.
    const QImage t = ts._get_thumb(2);
    EXPECT_TRUE(same_buffer(t, ts._get_thumb(2)));
    // A refresh empties the position caches; only the edited frame is made again.
    put_px(*d.c, 3, LAYER_LINE, 10, 10, Qt::red);
    d.tl->_refresh();
    ts.invalidate_thumb(3);
    EXPECT_TRUE(ts._thumb_cache.empty());
    settle(ts, 0, 4);
    EXPECT_EQ(ts.thumbs_built(), frames0 + 1);
    EXPECT_EQ(ts.cell_thumbs_built(), cells0 + 1);
    EXPECT_EQ(ts._thumb_cache.size(), 5u);
    // Changing a composite setting (the line layer hidden) rebuilds every
    // frame thumbnail, though nothing emptied the caches; the cells' stay.
    while (d.c->layer_visible.size() <= LAYER_LINE) d.c->layer_visible.append(true);
    d.c->layer_visible[LAYER_LINE] = false;
    settle(ts, 0, 4);
    EXPECT_EQ(ts.thumbs_built(), frames0 + 6);
    EXPECT_EQ(ts.cell_thumbs_built(), cells0 + 1);
    EXPECT_EQ(ts._thumb_cache.at(2).pixelColor(2, 2).alpha(), 0);
    // Shown again: the pictures made before come back without being made.
    d.c->layer_visible[LAYER_LINE] = true;
    settle(ts, 0, 4);
    EXPECT_EQ(ts.thumbs_built(), frames0 + 6);
    EXPECT_EQ(ts._thumb_cache.size(), 5u);
}

// A line one pixel wide down a 4096 x 4096 cell, far thinner than the step
// of any thumbnail, after the refresh a stroke ends with: its column is
// tinted in the cell panel's thumbnail and in the strip's frame and cell
// thumbnails, and the columns beside it are not.
TEST(StripThumbCache, ThinLineShowsInEveryThumbnail) {
    TimelineDoc d(1, 4096);
    Canvas& c = *d.c;
    const int x = 1000;
    const int li = c.cells[0].line;
    QImage line = c.frames.layer(0, li);
    QPainter(&line).fillRect(QRect(x, 0, 1, 4096), Qt::black);
    c.frames.set_layer(0, li, line);
    c._refresh_after_drawing();
    d.w->layer_panel->wait_thumbs();

    // The cell panel's, over white: 38 of 4096 of the column is line.
    const QImage panel = d.w->layer_panel->cell_rows.at(0)->_thumb_lbl->pixmap().toImage();
    ASSERT_EQ(panel.size(), QSize(38, 38));
    const int pj = x * 38 / 4096;
    for (int i : {0, 19, 37}) {
        EXPECT_EQ(panel.pixel(pj, i), qRgb(253, 253, 253)) << i;
        EXPECT_EQ(panel.pixel(pj - 1, i), qRgb(255, 255, 255));
        EXPECT_EQ(panel.pixel(pj + 1, i), qRgb(255, 255, 255));
    }
    // The strip's, over transparent: the line's black at the alpha of its share.
    TimelineWidget& ts = *d.tl->ts_widget;
    struct Shown {
        QImage thumb;
        int size;
    };
    const QImage cell_thumb = ts._get_cell_thumb(0, 0, TimelineWidget::FRAME_W - 4, TimelineWidget::CELL_H - 4);
    for (const Shown& s : {Shown{ts._get_thumb(0), 50}, Shown{cell_thumb, 42}}) {
        ASSERT_EQ(s.thumb.size(), QSize(s.size, s.size));
        const int j = x * s.size / 4096;
        for (int i : {0, s.size / 2, s.size - 1}) {
            EXPECT_EQ(s.thumb.pixel(j, i), qRgba(0, 0, 0, 3)) << s.size << " " << i;
            EXPECT_EQ(qAlpha(s.thumb.pixel(j - 1, i)), 0);
            EXPECT_EQ(qAlpha(s.thumb.pixel(j + 1, i)), 0);
        }
    }
    // The frame thumbnail as the strip shows it, over white.
    QImage shown(50, 50, LAYER_FORMAT);
    shown.fill(Qt::white);
    QPainter(&shown).drawImage(0, 0, ts._get_thumb(0));
    EXPECT_EQ(shown.pixel(x * 50 / 4096, 25), qRgb(252, 252, 252));
}

// The strip makes a frame's thumbnail and its cells' in one pass over the
// frame's layers: each is the picture it makes alone.
TEST(StripThumbCache, MadeTogetherAsAlone) {
    TimelineDoc d(2, 97);
    Canvas& c = *d.c;
    c._add_cell();
    std::mt19937 rng(5);
    for (int fi = 0; fi < 2; ++fi) {
        Frame fr = c.frames.layers(fi);
        for (int li = 0; li < fr.size(); ++li) fr[li] = random_layer(c.W, c.H, rng);
        c.frames.set_layers(fi, fr);
    }
    TimelineWidget& ts = *d.tl->ts_widget;
    ts._thumb_cache.clear();
    ts._cell_thumb_cache.clear();
    settle(ts, 0, 1);
    const CompositeParams prm = c._composite_params();
    for (int fi = 0; fi < 2; ++fi) {
        const FrameSnapshot snap = c.frames.snapshot(fi);
        EXPECT_TRUE(same_pixels(ts._thumb_cache.at(fi), frame_thumbnail(prm, snap, thumb_size(c.W, c.H, 60, 50))));
        for (int ci = 0; ci < 2; ++ci) {
            const CellInfo& cell = c.cells[static_cast<size_t>(ci)];
            EXPECT_TRUE(same_pixels(ts._cell_thumb_cache.at({fi, ci}),
                             cell_thumbnail(snap, cell.shadow, cell.color, cell.line, prm.blank, c.W, c.H,
                                            thumb_size(c.W, c.H, TimelineWidget::FRAME_W - 4,
                                                       TimelineWidget::CELL_H - 4))))
                << fi << " " << ci;
        }
    }
}

TEST(StripThumbCache, HiddenLayerStillShowsInTheCellThumbnail) {
    TimelineDoc d(1, 64);
    QImage line = d.c->frames.layer(0, LAYER_LINE);
    line.fill(Qt::black);
    d.c->frames.set_layer(0, LAYER_LINE, line);
    while (d.c->layer_visible.size() <= LAYER_LINE) d.c->layer_visible.append(true);
    d.c->layer_visible[LAYER_LINE] = false;
    TimelineWidget& ts = *d.tl->ts_widget;
    EXPECT_EQ(ts._get_cell_thumb(0, 0, 60, 42).size(), QSize(42, 42));
    EXPECT_EQ(ts._get_cell_thumb(0, 0, 60, 42).pixelColor(20, 20), QColor(Qt::black));
    EXPECT_EQ(ts._get_thumb(0).size(), QSize(50, 50));
    EXPECT_EQ(ts._get_thumb(0).pixelColor(20, 20).alpha(), 0);
}

TEST(StripThumbCache, PastTheFramesIsAPlaceholder) {
    TimelineDoc d(2, 32);
    TimelineWidget& ts = *d.tl->ts_widget;
    const QImage t = ts._get_thumb(7);
    EXPECT_EQ(t.size(), QSize(60, 50));
    EXPECT_EQ(t.pixelColor(3, 3), QColor("#333"));
    EXPECT_EQ(ts._get_cell_thumb(9, 0, 60, 42).size(), QSize(60, 42));
}

TEST(StripThumbCache, InvalidateDropsOneFrame) {
    TimelineDoc d(5, 16);
    TimelineWidget& ts = *d.tl->ts_widget;
    for (auto k : {std::pair{2, 0}, {3, 0}, {3, 1}, {4, 1}}) ts._cell_thumb_cache[k] = QImage(1, 1, LAYER_FORMAT);
    ts._thumb_cache[3] = QImage(1, 1, LAYER_FORMAT);
    ts.invalidate_thumb(3);
    EXPECT_FALSE(ts._thumb_cache.count(3));
    EXPECT_FALSE(ts._cell_thumb_cache.count({3, 0}) || ts._cell_thumb_cache.count({3, 1}));
    EXPECT_TRUE(ts._cell_thumb_cache.count({2, 0}) && ts._cell_thumb_cache.count({4, 1}));
    ts.invalidate_thumb(3);
    EXPECT_EQ(ts._cell_thumb_cache.size(), 2u);
}

TEST(StripThumbCache, ParkedFramesStayParked) {
    TimelineDoc d(12, 256);
    for (int fi = 0; fi < 12; ++fi) put_px(*d.c, fi, LAYER_LINE, fi, 3, Qt::black);
    d.c->go_to_frame(0);
    d.c->frames.park_outside_window();
    d.c->frames.wait_idle();
    ASSERT_TRUE(d.c->frames.is_parked(10, LAYER_LINE));
    TimelineWidget& ts = *d.tl->ts_widget;
    const QImage t = ts._get_thumb(10);
    EXPECT_TRUE(d.c->frames.is_parked(10, LAYER_LINE));
    const Frame f = d.c->frames.layers(10);
    const QImage want = fit(d.c->_composite(f), 60, 50);
    EXPECT_TRUE(same_pixels(t, want));
}

}  // namespace

namespace {

// Every strip thumbnail of frames [0, n) and the cell panel's of the
// current frame, against pictures made afresh from the document as it is.
void expect_thumbs_current(TimelineDoc& d, int n) {
    Canvas& c = *d.c;
    TimelineWidget& ts = *d.tl->ts_widget;
    // Painted as the window paints it, then again once the workers are done.
    QImage target(ts.size(), QImage::Format_ARGB32_Premultiplied);
    ts.render(&target);
    ts.wait_thumbs();
    ts.render(&target);
    d.w->layer_panel->wait_thumbs();
    const CompositeParams prm = c._composite_params();
    const QSize fsize = thumb_size(c.W, c.H, 60, 50);
    const QSize csize = thumb_size(c.W, c.H, TimelineWidget::FRAME_W - 4, TimelineWidget::CELL_H - 4);
    for (int fi = 0; fi < n; ++fi) {
        const FrameSnapshot snap = c.frames.snapshot(fi);
        ASSERT_TRUE(ts._thumb_cache.count(fi)) << fi;
        EXPECT_TRUE(same_pixels(ts._thumb_cache.at(fi), frame_thumbnail(prm, snap, fsize))) << "frame " << fi;
        for (int ci = 0; ci < static_cast<int>(c.cells.size()); ++ci) {
            const CellInfo& cell = c.cells[static_cast<size_t>(ci)];
            ASSERT_TRUE(ts._cell_thumb_cache.count({fi, ci})) << fi << " " << ci;
            EXPECT_TRUE(same_pixels(ts._cell_thumb_cache.at({fi, ci}),
                                    cell_thumbnail(snap, cell.shadow, cell.color, cell.line, prm.blank, c.W, c.H,
                                                   csize)))
                << "cell " << fi << " " << ci;
        }
    }
    const FrameSnapshot cur = c.frames.snapshot(c.current_frame);
    for (int ci = 0; ci < static_cast<int>(c.cells.size()); ++ci) {
        const CellInfo& cell = c.cells[static_cast<size_t>(ci)];
        std::vector<QImage> layers;
        for (int li : {cell.color, cell.shadow, cell.line}) layers.push_back(c.frames.layer(c.current_frame, li));
        const QImage want = cell_thumbnail(layers, QSize(c.W, c.H), CellRow::THUMB_BOUND, prm.blank);
        EXPECT_TRUE(same_pixels(d.w->layer_panel->cell_rows.at(ci)->_thumb_lbl->pixmap().toImage().convertToFormat(
                                    want.format()),
                                want))
            << "panel " << ci;
    }
}

}  // namespace

// A colour replacement rewrites the fill of frames the view is not on: their
// thumbnails in every row show the new colour, not the picture cached before.
TEST(StripThumbCache, ColorReplacementReachesEveryFrameShown) {
    TimelineDoc d(3, 64);
    Canvas& c = *d.c;
    const QColor peach(255, 200, 160), dark_red(140, 20, 20);
    for (int fi = 0; fi < 3; ++fi) {
        QImage fill = c.frames.layer(fi, c.cells[0].shadow);
        QPainter(&fill).fillRect(QRect(4 + 8 * fi, 4, 30, 30), peach);
        c.frames.set_layer(fi, c.cells[0].shadow, fill);
    }
    c.go_to_frame(2);
    d.tl->_refresh();
    expect_thumbs_current(d, 3);
    EXPECT_EQ(d.w->_execute_replace_fill_color(peach, dark_red), 3);
    expect_thumbs_current(d, 3);
    EXPECT_EQ(d.tl->ts_widget->_cell_thumb_cache.at({0, 0}).pixelColor(10, 10), dark_red);
}

// Hiding a layer with its button: every frame thumbnail leaves it out once
// made again; the cell thumbnails go on showing it.
TEST(StripThumbCache, HidingALayerReachesEveryFrameShown) {
    TimelineDoc d(3, 64);
    Canvas& c = *d.c;
    for (int fi = 0; fi < 3; ++fi) put_px(c, fi, c.cells[0].line, 20, 20, Qt::black);
    d.tl->_refresh();
    expect_thumbs_current(d, 3);
    CellRow* row = d.w->layer_panel->cell_rows.at(0);
    row->_vis_btns.value(c.cells[0].line)->click();
    ASSERT_FALSE(c.layer_visible.value(c.cells[0].line, true));
    expect_thumbs_current(d, 3);
    EXPECT_EQ(d.tl->ts_widget->_thumb_cache.at(1).pixelColor(15, 15).alpha(), 0);
}

// Pixel art: a 1 px line on a 32 x 32 canvas is scaled up whole in every
// thumbnail, only the line's colour and the paper's, with no blended edge.
TEST(StripThumbCache, PixelArtStaysSharp) {
    TimelineDoc d(1, 32);
    Canvas& c = *d.c;
    const QColor ink(30, 60, 200);
    QImage line = c.frames.layer(0, c.cells[0].line);
    QPainter(&line).fillRect(QRect(11, 0, 1, 32), ink);
    c.frames.set_layer(0, c.cells[0].line, line);
    c._refresh_after_drawing();
    expect_thumbs_current(d, 1);
    TimelineWidget& ts = *d.tl->ts_widget;
    auto only_ink_and = [&](const QImage& img, QRgb paper, const char* what) {
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                ASSERT_TRUE(p == paper || p == ink.rgb()) << what << " " << x << "," << y;
                inked += p == ink.rgb();
            }
        EXPECT_GT(inked, 0) << what;
    };
    only_ink_and(ts._thumb_cache.at(0), 0u, "frame");
    only_ink_and(ts._cell_thumb_cache.at({0, 0}), 0u, "cell");
    only_ink_and(d.w->layer_panel->cell_rows.at(0)->_thumb_lbl->pixmap().toImage(), qRgb(255, 255, 255), "panel");
}
