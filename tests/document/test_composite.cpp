// The frame composite: order, blend modes, visibility, hidden colour-pen
// colours, and the banded parallel form against the plain one.
#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>

#include "doc_fixture.h"
#include "document/color_pen_mask.h"
#include "document/frame_composite.h"

namespace {

// The composite written out plainly, one full-size painter per step.
QImage reference_composite(Canvas& c, const Frame& layers) {
    QImage out(c.W, c.H, LAYER_FORMAT);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is blended
    // onto it; the same goes for each group below.
    out.fill(Qt::transparent);
    QPainter p(&out);
    // The rough is painted first and so lies under every cell. The size check lets a frame with
    // fewer layers than the document through.
    if (c.is_layer_visible(LAYER_ROUGH) && LAYER_ROUGH < layers.size()) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(0, 0, layers[LAYER_ROUGH]);
    }
    // Cells are walked from last to first, so cells[0] is painted last and ends up on top.
    for (auto it = c.cells.rbegin(); it != c.cells.rend(); ++it) {
        // Each cell is flattened into a transparent image of its own first. Its blend mode then
        // acts once on the combined cell, not on each layer in turn.
        QImage group(c.W, c.H, LAYER_FORMAT);
        group.fill(Qt::transparent);
        QPainter gp(&group);
        gp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int li : {it->color, it->shadow, it->line}) {
            if (!c.is_layer_visible(li) || li >= layers.size()) continue;
            QImage img = layers[li];
            // Only the colour line is masked; the cell's shadow and line layers keep pixels of a
            // hidden colour.
            if (li == it->color && !c.color_pen_hidden_colors.isEmpty())
                img = color_pen_masked(img, c.color_pen_hidden_colors);
            gp.drawImage(0, 0, img);
        }
        gp.end();
        p.setCompositionMode(c._get_cell_composition_mode(*it));
        p.drawImage(0, 0, group);
    }
    // The painter is still alive at the return, so it is ended first to let go of the image.
    p.end();
    return out;
}

QImage filled(int w, int h, const QColor& col, const QRect& r) {
    QImage img = make_blank_layer(w, h);
    // The temporary painter ends with this statement, so nothing is painting on the image when it
    // is returned.
    QPainter(&img).fillRect(r, col);
    return img;
}

// Writes to frame 0 only; the tests then composite current_layers(), which relies on frame 0 being
// current in a new canvas.
void put_layer(Canvas& c, int li, const QImage& img) { c.frames.set_layer(0, li, img); }

TEST(Composite, FirstCellOnTop) {
    Canvas c(4, 4);
    c._add_cell();
    put_px(c, 0, LAYER_LINE, 1, 1, Qt::red);
    put_px(c, 0, c.cells[1].line, 1, 1, Qt::blue);
    QImage out = c._composite(c.current_layers());
    EXPECT_EQ(out.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(out.size(), QSize(4, 4));
    EXPECT_EQ(out.pixelColor(0, 0).alpha(), 0);
}

// All colours of a case are opaque and land on the same pixel, so the result names the topmost
// layer.
TEST(Composite, StackingOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, QColor>> painted;
        QColor expect;
    } cases[] = {
        {"rough under colour line", {{LAYER_ROUGH, Qt::green}, {LAYER_COLOR, Qt::blue}}, Qt::blue},
        {"fill over colour line", {{LAYER_COLOR, Qt::blue}, {LAYER_SHADOW, Qt::yellow}}, Qt::yellow},
        {"black line over fill", {{LAYER_SHADOW, Qt::yellow}, {LAYER_LINE, Qt::black}}, Qt::black},
        {"rough alone", {{LAYER_ROUGH, Qt::green}}, Qt::green},
    };
    for (const auto& k : cases) {
        Canvas c(3, 3);
        for (auto& [li, col] : k.painted) put_px(c, 0, li, 2, 2, col);
        EXPECT_EQ(c._composite(c.current_layers()).pixelColor(2, 2), k.expect) << k.name;
    }
}

TEST(Composite, LastCellAtTheBottomAboveTheRough) {
    Canvas c(3, 3);
    c._add_cell();
    put_px(c, 0, LAYER_ROUGH, 0, 0, Qt::green);
    // Half-transparent red over opaque green gives roughly 128 red and 127 green, so both exceed
    // 100. With the rough on top, red would be 0.
    put_px(c, 0, c.cells[1].shadow, 0, 0, QColor(255, 0, 0, 128));
    QImage out = c._composite(c.current_layers());
    EXPECT_TRUE(same_pixels(out, reference_composite(c, c.current_layers())));
    EXPECT_GT(out.pixelColor(0, 0).red(), 100);
    EXPECT_GT(out.pixelColor(0, 0).green(), 100);
}

TEST(Composite, BlendModesMatchThePlainComposite) {
    // The null entry stands for a cell with no blend mode set at all.
    const char* modes[] = {"normal", "multiply", "add", "overlay", "screen", nullptr};
    for (const char* mode : modes) {
        Canvas c(6, 6);
        c._add_cell();
        // The rectangles overlap only in part, and some are half-transparent, so one picture holds
        // bare rough, single layers and several stacked ones.
        put_layer(c, LAYER_ROUGH, filled(6, 6, QColor(200, 180, 40), QRect(0, 0, 6, 6)));
        put_layer(c, c.cells[1].shadow, filled(6, 6, QColor(60, 120, 220, 200), QRect(0, 0, 4, 6)));
        put_layer(c, LAYER_COLOR, filled(6, 6, QColor(250, 20, 20, 160), QRect(1, 1, 4, 4)));
        put_layer(c, LAYER_SHADOW, filled(6, 6, QColor(90, 200, 90), QRect(2, 0, 3, 3)));
        put_layer(c, LAYER_LINE, filled(6, 6, QColor(10, 10, 10, 220), QRect(3, 2, 1, 4)));
        if (mode) c.cell_blend_modes["A"] = mode;
        const QImage out = c._composite(c.current_layers());
        EXPECT_TRUE(same_pixels(out, reference_composite(c, c.current_layers()))) << (mode ? mode : "none");
        // A missing mode and "screen" are both expected to give the same pixels as "normal".
        if (!mode || QString(mode) == "screen" || QString(mode) == "normal") {
            c.cell_blend_modes["A"] = "normal";
            EXPECT_TRUE(same_pixels(out, c._composite(c.current_layers()))) << (mode ? mode : "none");
        }
    }
}

// Blending the layers one by one would fail here: blue times grey gives (0, 0, 200), and red times
// that gives black instead of (200, 0, 0). At the second pixel the upper cell is transparent, so
// the grey must stay as it is.
TEST(Composite, MultiplyAppliesToTheCombinedCell) {
    Canvas c(2, 1);
    c._add_cell();
    put_px(c, 0, c.cells[1].shadow, 0, 0, QColor(200, 200, 200));
    put_px(c, 0, c.cells[1].shadow, 1, 0, QColor(200, 200, 200));
    put_px(c, 0, LAYER_COLOR, 0, 0, QColor(0, 0, 255));
    put_px(c, 0, LAYER_SHADOW, 0, 0, QColor(255, 0, 0));  // covers the colour line
    c.cell_blend_modes["A"] = "multiply";
    QImage out = c._composite(c.current_layers());
    EXPECT_EQ(out.pixelColor(0, 0), QColor(200, 0, 0));  // red x grey; the blue stayed inside the cell
    EXPECT_EQ(out.pixelColor(1, 0), QColor(200, 200, 200));
}

TEST(Composite, VisibilityButNoOpacity) {
    Canvas c(3, 3);
    put_px(c, 0, LAYER_LINE, 0, 0, Qt::black);
    put_px(c, 0, LAYER_ROUGH, 1, 1, Qt::green);
    put_px(c, 0, LAYER_COLOR, 2, 2, Qt::red);
    // The black pixel must still come out fully opaque: the composite takes no notice of these
    // values.
    c.layer_opacity = {0.3, 0.3, 0.3, 0.3};
    c.layer_visible[LAYER_ROUGH] = false;
    c.layer_visible[LAYER_COLOR] = false;
    // A hidden colour is set so that the empty cache below can only come from skipping the
    // invisible layer, not from having nothing to mask.
    c.color_pen_hidden_colors = {"#00ff00"};
    QImage out = c._composite(c.current_layers());
    EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(out.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(out.pixelColor(2, 2).alpha(), 0);
    EXPECT_TRUE(c._color_mask_cache.empty());  // no mask for a hidden colour line
}

TEST(Composite, HiddenColourPenColourLeavesOnlyColourLines) {
    Canvas c(3, 1);
    put_px(c, 0, LAYER_COLOR, 0, 0, Qt::red);
    put_px(c, 0, LAYER_SHADOW, 1, 0, Qt::red);
    put_px(c, 0, LAYER_LINE, 2, 0, Qt::red);
    QImage shown = c._composite(c.current_layers());
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(c._color_mask_cache.empty());  // nothing hidden: the layer itself is drawn
    c.color_pen_hidden_colors = {"#ff0000"};
    QImage out = c._composite(c.current_layers());
    EXPECT_EQ(out.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(out.pixelColor(1, 0), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(2, 0), QColor(Qt::red));
    EXPECT_EQ(c._color_mask_cache.size(), 1);
}

TEST(Composite, ShortFramesAndEmptyFrames) {
    Canvas c(3, 3);
    c._add_cell();
    // Two cells need more than four layers, so the second cell's indices lie past the end of this
    // frame and must be skipped. The empty frame below lacks even the rough.
    Frame four = c._blank_frame().mid(0, 4);
    four[LAYER_LINE] = filled(3, 3, Qt::black, QRect(0, 0, 1, 1));
    QImage out = c._composite(four);
    EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_TRUE(is_transparent(c._composite(c._blank_frame())));
    EXPECT_TRUE(is_transparent(c._composite({})));
}

QImage noise(int w, int h, quint32 seed) {
    QImage img(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        quint32* p = reinterpret_cast<quint32*>(img.scanLine(y));
        // About three pixels in four stay transparent, so lower layers show through. Any 32-bit
        // value is a valid straight-alpha pixel, which is why the random words are written in
        // ARGB32 and converted afterwards.
        for (int x = 0; x < w; ++x) p[x] = rng.bounded(4) ? 0u : rng.generate();
    }
    return img.convertToFormat(LAYER_FORMAT);
}

// Banded and parallel, banded on one thread, and the plain full-size
// composite agree pixel for pixel, at awkward sizes and in every mode.
TEST(Composite, BandsAndThreadsChangeNoPixel) {
    const QSize sizes[] = {{1, 1}, {333, 517}, {1024, 70}, {17, 3000}};
    quint32 seed = 11;
    for (QSize s : sizes) {
        Canvas c(s.width(), s.height());
        c._add_cell();
        c._add_cell();
        c.cell_blend_modes = {{"A", "overlay"}, {"B", "multiply"}, {"C", "add"}};
        // The seed advances with each layer and size, so no two share a seed, yet every run draws
        // the same pictures.
        for (int li = 0; li < c.frames.layer_count(0); ++li) c.frames.set_layer(0, li, noise(s.width(), s.height(), seed++));
        c.color_pen_hidden_colors = {"#ff0000", "#0000ff"};
        const QImage ref = reference_composite(c, c.current_layers());
        QThreadPool pool;
        const CompositeParams prm = c._composite_params();
        // Masks directly, without the canvas's cache; the _composite call below covers the
        // canvas's own path. It refers to prm, which must outlive it.
        auto mask = [&](const QImage& img) { return color_pen_masked(img, prm.hidden_colors); };
        EXPECT_TRUE(same_pixels(compose_frame(prm, c.current_layers(), mask, &pool), ref)) << s.width();
        EXPECT_TRUE(same_pixels(compose_frame(prm, c.current_layers(), mask, nullptr), ref)) << s.width();
        EXPECT_TRUE(same_pixels(c._composite(c.current_layers()), ref)) << s.width();
    }
}

TEST(Composite, DrawOrderAndVisibleComposite) {
    Canvas c(2, 2);
    c._add_cell();
    // The list runs from top to bottom, the reverse of the painting order: the first cell's
    // layers, then the second's, and the rough last.
    EXPECT_EQ(c._layer_draw_order(), (std::vector<int>{1, 0, 2, 5, 4, 6, LAYER_ROUGH}));
    put_px(c, 0, LAYER_ROUGH, 0, 0, Qt::green);
    EXPECT_EQ(c._build_visible_composite().pixelColor(0, 0), QColor(Qt::green));
    // With true, the green rough is left out and the pixel comes out opaque white.
    EXPECT_EQ(c._build_visible_composite(true).pixelColor(0, 0), QColor(Qt::white));
}

}  // namespace
