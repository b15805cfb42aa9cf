#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <opencv2/imgproc.hpp>

#include <random>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "app/pixel_array.h"
#include "common/pixel_fixture.h"
#include "raster/flood_fill.h"
#include "raster/scanline_flood.h"

namespace {

// ---- A literal transcription of the fill, for comparison ----
// Whole-canvas labelling, full-square relocation scans, cv::floodFill on
// materialised sources and the conversions to and from arrays: slow and
// plain, so the fast implementation can be checked pixel for pixel.

cv::Mat literal_dark(const BgraArray& arr) {
    std::vector<cv::Mat> ch;
    cv::split(arr, ch);
    cv::Mat any = (ch[0] < 180) | (ch[1] < 180) | (ch[2] < 180);
    return (ch[3] >= 10) & any;  // 0 / 255
}

template <class Accept>
bool literal_relocate(int& cx, int& cy, int w, int h, int radius, Accept accept) {
    for (int r = 1; r <= radius; ++r)
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int nx = cx + dx, ny = cy + dy;
                if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
                if (accept(nx, ny)) {
                    cx = nx;
                    cy = ny;
                    return true;
                }
            }
    return false;
}

cv::Mat literal_component(const cv::Mat& white, int cx, int cy) {
    const cv::Mat cross = structure_cross();
    auto [labels, n] = ndlabel(white, &cross);
    (void)n;
    const int lab = labels.at<int>(cy, cx);
    if (lab == 0) return cv::Mat::zeros(white.size(), CV_8UC1);
    return labels == lab;
}

QImage literal_fill(const QImage& color_pixmap, const QImage& ref_pixmap, int x, int y, const QColor& fill,
                    int expand_px, int gap, int dilate_px, const QImage* shadow) {
    const QImage ref = ref_pixmap.convertToFormat(QImage::Format_ARGB32);
    const int W = ref.width(), H = ref.height();
    if (x < 0 || x >= W || y < 0 || y >= H) return color_pixmap;
    const BgraArray arr = _qimage_to_array(ref);
    const cv::Mat dark = literal_dark(arr);
    cv::Mat fill_mask;
    int cx = x, cy = y;
    if (gap != 0) {
        const int p = std::abs(gap);
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * p + 1, 2 * p + 1});
        cv::Mat walls;
        if (gap > 0) cv::dilate(dark, walls, kernel);
        else cv::erode(dark, walls, kernel);
        const cv::Mat white = walls == 0;
        if (!white.at<uchar>(cy, cx)) {
            if (!literal_relocate(cx, cy, W, H, p + 2, [&](int a, int b) { return white.at<uchar>(b, a) && !dark.at<uchar>(b, a); }))
                literal_relocate(cx, cy, W, H, p + 2, [&](int a, int b) { return white.at<uchar>(b, a) != 0; });
        }
        fill_mask = literal_component(white, cx, cy);
        if (gap > 0) {
            cv::dilate(fill_mask, fill_mask, kernel);
            fill_mask &= ~dark;
            if (dilate_px > 0) {
                const cv::Mat dk = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * dilate_px + 1, 2 * dilate_px + 1});
                cv::dilate(fill_mask, fill_mask, dk);
            }
        }
    } else if (expand_px > 0) {
        const int e = expand_px;
        cv::Mat walls;
        cv::morphologyEx(dark, walls, cv::MORPH_CLOSE, cv::Mat::ones(2 * e + 1, 2 * e + 1, CV_8U));
        const cv::Mat white = walls == 0;
        if (!white.at<uchar>(cy, cx))
            literal_relocate(cx, cy, W, H, e + 1, [&](int a, int b) { return white.at<uchar>(b, a) != 0; });
        fill_mask = literal_component(white, cx, cy) & ~dark;
    } else {
        const BgraArray paint = shadow ? _qimage_to_array(*shadow) : BgraArray(H, W, CV_8UC4, cv::Scalar::all(0));
        if (dark.at<uchar>(cy, cx))
            literal_relocate(cx, cy, W, H, 7, [&](int a, int b) { return !dark.at<uchar>(b, a); });
        std::vector<cv::Mat> ch;
        cv::split(paint, ch);
        cv::Mat mask = cv::Mat::zeros(H + 2, W + 2, CV_8UC1);
        if (paint.at<cv::Vec4b>(cy, cx)[3] < 10) {
            cv::Mat src = (ch[3] < 10) / 255;
            src.setTo(0, dark);
            cv::floodFill(src, mask, {cx, cy}, 0, nullptr, 0, 0, 4 | cv::FLOODFILL_MASK_ONLY);
            fill_mask = (mask(cv::Rect(1, 1, W, H)) == 1) & ~dark;
        } else {
            cv::Mat src;
            cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, src);
            src.setTo(cv::Scalar(254, 253, 252), dark);
            cv::floodFill(src, mask, {cx, cy}, cv::Scalar(), nullptr, cv::Scalar::all(0), cv::Scalar::all(0),
                          4 | cv::FLOODFILL_MASK_ONLY);
            fill_mask = (mask(cv::Rect(1, 1, W, H)) == 1) & (ch[3] >= 10) & ~dark;
        }
    }
    BgraArray out = _qimage_to_array(color_pixmap.convertToFormat(QImage::Format_ARGB32));
    const int RH = out.rows, RW = out.cols;
    if (RH != H || RW != W) {
        cv::Mat m = cv::Mat::zeros(RH, RW, CV_8UC1);
        const cv::Rect part(0, 0, std::min(RW, W), std::min(RH, H));
        fill_mask(part).copyTo(m(part));
        fill_mask = m;
    }
    out.setTo(cv::Scalar(fill.blue(), fill.green(), fill.red(), fill.alpha()), fill_mask);
    return _array_to_qimage(out).convertToFormat(LAYER_FORMAT);  // what fromImage stores
}

// ---- Random fixtures ----

// Line art: a WallPixmap-like white image with black strokes, or (for the
// rule on any image) strokes of assorted colours and alphas.
QImage random_art(std::mt19937& rng, int w, int h, bool any_colours) {
    QImage img(w, h, LAYER_FORMAT);
    img.fill(any_colours ? QColor(250, 250, 250, 255) : QColor(Qt::white));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int strokes = 6 + static_cast<int>(rng() % 10);
    for (int i = 0; i < strokes; ++i) {
        QColor c = Qt::black;
        if (any_colours) {
            const int pick = static_cast<int>(rng() % 4);
            c = pick == 0 ? QColor(0, 0, 0, 9 + static_cast<int>(rng() % 3))
                : pick == 1 ? QColor(179 + static_cast<int>(rng() % 3), 200, 255, 255)
                : pick == 2 ? QColor(20, 20, 20, 60 + static_cast<int>(rng() % 190))
                            : QColor(Qt::black);
        }
        p.setPen(QPen(c, 1 + static_cast<int>(rng() % 3)));
        if (rng() % 3 == 0)
            p.drawEllipse(QRect(static_cast<int>(rng() % w) - 5, static_cast<int>(rng() % h) - 5, 8 + static_cast<int>(rng() % w), 8 + static_cast<int>(rng() % h)));
        else
            p.drawLine(static_cast<int>(rng() % w), static_cast<int>(rng() % h), static_cast<int>(rng() % w), static_cast<int>(rng() % h));
    }
    return img;
}

// Paint: blobs of a few colours (the marker colour among them) on a
// transparent layer; in Format_ARGB32 the transparent pixels keep colour
// channels, which the recolouring flood compares.
QImage random_paint(std::mt19937& rng, int w, int h, QImage::Format fmt) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(0);
    const QRgb palette[] = {qRgba(30, 20, 10, 255), qRgba(31, 20, 10, 255), qRgba(252, 253, 254, 255),
                            qRgba(0, 0, 0, 255), qRgba(90, 10, 200, 128), qRgba(5, 5, 5, 9),
                            qRgba(30, 20, 10, 0)};
    for (int i = 0; i < 8; ++i) {
        const QRgb c = palette[rng() % std::size(palette)];
        const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
        const int bw = 2 + static_cast<int>(rng() % (w / 2)), bh = 2 + static_cast<int>(rng() % (h / 2));
        for (int y = y0; y < std::min(h, y0 + bh); ++y)
            for (int x = x0; x < std::min(w, x0 + bw); ++x) img.setPixel(x, y, c);
    }
    return fmt == QImage::Format_ARGB32 ? img : img.convertToFormat(fmt);
}

struct Settings {
    int expand, gap, dilate;
};

const Settings kSettings[] = {
    {0, 0, 0},  {0, 0, 3},  {-2, 0, 0}, {0, 1, 0},  {0, 2, 0},  {0, 2, 3},  {0, 3, 4},  {0, 5, 4},
    {0, -1, 0}, {0, -2, 4}, {0, -3, 0}, {0, -5, 1}, {3, 0, 0},  {1, 0, 2},  {2, 2, 0},  {4, -1, 0},
};

}  // namespace

// The fast fill gives the literal algorithm's pixels in every mode, for
// clicks anywhere (walls included), reference and paint in either alpha
// form, and colour layers of other sizes.
TEST(FloodFill, MatchesTheLiteralAlgorithm) {
    std::mt19937 rng(12345);
    int compared = 0;
    for (int fixture = 0; fixture < 24; ++fixture) {
        const int w = 24 + static_cast<int>(rng() % 40), h = 20 + static_cast<int>(rng() % 30);
        const bool any_colours = fixture % 3 == 2;
        QImage ref = random_art(rng, w, h, any_colours);
        if (fixture % 4 == 1) ref = ref.convertToFormat(QImage::Format_ARGB32);
        const QImage::Format paint_fmt = fixture % 2 ? QImage::Format_ARGB32 : LAYER_FORMAT;
        const QImage shadow = random_paint(rng, w, h, paint_fmt);
        QImage color = fixture % 5 == 0 ? random_paint(rng, w + 3, h - 2, LAYER_FORMAT)
                       : fixture % 5 == 1 ? random_paint(rng, w - 4, h + 5, QImage::Format_ARGB32)
                                          : shadow.convertToFormat(LAYER_FORMAT);
        const QColor fills[] = {QColor(200, 40, 60), QColor(10, 250, 30, 128)};
        for (const Settings& s : kSettings) {
            for (int k = 0; k < 6; ++k) {
                const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
                const QColor fill = fills[k % 2];
                const bool with_shadow = k % 3 != 0;
                SCOPED_TRACE(testing::Message() << "fixture " << fixture << " e " << s.expand << " g " << s.gap
                                                << " d " << s.dilate << " click " << x << "," << y
                                                << " shadow " << with_shadow);
                const QImage got = flood_fill_composite(color, ref, x, y, fill, s.expand, s.gap, s.dilate,
                                                        QImage(), with_shadow ? shadow : QImage());
                const QImage want = literal_fill(color, ref, x, y, fill, s.expand, s.gap, s.dilate,
                                                 with_shadow ? &shadow : nullptr);
                ASSERT_EQ(got.format(), LAYER_FORMAT);
                ASSERT_EQ(got, want);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// The fill written into the layer in place gives the literal algorithm's
// pixels (cv::floodFill on the materialised wall mask, written into a copy)
// on layers wide enough for the flood's blocks, the layer itself being the
// paint as in the fill tool's click: clicks at the corners and on the edges,
// gap closing with and without dilation, the expanding mode, translucent
// and straight references, and a layer in another format.
TEST(FloodFill, InPlaceMatchesTheLiteralAlgorithm) {
    struct Fixture {
        int w, h;
        bool any_colours;
        QImage::Format ref_fmt, layer_fmt;
        double ref_opacity;  // below 1: a translucent reference
    };
    const Fixture fixtures[] = {
        {300, 70, false, LAYER_FORMAT, LAYER_FORMAT, 1.0},
        {257, 41, true, LAYER_FORMAT, LAYER_FORMAT, 1.0},
        {128, 64, false, QImage::Format_ARGB32, LAYER_FORMAT, 1.0},
        {140, 50, true, QImage::Format_ARGB32, QImage::Format_ARGB32, 1.0},
        {385, 30, true, LAYER_FORMAT, LAYER_FORMAT, 0.6},
        {160, 40, true, QImage::Format_ARGB32, LAYER_FORMAT, 0.3},
        {16, 200, false, LAYER_FORMAT, LAYER_FORMAT, 1.0},
        // Row ends of 16 and 48 pixels past the last whole 128 or 32.
        {48, 60, true, QImage::Format_ARGB32, LAYER_FORMAT, 0.5},
        {176, 40, true, LAYER_FORMAT, LAYER_FORMAT, 0.7},
    };
    const Settings modes[] = {{0, 0, 0}, {0, 3, 0}, {0, 2, 3}, {0, 5, 4}, {0, -2, 0}, {2, 0, 0}};
    std::mt19937 rng(777);
    for (const Fixture& f : fixtures) {
        QImage ref = random_art(rng, f.w, f.h, f.any_colours);
        if (f.ref_opacity < 1.0) {
            QImage faded(f.w, f.h, LAYER_FORMAT);
            faded.fill(0);
            QPainter p(&faded);
            p.setOpacity(f.ref_opacity);
            p.drawImage(0, 0, ref);
            p.end();
            ref = faded;
        }
        if (f.ref_fmt != ref.format()) ref = ref.convertToFormat(f.ref_fmt);
        // Paint with transparent gaps, so that plain clicks land on paint
        // and on bare paper.
        const QImage color = random_paint(rng, f.w, f.h, f.layer_fmt);
        std::vector<QPoint> clicks = {{0, 0}, {f.w - 1, 0}, {0, f.h - 1}, {f.w - 1, f.h - 1}, {f.w / 2, 0}, {0, f.h / 2}};
        for (int k = 0; k < 8; ++k)
            clicks.emplace_back(static_cast<int>(rng() % f.w), static_cast<int>(rng() % f.h));
        for (const Settings& s : modes) {
            for (size_t k = 0; k < clicks.size(); ++k) {
                const QPoint c = clicks[k];
                const bool with_shadow = k % 4 != 3;
                const QColor fill = k % 2 ? QColor(10, 250, 30, 128) : QColor(200, 40, 60);
                SCOPED_TRACE(testing::Message() << f.w << "x" << f.h << " e " << s.expand << " g " << s.gap << " d "
                                                << s.dilate << " click " << c.x() << "," << c.y() << " shadow "
                                                << with_shadow);
                const QImage want = literal_fill(color, ref, c.x(), c.y(), fill, s.expand, s.gap, s.dilate,
                                                 with_shadow ? &color : nullptr);
                QImage layer = color.copy();  // its own pixels, as after the press's snapshot
                const uchar* before = layer.constBits();
                const bool written = with_shadow
                                         ? flood_fill_layer(layer, ref, c.x(), c.y(), fill, s.expand, s.gap, s.dilate, layer)
                                         : flood_fill_layer(layer, ref, c.x(), c.y(), fill, s.expand, s.gap, s.dilate);
                ASSERT_EQ(layer.format(), LAYER_FORMAT);
                if (written) {
                    ASSERT_EQ(layer, want);
                    if (f.layer_fmt == LAYER_FORMAT) {
                        EXPECT_EQ(layer.constBits(), before);  // written where it lies
                    }
                } else {
                    ASSERT_EQ(want, color.convertToFormat(LAYER_FORMAT));
                }
            }
        }
    }
}

// A layer whose pixels are shared (an undo snapshot, a selection backup)
// is detached before the first write: the other image keeps its content.
TEST(FloodFill, InPlaceLeavesSharedCopiesAlone) {
    const QImage wall = from_ascii("....#...\n....#...\n....#...", {{'#', Qt::black}, {'.', Qt::white}});
    const Settings modes[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    for (const Settings& s : modes) {
        QImage layer = make_blank_layer(8, 3);
        const QImage snapshot = layer;
        const QImage before = layer.copy();
        ASSERT_TRUE(flood_fill_layer(layer, wall, 1, 1, Qt::red, s.expand, s.gap, s.dilate, layer));
        EXPECT_EQ(snapshot, before) << s.expand << " " << s.gap;
        EXPECT_NE(layer.constBits(), snapshot.constBits());
        EXPECT_EQ(layer.pixelColor(0, 0), QColor(Qt::red));
    }
    // A click outside the reference leaves the layer itself untouched.
    QImage layer = make_blank_layer(8, 3);
    const qint64 key = layer.cacheKey();
    EXPECT_FALSE(flood_fill_layer(layer, wall, 8, 0, Qt::red));
    EXPECT_EQ(layer.cacheKey(), key);
}

TEST(FloodFill, ClickOutsideReturnsTheLayerItself) {
    const QImage ref(10, 8, LAYER_FORMAT);
    QImage color = make_blank_layer(10, 8);
    const QPoint clicks[] = {{10, 0}, {0, 8}, {-1, 0}, {0, -1}, {100000, -100000}};
    for (const QPoint& c : clicks) {
        const QImage out = flood_fill_composite(color, ref, c.x(), c.y(), Qt::red);
        EXPECT_EQ(out.cacheKey(), color.cacheKey()) << c.x() << "," << c.y();
    }
    // An empty reference has no inside at all.
    EXPECT_EQ(flood_fill_composite(color, QImage(), 0, 0, Qt::red).cacheKey(), color.cacheKey());
}

namespace {

const std::map<char, QColor> kWall = {{'#', Qt::black}, {'.', Qt::white}};
const QColor kFill(200, 0, 0);

// The filled pixels of a result as text: 'o' filled, '.' not.
std::string filled(const QImage& out, const QColor& fill = kFill) {
    std::string s;
    const QRgb want = qPremultiply(fill.rgba());
    for (int y = 0; y < out.height(); ++y) {
        if (y) s += '\n';
        const auto* row = reinterpret_cast<const QRgb*>(out.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) s += row[x] == want ? 'o' : '.';
    }
    return s;
}

struct Example {
    const char* name;
    const char* wall;
    QPoint click;
    int expand, gap, dilate;
    const char* want;
};

}  // namespace

TEST(FloodFill, Examples) {
    const Example cases[] = {
        {"plain: the 4-connected unpainted area; diagonal neighbours and lines stay",
         "#######\n"
         "#..#..#\n"
         "#..#..#\n"
         "###...#\n"
         "#.....#\n"
         "#######",
         {1, 1}, 0, 0, 0,
         ".......\n"
         ".oo....\n"
         ".oo....\n"
         ".......\n"
         ".......\n"
         "......."},
        {"plain: a click on a one-pixel line moves to its upper-left free neighbour",
         "...#...\n"
         "...#...\n"
         "...#...\n"
         "...#...",
         {3, 2}, 0, 0, 0,
         "ooo....\n"
         "ooo....\n"
         "ooo....\n"
         "ooo...."},
        {"gap +2: a 3-pixel gap is closed; the grow-back covers the gap, nothing beyond",
         "..........\n"
         "..........\n"
         "..........\n"
         "###...####\n"
         "..........\n"
         "..........",
         {5, 0}, 0, 2, 0,
         "oooooooooo\n"
         "oooooooooo\n"
         "oooooooooo\n"
         "...ooo....\n"
         "..........\n"
         ".........."},
        {"gap +2 with dilation 3: the line and the two rows below are painted too",
         "........\n"
         "........\n"
         "........\n"
         "########\n"
         "........\n"
         "........\n"
         "........\n"
         "........",
         {3, 0}, 0, 2, 3,
         "oooooooo\n"
         "oooooooo\n"
         "oooooooo\n"
         "oooooooo\n"
         "oooooooo\n"
         "oooooooo\n"
         "........\n"
         "........"},
        {"gap -1: a one-pixel line vanishes and both sides are one region",
         "......\n"
         "......\n"
         "######\n"
         "......\n"
         "......",
         {2, 0}, 0, -1, 0,
         "oooooo\n"
         "oooooo\n"
         "oooooo\n"
         "oooooo\n"
         "oooooo"},
        {"gap -2 with dilation 4: the dilation has no effect",
         "......\n"
         "......\n"
         "######\n"
         "......\n"
         "......",
         {2, 0}, 0, -2, 4,
         "oooooo\n"
         "oooooo\n"
         "oooooo\n"
         "oooooo\n"
         "oooooo"},
        {"expand 1: a one-pixel gap is closed by the 3 x 3 square; walls are never painted",
         "............\n"
         ".####.#####.\n"
         ".#........#.\n"
         ".#........#.\n"
         ".#........#.\n"
         ".#........#.\n"
         ".#........#.\n"
         ".#........#.\n"
         ".##########.\n"
         "............",
         {5, 4}, 1, 0, 0,
         "............\n"
         "............\n"
         "..oooooooo..\n"
         "..oooooooo..\n"
         "..oooooooo..\n"
         "..oooooooo..\n"
         "..oooooooo..\n"
         "..oooooooo..\n"
         "............\n"
         "............"},
        {"plain: the same box leaks through its gap",
         "............\n"
         ".####.#####.\n"
         ".#........#.\n"
         ".##########.\n"
         "............",
         {5, 2}, 0, 0, 0,
         "oooooooooooo\n"
         "o....o.....o\n"
         "o.oooooooo.o\n"
         "o..........o\n"
         "oooooooooooo"},
    };
    for (const Example& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage wall = from_ascii(c.wall, kWall);
        const QImage color = make_blank_layer(wall.width(), wall.height());
        const QImage out = flood_fill_composite(color, wall, c.click.x(), c.click.y(), kFill, c.expand, c.gap,
                                                c.dilate, wall, QImage());
        EXPECT_EQ(filled(out), c.want);
    }
}

// The box example: +2 thickening fills a 3-wide interior, so the click moves
// 4 pixels to the first open pixel in scan order, outside the box; with +3
// and a 5-wide interior nothing is within reach and nothing is painted.
TEST(FloodFill, GapClosingRelocationOutOfAClosedBox) {
    std::string rows;
    const int w = 21, h = 13;
    for (int y = 0; y < h; ++y) {
        if (y) rows += '\n';
        for (int x = 0; x < w; ++x) {
            const bool wall = (y == 4 || y == 8) ? (x >= 8 && x <= 12) : (y > 4 && y < 8 && (x == 8 || x == 12));
            rows += wall ? '#' : '.';
        }
    }
    const QImage wall = from_ascii(rows.c_str(), kWall);
    const QImage color = make_blank_layer(w, h);
    const QImage out = flood_fill_composite(color, wall, 9, 6, kFill, 0, 2, 0);
    const std::string f = filled(out);
    EXPECT_EQ(f[static_cast<size_t>(6 * (w + 1) + 10)], '.') << f;  // box interior stays empty
    EXPECT_EQ(f[0], 'o') << f;                                      // the area around is filled

    std::string big;
    const int bw = 25, bh = 15;
    for (int y = 0; y < bh; ++y) {
        if (y) big += '\n';
        for (int x = 0; x < bw; ++x) {
            const bool wall_px = (y == 4 || y == 10) ? (x >= 9 && x <= 15) : (y > 4 && y < 10 && (x == 9 || x == 15));
            big += wall_px ? '#' : '.';
        }
    }
    const QImage wall2 = from_ascii(big.c_str(), kWall);
    const QImage color2 = make_blank_layer(bw, bh);
    const QImage out2 = flood_fill_composite(color2, wall2, 12, 7, kFill, 0, 3, 0);
    EXPECT_EQ(out2, color2);
}

TEST(FloodFill, PlainRecolouring) {
    // Two regions one red value apart: only the clicked one changes.
    QImage paint(6, 2, LAYER_FORMAT);
    paint.fill(0);
    for (int x = 0; x < 3; ++x) paint.setPixelColor(x, 0, QColor(30, 20, 10)), paint.setPixelColor(x, 1, QColor(30, 20, 10));
    for (int x = 3; x < 6; ++x) paint.setPixelColor(x, 0, QColor(31, 20, 10)), paint.setPixelColor(x, 1, QColor(31, 20, 10));
    QImage white(6, 2, LAYER_FORMAT);
    white.fill(Qt::white);
    EXPECT_EQ(filled(flood_fill_composite(paint, white, 0, 0, kFill, 0, 0, 0, QImage(), paint)),
              "ooo...\nooo...");

    // Two black regions joined by transparent pixels stored as (0, 0, 0, 0)
    // are both recoloured; the transparent ones are not.
    QImage black(7, 1, LAYER_FORMAT);
    black.fill(0);
    for (int x : {0, 1, 5, 6}) black.setPixelColor(x, 0, Qt::black);
    QImage white7(7, 1, LAYER_FORMAT);
    white7.fill(Qt::white);
    EXPECT_EQ(filled(flood_fill_composite(black, white7, 0, 0, kFill, 0, 0, 0, QImage(), black)), "oo...oo");

    // Paint of exactly the marker colour floods through the lines, which
    // themselves are never painted.
    const QImage wall = from_ascii("..#..", kWall);
    QImage marker(5, 1, LAYER_FORMAT);
    marker.fill(QColor(252, 253, 254));
    EXPECT_EQ(filled(flood_fill_composite(marker, wall, 0, 0, kFill, 0, 0, 0, QImage(), marker)), "oo.oo");
}

TEST(FloodFill, PlainClickOnALineFarFromFreePixels) {
    // A 15 x 15 block of line with paint under part of it; the click in the
    // middle finds no free pixel within 7.
    std::string rows;
    for (int y = 0; y < 17; ++y) {
        if (y) rows += '\n';
        rows += std::string(1, '.') + std::string(15, '#') + ".";
    }
    const QImage wall = from_ascii(rows.c_str(), kWall);
    QImage paint = make_blank_layer(17, 17);
    paint.fill(0);
    QImage painted_under = paint.copy();
    for (int y = 0; y < 17; ++y) painted_under.setPixelColor(16, y, QColor(1, 2, 3));
    // Unpainted under the click: the flood runs over the 0-valued source
    // pixels (lines and paint alike) and paints the painted ones it reaches,
    // the column right of the block; the free column left of it has value 1.
    const QImage out = flood_fill_composite(painted_under, wall, 8, 8, kFill, 0, 0, 0, QImage(), painted_under);
    for (int y = 0; y < 17; ++y) EXPECT_EQ(out.pixelColor(16, y), kFill) << y;
    EXPECT_EQ(out.pixelColor(8, 8).alpha(), 0);

    // Paint of alpha 10 or more under the click: the flood stays on
    // marker-coloured line pixels and nothing is painted.
    QImage under = paint.copy();
    under.setPixelColor(8, 8, QColor(1, 2, 3));
    const QImage out2 = flood_fill_composite(under, wall, 8, 8, kFill, 0, 0, 0, QImage(), under);
    EXPECT_EQ(out2, under);
}

TEST(FloodFill, ColourLayerOfAnotherSize) {
    QImage ref(6, 4, LAYER_FORMAT);
    ref.fill(Qt::white);
    const QImage larger = make_blank_layer(8, 5);
    EXPECT_EQ(filled(flood_fill_composite(larger, ref, 0, 0, kFill)),
              "oooooo..\noooooo..\noooooo..\noooooo..\n........");
    const QImage smaller = make_blank_layer(3, 2);
    EXPECT_EQ(filled(flood_fill_composite(smaller, ref, 5, 3, kFill)), "ooo\nooo");
}

TEST(FloodFill, FillColourIsWrittenNotBlended) {
    QImage ref(3, 1, LAYER_FORMAT);
    ref.fill(Qt::white);
    QImage color(3, 1, LAYER_FORMAT);
    color.fill(QColor(0, 0, 255));
    const QColor half(10, 250, 30, 128);
    const QImage out = flood_fill_composite(color, ref, 1, 0, half);
    const auto* row = reinterpret_cast<const QRgb*>(out.constScanLine(0));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(row[x], qPremultiply(half.rgba()));
    EXPECT_EQ(out.pixelColor(0, 0).alpha(), 128);
    // Inputs are untouched, also when the colour layer is the paint layer.
    QImage same = color.copy();
    const QImage before = same.copy();
    flood_fill_composite(same, ref, 0, 0, kFill, 0, 0, 0, QImage(), same);
    EXPECT_EQ(same, before);
}

// Hostile settings end without overflow and give what any very large
// setting gives.
TEST(FloodFill, HugeSettingsAreSafe) {
    const QImage wall = from_ascii("....\n.#..\n....", kWall);
    const QImage color = make_blank_layer(4, 3);
    for (int g : {INT_MAX, INT_MIN, 100000}) {
        const QImage out = flood_fill_composite(color, wall, 0, 0, kFill, 0, g, INT_MAX);
        EXPECT_EQ(out.size(), color.size());
    }
    for (int g : {1000000, -1000000})
        EXPECT_EQ(flood_fill_composite(color, wall, 0, 0, kFill, 0, g, 0),
                  literal_fill(color, wall, 0, 0, kFill, 0, g > 0 ? 12 : -12, 0, nullptr));
    EXPECT_EQ(flood_fill_composite(color, wall, 0, 0, kFill, INT_MAX, 0, 0).size(), color.size());
}

// ---- The two building blocks ----

TEST(FloodFill, RelocationScanOrder) {
    // At chessboard distance 2 the top-right corner comes before the pixel two
    // to the left on the click's own row.
    auto accept_set = [](std::vector<QPoint> ok) {
        return [ok](int x, int y) { return std::find(ok.begin(), ok.end(), QPoint(x, y)) != ok.end(); };
    };
    int cx = 5, cy = 5;
    EXPECT_TRUE(relocate_click(cx, cy, 11, 11, 7, accept_set({{3, 5}, {7, 3}})));
    EXPECT_EQ(QPoint(cx, cy), QPoint(7, 3));
    cx = 5, cy = 5;
    EXPECT_TRUE(relocate_click(cx, cy, 11, 11, 7, accept_set({{3, 5}, {6, 7}, {4, 6}})));
    EXPECT_EQ(QPoint(cx, cy), QPoint(4, 6));  // distance 1 beats distance 2
    cx = 5, cy = 5;
    EXPECT_FALSE(relocate_click(cx, cy, 11, 11, 2, accept_set({{5, 8}})));
    EXPECT_EQ(QPoint(cx, cy), QPoint(5, 5));  // beyond the radius: stays
    cx = 0, cy = 0;
    EXPECT_TRUE(relocate_click(cx, cy, 3, 3, 7, accept_set({{2, 2}, {-1, 0}})));
    EXPECT_EQ(QPoint(cx, cy), QPoint(2, 2));  // outside candidates are skipped

    // The ring scan finds what the full-square scan finds.
    std::mt19937 rng(99);
    for (int i = 0; i < 400; ++i) {
        const int w = 1 + static_cast<int>(rng() % 20), h = 1 + static_cast<int>(rng() % 20);
        cv::Mat m(h, w, CV_8UC1);
        cv::randu(m, 0, 100);
        m = m < 4;
        int ax = static_cast<int>(rng() % w), ay = static_cast<int>(rng() % h);
        const QPoint start(ax, ay);
        int bx = ax, by = ay;
        const int radius = static_cast<int>(rng() % 9);
        auto acc = [&](int x, int y) { return m.at<uchar>(y, x) != 0; };
        const bool fa = relocate_click(ax, ay, w, h, radius, acc);
        const bool fb = literal_relocate(bx, by, w, h, radius, acc);
        ASSERT_EQ(fa, fb);
        ASSERT_EQ(QPoint(ax, ay), QPoint(bx, by)) << "w " << w << " h " << h << " radius " << radius
                                                  << " click " << start.x() << "," << start.y();
    }
}

TEST(FloodFill, ComponentFloodMatchesOpenCv) {
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        const int w = 1 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 60);
        cv::Mat src(h, w, CV_8UC1);
        cv::randu(src, 0, 100);
        src = (src < 30 + static_cast<int>(rng() % 40)) / 255;
        const int sx = static_cast<int>(rng() % w), sy = static_cast<int>(rng() % h);
        const uchar sv = src.at<uchar>(sy, sx);
        cv::Mat mine = cv::Mat::zeros(h, w, CV_8UC1);
        const cv::Rect box = flood_component(mine, sx, sy, [&](int x, int y) { return src.at<uchar>(y, x) == sv; });
        cv::Mat mask = cv::Mat::zeros(h + 2, w + 2, CV_8UC1);
        cv::Rect cv_box;
        cv::floodFill(src, mask, {sx, sy}, 0, &cv_box, 0, 0, 4 | cv::FLOODFILL_MASK_ONLY);
        const cv::Mat theirs = mask(cv::Rect(1, 1, w, h)) == 1;
        ASSERT_EQ(cv::countNonZero(mine != theirs), 0) << i;
        std::vector<cv::Point> marked;
        cv::findNonZero(mine, marked);
        ASSERT_EQ(box, cv::boundingRect(marked));
    }
}
