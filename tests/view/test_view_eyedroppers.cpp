// The colour pickers of the view: sampling, the select-by-colour mask and
// the swatches they restyle.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/cell_names.h"
#include "view/eyedroppers.h"
#include "view_fixture.h"

namespace {
// A main window whose select-by-colour eyedropper is armed; its swatches
// are the ones the eyedroppers restyle.
struct Window : MainWindow {
    // The size repeats the fixture's 16 by 12 canvas. Both replace colours start invalid, so a
    // valid one after a press can only come from that press.
    Window() : MainWindow(16, 12, 12, QColor(Qt::white)) {
        _sel_color_eyedrop = true;
        _rep_src_color = _rep_dst_color = QColor();
    }
};

// Writes straight into the layer image at index li, without a tool; the pixel is replaced, alpha
// included, not blended over.
void fill_px(ViewFixture& f, int li, int x, int y, const QColor& c) {
    f.layer(li).setPixelColor(x, y, c);
}
}  // namespace

// A nearly transparent pixel of alpha 5 splits the two pickers: the replace picker refuses it,
// select-by-colour takes it. A picked colour comes back opaque. The canvas is 16 by 12, so x = 16
// and y = 12 are the first coordinates outside it.
TEST(ViewEyedroppers, AlphaRulesOfTheTwoPickers) {
    ViewFixture f;
    fill_px(f, LAYER_SHADOW, 3, 3, QColor(255, 0, 0, 5));
    EXPECT_FALSE(pick_replace_color(*f.canvas, 3, 3));
    const SelectByColor s = select_by_color_sample(*f.canvas, QPoint(3, 3));
    ASSERT_TRUE(s.color);
    EXPECT_EQ(s.color->alpha(), 255);
    fill_px(f, LAYER_SHADOW, 4, 3, QColor(16, 32, 48, 200));
    const auto r = pick_replace_color(*f.canvas, 4, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->alpha(), 255);
    EXPECT_NEAR(r->red(), 16, 1);
    EXPECT_FALSE(pick_replace_color(*f.canvas, -1, 3));
    EXPECT_FALSE(pick_replace_color(*f.canvas, 16, 3));
    EXPECT_FALSE(select_by_color_sample(*f.canvas, QPoint(3, 12)).color);
}

// The limit applies to each channel by itself. #1c2c3c is 12 away in all three, 36 in sum, and
// still matches; #1d2030 is 13 away in red alone and does not. A transparent pixel stays out
// although its red, green and blue equal the sample's.
TEST(ViewEyedroppers, SelectByColourMaskWithinTwelve) {
    ViewFixture f;
    fill_px(f, LAYER_SHADOW, 0, 0, QColor("#102030"));
    fill_px(f, LAYER_SHADOW, 1, 0, QColor("#1c2c3c"));
    fill_px(f, LAYER_SHADOW, 2, 0, QColor("#1d2030"));
    fill_px(f, LAYER_SHADOW, 3, 0, QColor(0x10, 0x20, 0x30, 0));
    fill_px(f, LAYER_SHADOW, 10, 10, QColor("#102030"));  // a separate patch
    fill_px(f, LAYER_LINE, 5, 5, QColor("#102030"));      // another layer
    const SelectByColor s = select_by_color_sample(*f.canvas, QPoint(0, 0));
    ASSERT_TRUE(s.color);
    EXPECT_EQ(s.color->name(), QStringLiteral("#102030"));
    EXPECT_EQ(s.mask.at<unsigned char>(0, 0), MASK_ON);
    // cv::Mat::at takes the row first, so (0, 1) is the pixel x = 1, y = 0.
    EXPECT_EQ(s.mask.at<unsigned char>(0, 1), MASK_ON);
    EXPECT_EQ(s.mask.at<unsigned char>(0, 2), 0);
    EXPECT_EQ(s.mask.at<unsigned char>(0, 3), 0);
    EXPECT_EQ(s.mask.at<unsigned char>(10, 10), MASK_ON);
    EXPECT_EQ(s.mask.at<unsigned char>(5, 5), 0);
    EXPECT_EQ(cv::countNonZero(s.mask), 3);
}

// With the rough layer current, the sample comes from the first cell's fill; with a cell's line
// layer current, from that same cell's fill. The two fills differ at (2, 2), so the colour tells
// which one was read.
TEST(ViewEyedroppers, RoughLayerSamplesTheFirstCellsFill) {
    ViewFixture f;
    f.canvas->_add_cell();
    f.canvas->current_layer = LAYER_ROUGH;
    fill_px(f, LAYER_SHADOW, 2, 2, QColor("#ff0000"));
    fill_px(f, f.canvas->cells[1].shadow, 2, 2, QColor("#0000ff"));
    EXPECT_EQ(pick_replace_color(*f.canvas, 2, 2)->name(), QStringLiteral("#ff0000"));
    f.canvas->current_layer = f.canvas->cells[1].line;
    EXPECT_EQ(pick_replace_color(*f.canvas, 2, 2)->name(), QStringLiteral("#0000ff"));
}

TEST(ViewEyedroppers, SelectByColourPressSelectsAndDisarms) {
    ViewFixture f;
    Window w;
    for (int x = 2; x < 5; ++x) fill_px(f, LAYER_SHADOW, x, 2, QColor("#ff0000"));
    f.view->setCursor(Qt::CrossCursor);
    select_by_color_press(*f.view, &w, f.wpos(3, 2), false);
    EXPECT_FALSE(w._sel_color_eyedrop);
    EXPECT_EQ(f.view->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(w._sel_color_btn->styleSheet(),
              QStringLiteral("background:#ff0000;border:2px solid #aaa;border-radius:3px;"));
    EXPECT_EQ(w._sel_color_val, QColor("#ff0000"));
    ASSERT_FALSE(f.canvas->auto_sel_mask.empty());
    EXPECT_EQ(cv::countNonZero(f.canvas->auto_sel_mask), 3);
    EXPECT_TRUE(f.canvas->sel_rect);
    // Outside the canvas: disarmed, nothing picked, swatch as it was.
    w._sel_color_eyedrop = true;
    // A marker text instead of a real style: it survives only if the press leaves the button
    // alone.
    w._sel_color_btn->setStyleSheet("armed");
    select_by_color_press(*f.view, &w, QPointF(1, 1), true);
    EXPECT_FALSE(w._sel_color_eyedrop);
    EXPECT_EQ(w._sel_color_btn->styleSheet(), QStringLiteral("armed"));
}

TEST(ViewEyedroppers, ReplacePressGoesToTheTargetSwatch) {
    ViewFixture f;
    Window w;
    fill_px(f, LAYER_SHADOW, 1, 1, QColor("#0000ff"));
    // This picker is armed by a flag on the canvas, while select-by-colour is armed by one on the
    // window.
    f.canvas->_replace_eyedrop_waiting = true;
    replace_color_press(*f.view, &w, f.wpos(1, 1), false);  // no target: the source
    EXPECT_FALSE(f.canvas->_replace_eyedrop_waiting);
    EXPECT_EQ(w._rep_src_color, QColor("#0000ff"));
    EXPECT_EQ(w._rep_src_btn->styleSheet(),
              QStringLiteral("QPushButton{background:#0000ff;border:2px solid #666;border-radius:3px;}"
                             "QPushButton:hover{border-color:#fff;}"));
    f.canvas->_replace_eyedrop_waiting = true;
    f.canvas->_replace_eyedrop_target = QStringLiteral("dst");
    replace_color_press(*f.view, &w, f.wpos(1, 1), true);
    EXPECT_EQ(w._rep_dst_color, QColor("#0000ff"));
    // A transparent pixel picks nothing but disarms.
    f.canvas->_replace_eyedrop_waiting = true;
    // Emptied because the press before left blue here, which would make the last check fail.
    w._rep_dst_color = QColor();
    replace_color_press(*f.view, &w, f.wpos(5, 5), false);
    EXPECT_FALSE(f.canvas->_replace_eyedrop_waiting);
    EXPECT_FALSE(w._rep_dst_color.isValid());
}
