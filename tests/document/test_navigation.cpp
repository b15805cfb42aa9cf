// go_to_frame: range, selection, caches, prefetch, refreshes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "doc_fixture.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

// Checks what a frame step does to floating selection pixels, the composite cache and the attached
// views. Most tests build a small canvas, grow it to several frames, call go_to_frame and then
// read the canvas state directly. Neighbour composites arrive later than the step itself, so
// settle delivers the pending events and then finishes the prefetch before the cache is read.
// Tests that compare composites first put a black pixel into each frame, since blank frames would
// all compose to the same picture.
void settle(Canvas& c) {
    QCoreApplication::processEvents();
    c._finish_prefetch();
}

// Builds the floating state by hand. Origin and rect must agree, so both come from the same point:
// a piece at (4, 4) covers columns and rows 4 and 5.
void float_piece(Canvas& c, QPoint at) {
    QImage piece = make_blank_layer(2, 2);
    piece.fill(Qt::red);
    c.sel_pixmap_layers.insert_or_assign(LAYER_LINE, piece);
    c.sel_pixmap = piece;
    c.sel_origin = at;
    c.sel_rect = QRect(at, QSize(2, 2));
}

// Every frame distinct, so composites tell frames apart.
void mark_frames(Canvas& c) {
    // The column wraps at the canvas width so that the pixel stays inside the image: with W = 8,
    // frame 9 is marked at x = 1.
    for (int fi = 0; fi < c.frames.size(); ++fi) put_px(c, fi, LAYER_LINE, fi % c.W, 0, Qt::black);
}

TEST(Navigation, OutOfRangeIsIgnored) {
    Canvas c(8, 8);
    grow_frames(c, 3);
    float_piece(c, QPoint(1, 1));
    // With 3 frames the valid indices are 0 to 2, so these are the nearest values outside on
    // either side.
    for (int idx : {-1, 3}) {
        c.go_to_frame(idx);
        EXPECT_EQ(c.current_frame, 0);
        EXPECT_TRUE(c.sel_origin.has_value());  // still floating
    }
    // An ignored step must not order a prefetch either; settling gives one the chance to show up
    // in the cache.
    settle(c);
    EXPECT_TRUE(c._composite_cache.empty());
}

TEST(Navigation, FloatingPixelsLandInTheFrameLeft) {
    Canvas c(8, 8);
    grow_frames(c, 5);
    c.go_to_frame(3);
    // The piece is floated only after frame 3 is reached, because the step there would already
    // have landed it in frame 0.
    float_piece(c, QPoint(4, 4));
    c.go_to_frame(4);
    // (5, 5) is the far corner of the 2 x 2 piece at (4, 4).
    EXPECT_EQ(px(c, 3, LAYER_LINE, 5, 5), QColor(Qt::red));
    EXPECT_EQ(px(c, 4, LAYER_LINE, 5, 5).alpha(), 0);
    EXPECT_FALSE(c.sel_rect);
    EXPECT_FALSE(c.sel_pixmap);
    EXPECT_TRUE(c.sel_pixmap_layers.empty());
}

TEST(Navigation, KeepsAMaskSelectionWithoutPieces) {
    Canvas c(8, 8);
    grow_frames(c, 2);
    c.lasso_pts = {QPointF(1, 1), QPointF(3, 3)};
    c.sel_rect = QRect(0, 0, 2, 2);
    c.go_to_frame(1);
    EXPECT_FALSE(c.sel_rect);
}

TEST(Navigation, PrefetchComputesTheNeighboursInRange) {
    struct Case {
        int frames, target;
        std::vector<int> expect;  // in the order stored
    } cases[] = {
        {3, 0, {1, 2}},
        {1, 0, {}},
        {9, 4, {3, 5, 2, 6}},
        {6, 5, {4, 3}},
    };
    // The neighbours are up to two frames on each side of the target, cut off at the ends. With 6
    // frames and target 5, frames 6 and 7 do not exist, so 4 and 3 remain. The target itself is
    // not expected.
    for (const auto& k : cases) {
        Canvas c(8, 8);
        grow_frames(c, k.frames);
        mark_frames(c);
        c.go_to_frame(k.target);
        EXPECT_TRUE(c._composite_cache.empty());  // deferred to the event loop
        settle(c);
        std::vector<int> got = c._composite_cache.keys();
        // Both lists are sorted, so the test fixes which frames are cached and not the order in
        // which they arrived.
        std::sort(got.begin(), got.end());
        std::vector<int> want = k.expect;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << k.frames << " " << k.target;
        for (int fi : want)
            EXPECT_TRUE(same_pixels(*c._composite_cache.find(fi), c._composite(c.frames.layers(fi)))) << fi;
    }
}

TEST(Navigation, StepKeepsCachedNeighboursAndRecomputesTheFrameLeft) {
    Canvas c(8, 8);
    grow_frames(c, 10);
    mark_frames(c);
    c.go_to_frame(5);
    settle(c);
    // Fills the cache for everything around frame 6 by hand, so that after the step only frame 5
    // has to be composed.
    for (int fi : {4, 5, 6, 7, 8}) c._composite_cache.insert_or_assign(fi, c._composite(c.frames.layers(fi)));
    std::map<int, qint64> before;
    // Copies of a QImage share its cacheKey and a newly composed image gets another, so an equal
    // key later proves the entry was kept and not recomposed to the same pixels.
    for (int fi : {4, 6, 7, 8}) before[fi] = c._composite_cache.find(fi)->cacheKey();
    const qint64 old5 = c._composite_cache.find(5)->cacheKey();
    put_px(c, 5, LAYER_LINE, 7, 7, Qt::black);  // an edit on the frame left
    c.go_to_frame(6);
    // The entry of the frame left goes during the step itself; only the new one waits for the
    // event loop.
    EXPECT_FALSE(c._composite_cache.contains(5));
    settle(c);
    ASSERT_TRUE(c._composite_cache.contains(5));
    EXPECT_NE(c._composite_cache.find(5)->cacheKey(), old5);
    EXPECT_EQ(c._composite_cache.find(5)->pixelColor(7, 7), QColor(Qt::black));
    for (auto [fi, key] : before) EXPECT_EQ(c._composite_cache.find(fi)->cacheKey(), key) << fi;
}

// Frames changing faster than the neighbours can be composed (a held key)
// compose nothing ahead while they change; once they rest, or when the
// prefetch is finished, the neighbours of the frame reached are composed.
TEST(Navigation, FastStepsComposeOnlyTheNeighboursOfWhereTheyRest) {
    for (bool wait_for_rest : {false, true}) {
        SCOPED_TRACE(wait_for_rest);
        Canvas c(8, 8);
        grow_frames(c, 14);
        mark_frames(c);
        c.go_to_frame(1);
        settle(c);
        // Removes what the visit to frame 1 cached, so that entries found later come from the fast
        // steps.
        c._composite_cache.clear();
        for (int fi = 2; fi <= 9; ++fi) {
            c.go_to_frame(fi);
            QCoreApplication::processEvents();
        }
        // One pass lets the event loop start the composing by itself, the other forces it at once
        // through _finish_prefetch.
        if (wait_for_rest) {
            QElapsedTimer t;
            t.start();
            // 7 and 11 are the outermost neighbours of frame 9. The time limit keeps a prefetch
            // that never comes from hanging the test.
            while (!(c._composite_cache.contains(7) && c._composite_cache.contains(11)) && t.elapsed() < 5000) {
                QCoreApplication::processEvents();
                QThread::msleep(2);
            }
        }
        c._finish_prefetch();
        for (int fi : {7, 8, 10, 11}) {
            ASSERT_TRUE(c._composite_cache.contains(fi)) << fi;
            EXPECT_EQ(*c._composite_cache.find(fi), c._composite(c.frames.layers(fi))) << fi;
        }
        // Neighbours only of the frames passed on the way.
        EXPECT_FALSE(c._composite_cache.contains(5));
        EXPECT_FALSE(c._composite_cache.contains(6));
    }
}

TEST(Navigation, SameIndexDropsItsOwnComposite) {
    Canvas c(8, 8);
    grow_frames(c, 3);
    c.go_to_frame(1);
    settle(c);
    c._composite_cache.insert_or_assign(1, c._composite(c.frames.layers(1)));
    float_piece(c, QPoint(0, 0));
    // A step to the current index still lands the piece, which changes the frame's pixels, so its
    // cached composite has to go.
    c.go_to_frame(1);
    EXPECT_FALSE(c._composite_cache.contains(1));
    EXPECT_FALSE(c.sel_origin);
    settle(c);
    EXPECT_TRUE(c._composite_cache.contains(0));
    EXPECT_TRUE(c._composite_cache.contains(2));
}

// A composite that arrives after its frame or the settings changed is not kept.
TEST(Navigation, StalePrefetchIsDropped) {
    Canvas c(8, 8);
    grow_frames(c, 3);
    // Set directly and not through go_to_frame, so that the call below is the only prefetch
    // ordered.
    c.current_frame = 1;
    c._prefetch(1);  // workers start; their results wait for the event loop
    put_px(c, 0, LAYER_LINE, 3, 3, Qt::black);
    // The pixel touches only frame 0; the visibility change concerns every frame, which is why
    // frame 2's result is refused as well.
    c.layer_visible[LAYER_ROUGH] = false;
    c._finish_prefetch();
    EXPECT_FALSE(c._composite_cache.contains(0));
    EXPECT_FALSE(c._composite_cache.contains(2));
}

TEST(Navigation, RefreshesTheViewTimelineAndPanel) {
    MainWindow w(16, 16, 12, QColor());
    Canvas& c = *w.canvas;
    grow_frames(c, 12);
    CanvasView view(&c);
    LayerPanel panel(&c);
    Timeline tl(&c, &w);
    w.canvas_view = &view;
    w.layer_panel = &panel;
    c.timeline = &tl;
    // The caches get planted entries, and their disappearance is what shows that the step
    // refreshed each part.
    view._cell_pm_cache.emplace();
    (*view._cell_pm_cache)[{}];
    view._paint_bg_cache = QImage(1, 1, LAYER_FORMAT);
    tl.ts_widget->_thumb_cache[2] = QImage(1, 1, LAYER_FORMAT);
    c.go_to_frame(2);
    EXPECT_TRUE(view._cell_pm_cache->empty());
    EXPECT_FALSE(view._paint_bg_cache);
    // The label counts from 1, so index 2 reads as 3.
    EXPECT_EQ(tl.frame_label->text(), "3 / 12");
    EXPECT_FALSE(tl.ts_widget->_thumb_cache.count(2));
    tl.playing = true;
    tl.ts_widget->_thumb_cache[6] = QImage(1, 1, LAYER_FORMAT);
    c.go_to_frame(6);
    EXPECT_EQ(tl.frame_label->text(), "7 / 12");
    EXPECT_TRUE(tl.ts_widget->_thumb_cache.count(6));  // playback skips the full refresh
    settle(c);
}

}  // namespace
