// Nearest line pixel, stop mask and trace runs.
#include <gtest/gtest.h>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "raster/line_snap.h"

namespace {

// Takes width first, while OpenCV takes rows first, hence the swapped arguments.
cv::Mat blank(int w, int h) { return cv::Mat::zeros(h, w, CV_8UC1); }

// Matrix access is row then column, so x and y change places here too.
void set(cv::Mat& m, int x, int y) { m.at<uchar>(y, x) = MASK_ON; }

TEST(AlphaMask, AnyAlphaCounts) {
    QImage img(3, 1, LAYER_FORMAT);
    img.fill(Qt::transparent);
    // Alpha 1 is the smallest visible value. It must count as line, so the mask tests for nonzero
    // alpha and applies no threshold.
    img.setPixelColor(1, 0, QColor(250, 250, 250, 1));
    img.setPixelColor(2, 0, QColor(0, 0, 0, 255));
    const cv::Mat m = alpha_mask(img);
    EXPECT_EQ(m.at<uchar>(0, 0), 0);
    EXPECT_EQ(m.at<uchar>(0, 1), MASK_ON);
    EXPECT_EQ(m.at<uchar>(0, 2), MASK_ON);
}

TEST(NearestSet, PixelUnderThePointHasDistanceZero) {
    cv::Mat m = blank(20, 20);
    set(m, 5, 5);
    set(m, 6, 5);
    EXPECT_EQ(find_nearest_set(m, QPointF(5, 5), 3), QPoint(5, 5));
}

// Equal distances need a fixed winner so that the result is repeatable. In the first mask both
// pixels are 1 away and row 9 beats row 10; in the second both are 2 away in the same row and
// column 8 beats column 12.
TEST(NearestSet, TiesGoToTheUpperRowThenTheLeftColumn) {
    cv::Mat m = blank(20, 20);
    set(m, 9, 10);   // left
    set(m, 10, 9);   // up
    EXPECT_EQ(find_nearest_set(m, QPointF(10, 10), 5), QPoint(10, 9));
    cv::Mat row = blank(20, 20);
    set(row, 8, 10);
    set(row, 12, 10);
    EXPECT_EQ(find_nearest_set(row, QPointF(10, 10), 5), QPoint(8, 10));
}

TEST(NearestSet, SearchIsADiscOfTheRadius) {
    cv::Mat m = blank(40, 40);
    set(m, 20, 20);
    EXPECT_FALSE(find_nearest_set(m, QPointF(10, 10), 10));  // 14.1 away
    // The radius is inclusive: a distance of exactly 10 is found, while 11 in the next check is
    // not.
    EXPECT_EQ(find_nearest_set(m, QPointF(10, 20), 10), QPoint(20, 20));
    EXPECT_FALSE(find_nearest_set(m, QPointF(9, 20), 10));
}

TEST(NearestSet, PointFarOffTheCanvas) {
    cv::Mat m = blank(10, 10);
    set(m, 0, 5);
    // The point may lie outside the mask as long as the disc reaches it: column 0 is 8 away from x
    // -8, beyond radius 7, but exactly 7 away from x -7.
    EXPECT_FALSE(find_nearest_set(m, QPointF(-8, 5), 7));
    EXPECT_EQ(find_nearest_set(m, QPointF(-7, 5), 7), QPoint(0, 5));
    // An empty mask gives no result, even with the point at the origin.
    EXPECT_FALSE(find_nearest_set(cv::Mat(), QPointF(0, 0), 7));
}

TEST(NearestSet, RoundsHalvesToEven) {
    cv::Mat m = blank(10, 1);
    set(m, 2, 0);
    // 2.5 rounds to 2 (distance 0), 3.5 to 4 (distance 2).
    EXPECT_EQ(find_nearest_set(m, QPointF(2.5, 0), 0), QPoint(2, 0));
    EXPECT_FALSE(find_nearest_set(m, QPointF(3.5, 0), 1));
}

// The table fits floor(w / 2) - 1, held at zero or above: 5.9 gives 2 - 1 = 1 and 6.0 gives 3 - 1
// = 2. The values just below 4, 6 and 10 pin down where the radius steps up.
TEST(StopMask, RadiusByPenWidth) {
    const struct {
        double w;
        int r;
    } cases[] = {{1.0, 0}, {3.9, 0}, {4.0, 1}, {5.9, 1}, {6.0, 2}, {8.0, 3}, {9.9, 3}, {10.0, 4}};
    for (const auto& c : cases) EXPECT_EQ(stop_mask_radius(c.w), c.r) << c.w;
}

TEST(StopMask, ThinPenSharesTheLineMaskAndWidePenErodes) {
    cv::Mat line = blank(30, 30);
    line(cv::Rect(10, 0, 3, 30)).setTo(MASK_ON);   // 3 wide
    line(cv::Rect(20, 0, 9, 30)).setTo(MASK_ON);   // 9 wide
    const cv::Mat thin = stop_mask_for(line, 3.0);
    // Equal data pointers show that radius 0 returns the same pixels without a copy, so a later
    // write to one mask would show in the other.
    EXPECT_EQ(thin.data, line.data);
    const cv::Mat wide = stop_mask_for(line, 6.0);  // r = 2, 5 x 5 ellipse
    // A 3 pixel line cannot hold a kernel 5 wide, so it vanishes from the stop mask.
    EXPECT_EQ(cv::countNonZero(wide(cv::Rect(10, 0, 3, 30))), 0);
    // The wide line covers columns 20 to 28. Taking 2 from each side leaves a core of 22 to 26, so
    // 21 and 27 are the first columns cleared.
    EXPECT_EQ(wide.at<uchar>(15, 21), 0);
    EXPECT_NE(wide.at<uchar>(15, 22), 0);
    EXPECT_NE(wide.at<uchar>(15, 26), 0);
    EXPECT_EQ(wide.at<uchar>(15, 27), 0);
    // The canvas edge does not erode the mask.
    EXPECT_NE(wide.at<uchar>(0, 24), 0);
}

using Runs = std::vector<std::pair<QPoint, QPoint>>;

// Sets the given columns in the middle row of a 20 x 3 mask; the traces below run along that row,
// y 1.
cv::Mat row_with(std::initializer_list<int> xs) {
    cv::Mat m = blank(20, 3);
    for (int x : xs) set(m, x, 1);
    return m;
}

TEST(TraceRuns, AltTraceAlongARow) {
    const cv::Mat m = row_with({3, 4, 8, 9});
    TraceState alt{true, false};
    // Drawing is on from the start, goes off on entering the line at x 3 and on again at x 8. Line
    // pixels themselves open no run, so the second run begins at x 10.
    const Runs runs = trace_runs(m, m, QPoint(0, 1), QPoint(12, 1), alt);
    EXPECT_EQ(runs, (Runs{{QPoint(0, 1), QPoint(2, 1)}, {QPoint(10, 1), QPoint(12, 1)}}));
    EXPECT_TRUE(alt.drawing);
}

TEST(TraceRuns, CtrlAltTraceAlongARowInOneAndTwoMoves) {
    const cv::Mat m = row_with({3, 4, 8, 9});
    // The opposite start: nothing is drawn until the line at x 3 turns drawing on, and the line at
    // x 8 turns it off, which leaves the gap from 5 to 7.
    TraceState one{false, true};
    EXPECT_EQ(trace_runs(m, m, QPoint(0, 1), QPoint(12, 1), one),
              (Runs{{QPoint(5, 1), QPoint(7, 1)}}));
    EXPECT_FALSE(one.drawing);
    // The same move split at x 6. The state object carries drawing over from one call to the next,
    // so it must be reused for the whole stroke; the shared pixel (6, 1) appears in both results.
    TraceState two{false, true};
    EXPECT_EQ(trace_runs(m, m, QPoint(0, 1), QPoint(6, 1), two), (Runs{{QPoint(5, 1), QPoint(6, 1)}}));
    EXPECT_EQ(trace_runs(m, m, QPoint(6, 1), QPoint(12, 1), two), (Runs{{QPoint(6, 1), QPoint(7, 1)}}));
}

TEST(TraceRuns, OnePixelMoveOntoALine) {
    const cv::Mat m = row_with({5});
    TraceState st{true, false};
    // The start pixel is drawn before the line at x 5 switches drawing off, so the run has equal
    // ends.
    EXPECT_EQ(trace_runs(m, m, QPoint(4, 1), QPoint(5, 1), st), (Runs{{QPoint(4, 1), QPoint(4, 1)}}));
    EXPECT_FALSE(st.drawing);
}

TEST(TraceRuns, SharedStopPixelDoesNotSwitchTwice) {
    const cv::Mat m = row_with({5});
    TraceState st{false, true};
    trace_runs(m, m, QPoint(0, 1), QPoint(5, 1), st);  // enters the line: drawing on
    EXPECT_TRUE(st.drawing);
    EXPECT_TRUE(st.prev_on_stop);
    // The second move starts on the stop pixel where the first ended. The remembered prev_on_stop
    // keeps this from counting as a new entry, which would turn drawing off and lose the run from
    // 6 to 8.
    const Runs r = trace_runs(m, m, QPoint(5, 1), QPoint(8, 1), st);
    EXPECT_EQ(r, (Runs{{QPoint(6, 1), QPoint(8, 1)}}));
}

TEST(TraceRuns, CtrlAltStartingOnALineIgnoresIt) {
    // Lines A (x 1), B (x 6), C (x 11): drawn from past B up to C only.
    const cv::Mat m = row_with({1, 6, 11});
    TraceState st{false, true};
    // The start on A causes no switch. B at x 6 turns drawing on and C at x 11 turns it off, so
    // nothing after x 11 is drawn.
    const Runs r = trace_runs(m, m, QPoint(1, 1), QPoint(14, 1), st);
    EXPECT_EQ(r, (Runs{{QPoint(7, 1), QPoint(10, 1)}}));
}

TEST(TraceRuns, WidePenLinesNinePixelsWide) {
    // Pen width 6: r = 2; lines 9 wide crossed at right angles.
    cv::Mat line = blank(60, 3);
    line(cv::Rect(10, 0, 9, 3)).setTo(MASK_ON);
    line(cv::Rect(30, 0, 9, 3)).setTo(MASK_ON);
    line(cv::Rect(50, 0, 9, 3)).setTo(MASK_ON);
    // With 2 pixels taken from each side the cores are 12 to 16, 32 to 36 and 52 to 56. Switching
    // follows these cores, while the full line mask decides where a run may begin.
    const cv::Mat stop = stop_mask_for(line, 6.0);
    TraceState ctrl_alt{false, true};
    const Runs r = trace_runs(line, stop, QPoint(0, 1), QPoint(59, 1), ctrl_alt);
    // Drawing turns on entering the first line's core (x 12); the run starts
    // past its far edge (x 19) and ends on the second line's second pixel;
    // the third line turns drawing on again from its far edge on.
    EXPECT_EQ(r, (Runs{{QPoint(19, 1), QPoint(31, 1)}, {QPoint(59, 1), QPoint(59, 1)}}));
}

TEST(TraceRuns, LineErodedAwayIsPassedOver) {
    cv::Mat line = blank(30, 3);
    line(cv::Rect(10, 0, 3, 3)).setTo(MASK_ON);
    const cv::Mat stop = stop_mask_for(line, 6.0);
    TraceState alt{true, false};
    // At radius 2 the 3 pixel line leaves no stop pixels. An open run is not cut by the line mask
    // alone, so it continues across x 10 to 12.
    const Runs r = trace_runs(line, stop, QPoint(0, 1), QPoint(20, 1), alt);
    // The run opened before the line and nothing switched.
    EXPECT_EQ(r, (Runs{{QPoint(0, 1), QPoint(20, 1)}}));
}

}  // namespace
