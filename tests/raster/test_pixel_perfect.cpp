/*
 * Checks the thinning of freehand strokes to single-pixel steps. Points are rounded to dots, dots
 * already seen are dropped, and then the corner dots of L shapes are removed. The tests compare
 * this with a hand-made table and with a plain reference filter on random strokes. Two further
 * steps are covered: expansion, which joins distant points with lines before filtering, and
 * painting, which expands, filters and then draws each remaining dot once.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <random>
#include <set>

#include "app/layer_image.h"
#include "raster/pixel_perfect.h"

namespace {

using Dots = std::vector<QPoint>;

struct FilterCase {
    const char* name;
    std::vector<QPointF> in;
    Dots want;
};

}  // namespace

TEST(PixelPerfect, FilterTable) {
    const FilterCase cases[] = {
        {"staircase", {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}},
        {"corner tested against the last dot kept", {{0, 0}, {1, 0}, {1, 1}, {2, 1}}, {{0, 0}, {1, 1}, {2, 1}}},
        {"single L", {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
        {"straight run", {{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {1, 0}, {2, 0}}},
        {"diagonal", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}},
        {"repeat dropped before the corner test", {{0, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {2, 0}, {1, 1}}},
        {"rounding half to even, corner by coordinates", {{0.5, 0.5}, {1.5, 0.5}, {2.5, 2.5}}, {{0, 0}, {2, 2}}},
        {"negative halves", {{-0.5, -1.5}, {-2.5, 0.5}}, {{0, -2}, {-2, 0}}},
        {"two dots, no corner test", {{3, 3}, {3.4, 3.4}, {4, 3}}, {{3, 3}, {4, 3}}},
        {"repeats of (-1, -1) too", {{-1, -1}, {0, 0}, {-1, -1}, {1, 1}}, {{-1, -1}, {0, 0}, {1, 1}}},
        {"empty", {}, {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_pixel_perfect_filter(c.in), c.want);
        const std::vector<QPointF> before = c.in;
        EXPECT_EQ(c.in, before);
    }
    // The integer form gives the same.
    EXPECT_EQ(_pixel_perfect_filter(Dots{{0, 0}, {1, 0}, {1, 1}, {2, 1}}), (Dots{{0, 0}, {1, 1}, {2, 1}}));
}

namespace {

// The filter as first described: a set of seen dots, then the corner pass.
Dots literal_filter(const std::vector<QPointF>& pts) {
    // A slow but simple reference: two separate passes, because the corner test needs the next dot
    // that survives the removal of repeats.
    Dots dots;
    std::set<std::pair<int, int>> seen;
    for (const QPointF& p : pts) {
        // The default rounding mode sends halves to the even neighbour, so 2.5 becomes 2 and -1.5
        // becomes -2.
        const QPoint d(static_cast<int>(std::nearbyint(p.x())), static_cast<int>(std::nearbyint(p.y())));
        if (seen.insert({d.x(), d.y()}).second) dots.push_back(d);
    }
    // With fewer than three dots there is no middle dot to test. The early return also keeps
    // front() and back() from being called on an empty list.
    if (dots.size() < 3) return dots;
    Dots out{dots.front()};
    for (size_t i = 1; i + 1 < dots.size(); ++i) {
        const QPoint p = out.back(), c = dots[i], n = dots[i + 1];
        // A dot is a corner if it shares one axis with the last kept dot and the other with the
        // next. Testing against the kept dot matters: in (0,0) (1,0) (1,1) (2,1), once (1,0) is
        // gone, (1,1) is compared with (0,0) and stays; compared with (1,0) it would be dropped as
        // well.
        if (!((p.x() == c.x() && c.y() == n.y()) || (p.y() == c.y() && c.x() == n.x()))) out.push_back(c);
    }
    out.push_back(dots.back());
    return out;
}

}  // namespace

// Chains, jumps, revisits, negative and far-off positions (the seen-set is
// tiled, so tile edges and distant tiles matter).
TEST(PixelPerfect, FilterMatchesTheLiteralOne) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<QPointF> pts;
        // Positions are multiples of 0.5, so rounding ties come up often.
        QPointF pos((static_cast<int>(rng() % 200) - 100) * 0.5, (static_cast<int>(rng() % 200) - 100) * 0.5);
        const int n = static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            const int kind = static_cast<int>(rng() % 20);
            // About one point in twenty jumps up to a million pixels away, and about one in twenty
            // returns to an earlier point. The rest move by at most 1 on each axis, which produces
            // the chains and corners.
            if (kind == 0)
                pos = QPointF(static_cast<double>(static_cast<int>(rng() % 2000001) - 1000000), (static_cast<int>(rng() % 64) - 32) + 0.5);
            else if (kind == 1 && !pts.empty())
                pos = pts[rng() % pts.size()];
            else
                pos += QPointF((static_cast<int>(rng() % 5) - 2) * 0.5, (static_cast<int>(rng() % 5) - 2) * 0.5);
            pts.push_back(pos);
        }
        ASSERT_EQ(_pixel_perfect_filter(pts), literal_filter(pts)) << "trial " << trial;
    }
}

TEST(PixelPerfect, ExpandJoinsWithBresenhamLines) {
    const Dots raw{{0, 0}, {3, 1}, {3, 1}, {3, 3}};
    const Dots expanded = _pp_expand_pts(raw);
    // The repeated (3, 1) adds nothing, and points where two lines meet appear once.
    EXPECT_EQ(expanded, (Dots{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}));
    // Only (3, 1) goes: it shares y with (2, 1) and x with (3, 2). (1, 0) stays because the next
    // dot is diagonal to it.
    EXPECT_EQ(_pixel_perfect_filter(expanded), (Dots{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {3, 3}}));
    // Points are rounded before they are joined, so the line runs from (0, 0) to (2, 0).
    EXPECT_EQ(_pp_expand_pts(std::vector<QPointF>{{0.5, 0.5}, {2.5, 0.4}}), (Dots{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(_pp_expand_pts(Dots{}).empty());
    // Revisits stay in the expansion; the filter removes them.
    EXPECT_EQ(_pp_expand_pts(Dots{{0, 0}, {2, 0}, {0, 0}}), (Dots{{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}}));
}

TEST(PixelPerfect, RepeatsAreDroppedAcrossTheWholeStroke) {
    // A long self-crossing stroke: every dot after the first lap repeats.
    std::vector<QPointF> pts;
    // 200000 steps of 0.01 radians make about 318 laps. If only neighbouring repeats were dropped,
    // the result would be far above the upper limit checked below.
    for (int i = 0; i < 200000; ++i) pts.emplace_back(100 * std::cos(i * 0.01), 100 * std::sin(i * 0.01));
    const Dots out = _pixel_perfect_filter(pts);
    EXPECT_GT(out.size(), 100u);
    EXPECT_LT(out.size(), 1000u);
}

TEST(PixelPerfect, DrawPaintsTheFilteredDotsOnce) {
    QImage img = make_blank_layer(6, 6);
    {
        QPainter p(&img);
        // Without antialiasing a dot covers one whole pixel, so the alpha values can be compared
        // exactly.
        p.setRenderHint(QPainter::Antialiasing, false);
        // Translucent: a pixel painted twice would come out darker.
        _draw_pixel_perfect(p, Dots{{0, 0}, {3, 1}, {3, 1}, {3, 3}, {0, 0}}, QColor(0, 0, 255, 128));
    }
    std::string got;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const int a = img.pixelColor(x, y).alpha();
            // One coat leaves alpha 128. A second would raise it to about 192 and show up as '?'.
            got += a == 0 ? '.' : a == 128 ? 'o' : '?';
        }
    // Expanded: (0,0) (1,0) (2,1) (3,1) (3,2) (3,3), then back along the
    // diagonal to (0,0); (3,1) is a corner and (0,0) a repeat.
    EXPECT_EQ(got, std::string("oo....") + ".oo..." + "..oo.." + "...o.." + "......" + "......");

    QImage untouched = make_blank_layer(3, 3);
    {
        QPainter p(&untouched);
        // An empty stroke must paint nothing and must not fail on the missing first dot.
        _draw_pixel_perfect(p, std::vector<QPointF>{}, Qt::black);
    }
    EXPECT_EQ(untouched, make_blank_layer(3, 3));
}
