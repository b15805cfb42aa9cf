/*
 * Checks how one frame's layer images are flattened into a single picture, and how typed text is
 * turned into part of a file name. The picture tests paint known pixels through the fixture, take
 * the canvas settings with export_params and the images from the frame store, pass both to
 * compose_export and read pixels back. Settings must be in place before export_params is called,
 * since each call receives the canvas as it stands then. The name tests at the end need no canvas.
 */
#include <gtest/gtest.h>

#include "export/export_composite.h"
#include "export_fixture.h"

namespace {

QColor px(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

}  // namespace

// Pixels (0,0) and (1,0) get the same two colours painted in opposite order, yet both must come
// out green: stacking follows the layer's role, not the order of painting.
TEST(ExportComposite, FirstCellOnTopAndBlackLineOverFillOverColourLine) {
    ExportFixture f(4, 4, 2);
    const CellInfo a = f.c->cells[0], b = f.c->cells[1];
    f.paint(0, a.color, 0, 0, Qt::red);
    f.paint(0, a.shadow, 0, 0, Qt::green);   // fill over colour line
    f.paint(0, a.shadow, 1, 0, Qt::green);
    f.paint(0, a.color, 1, 0, Qt::red);
    f.paint(0, a.line, 2, 0, Qt::black);
    f.paint(0, a.shadow, 2, 0, Qt::green);   // black line over fill
    f.paint(0, a.line, 3, 0, Qt::black);
    f.paint(0, b.color, 3, 0, Qt::blue);     // under the earlier cell, as on screen
    f.paint(0, b.color, 3, 1, Qt::blue);
    f.paint(0, LAYER_ROUGH, 0, 1, Qt::red);  // never drawn
    const QImage img = compose_export(export_params(*f.c), f.c->frames.snapshot(0));
    ASSERT_EQ(img.size(), QSize(4, 4));
    EXPECT_EQ(px(img, 0, 0), QColor(Qt::green));
    EXPECT_EQ(px(img, 1, 0), QColor(Qt::green));
    EXPECT_EQ(px(img, 2, 0), QColor(Qt::black));
    EXPECT_EQ(px(img, 3, 0), QColor(Qt::black));
    EXPECT_EQ(px(img, 3, 1), QColor(Qt::blue));
    EXPECT_EQ(px(img, 0, 1).alpha(), 0);
    EXPECT_EQ(px(img, 3, 3).alpha(), 0);
}

// The layer holding the black pixel is hidden; the second argument of export_params decides
// whether that counts, true leaving it out and false drawing it anyway.
TEST(ExportComposite, HiddenLayersSkippedUnlessDrawnAllAndALoneCellIsItselfInAnyMode) {
    ExportFixture f(4, 4, 1);
    const CellInfo a = f.c->cells[0];
    f.paint(0, a.line, 0, 0, Qt::black);
    f.paint(0, a.color, 1, 0, QColor(255, 0, 0, 128));
    while (f.c->layer_visible.size() <= a.line) f.c->layer_visible.append(true);
    f.c->layer_visible[a.line] = false;
    // With one cell there is nothing beneath to multiply with, so the half-transparent red must
    // keep its colour and alpha.
    f.c->cell_blend_modes[a.name] = QStringLiteral("multiply");
    const QImage shown = compose_export(export_params(*f.c, true), f.c->frames.snapshot(0));
    const QImage all = compose_export(export_params(*f.c, false), f.c->frames.snapshot(0));
    EXPECT_EQ(px(shown, 0, 0).alpha(), 0);
    EXPECT_EQ(px(all, 0, 0), QColor(Qt::black));
    EXPECT_NEAR(px(shown, 1, 0).alpha(), 128, 1);
    EXPECT_NEAR(px(shown, 1, 0).red(), 255, 2);
}

TEST(ExportComposite, BackgroundAndHalfTransparentPixelsBlendLikeThePainter) {
    ExportFixture f(4, 1, 1);
    const CellInfo a = f.c->cells[0];
    f.paint(0, a.color, 0, 0, QColor(255, 0, 0, 128));
    f.paint(0, a.line, 0, 0, QColor(0, 0, 255, 64));
    const QImage img = compose_export(export_params(*f.c, true, QColor(255, 255, 255)), f.c->frames.snapshot(0));
    // The expected picture is drawn by QPainter itself: white, then colour, then line. At x = 0
    // red at alpha 128 gives about (255, 127, 127), and blue at alpha 64 over that about (191, 95,
    // 159).
    QImage ref(4, 1, LAYER_FORMAT);
    ref.fill(Qt::white);
    {
        QPainter p(&ref);
        p.drawImage(0, 0, f.c->frames.layer(0, a.color));
        p.drawImage(0, 0, f.c->frames.layer(0, a.line));
    }
    // Pixels 1 to 3 were never painted, so they check the bare background, which must be opaque
    // too.
    for (int x = 0; x < 4; ++x) {
        const QColor g = px(img, x, 0), r = px(ref, x, 0);
        EXPECT_NEAR(g.red(), r.red(), 1) << x;
        EXPECT_NEAR(g.green(), r.green(), 1) << x;
        EXPECT_NEAR(g.blue(), r.blue(), 1) << x;
        EXPECT_EQ(g.alpha(), 255);
    }
}

TEST(ExportComposite, MissingLayersAndEmptyListsGiveTransparency) {
    ExportFixture f(3, 3, 1);
    // This frame has a single layer, index 0, while the cells below also refer to 2, 40, -1, 1 and
    // 41; indices outside the frame must count as blank.
    Frame shortf{f.c->_blank_layer()};
    const QImage img = compose_export(export_params(*f.c, {CellInfo{"A", {}, 2, 0, 40}, CellInfo{"B", {}, -1, 1, 41}}),
                                      shortf);
    EXPECT_EQ(img.size(), QSize(3, 3));
    EXPECT_EQ(px(img, 1, 1).alpha(), 0);
    const QImage none = compose_export(export_params(*f.c, std::vector<CellInfo>{}), f.c->frames.snapshot(0));
    EXPECT_EQ(none.size(), QSize(3, 3));
    EXPECT_EQ(px(none, 0, 0).alpha(), 0);
}

TEST(ExportComposite, ParkedFramesComposeLikeWholeOnesWithoutBeingMadeWhole) {
    ExportFixture f(64, 200, 2);
    f.set_holds(std::vector<int>(12, 1));
    const CellInfo a = f.c->cells[0], b = f.c->cells[1];
    for (int fi = 0; fi < 12; ++fi) {
        // Blue is fi * 10, so frame 4 is painted (200, 10, 40), which is the #c80a28 put in the
        // hidden colours below; the other frames do not match it.
        for (int y = 0; y < 200; y += 3) f.paint(fi, a.color, fi, y, QColor(200, 10, fi * 10, 255));
        f.paint(fi, b.line, 5, 150, QColor(0, 0, 0, 100 + fi));
    }
    f.c->cell_blend_modes[b.name] = "overlay";
    f.c->color_pen_hidden_colors.insert("#c80a28");
    std::vector<QImage> whole;
    // The reference pictures are made before anything is parked and without a thread pool, so the
    // later comparison covers both differences.
    for (int fi = 0; fi < 12; ++fi) whole.push_back(compose_export(export_params(*f.c), f.c->frames.layers(fi)));
    f.c->frames.set_focus(0);
    f.c->frames.park_outside_window();
    f.c->frames.wait_idle();
    // Without this check the comparison could pass on frames that were never parked at all.
    ASSERT_TRUE(f.c->frames.is_parked(9, a.color));
    for (int fi = 0; fi < 12; ++fi)
        EXPECT_EQ(compose_export(export_params(*f.c), f.c->frames.snapshot(fi), f.c->work_pool()),
                  whole[static_cast<size_t>(fi)])
            << fi;
    EXPECT_TRUE(f.c->frames.is_parked(9, a.color));
}

TEST(ExportNames, ReservedCharactersSeparatorsAndControlsBecomeUnderscores) {
    // Each reserved character becomes one underscore and runs are not merged: the colon and
    // backslash after C give two. Dots stay, since without a separator they cannot climb folders.
    // The null character is appended separately because a string literal would end at it.
    const std::pair<QString, QString> cases[] = {
        {"walk", "walk"},
        {"a/b:c", "a_b_c"},
        {"../up", ".._up"},
        {"/etc/passwd", "_etc_passwd"},
        {"C:\\Windows\\x", "C__Windows_x"},
        {"*?\"<>|", "______"},
        {QString("line\nbreak\tand") + QChar(0), "line_break_and_"},
        {"歩き 1.5", "歩き 1.5"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_part(in), want) << in.toStdString();
    EXPECT_EQ(export_stem("   "), "output");
    EXPECT_EQ(export_stem("  walk  "), "walk");
    EXPECT_EQ(export_stem("", "frame"), "frame");
}
