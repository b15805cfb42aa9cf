// The stabiliser, the stroke span and the spline path.
#include <gtest/gtest.h>

#include <cmath>

#include "raster/stroke_geometry.h"

namespace {

// The memory starts with a point in it, so this also shows that level 0 empties what another level
// left behind.
TEST(Stabiliser, LevelZeroPassesPointsAndKeepsNoMemory) {
    QList<QPointF> buf{QPointF(1, 1)};
    for (QPointF p : {QPointF(3, 4), QPointF(10.5, -2), QPointF(0, 0)}) {
        EXPECT_EQ(stabilise_point(buf, p, 0), p);
        EXPECT_TRUE(buf.isEmpty());
    }
}

// Each output moves 0.52 of the way from the previous output to the new point: 0.52 * 10 = 5.2,
// then 5.2 + 0.52 * 4.8 = 7.696. The one point in memory is the last output; remembering the last
// input would give 10 on the third call.
TEST(Stabiliser, DefaultLevelAveragesOutputs) {
    QList<QPointF> buf;
    EXPECT_EQ(stabilise_point(buf, QPointF(0, 0), 4), QPointF(0, 0));
    const QPointF a = stabilise_point(buf, QPointF(10, 0), 4);
    EXPECT_NEAR(a.x(), 5.2, 1e-12);
    const QPointF b = stabilise_point(buf, QPointF(10, 0), 4);
    EXPECT_NEAR(b.x(), 7.696, 1e-12);
    EXPECT_EQ(buf.size(), 1);
}

// Level 1 moves 88 % of the way, level 6 28 %.
TEST(Stabiliser, AverageLevelsUseTheirAlpha) {
    // The table is 1 - 0.12 * level. The first call puts 0 in the memory, so the second returns
    // 100 times the share.
    const double alpha[] = {0.88, 0.76, 0.64, 0.52, 0.40, 0.28};
    for (int level = 1; level <= 6; ++level) {
        QList<QPointF> buf;
        stabilise_point(buf, QPointF(0, 0), level);
        EXPECT_NEAR(stabilise_point(buf, QPointF(100, 0), level).x(), 100 * alpha[level - 1], 1e-9)
            << level;
    }
}

// The window grows by 2 points a level, from 5 at level 7 to 29 at level 19; level 20 breaks the
// step with 32, not 31.
TEST(Stabiliser, WindowSizes) {
    const int expected[] = {5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 32};
    for (int level = 7; level <= 20; ++level)
        EXPECT_EQ(stabiliser_window(level), expected[level - 7]) << level;
}

TEST(Stabiliser, LevelSevenWeighsFivePoints) {
    QList<QPointF> buf;
    for (int i = 0; i < 4; ++i) stabilise_point(buf, QPointF(0, 0), 7);
    // Five points in the window, only the newest at 100: its weight share.
    const QPointF r = stabilise_point(buf, QPointF(100, 0), 7);
    // The weights are exp(3 * i / 4), with i = 0 for the oldest point and 4 for the newest. They
    // sum to about 37.17, so the result is near 100 * 20.086 / 37.17 = 54.
    const double w[] = {1.0, std::exp(0.75), std::exp(1.5), std::exp(2.25), std::exp(3.0)};
    EXPECT_NEAR(w[1], 2.117, 1e-3);
    EXPECT_NEAR(w[2], 4.482, 1e-3);
    EXPECT_NEAR(w[3], 9.488, 1e-3);
    EXPECT_NEAR(w[4], 20.086, 1e-3);
    EXPECT_NEAR(r.x(), 100 * w[4] / (w[0] + w[1] + w[2] + w[3] + w[4]), 1e-9);
    EXPECT_EQ(buf.size(), 5);
}

// The inputs run from x = 0 to 32, one more than the window holds, so x = 0 falls out. At this
// level the memory keeps the inputs, not an output.
TEST(Stabiliser, LevelTwentyWindowDropsThe33rdOldest) {
    QList<QPointF> buf;
    for (int i = 0; i < 33; ++i) stabilise_point(buf, QPointF(i, 0), 20);
    ASSERT_EQ(buf.size(), 32);
    EXPECT_EQ(buf.first(), QPointF(1, 0));
    EXPECT_EQ(buf.last(), QPointF(32, 0));
}

// Levels 1, 4 and 6 average and 7 and 20 use the window; neither way may pull a lone point towards
// the origin.
TEST(Stabiliser, FirstPointAfterEmptyMemoryIsUnchanged) {
    for (int level : {1, 4, 6, 7, 20}) {
        QList<QPointF> buf;
        EXPECT_EQ(stabilise_point(buf, QPointF(7, 9), level), QPointF(7, 9)) << level;
    }
}

TEST(StrokeSpan, StepsFollowTheChord) {
    // The values fit half the chord held between 4 and 32: 2.5 is raised to 4, 20 gives 10, and 50
    // is cut to 32.
    EXPECT_EQ(stroke_span_steps(5), 4);
    EXPECT_EQ(stroke_span_steps(20), 10);
    EXPECT_EQ(stroke_span_steps(100), 32);
    // Steps plus the end point.
    EXPECT_EQ(stroke_span_points(QPointF(0, 0), QPointF(0, 0), QPointF(20, 0), QPointF(20, 0)).size(),
              11u);
}

TEST(StrokeSpan, EndsOnTheLastPointAndStaysNearTheChord) {
    const QPointF p0(0, 0), p1(10, 0), p2(20, 5);
    const auto pts = stroke_span_points(p0, p1, p2, p2);
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(pts.back(), p2);
    // The samples already reach p2 in x within rounding, and the exact p2 follows them, so the
    // last two points nearly coincide.
    EXPECT_NEAR(pts[pts.size() - 2].x(), p2.x(), 1e-6);
    for (const QPointF& c : pts) {
        EXPECT_GE(c.x(), 9.0);
        EXPECT_LE(c.x(), 21.0);
    }
}

struct PathCase {
    double chord;
    int steps;
};

TEST(SplinePath, SubStepsByChord) {
    // The values fit a third of the chord, rounded down and held between 8 and 64: 191 / 3 = 63.7
    // gives 63, and 500 / 3 is cut to 64.
    const PathCase cases[] = {{0, 8}, {24, 8}, {27, 9}, {30, 10}, {100, 33}, {191, 63}, {500, 64}};
    for (const auto& c : cases) EXPECT_EQ(spline_span_steps(c.chord), c.steps) << c.chord;
}

TEST(SplinePath, EmptyAndSinglePoint) {
    EXPECT_TRUE(catmull_rom_polyline({}, {}).empty());
    const auto one = catmull_rom_polyline({QPointF(3, 4)}, {false});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], QPointF(3, 4));
}

TEST(SplinePath, TwoPointsLieOnTheSegment) {
    const auto path = catmull_rom_polyline({QPointF(0, 10), QPointF(30, 10)}, {false, false});
    // A chord of 30 gives 10 sub-steps, plus the end point.
    ASSERT_EQ(path.size(), 11u);
    EXPECT_NEAR(path.front().x(), 0, 1e-9);
    EXPECT_EQ(path.back(), QPointF(30, 10));
    for (const QPointF& p : path) EXPECT_NEAR(p.y(), 10, 1e-9);
    for (size_t i = 1; i < path.size(); ++i) EXPECT_GT(path[i].x(), path[i - 1].x());
}

// A chord of 0 still gets the minimum of 8 sub-steps, plus the end point. A NaN from the zero
// length would fail EXPECT_NEAR as well.
TEST(SplinePath, CoincidentPointsGiveNinePoints) {
    const auto path = catmull_rom_polyline({QPointF(5, 5), QPointF(5, 5)}, {false, false});
    ASSERT_EQ(path.size(), 9u);
    for (const QPointF& p : path) {
        EXPECT_NEAR(p.x(), 5, 1e-9);
        EXPECT_NEAR(p.y(), 5, 1e-9);
    }
}

// A straight point straightens the spans on both sides of it, so no sub-steps remain here.
TEST(SplinePath, StraightMiddlePointGivesTheThreePoints) {
    const std::vector<QPointF> pts{QPointF(0, 0), QPointF(40, 20), QPointF(80, 0)};
    const auto path = catmull_rom_polyline(pts, {false, true, false});
    EXPECT_EQ(path, pts);
}

TEST(SplinePath, OnlyTheFirstStraight) {
    const std::vector<QPointF> pts{QPointF(0, 0), QPointF(30, 0), QPointF(60, 30)};
    const auto path = catmull_rom_polyline(pts, {true, false, false});
    // First point, then the curved span 2 -> 3 (its own sub-steps), then 3.
    const double chord = std::hypot(30, 30);
    // The chord of 42.4 gives 14 sub-steps, so the path has 16 points.
    ASSERT_EQ(static_cast<int>(path.size()), 1 + spline_span_steps(chord) + 1);
    EXPECT_EQ(path[0], pts[0]);
    EXPECT_NEAR(path[1].x(), 30, 1e-9);
    EXPECT_NEAR(path[1].y(), 0, 1e-9);
    EXPECT_EQ(path.back(), pts[2]);
}

TEST(SplinePath, LastPointStraightMakesOnlyTheLastSpanStraight) {
    const std::vector<QPointF> pts{QPointF(0, 0), QPointF(30, 30), QPointF(60, 0)};
    const auto path = catmull_rom_polyline(pts, {false, false, true});
    const double chord = std::hypot(30, 30);
    ASSERT_EQ(static_cast<int>(path.size()), spline_span_steps(chord) + 1 + 1);
    // The curved span leaves out its own end; the straight span then starts with the exact middle
    // point.
    EXPECT_EQ(path[path.size() - 2], pts[1]);
    EXPECT_EQ(path.back(), pts[2]);
}

}  // namespace
