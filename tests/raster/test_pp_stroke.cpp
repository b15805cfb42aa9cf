#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <random>

#include "app/layer_image.h"
#include "raster/pixel_perfect.h"
#include "raster/pp_stroke.h"

namespace {

using Dots = std::vector<QPoint>;

// The stroke as first described: every call paints the filtered dots onto a
// fresh copy of the whole backup.
struct LiteralStroke {
    Dots expanded;
    QImage backup;
    QImage layer;

    void draw(const QPointF& spos, const QColor& col) {
        const QPoint c = round_to_dot(spos);
        if (expanded.empty()) {
            expanded.push_back(c);
        } else {
            const Dots span = _pp_expand_pts(Dots{expanded.back(), c});
            expanded.insert(expanded.end(), span.begin() + 1, span.end());
        }
        const Dots filtered = _pixel_perfect_filter(expanded);
        QImage next = backup.copy();
        {
            QPainter p(&next);
            p.setRenderHint(QPainter::Antialiasing, false);
            for (const QPoint& d : filtered) p.fillRect(QRect(d.x(), d.y(), 1, 1), col);
        }
        layer = next;
        if (expanded.size() > 100) {
            backup = next.copy();
            expanded.assign(filtered.end() - std::min<std::ptrdiff_t>(3, filtered.size()), filtered.end());
        }
    }
};

QImage noisy_layer(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    QImage img = make_blank_layer(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            if (rng() % 3 == 0) row[x] = qPremultiply(qRgba(rng() % 256, rng() % 256, rng() % 256, rng() % 256));
    }
    return img;
}

std::string dots_of(const QImage& img) {
    std::string s;
    for (int y = 0; y < img.height(); ++y) {
        if (y) s += '\n';
        for (int x = 0; x < img.width(); ++x) s += img.pixelColor(x, y).alpha() ? '#' : '.';
    }
    return s;
}

PixelPerfectStroke start_on(const QImage& layer) {
    PixelPerfectStroke s;
    s.backup = layer;  // the press takes the layer as it is
    return s;
}

}  // namespace

// The incremental redraw leaves exactly the pixels and dots of the literal
// one, through long strokes with commits, far jumps, revisits, positions off
// the layer and a translucent colour.
TEST(PixelPerfectStroke, MatchesTheLiteralRedraw) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        QImage layer = noisy_layer(40, 30, seed);
        const QImage original = layer.copy();
        PixelPerfectStroke st = start_on(layer);
        LiteralStroke lit{{}, layer.copy(), layer.copy()};
        const QColor col = seed == 2 ? QColor(0, 0, 0) : QColor(200, 30, 90, 100);
        QPointF pos(20, 15);
        for (int i = 0; i < 700; ++i) {
            const int kind = static_cast<int>(rng() % 10);
            if (kind == 0)
                pos = QPointF(static_cast<int>(rng() % 60) - 10, static_cast<int>(rng() % 50) - 10);  // jump, maybe off the layer
            else if (kind > 2)
                pos += QPointF((static_cast<int>(rng() % 5) - 2) * 0.75, (static_cast<int>(rng() % 5) - 2) * 0.75);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " call " << i);
            ASSERT_TRUE(_pp_diff_draw(st, &layer, pos, col));
            lit.draw(pos, col);
            ASSERT_EQ(st.expanded, lit.expanded);
            ASSERT_EQ(layer, lit.layer);
            ASSERT_EQ(st.backup, lit.backup);
        }
        EXPECT_NE(layer, original);
    }
}

TEST(PixelPerfectStroke, Examples) {
    const QImage blank = make_blank_layer(4, 3);

    // The first call draws one dot at the rounded press position.
    QImage layer = blank;
    PixelPerfectStroke st = start_on(layer);
    ASSERT_TRUE(_pp_diff_draw(st, &layer, QPointF(1.5, 0.5), Qt::black));
    EXPECT_EQ(dots_of(layer), "..#.\n....\n....");  // (1.5, 0.5) -> (2, 0)
    EXPECT_EQ(dots_of(st.backup), "....\n....\n....");                  // backup untouched

    // A position that rounds to the last dot adds none and draws the same.
    ASSERT_TRUE(_pp_diff_draw(st, &layer, QPointF(2.4, -0.4), Qt::black));
    EXPECT_EQ(st.expanded, (Dots{{2, 0}}));
    EXPECT_EQ(dots_of(layer), "..#.\n....\n....");

    // (0, 0) -> (1, 0) -> (1, 1): the dot (1, 0) drawn by the first move is
    // gone after the second.
    layer = blank;
    st = start_on(layer);
    _pp_diff_draw(st, &layer, QPointF(0, 0), Qt::black);
    _pp_diff_draw(st, &layer, QPointF(1, 0), Qt::black);
    EXPECT_EQ(dots_of(layer), "##..\n....\n....");
    _pp_diff_draw(st, &layer, QPointF(1, 1), Qt::black);
    EXPECT_EQ(dots_of(layer), "#...\n.#..\n....");

    // A far jump is filled by a Bresenham line.
    layer = blank;
    st = start_on(layer);
    _pp_diff_draw(st, &layer, QPointF(0, 0), Qt::black);
    _pp_diff_draw(st, &layer, QPointF(3, 2), Qt::black);
    EXPECT_EQ(st.expanded, (Dots{{0, 0}, {1, 1}, {2, 1}, {3, 2}}));
}

TEST(PixelPerfectStroke, CommitsAboveOneHundredDots) {
    QImage layer = make_blank_layer(300, 4);
    PixelPerfectStroke st = start_on(layer);
    _pp_diff_draw(st, &layer, QPointF(0, 0), Qt::black);
    _pp_diff_draw(st, &layer, QPointF(99, 0), Qt::black);
    ASSERT_EQ(st.expanded.size(), 100u);  // exactly 100: no commit
    EXPECT_EQ(st.backup.pixelColor(5, 0).alpha(), 0);

    _pp_diff_draw(st, &layer, QPointF(100, 1), Qt::black);  // 101 dots: commit
    // The last 3 dots of the filtered list; (100, 0)... the corner test has
    // no corner on a straight run ending in one diagonal step.
    EXPECT_EQ(st.expanded, (Dots{{98, 0}, {99, 0}, {100, 1}}));
    EXPECT_EQ(st.backup, layer);

    // A committed dot stays even when later dots make it a corner.
    _pp_diff_draw(st, &layer, QPointF(101, 1), Qt::black);  // (100, 1) stays: straight
    _pp_diff_draw(st, &layer, QPointF(101, 2), Qt::black);  // (101, 1) is a corner now
    EXPECT_EQ(layer.pixelColor(100, 1).alpha(), 255);
    EXPECT_EQ(layer.pixelColor(101, 1).alpha(), 0);
    EXPECT_EQ(layer.pixelColor(101, 2).alpha(), 255);
}

TEST(PixelPerfectStroke, WithoutLayerOrBackupOnlyTheDotsGrow) {
    PixelPerfectStroke st;
    EXPECT_FALSE(_pp_diff_draw(st, nullptr, QPointF(0, 0), Qt::black));
    QImage layer = make_blank_layer(5, 5);
    EXPECT_FALSE(_pp_diff_draw(st, &layer, QPointF(3, 0), Qt::black));  // no backup
    EXPECT_EQ(st.expanded, (Dots{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(layer, make_blank_layer(5, 5));
}

// Whatever happens to the layer or the backup between calls (the document
// replacing the layer, the Ctrl snap retaking the backup), the next call
// draws over the backup as it is then.
TEST(PixelPerfectStroke, OutsideChangesGetAFullRedraw) {
    QImage layer = make_blank_layer(8, 8);
    PixelPerfectStroke st = start_on(layer);
    _pp_diff_draw(st, &layer, QPointF(1, 1), Qt::black);
    layer.setPixelColor(6, 6, Qt::red);  // stray paint the redraw must remove
    _pp_diff_draw(st, &layer, QPointF(2, 1), Qt::black);
    EXPECT_EQ(dots_of(layer), "........\n.##.....\n........\n........\n........\n........\n........\n........");

    // The backup is retaken after a connecting line, the list restarts.
    {
        QPainter p(&layer);
        p.fillRect(QRect(0, 7, 8, 1), Qt::blue);
    }
    st.backup = layer;
    st.expanded = {QPoint(2, 1)};
    _pp_diff_draw(st, &layer, QPointF(2, 3), Qt::black);
    EXPECT_EQ(dots_of(layer), "........\n.##.....\n..#.....\n..#.....\n........\n........\n........\n########");

    // A different image in the layer slot; (2, 3) has become a corner.
    layer = make_blank_layer(8, 8);
    _pp_diff_draw(st, &layer, QPointF(3, 3), Qt::black);
    EXPECT_EQ(dots_of(layer), "........\n.##.....\n..#.....\n...#....\n........\n........\n........\n########");
}
