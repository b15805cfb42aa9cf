// The colour swatch: its style sheet, selection, Ctrl+click and hot-key label.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "panels/color_button.h"

namespace {

// Selection changes only the border, from 1px grey to 3px white. The colour is written as #rrggbb
// without alpha, so (200, 100, 100, 180) becomes #c86464.
TEST(ColorButton, StyleSheetText) {
    struct Case {
        QColor color;
        bool selected;
        const char* style;
    };
    const Case cases[] = {
        {QColor("#0000ff"), false, "background:#0000ff;border:1px solid #555;border-radius:3px;"},
        {QColor("#0000ff"), true, "background:#0000ff;border:3px solid #fff;border-radius:3px;"},
        {QColor(Qt::white), false, "background:#ffffff;border:1px solid #555;border-radius:3px;"},
        // Translucent colours are shown opaque.
        {QColor(200, 100, 100, 180), false, "background:#c86464;border:1px solid #555;border-radius:3px;"},
        {QColor(0xAB, 0xCD, 0xEF), true, "background:#abcdef;border:3px solid #fff;border-radius:3px;"},
    };
    for (const Case& k : cases) {
        ColorButton b(k.color);
        b.set_selected(k.selected);
        EXPECT_EQ(b.styleSheet(), QString::fromUtf8(k.style)) << k.style;
        EXPECT_EQ(b.is_selected(), k.selected);
    }
}

// Minimum and maximum equal the size, so a layout cannot stretch the swatch. Repeating
// set_selected with the same value must leave the style sheet unchanged, and deselecting must
// restore the first one exactly.
TEST(ColorButton, NewSwatchSizeAndSelection) {
    ColorButton b(QStringLiteral("#ff0000"), 26);
    EXPECT_EQ(b.size(), QSize(26, 26));
    EXPECT_EQ(b.minimumSize(), QSize(26, 26));
    EXPECT_EQ(b.maximumSize(), QSize(26, 26));
    EXPECT_FALSE(b.is_selected());
    EXPECT_TRUE(b.text().isEmpty());
    const QString unselected = b.styleSheet();
    b.set_selected(true);
    const QString selected = b.styleSheet();
    b.set_selected(true);
    EXPECT_EQ(b.styleSheet(), selected);
    b.set_selected(false);
    EXPECT_EQ(b.styleSheet(), unselected);
    b.set_selected(false);
    EXPECT_EQ(b.styleSheet(), unselected);
}

// color is a plain field, so assigning it repaints nothing; code that changes it has to call
// _update_style() afterwards.
TEST(ColorButton, FaceFollowsColourOnlyAfterUpdate) {
    ColorButton b(QColor("#0000ff"));
    b.color = QColor("#ff0000");
    EXPECT_TRUE(b.styleSheet().startsWith("background:#0000ff;"));
    b._update_style();
    EXPECT_TRUE(b.styleSheet().startsWith("background:#ff0000;"));
}

// The callback replaces the normal click only when it is set and Ctrl is held. In the other
// combinations, Ctrl without a callback included, clicked is emitted once.
TEST(ColorButton, ClicksAndCtrlClicks) {
    struct Case {
        bool with_callback;
        Qt::KeyboardModifiers mods;
        int callbacks;
        int clicks;
    };
    const Case cases[] = {
        {true, Qt::ControlModifier, 1, 0},
        {false, Qt::ControlModifier, 0, 1},
        {true, Qt::NoModifier, 0, 1},
        {false, Qt::NoModifier, 0, 1},
        {true, Qt::ShiftModifier, 0, 1},
    };
    for (const Case& k : cases) {
        ColorButton b(QColor("#000000"));
        int calls = 0;
        if (k.with_callback) b._ctrl_click_cb = [&calls] { ++calls; };
        QSignalSpy clicked(&b, &QPushButton::clicked);
        QTest::mouseClick(&b, Qt::LeftButton, k.mods, b.rect().center());
        EXPECT_EQ(calls, k.callbacks);
        EXPECT_EQ(clicked.count(), k.clicks);
        // A press taken by the callback must not leave the button looking held down.
        EXPECT_FALSE(b.isDown());
    }
}

// Pixels of `img` that are nearly white.
int white_pixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        // Reading the scan line as QRgb needs a 32-bit format, which is why callers convert to
        // ARGB32 first.
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qRed(row[x]) > 240 && qGreen(row[x]) > 240 && qBlue(row[x]) > 240) ++n;
    }
    return n;
}

// The unlabelled blue face has no red or green, so it yields no white pixels and those found on
// the labelled one come from the text. The thresholds are low because glyph shapes depend on the
// font.
TEST(ColorButton, HotKeyLabelDrawnOverColour) {
    ColorButton plain(QColor("#0000ff"), 22);
    ColorButton empty(QColor("#0000ff"), 22, QString());
    ColorButton labelled(QColor("#0000ff"), 22, QStringLiteral("5"));
    const QImage a = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = empty.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage c = labelled.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(white_pixels(a), 0);
    EXPECT_EQ(a, b);
    EXPECT_GT(white_pixels(c), 5);
    // Some dark shadow pixels lie below and right of the white text.
    int dark = 0;
    // Neither the face nor the border counts as dark: blue #0000ff has a blue value of 255, and
    // the #555 border has 85 in each channel, above both limits.
    for (int y = 1; y < c.height(); ++y)
        for (int x = 1; x < c.width(); ++x)
            if (qBlue(c.pixel(x, y)) < 80 && qRed(c.pixel(x, y)) < 40) ++dark;
    EXPECT_GT(dark, 3);
}

}  // namespace
