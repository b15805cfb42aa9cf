// The colour-pen mask: tolerance, alpha rule, cache and its keys.
#include <gtest/gtest.h>

#include <QPainter>

#include "doc_fixture.h"
#include "document/color_pen_mask.h"

namespace {

QImage one_px(int b, int g, int r, int a) {
    QImage img(1, 1, QImage::Format_ARGB32);
    reinterpret_cast<quint32*>(img.scanLine(0))[0] = qRgba(r, g, b, a);
    return img.convertToFormat(LAYER_FORMAT);
}

TEST(ColorPenMask, ToleranceAndAlphaRule) {
    struct Case {
        const char* hidden;
        int b, g, r, a;
        bool hides;
    } cases[] = {
        {"#ff0000", 0, 0, 255, 255, true},
        {"#ff0000", 0, 0, 224, 255, false},  // red 31 below
        {"#ff0000", 0, 30, 255, 255, true},  // green exactly 30 above
        {"#ff0000", 0, 0, 255, 10, false},   // alpha 10 never matches
        {"#ff0000", 0, 0, 255, 11, true},
        {"#ff0000", 0, 0, 255, 100, true},   // half-transparent strokes go too
        {"#00ccff", 255, 0, 0, 255, false},  // #0000ff is 204 off in green
        {"#ffffff", 225, 225, 225, 255, true},
        {"#ffffff", 225, 224, 225, 255, false},
    };
    for (const auto& k : cases) {
        const QImage in = one_px(k.b, k.g, k.r, k.a);
        const QImage out = color_pen_masked(in, {QString(k.hidden)});
        EXPECT_EQ(out.pixelColor(0, 0).alpha() == 0, k.hides)
            << k.hidden << " " << k.b << "," << k.g << "," << k.r << "," << k.a;
        if (!k.hides) {
            EXPECT_EQ(raw_px(out, 0, 0), raw_px(in, 0, 0));
        }
        EXPECT_EQ(in.pixelColor(0, 0).alpha(), k.a);  // the input is never changed
    }
}

TEST(ColorPenMask, SeveralHiddenColours) {
    QImage in = make_blank_layer(3, 1);
    in.setPixelColor(0, 0, Qt::red);
    in.setPixelColor(1, 0, Qt::blue);
    in.setPixelColor(2, 0, Qt::green);
    QImage out = color_pen_masked(in, {"#ff0000", "#0000ff"});
    EXPECT_EQ(out.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(out.pixelColor(1, 0).alpha(), 0);
    EXPECT_EQ(out.pixelColor(2, 0), QColor(Qt::green));
}

TEST(ColorPenMask, NothingHiddenGivesTheLayerItself) {
    Canvas c(4, 4);
    QImage layer = c.frames.layer(0, LAYER_COLOR);
    EXPECT_EQ(c._apply_color_pen_mask(layer).cacheKey(), layer.cacheKey());
    EXPECT_TRUE(c._color_mask_cache.empty());
}

TEST(ColorPenMask, CacheHitsAndInvalidation) {
    Canvas c(4, 4);
    put_px(c, 0, LAYER_COLOR, 0, 0, Qt::red);
    c.color_pen_hidden_colors = {"#ff0000"};
    QImage layer = c.frames.layer(0, LAYER_COLOR);
    QImage a = c._apply_color_pen_mask(layer);
    QImage b = c._apply_color_pen_mask(layer);
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(c._color_mask_cache.size(), 1);
    c.color_pen_hidden_colors = {"#ff0000", "#0000ff"};  // another key
    c._apply_color_pen_mask(layer);
    EXPECT_EQ(c._color_mask_cache.size(), 2);
    c._invalidate_wall_cache();
    EXPECT_TRUE(c._color_mask_cache.empty());
    EXPECT_NE(c._apply_color_pen_mask(layer).cacheKey(), b.cacheKey());
}

TEST(ColorPenMask, FirstInFirstOutAtThirtyTwo) {
    Canvas c(2, 2);
    c.color_pen_hidden_colors = {"#ff0000"};
    std::vector<QImage> layers;
    for (int i = 0; i < 33; ++i) layers.push_back(make_blank_layer(2, 2));
    for (int i = 0; i < 32; ++i) c._apply_color_pen_mask(layers[size_t(i)]);
    const qint64 first = c._apply_color_pen_mask(layers[0]).cacheKey();  // a hit moves nothing
    c._apply_color_pen_mask(layers[32]);
    EXPECT_EQ(c._color_mask_cache.size(), 32);
    EXPECT_FALSE(c._color_mask_cache.contains(ColorMaskKey{content_id(layers[0]), c.color_pen_hidden_colors}));
    EXPECT_NE(c._apply_color_pen_mask(layers[0]).cacheKey(), first);
}

// A layer painted in place since its mask was cached gets a new mask: the
// key follows the layer's content, not the object holding it.
TEST(ColorPenMask, NeverStaleAfterAWriteInPlace) {
    Canvas c(4, 4);
    c.color_pen_hidden_colors = {"#ff0000"};
    QImage& layer = c.current_layers()[LAYER_COLOR];
    layer.setPixelColor(0, 0, Qt::blue);
    EXPECT_EQ(c._apply_color_pen_mask(layer).pixelColor(0, 0), QColor(Qt::blue));
    QPainter(&layer).fillRect(1, 1, 1, 1, Qt::green);  // same object, new content
    const QImage again = c._apply_color_pen_mask(layer);
    EXPECT_EQ(again.pixelColor(1, 1), QColor(Qt::green));
    layer.setPixelColor(0, 0, Qt::red);
    EXPECT_EQ(c._apply_color_pen_mask(layer).pixelColor(0, 0).alpha(), 0);
    // Two layers alive at once never share a key, even when a copy is made.
    QImage copy = layer.copy();
    EXPECT_NE(copy.cacheKey(), layer.cacheKey());
}

}  // namespace
