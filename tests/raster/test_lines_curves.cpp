/*
 * Pins down the exact pixels of straight lines and of curves through three or four given points.
 * Lines are checked against a hand-made table and then by general properties on random end points.
 * Curves are sampled at evenly spaced parameters, so their tests check dot counts, the positions
 * of the given points and the rounding. The S-curve is two three-point curves that share a
 * midpoint, so its step count is split between the halves.
 */
#include <gtest/gtest.h>

#include <QPoint>

#include <cstdlib>
#include <random>
#include <vector>

#include "raster/curves.h"
#include "raster/line_raster.h"

namespace {

using Pts = std::vector<QPoint>;

struct LineCase {
    QPoint a, b;
    Pts want;
};

}  // namespace

TEST(Lines, BresenhamTable) {
    // The second and third rows are the same segment in opposite directions with different middle
    // pixels. On an exact half the line keeps the start point's minor coordinate, so reversing the
    // ends can change the pixels.
    const LineCase cases[] = {
        {{4, -2}, {4, -2}, {{4, -2}}},
        {{0, 0}, {2, 1}, {{0, 0}, {1, 0}, {2, 1}}},
        {{2, 1}, {0, 0}, {{2, 1}, {1, 1}, {0, 0}}},
        {{0, 0}, {1, 2}, {{0, 0}, {0, 1}, {1, 2}}},
        {{0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{0, 0}, {2, 2}, {{0, 0}, {1, 1}, {2, 2}}},
        {{0, 0}, {-3, 0}, {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}}},
        {{1, -1}, {1, -4}, {{1, -1}, {1, -2}, {1, -3}, {1, -4}}},
        {{-5, -5}, {-3, -6}, {{-5, -5}, {-4, -5}, {-3, -6}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x() << "," << c.a.y() << " -> " << c.b.x() << "," << c.b.y());
        EXPECT_EQ(_bresenham_interp(c.a.x(), c.a.y(), c.b.x(), c.b.y()), c.want);
        EXPECT_EQ(_line_pixels(c.a, c.b), c.want);
    }
}

TEST(Lines, EveryStepIsAnEightNeighbourAndTheCountIsTheChessboardLength) {
    // The fixed seed makes a failing pair of points repeatable.
    std::mt19937 rng(1);
    for (int i = 0; i < 500; ++i) {
        const QPoint a(static_cast<int>(rng() % 81) - 40, static_cast<int>(rng() % 81) - 40);
        const QPoint b(static_cast<int>(rng() % 81) - 40, static_cast<int>(rng() % 81) - 40);
        const Pts line = _line_pixels(a, b);
        ASSERT_EQ(line.front(), a);
        ASSERT_EQ(line.back(), b);
        // One pixel for each step along the longer axis plus the start: (0, 0) to (5, 2) has 5 + 1
        // = 6.
        ASSERT_EQ(line.size(), static_cast<size_t>(std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())) + 1));
        for (size_t k = 1; k < line.size(); ++k) {
            const QPoint d = line[k] - line[k - 1];
            ASSERT_LE(std::max(std::abs(d.x()), std::abs(d.y())), 1);
            ASSERT_NE(d, QPoint(0, 0));
        }
    }
}

TEST(Curves, ThreePointExamples) {
    const Pts flat = _curve_through_3pts({0, 0}, {1, 0}, {2, 0});
    ASSERT_EQ(flat.size(), 65u);
    for (int i = 0; i <= 64; ++i) {
        // Here x = 2t with t = i / 64. Step 16 gives 0.5, which rounds to 0, and step 48 gives
        // 1.5, which rounds to 2.
        const int x = i <= 16 ? 0 : i <= 47 ? 1 : 2;  // t = 0.25 and 0.75 round to even
        EXPECT_EQ(flat[i], QPoint(x, 0)) << i;
    }
    EXPECT_EQ(_curve_through_3pts({0, 0}, {1, 1}, {3, 0}, 4), (Pts{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 0}}));
    const Pts arch = _curve_through_3pts({0, 0}, {5, 10}, {10, 0});
    // Step 32 of 64 is t = 0.5, where the curve passes through the middle point itself and is not
    // merely pulled towards it.
    EXPECT_EQ(arch[32], QPoint(5, 10));
    EXPECT_EQ(arch.front(), QPoint(0, 0));
    EXPECT_EQ(arch.back(), QPoint(10, 0));
    EXPECT_EQ(_curve_through_3pts({7, -3}, {7, -3}, {7, -3}, 5), Pts(6, QPoint(7, -3)));
}

TEST(Curves, SCurveJoinsTwoHalvesAtTheFloorMidpoint) {
    const Pts s = _scurve_through_4pts({0, 0}, {10, 10}, {21, -10}, {30, 0});
    // Each half has 40 steps and so 41 dots; the joint is kept once, giving 41 + 41 - 1 = 81.
    ASSERT_EQ(s.size(), 81u);
    EXPECT_EQ(s[0], QPoint(0, 0));
    EXPECT_EQ(s[20], QPoint(10, 10));
    // The joint is the midpoint of the two inner points: (10 + 21) / 2 is 15.5, floored to 15.
    EXPECT_EQ(s[40], QPoint(15, 0));
    EXPECT_EQ(s[60], QPoint(21, -10));
    EXPECT_EQ(s[80], QPoint(30, 0));
    EXPECT_EQ(std::count(s.begin(), s.end(), QPoint(15, 0)), 1);

    // A sum of -3 halves to -2 (toward minus infinity); odd steps round down.
    const Pts neg = _scurve_through_4pts({0, 0}, {-1, -2}, {-2, -1}, {-4, -4}, 9);
    ASSERT_EQ(neg.size(), 9u);
    // Nine steps become 4 per half, which puts the joint at index 4. Truncating division would
    // give -1 here.
    EXPECT_EQ(neg[4], QPoint(-2, -2));
}

// Step counts below the minimum would divide by zero; they act as the
// smallest valid count instead.
TEST(Curves, DegenerateStepCounts) {
    EXPECT_EQ(_curve_through_3pts({0, 0}, {1, 1}, {2, 0}, 0), (Pts{{0, 0}, {2, 0}}));
    EXPECT_EQ(_curve_through_3pts({0, 0}, {1, 1}, {2, 0}, -7), (Pts{{0, 0}, {2, 0}}));
    // The S-curve needs one step per half, so 1 acts as 2 and leaves the two ends and the joint
    // (3, 2).
    EXPECT_EQ(_scurve_through_4pts({0, 0}, {2, 2}, {4, 2}, {6, 0}, 1), (Pts{{0, 0}, {3, 2}, {6, 0}}));
}
