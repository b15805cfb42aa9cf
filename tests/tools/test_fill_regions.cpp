// The region masks of the fills, without a document.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <deque>
#include <random>
#include <set>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "common/pixel_fixture.h"
#include "raster/fill_regions.h"

namespace {

// Region masks and masked writes are tested on small drawings. Text becomes a mask through
// mask_from, where every character but '.' is set to 255 and short rows are padded with 0, or an
// image through from_ascii; many results are turned back into text, so that a failure can be read
// as a picture. The alternate-cell fill is checked both against areas drawn by hand and, on random
// lines, against literal_alternate, a slow version of the same rule.
cv::Mat mask_from(const char* text) {
    const QStringList rows = QString::fromLatin1(text).split('\n');
    int w = 0;
    for (const auto& r : rows) w = std::max(w, static_cast<int>(r.size()));
    cv::Mat m = cv::Mat::zeros(static_cast<int>(rows.size()), w, CV_8UC1);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] != '.') m.at<uchar>(y, x) = 255;
    return m;
}

// ---- The alternate-cell fill written out step by step, for comparison:
// whole-canvas dilations of a floating-point label map and shifted
// comparisons, as plain as possible.
cv::Mat literal_alternate(const cv::Mat& black, const cv::Mat& color, int x, int y) {
    // The pixel is read without a range check, so the caller must pass a point inside the masks.
    if (black.at<uchar>(y, x) || color.at<uchar>(y, x)) return cv::Mat();
    const cv::Mat wall = black | color;
    cv::Mat labels;
    // Walls get label 0 and the open areas 1 to n - 1. With 4-connection even a one-pixel diagonal
    // line keeps its two sides apart.
    const int n = cv::connectedComponents(wall == 0, labels, 4, CV_32S);
    const int clicked = labels.at<int>(y, x);
    int r = 2;
    if (cv::countNonZero(color) > 0) {
        cv::Mat dist;
        cv::distanceTransform(color, dist, cv::DIST_L2, cv::DIST_MASK_5);
        double mx = 0;
        cv::minMaxLoc(dist, nullptr, &mx);
        r = static_cast<int>(mx) + 2;
    }
    // The radius is also the number of one-pixel growth passes below, so the limit of 30 bounds
    // the work.
    r = std::min(std::max(r, 2), 30);
    const cv::Mat cross = (cv::Mat_<uchar>(3, 3) << 0, 1, 0, 1, 1, 1, 0, 1, 0);
    cv::Mat exp = labels.clone();
    for (int i = 0; i < r; ++i) {
        cv::Mat f, d;
        // OpenCV's dilate does not take 32-bit integers, hence the detour through float, which
        // holds label numbers of this size exactly.
        exp.convertTo(f, CV_32F);
        // Dilation takes the maximum, so where two areas meet on a line the higher label wins.
        cv::dilate(f, d, cross);
        d.convertTo(d, CV_32S);
        // Clearing black after each pass lets labels grow across colour lines but never through
        // black ones.
        d.setTo(0, black);
        // Puts the open areas back, since a higher label next door has just spread into them. Only
        // pixels on lines keep a grown label.
        labels.copyTo(d, labels != 0);
        exp = d;
    }
    std::vector<std::set<int>> adj(static_cast<size_t>(n));
    // Two areas are neighbours when their grown labels touch. The sets absorb the many pixel pairs
    // along one border.
    auto pair = [&](int py, int px, int qy, int qx) {
        const int a = exp.at<int>(py, px), b = exp.at<int>(qy, qx);
        if (a > 0 && b > 0 && a != b && !black.at<uchar>(py, px)) {
            adj[a].insert(b);
            adj[b].insert(a);
        }
    };
    for (int yy = 0; yy < exp.rows; ++yy)
        for (int xx = 0; xx < exp.cols; ++xx) {
            // Looking only up and left meets each pair of adjacent pixels once; pair records both
            // directions.
            if (yy > 0) pair(yy, xx, yy - 1, xx);
            if (xx > 0) pair(yy, xx, yy, xx - 1);
        }
    // Breadth-first search gives each area the smallest number of colour lines between it and the
    // clicked one; -1 marks areas not reached.
    std::vector<int> dist(static_cast<size_t>(n), -1);
    std::deque<int> q{clicked};
    dist[clicked] = 0;
    while (!q.empty()) {
        const int a = q.front();
        q.pop_front();
        for (int b : adj[a])
            if (dist[b] < 0) {
                dist[b] = dist[a] + 1;
                q.push_back(b);
            }
    }
    cv::Mat out = cv::Mat::zeros(black.size(), CV_8UC1);
    // Starts at 1 to skip the walls. Distances 0, 2, 4 and so on are painted, and since the
    // original labels are used, not the grown ones, the lines stay clear.
    for (int l = 1; l < n; ++l)
        if (dist[l] >= 0 && dist[l] % 2 == 0) out.setTo(255, labels == l);
    return out;
}

}  // namespace

// One black closure split by colour lines into a row of five areas, and a
// second closure to the right with an area of its own.
constexpr const char* FIVE_AREAS =
    "########################.#######\n"
    "#...b....b....b....b...#.#.....#\n"
    "#...b....b....b....b...#.#.....#\n"
    "#...b....b....b....b...#.#.....#\n"
    "########################.#######";

TEST(AlternateCells, PaintsAreasAnEvenNumberOfColourLinesAway) {
    const cv::Mat all = mask_from(FIVE_AREAS);
    const cv::Mat color = mask_from(
        "................................\n"
        "....#....#....#....#............\n"
        "....#....#....#....#............\n"
        "....#....#....#....#............\n"
        "................................");
    // mask_from sets 'b' as well as '#', so the colour lines have to be taken out to leave the
    // black ones.
    const cv::Mat black = all & ~color;
    EXPECT_EQ(mask_to_ascii(alternate_cells_mask(black, color, 1, 2)),
              "................................\n"
              ".###......####......###.........\n"
              ".###......####......###.........\n"
              ".###......####......###.........\n"
              "................................");
    // A click in the second area, columns 5 to 8, puts the five areas at distances 1, 0, 1, 2 and
    // 3, so the second and fourth are painted.
    EXPECT_EQ(mask_to_ascii(alternate_cells_mask(black, color, 6, 1)),
              "................................\n"
              ".....####......####.............\n"
              ".....####......####.............\n"
              ".....####......####.............\n"
              "................................");
    // The other closure: only its own area; the gap column outside both
    // closures is another area again, unreached from either.
    EXPECT_EQ(mask_to_ascii(alternate_cells_mask(black, color, 27, 2)),
              "................................\n"
              "..........................#####.\n"
              "..........................#####.\n"
              "..........................#####.\n"
              "................................");
}

TEST(AlternateCells, ClickOnALineOrOutsideGivesNothing) {
    const cv::Mat all = mask_from(FIVE_AREAS);
    cv::Mat color = all.clone();
    color.setTo(0);
    // Only column 4 becomes a colour line, without its ends in the black frame. The other 'b'
    // columns count as black in this test.
    color.col(4).setTo(255);
    color.row(0).setTo(0);
    color.row(4).setTo(0);
    const cv::Mat black = all & ~color;
    EXPECT_TRUE(alternate_cells_mask(black, color, 4, 2).empty());  // colour line
    EXPECT_TRUE(alternate_cells_mask(black, color, 0, 2).empty());  // black line
    EXPECT_TRUE(alternate_cells_mask(black, color, -1, 2).empty());
    // The drawing is 32 wide, so x = 32 is the first column outside.
    EXPECT_TRUE(alternate_cells_mask(black, color, 32, 2).empty());
}

TEST(AlternateCells, GrowthRadiusFollowsTheThickestColourLine) {
    cv::Mat color = cv::Mat::zeros(120, 120, CV_8UC1);
    EXPECT_EQ(radius_for_color_lines(color), 2);
    color(cv::Rect(10, 10, 3, 50)).setTo(255);  // centre pixel 2 from the outside
    EXPECT_EQ(radius_for_color_lines(color), 4);
    // Its radius would be over 40, so this checks the upper limit.
    color(cv::Rect(20, 20, 81, 81)).setTo(255);  // about 40 at its centre
    EXPECT_EQ(radius_for_color_lines(color), 30);
}

TEST(AlternateCells, AgreesWithTheStepByStepDefinition) {
    // The fixed seed repeats the same drawings on every run, so a reported round can be found
    // again.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const int w = 48 + static_cast<int>(rng() % 17), h = 40 + static_cast<int>(rng() % 9);
        cv::Mat black = cv::Mat::zeros(h, w, CV_8UC1);
        cv::Mat color = cv::Mat::zeros(h, w, CV_8UC1);
        for (int i = 0; i < 4; ++i)
            cv::line(black, {int(rng() % w), int(rng() % h)}, {int(rng() % w), int(rng() % h)}, 255, 1);
        // The frame leaves a strip of one or two pixels outside it, so there are open areas beyond
        // the closure too.
        cv::rectangle(black, {1, 1}, {w - 3, h - 2}, 255, 1);
        for (int i = 0; i < 7; ++i)
            cv::line(color, {int(rng() % w), int(rng() % h)}, {int(rng() % w), int(rng() % h)}, 255,
                     1 + static_cast<int>(rng() % 5));
        // Colour lines may run under black ones.
        for (int k = 0; k < 8; ++k) {
            const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
            // Clicks on lines are left out here; the comparison is about open pixels.
            if (black.at<uchar>(y, x) || color.at<uchar>(y, x)) continue;
            const cv::Mat fast = alternate_cells_mask(black, color, x, y);
            const cv::Mat slow = literal_alternate(black, color, x, y);
            ASSERT_EQ(mask_to_ascii(fast), mask_to_ascii(slow)) << "round " << round << " at " << x << "," << y;
        }
    }
}

TEST(GapClosedArea, NoGapOnALineGivesNothing) {
    cv::Mat dark = cv::Mat::zeros(16, 16, CV_8UC1);
    dark.col(8).setTo(255);
    EXPECT_TRUE(gap_closed_area(dark, 8, 4, 0).empty());
    const RegionMask left = gap_closed_area(dark, 2, 4, 0);
    // With no gap the line keeps its width: columns 0 to 7 are the whole area left of column 8.
    EXPECT_EQ(left.box, cv::Rect(0, 0, 8, 16));
    EXPECT_TRUE(gap_closed_area(dark, 16, 4, 0).empty());
}

TEST(GapClosedArea, PressOnAThickenedLineMovesToTheFirstOpenPixelRowByRow) {
    // Lines through the middle both ways; thickened by 3 they cover 13..19.
    // The square of half-size 4 around the centre first meets the top-left
    // quarter (row 12, column 12), before the top-right one (row 12, column 20).
    cv::Mat dark = cv::Mat::zeros(32, 32, CV_8UC1);
    dark.col(16).setTo(255);
    dark.row(16).setTo(255);
    const RegionMask reg = gap_closed_area(dark, 16, 16, 3);
    EXPECT_EQ(reg.box, cv::Rect(0, 0, 13, 13));
    // Not grown back: the band the thickened line took stays out.
    EXPECT_EQ(reg.mask.at<uchar>(0, 12), 255);
    EXPECT_EQ(reg.mask.at<uchar>(0, 13), 0);
}

TEST(GapClosedArea, PositiveGapClosesGapsAndNegativeGapOpensThinLines) {
    // A closed box with a 2-pixel gap in its right side.
    cv::Mat dark = cv::Mat::zeros(24, 24, CV_8UC1);
    cv::rectangle(dark, {4, 4}, {14, 14}, 255, 1);
    dark(cv::Rect(14, 8, 1, 2)).setTo(0);
    // All 24 pixels of a column right of the box are in the region, so the fill did get out
    // through the gap.
    EXPECT_EQ(cv::countNonZero(gap_closed_area(dark, 8, 8, 0).mask.col(20)), 24);  // leaks out
    const RegionMask closed = gap_closed_area(dark, 8, 8, 2);
    // The lines at 4 and 14 thicken to 6 and 12, which shuts the gap and leaves 7 to 11, five
    // pixels each way.
    EXPECT_EQ(closed.box, cv::Rect(7, 7, 5, 5));  // stops 2 short of the lines
    const RegionMask opened = gap_closed_area(dark, 8, 8, -1);
    EXPECT_EQ(opened.box, cv::Rect(0, 0, 24, 24));  // one-pixel lines vanish
    // (4, 4) is a corner of the drawn box, so the line itself is now part of the open area.
    EXPECT_EQ(opened.mask.at<uchar>(4, 4), 255);
}

TEST(SameColorArea, ExactColourAnyPaintedAlphaFourConnected) {
    // Channels of 0 and 255 keep their straight value at any alpha in the
    // premultiplied layer format, so the faint pixel holds exactly this colour.
    const QColor c(255, 0, 255);
    const QColor faint(255, 0, 255, 40);
    const QColor off(254, 0, 255);
    const QColor thin(255, 0, 255, 10);
    const QImage img = from_ascii(
        "aaffa.a\n"
        "..a.o.a\n"
        "..aaaaa\n"
        "t.....a",
        {{'a', c}, {'f', faint}, {'o', off}, {'t', thin}});
    // The 'a' at (6, 0) has clear pixels beside it and joins only by way of row 2. The 'o', one
    // step off in red, stays out.
    const RegionMask reg = same_color_area(img, 0, 0);
    EXPECT_EQ(mask_to_ascii(reg.mask),
              "#####.#\n"
              "..#...#\n"
              "..#####\n"
              "......#");
    EXPECT_TRUE(same_color_area(img, 0, 3).empty());  // alpha 10 is not paint
    EXPECT_TRUE(same_color_area(img, 5, 0).empty());  // transparent
    EXPECT_TRUE(same_color_area(img, 7, 0).empty());  // outside
}

TEST(EnclosedOpenMask, RegionsReachingTheBorderAreNotEnclosed) {
    const cv::Mat dark = mask_from(
        "..........\n"
        ".####..#..\n"
        ".#..#..#..\n"
        ".####..###\n"
        "..........\n"
        "###.......\n"
        "..#.......");
    // The two pixels at the bottom left are cut off from the rest by lines, but they touch the
    // border, so they are left out like the open paper.
    EXPECT_EQ(mask_to_ascii(enclosed_open_mask(dark)),
              "..........\n"
              "..........\n"
              "..##......\n"
              "..........\n"
              "..........\n"
              "..........\n"
              "..........");
}

TEST(WriteMasked, RespectsTheAlphaLimitAndLeavesAnUntouchedImageAlone) {
    const QImage src = from_ascii("abc", {{'a', QColor(9, 9, 9, 8)}, {'b', QColor(9, 9, 9, 11)}});
    QImage img = src;
    cv::Mat all(1, 3, CV_8UC1, cv::Scalar(255));
    // With a limit of 10, the pixel of alpha 8 and the clear one are overwritten and the one of
    // alpha 11 is kept, so 2 pixels are reported as written.
    EXPECT_EQ(write_masked(img, all, cv::Rect(0, 0, 3, 1), layer_word(QColor(1, 2, 3)), 10), 2);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(1, 2, 3));
    EXPECT_EQ(img.pixelColor(1, 0).alpha(), 11);
    EXPECT_EQ(img.pixelColor(2, 0), QColor(1, 2, 3));
    EXPECT_EQ(src.pixelColor(0, 0).alpha(), 8);  // the shared original kept its pixels

    QImage same = src;
    cv::Mat none = cv::Mat::zeros(1, 3, CV_8UC1);
    EXPECT_EQ(write_masked(same, none, layer_word(QColor(1, 2, 3))), 0);
    // An equal cacheKey means that the image still shares its data with src: a write that changes
    // nothing must not detach a copy.
    EXPECT_EQ(same.cacheKey(), src.cacheKey());
}

TEST(WriteMasked, TranslucentColourKeepsItsAlpha) {
    QImage img(2, 1, LAYER_FORMAT);
    // On opaque black a blend would end at alpha 255, so the 128 below shows that the pixel is
    // replaced.
    img.fill(QColor(0, 0, 0));
    cv::Mat m = (cv::Mat_<uchar>(1, 2) << 255, 0);
    write_masked(img, m, layer_word(QColor(245, 184, 122, 128)));
    const QColor got = img.pixelColor(0, 0);
    EXPECT_EQ(got.alpha(), 128);
    // Premultiplied storage rounds: 184 at alpha 128 is kept as 92 and comes back as 183, hence
    // the tolerance of 1.
    EXPECT_NEAR(got.red(), 245, 1);
    EXPECT_NEAR(got.green(), 184, 1);
    EXPECT_NEAR(got.blue(), 122, 1);
    EXPECT_EQ(img.pixelColor(1, 0), QColor(0, 0, 0));
}
