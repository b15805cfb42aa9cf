// Fill walls, the painted mask and the lasso polygon of a document.
#include <gtest/gtest.h>

#include "raster/dark_mask.h"
#include "tools/test_fill_support.h"

using namespace fill_test;

namespace {

// The walls of a WallPixmap as text ('#' black, '.' white); any third
// colour shows as '?'.
std::string wall_ascii(const QImage& wall) {
    std::string s;
    for (int y = 0; y < wall.height(); ++y) {
        // The break goes before each row but the first, so the text matches literals that have no
        // trailing newline.
        if (y) s += '\n';
        for (int x = 0; x < wall.width(); ++x) {
            const QColor c = wall.pixelColor(x, y);
            // QColor equality compares alpha too, so transparent black or a slightly off-black
            // pixel gives '?' and fails the comparison instead of passing as a wall.
            s += c == QColor(0, 0, 0) ? '#' : c == QColor(255, 255, 255) ? '.' : '?';
        }
    }
    return s;
}

}  // namespace

TEST(FillWalls, LayersChosenByTheFlags) {
    auto c = make_canvas(6, 2);
    // Each layer marks columns of its own, so the result shows which layers went into the wall.
    set_layer(*c, LAYER_LINE, "#.....\n#.....");
    set_layer(*c, LAYER_COLOR, "..b...\n..b...");
    set_layer(*c, LAYER_SHADOW, "....p.\n....p.");
    set_layer(*c, LAYER_ROUGH, ".....r\n.....r");
    // Without arguments only the line layer counts. The first flag adds the colour layer (column
    // 2), the second the fill layer (column 4); the rough mark in column 5 never shows.
    EXPECT_EQ(wall_ascii(c->_build_wall_pm()), "#.....\n#.....");
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(true, false)), "#.#...\n#.#...");
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(false, true)), "#...#.\n#...#.");
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(true, true)), "#.#.#.\n#.#.#.");
    // Its black is exactly what the dark test of the fills finds.
    EXPECT_EQ(mask_to_ascii(_build_dark_mask(c->_build_wall_pm(true, true))), "#.#.#.\n#.#.#.");
}

TEST(FillWalls, DarkMaskOfTheWallBuiltOrCached) {
    auto c = make_canvas(6, 2);
    set_layer(*c, LAYER_LINE, "#.....\n#....#");
    set_layer(*c, LAYER_SHADOW, "....p.\n....p.");
    const cv::Mat built = c->_build_wall_dark(false, true);
    // Row 1 joins the line pixels 0 and 5 with the fill pixel 4.
    EXPECT_EQ(mask_to_ascii(built), "#...#.\n#...##");
    // The wall itself went into the cache on the way.
    EXPECT_EQ(c->_wall_pm_cache.size(), 1);
    EXPECT_EQ(mask_to_ascii(_build_dark_mask(c->_build_wall_pm(false, true))), mask_to_ascii(built));
    EXPECT_EQ(mask_to_ascii(c->_build_wall_dark(false, true)), mask_to_ascii(built));
    // Repeated calls with the same flags reuse the one entry, whether they ask for the wall or its
    // dark mask.
    EXPECT_EQ(c->_wall_pm_cache.size(), 1);
}

TEST(FillWalls, FaintFillIsAWallButNotPaint) {
    auto c = make_canvas(4, 1);
    // The two alphas lie on either side of the paint threshold: 5 is already a wall but too faint
    // for the painted mask, 11 counts for both.
    set_layer(*c, LAYER_SHADOW, "ab..", {{'a', QColor(9, 9, 9, 5)}, {'b', QColor(9, 9, 9, 11)}});
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(false, true)), "##..");
    EXPECT_EQ(mask_to_ascii(c->_build_eval_alpha()), ".#..");
}

TEST(FillWalls, HiddenLayersDoNotCount) {
    auto c = make_canvas(4, 1);
    set_layer(*c, LAYER_LINE, "#...");
    set_layer(*c, LAYER_COLOR, ".b..");
    set_layer(*c, LAYER_SHADOW, "..p.");
    for (int li : {LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}) c->layer_visible[li] = false;
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(true, true)), "....");
    EXPECT_EQ(mask_to_ascii(c->_build_eval_alpha()), "....");
    // Only the fill hidden: the painted mask is empty, the lines still wall.
    c->_invalidate_wall_cache();
    // Setting the flag after the emptying is fine because no wall is built in between; the next
    // build reads the new value.
    c->layer_visible[LAYER_LINE] = true;
    EXPECT_EQ(mask_to_ascii(c->_build_eval_alpha()), "....");
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(true, true)), "#...");
}

TEST(FillWalls, PerCellReadsTheCurrentCellAndRoughMeansTheFirst) {
    auto c = make_canvas(4, 1);
    c->_add_cell();
    const CellInfo b = c->cells[1];
    set_layer(*c, LAYER_LINE, "#...");
    set_layer(*c, LAYER_SHADOW, "p...");
    set_layer(*c, b.line, "..#.");
    set_layer(*c, b.shadow, "..p.");
    // The rough layer belongs to neither cell, so both builders fall back to the first cell, whose
    // marks are in column 0.
    c->current_layer = LAYER_ROUGH;
    EXPECT_EQ(wall_ascii(c->_build_wall_pm()), "#...");
    EXPECT_EQ(mask_to_ascii(c->_build_eval_alpha()), "#...");
    // No emptying in between: the same picture object.
    EXPECT_EQ(c->_build_wall_pm().cacheKey(), c->_build_wall_pm().cacheKey());
    // No emptying follows this switch or the cell mode change below, yet the results must change:
    // a cached wall may only serve the cells it was built from.
    c->current_layer = b.color;
    EXPECT_EQ(wall_ascii(c->_build_wall_pm()), "..#.");
    EXPECT_EQ(mask_to_ascii(c->_build_eval_alpha()), "..#.");
    c->cell_mode = QStringLiteral("all");
    EXPECT_EQ(wall_ascii(c->_build_wall_pm()), "#.#.");
    EXPECT_EQ(mask_to_ascii(c->_build_eval_alpha()), "#.#.");
}

TEST(FillWalls, CacheLivesUntilAnEmptying) {
    auto c = make_canvas(4, 1);
    const QImage first = c->_build_wall_pm();
    set_layer(*c, LAYER_LINE, "#...");
    // Pixels changed without an emptying are not seen yet.
    EXPECT_EQ(c->_build_wall_pm().cacheKey(), first.cacheKey());
    // The undo push does the emptying here, so the next build reads the layers again and yields a
    // new image.
    c->_push_undo();
    EXPECT_EQ(wall_ascii(c->_build_wall_pm()), "#...");
    EXPECT_NE(c->_build_wall_pm().cacheKey(), first.cacheKey());
}

TEST(FillWalls, HiddenColourPenColourIsNoWall) {
    auto c = make_canvas(4, 1);
    set_layer(*c, LAYER_COLOR, "b.r.");
    // Hidden colours are stored by name. Only the blue pixel in column 0 drops out; the red one in
    // column 2 stays a wall.
    c->color_pen_hidden_colors.insert(BLUE.name());
    c->_invalidate_all_composite_cache();
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(true, false)), "..#.");
    c->color_pen_hidden_colors.clear();
    // The wall built above has blue left out; without this emptying the last check could get it
    // back.
    c->_invalidate_all_composite_cache();
    EXPECT_EQ(wall_ascii(c->_build_wall_pm(true, false)), "#.#.");
}

TEST(PolyMask, InsideAndEdgesAndOnlyTheCanvasPart) {
    auto c = make_canvas(6, 5);
    // Pixels on the outline count as inside, so corners (1, 1) and (4, 3) give 4 x 3 pixels, not 3
    // x 2.
    set_lasso(*c, {{1, 1}, {4, 1}, {4, 3}, {1, 3}}, Qt::NoModifier);
    EXPECT_EQ(mask_to_ascii(c->_build_poly_mask()),
              "......\n"
              ".####.\n"
              ".####.\n"
              ".####.\n"
              "......");
    // The mask keeps the canvas size; of this square only columns and rows 0 to 2 remain.
    set_lasso(*c, {{-10, -10}, {2, -10}, {2, 2}, {-10, 2}}, Qt::NoModifier);
    EXPECT_EQ(mask_to_ascii(c->_build_poly_mask()),
              "###...\n"
              "###...\n"
              "###...\n"
              "......\n"
              "......");
}
