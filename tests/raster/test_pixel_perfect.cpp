#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <random>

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

TEST(PixelPerfect, ExpandJoinsWithBresenhamLines) {
    const Dots raw{{0, 0}, {3, 1}, {3, 1}, {3, 3}};
    const Dots expanded = _pp_expand_pts(raw);
    EXPECT_EQ(expanded, (Dots{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}));
    EXPECT_EQ(_pixel_perfect_filter(expanded), (Dots{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {3, 3}}));
    EXPECT_EQ(_pp_expand_pts(std::vector<QPointF>{{0.5, 0.5}, {2.5, 0.4}}), (Dots{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(_pp_expand_pts(Dots{}).empty());
    // Revisits stay in the expansion; the filter removes them.
    EXPECT_EQ(_pp_expand_pts(Dots{{0, 0}, {2, 0}, {0, 0}}), (Dots{{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}}));
}

TEST(PixelPerfect, RepeatsAreDroppedAcrossTheWholeStroke) {
    // A long self-crossing stroke: every dot after the first lap repeats.
    std::vector<QPointF> pts;
    for (int i = 0; i < 200000; ++i) pts.emplace_back(100 * std::cos(i * 0.01), 100 * std::sin(i * 0.01));
    const Dots out = _pixel_perfect_filter(pts);
    EXPECT_GT(out.size(), 100u);
    EXPECT_LT(out.size(), 1000u);
}

TEST(PixelPerfect, DrawPaintsTheFilteredDotsOnce) {
    QImage img = make_blank_layer(6, 6);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        // Translucent: a pixel painted twice would come out darker.
        _draw_pixel_perfect(p, Dots{{0, 0}, {3, 1}, {3, 1}, {3, 3}, {0, 0}}, QColor(0, 0, 255, 128));
    }
    std::string got;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const int a = img.pixelColor(x, y).alpha();
            got += a == 0 ? '.' : a == 128 ? 'o' : '?';
        }
    // Expanded: (0,0) (1,0) (2,1) (3,1) (3,2) (3,3), then back along the
    // diagonal to (0,0); (3,1) is a corner and (0,0) a repeat.
    EXPECT_EQ(got, std::string("oo....") + ".oo..." + "..oo.." + "...o.." + "......" + "......");

    QImage untouched = make_blank_layer(3, 3);
    {
        QPainter p(&untouched);
        _draw_pixel_perfect(p, std::vector<QPointF>{}, Qt::black);
    }
    EXPECT_EQ(untouched, make_blank_layer(3, 3));
}
