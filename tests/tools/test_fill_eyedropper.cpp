// The canvas eyedropper: the frame's colour over white into the fill colour.
#include <gtest/gtest.h>

#include <vector>

#include "tools/test_fill_support.h"

using namespace fill_test;

namespace {

// The eyedropper is called directly on a transparent 8x4 canvas, and fill_color is then compared
// with the expected mix over white. SetUp installs a callback that appends to reported, so a test
// can also tell how often a colour was announced and which one. A test that needs paint puts it on
// a layer before the pick.
struct Eyedropper : ::testing::Test {
    std::unique_ptr<Canvas> c = make_canvas(8, 4);
    std::vector<QColor> reported;
    void SetUp() override {
        c->_eyedropper_callback = [this](const QColor& col) { reported.push_back(col); };
    }
};

}  // namespace

TEST_F(Eyedropper, TransparentGivesOpaqueWhiteAndReportsIt) {
    c->_eyedropper({2, 2});
    EXPECT_EQ(c->fill_color, QColor(255, 255, 255));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], c->fill_color);
}

TEST_F(Eyedropper, HalfOpaqueBlackGivesMidGrey) {
    // Black at alpha 128 over white leaves 255 - 128 = 127 in each channel.
    set_layer(*c, LAYER_LINE, "\n\n..a", {{'a', QColor(0, 0, 0, 128)}});
    c->_eyedropper({2, 2});
    EXPECT_EQ(c->fill_color.alpha(), 255);
    EXPECT_NEAR(c->fill_color.red(), 127, 1);
    EXPECT_EQ(c->fill_color.red(), c->fill_color.green());
    EXPECT_EQ(c->fill_color.red(), c->fill_color.blue());
}

TEST_F(Eyedropper, HiddenLayersDoNotCountAndOpacityIsNotApplied) {
    set_layer(*c, LAYER_SHADOW, "\n\n..p");
    set_layer(*c, LAYER_LINE, "\n\n..#");
    c->layer_visible[LAYER_LINE] = false;
    // Applied opacity would give a red of about 244 instead of the 200 in PAINT.
    c->layer_opacity[LAYER_SHADOW] = 0.2;
    c->_eyedropper({2, 2});
    EXPECT_EQ(c->fill_color, PAINT);
}

TEST_F(Eyedropper, OutsideTheCanvasChangesNothing) {
    c->fill_color = RED;
    for (QPoint p : {QPoint(-1, 0), QPoint(8, 0), QPoint(0, 4), QPoint(0, -1)}) c->_eyedropper(p);
    EXPECT_EQ(c->fill_color, RED);
    EXPECT_TRUE(reported.empty());
}

TEST_F(Eyedropper, WithoutACallbackStillSetsTheFillColour) {
    c->_eyedropper_callback = nullptr;
    set_layer(*c, LAYER_SHADOW, "p");
    c->_eyedropper({0, 0});
    EXPECT_EQ(c->fill_color, PAINT);
}
