// Guides drawn over the artwork: marching ants at a fixed phase, bands,
// lasso, curve and spline previews, the Shift line.
#include <gtest/gtest.h>

#include "app/cell_names.h"
#include "view_fixture.h"

namespace {
const QRgb BLACK = 0xff000000u, WHITE = 0xffffffffu;

// Rows come first in cv::Mat, hence H before W. The rectangle must lie inside the canvas, since
// OpenCV refuses a submatrix that reaches past the matrix.
cv::Mat mask_of(const Canvas& c, const QRect& r) {
    cv::Mat m(c.H, c.W, CV_8UC1, cv::Scalar(0));
    m(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(MASK_ON);
    return m;
}

// Which pixels of the shown canvas differ from the bare artwork.
std::vector<QPoint> marked(ViewFixture& f, const QImage& shot) {
    // The reference has no guides in it. A guide pixel that happens to have the artwork's colour
    // goes unnoticed, which is why tests that count ants first paint the layer green.
    const QImage ref = reference_frame(*f.canvas);
    std::vector<QPoint> out;
    for (int y = 0; y < f.canvas->H; ++y)
        for (int x = 0; x < f.canvas->W; ++x)
            if (f.at(shot, x, y) != ref.pixel(x, y)) out.push_back(QPoint(x, y));
    return out;
}

// Exact matches only: a guide pixel blended with what lies under it is not counted, so callers
// compare with a lower bound or with zero.
int count_colour(ViewFixture& f, const QImage& shot, const QColor& c) {
    int n = 0;
    for (int y = 0; y < f.canvas->H; ++y)
        for (int x = 0; x < f.canvas->W; ++x)
            if (f.at(shot, x, y) == c.rgba()) ++n;
    return n;
}
}  // namespace

// An edge pixel is black while (x + y + phase) mod 6 is below 3, else white: (2, 0) gives 2 and
// (3, 0) gives 3. A phase of 3 is half the period, so the colours just swap.
TEST(ViewGuides, AntsAlternateThreeAndThreeAndShiftWithThePhase) {
    ViewFixture f;
    Canvas& c = *f.canvas;
    c.auto_sel_mask = mask_of(c, QRect(0, 0, 8, 4));
    f.view->_march_offset = 0;
    QImage shot = f.render();
    EXPECT_EQ(f.at(shot, 0, 0), BLACK);
    EXPECT_EQ(f.at(shot, 2, 0), BLACK);
    EXPECT_EQ(f.at(shot, 3, 0), WHITE);
    EXPECT_EQ(f.at(shot, 0, 3), WHITE);  // (0 + 3) mod 6 = 3
    EXPECT_EQ(f.at(shot, 4, 2), QColor(Qt::white).rgba());  // inside: artwork
    f.view->_march_offset = 3;
    shot = f.render();
    EXPECT_EQ(f.at(shot, 0, 0), WHITE);
    EXPECT_EQ(f.at(shot, 3, 0), BLACK);
}

// A selected pixel carries ants if one of its four side neighbours is unselected or off the
// canvas. A full 16 by 12 selection thus gives 32 + 20 = 52. The 7 by 7 block gives 24 on its rim,
// and the hole at its centre adds 4; the hole's diagonal neighbours keep all four sides selected
// and stay bare.
TEST(ViewGuides, AntsFollowTheFourNeighbourEdge) {
    struct Case {
        QRect sel;
        QPoint hole;  // (-1, -1): none
        int expected;
    };
    for (const Case& k : {Case{QRect(5, 5, 1, 1), {-1, -1}, 1},
                          Case{QRect(0, 0, 16, 12), {-1, -1}, 2 * 16 + 2 * 10},
                          Case{QRect(2, 2, 7, 7), {5, 5}, 24 + 4}}) {
        ViewFixture f;
        Canvas& c = *f.canvas;
        c.auto_sel_mask = mask_of(c, k.sel);
        if (k.hole.x() >= 0) c.auto_sel_mask.at<unsigned char>(k.hole.y(), k.hole.x()) = 0;
        f.paint_rect(LAYER_SHADOW, QRect(0, 0, 16, 12), QColor(30, 90, 30));  // ants differ from it
        const std::vector<QPoint> ants = marked(f, f.render());
        EXPECT_EQ(static_cast<int>(ants.size()), k.expected);
        if (k.hole.x() >= 0) {
            const auto has = [&](int x, int y) {
                return std::find(ants.begin(), ants.end(), QPoint(x, y)) != ants.end();
            };
            EXPECT_TRUE(has(4, 5) && has(6, 5) && has(5, 4) && has(5, 6));
            EXPECT_FALSE(has(4, 4) || has(6, 6));
        }
    }
}

TEST(ViewGuides, AntsUnderAPenToolAndAfterTheMaskChangesInPlace) {
    ViewFixture f;
    Canvas& c = *f.canvas;
    c.tool = TOOL_PEN;
    f.paint_rect(LAYER_SHADOW, QRect(0, 0, 16, 12), QColor(30, 90, 30));
    // Nine pixels with one inside give 8 ants. Widening to 6 by 3 leaves 4 of 18 inside, so 14.
    // The matrix keeps its buffer, so an outline cached by identity alone would still show 8.
    c.auto_sel_mask = mask_of(c, QRect(2, 2, 3, 3));
    EXPECT_EQ(marked(f, f.render()).size(), 8u);
    // Grown where it stands: the outline follows.
    c.auto_sel_mask(cv::Rect(2, 2, 6, 3)).setTo(MASK_ON);
    EXPECT_EQ(marked(f, f.render()).size(), 14u);
    c.auto_sel_mask = cv::Mat();
    EXPECT_TRUE(marked(f, f.render()).empty());
}

TEST(ViewGuides, BandsInTheModeColours) {
    struct Case {
        ToolId tool;
        QString mode;
        QColor colour;
    };
    // Add and subtract share their colours between the two tools; only the new mode tells
    // rectangle from ellipse.
    for (const Case& k : {Case{TOOL_RECT, "new", QColor(0, 120, 215)},
                          Case{TOOL_RECT, "add", QColor(0, 200, 80)},
                          Case{TOOL_RECT, "subtract", QColor(220, 50, 50)},
                          Case{TOOL_ELLIPSE, "new", QColor(180, 80, 220)},
                          Case{TOOL_ELLIPSE, "add", QColor(0, 200, 80)},
                          Case{TOOL_ELLIPSE, "subtract", QColor(220, 50, 50)}}) {
        ViewFixture f(30, 20);
        Canvas& c = *f.canvas;
        c.tool = k.tool;
        c._rect_mode = c._ellipse_mode = k.mode;
        c.sel_rect = QRect(3, 3, 20, 12);
        c.drawing = true;
        const QImage shot = f.render();
        SCOPED_TRACE(k.tool.toStdString() + " " + k.mode.toStdString());
        EXPECT_GT(count_colour(f, shot, k.colour), 6);
        for (const QColor& other : {QColor(0, 120, 215), QColor(0, 200, 80), QColor(220, 50, 50),
                                    QColor(180, 80, 220)})
            if (other != k.colour) {
                EXPECT_EQ(count_colour(f, shot, other), 0);
            }
        // Nothing outside the rectangle, nothing once the drag ends.
        for (const QPoint& p : marked(f, shot)) EXPECT_TRUE(QRect(3, 3, 21, 13).contains(p));
        // The rectangle stays set; clearing the drag flag alone must hide the band.
        c.drawing = false;
        EXPECT_TRUE(marked(f, f.render()).empty());
    }
}

TEST(ViewGuides, LassoNeedsTwoPointsAndIsClippedToTheCanvas) {
    ViewFixture f(30, 20);
    Canvas& c = *f.canvas;
    c.lasso_pts = {QPointF(4, 5)};
    EXPECT_TRUE(marked(f, f.render()).empty());
    // The first segment runs level along y = 5, where the loop below reads it; the last point lies
    // past the right edge of the 30 pixel wide canvas.
    c.lasso_pts = {QPointF(4, 5), QPointF(20, 5), QPointF(40, 15)};
    c._lasso_mode = "add";
    const QImage shot = f.render();
    const auto m = marked(f, shot);
    EXPECT_GT(m.size(), 20u);
    const QRgb main = QColor(0, 200, 80).rgba();
    // Painted rather than written out as a number, so the blend of white at alpha 160 is rounded
    // the way the painter rounds it in the layer format.
    const QRgb overlay_on_main = [] {
        QImage px(1, 1, LAYER_FORMAT);
        px.fill(QColor(0, 200, 80));
        QPainter p(&px);
        p.fillRect(0, 0, 1, 1, QColor(255, 255, 255, 160));
        return px.pixel(0, 0);
    }();
    // The path shows its main colour, dotted with the white overlay.
    int main_px = 0, dots = 0;
    for (int x = 5; x < 20; ++x) {
        const QRgb v = f.at(shot, x, 5);
        main_px += v == main;
        dots += v == overlay_on_main;
    }
    EXPECT_GT(main_px, 3);
    EXPECT_GT(dots, 3);
}

TEST(ViewGuides, CurvePreviewEndsAtTheDraggedPoint) {
    ViewFixture f(30, 20);
    Canvas& c = *f.canvas;
    c.tool = TOOL_CURVE;
    c.brush_size = 1;
    c.curve_pts = {QPointF(3, 10)};
    c.curve_drag_pos = QPointF(25, 10);
    f.view->_cursor_pos = f.wpos(27, 2);  // ignored while a point is dragged
    const QImage shot = f.render();
    // A straight segment to the dragged point, at 0.65 of black.
    const QRgb path = qRgb(90, 90, 90);
    // The expected grey is 255 - 165 = 90, as 0.65 * 255 is 165.75 cut to 165. The loop starts at
    // x = 10, clear of the marker of radius 5 around x = 3.
    int on_line = 0;
    for (int x = 10; x < 25; ++x) on_line += f.at(shot, x, 10) == path;
    EXPECT_GE(on_line, 12);
    EXPECT_EQ(f.at(shot, 20, 3), QColor(Qt::white).rgba());
    // The first point's marker: yellow outline of radius 5.
    EXPECT_EQ(f.at(shot, 3, 5), QColor(255, 220, 60).rgba());
}

TEST(ViewGuides, SplinePreviewMarkersAndNoCursorNoPreview) {
    ViewFixture f(30, 20);
    Canvas& c = *f.canvas;
    c.tool = TOOL_SPLINE;
    // The flag marks a corner point. Its square reaches 4 pixels each way from (20, 10), so its
    // top corners are (16, 6) and (24, 6).
    c.spline_pts = {SplinePoint{QPointF(4, 4), false}, SplinePoint{QPointF(20, 10), true}};
    // This position stands for no cursor; then even the points already set are not drawn.
    f.view->_cursor_pos = QPointF(-999, -999);
    EXPECT_TRUE(marked(f, f.render()).empty());
    f.view->_cursor_pos = f.wpos(26, 16);
    const QImage shot = f.render();
    // The corner point's orange square: outline from (16, 6).
    EXPECT_EQ(f.at(shot, 16, 6), QColor(255, 160, 40).rgba());
    EXPECT_EQ(f.at(shot, 24, 6), QColor(255, 160, 40).rgba());
    // The first point: yellow ring over its blue marker.
    EXPECT_EQ(f.at(shot, 4, 9), QColor(255, 220, 60).rgba());
}

TEST(ViewGuides, ShiftLinePreviewInThePenColour) {
    ViewFixture f(30, 20);
    Canvas& c = *f.canvas;
    c.tool = TOOL_COLOR_PEN;
    c.brush_size = 1;
    c.shift_line_active = true;
    c.shift_line_start = QPointF(2, 8);
    c.shift_line_end = QPointF(22, 8);
    const QImage shot = f.render();
    // The white keeps 0.4 of 255, which is 102; one level of slack covers rounding.
    const QRgb v = f.at(shot, 12, 8);  // black at 0.6 over white
    for (int ch : {qRed(v), qGreen(v), qBlue(v)}) EXPECT_NEAR(ch, 102, 1);
    c.shift_line_start.reset();  // from the end itself: one dot
    EXPECT_LE(marked(f, f.render()).size(), 2u);
}

TEST(ViewGuides, GuidesLeaveTheComposedFrameBare) {
    ViewFixture f(30, 20);
    Canvas& c = *f.canvas;
    c.lasso_pts = {QPointF(2, 2), QPointF(25, 15)};
    c.auto_sel_mask = mask_of(c, QRect(5, 5, 6, 6));
    // Composes the frame while guides are showing. Were they painted into the kept frame instead
    // of over it, the second render would still show them.
    f.render();
    c.lasso_pts.clear();
    c.auto_sel_mask = cv::Mat();
    // Nothing changed in the artwork, so nothing is composed again.
    EXPECT_TRUE(marked(f, f.render()).empty());
}
