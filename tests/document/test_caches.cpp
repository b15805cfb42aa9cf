// Dropping and trimming the composite caches.
#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "view/canvas_view.h"

namespace {

QImage tiny() { return QImage(1, 1, LAYER_FORMAT); }

// The keys come in the order of insertion, so comparing them with a list checks the order as well
// as which frames are left.
std::vector<int> cached(const Canvas& c) { return c._composite_cache.keys(); }

TEST(Caches, TrimKeepsTheNearestFrames) {
    struct Case {
        int keep, current;
        std::vector<int> inserted;
        std::vector<int> left;
    } cases[] = {
        {2, 5, {7, 3, 5}, {7, 5}},          // tie: the one cached later goes
        {2, 5, {3, 7, 5}, {3, 5}},
        {2, 5, {7, 3}, {7, 3}},             // within bounds: nothing goes
        {2, 0, {9, 1, 4}, {1, 4}},          // current frame not cached
    };
    for (const auto& k : cases) {
        Canvas c(2, 2);
        c.current_frame = k.current;
        for (int fi : k.inserted) c._composite_cache.insert_or_assign(fi, tiny());
        c._trim_composite_cache(k.keep);
        EXPECT_EQ(cached(c), k.left) << k.current;
    }
}

// Without an argument the bound is 40 entries: 40 pass untouched, and the 41st forces one out. On
// the tie the later entry, 40, goes.
TEST(Caches, TrimAtFortyOne) {
    Canvas c(2, 2);
    c.current_frame = 20;
    for (int fi = 0; fi < 40; ++fi) c._composite_cache.insert_or_assign(fi, tiny());
    c._trim_composite_cache();
    EXPECT_EQ(c._composite_cache.size(), 40);
    c._composite_cache.insert_or_assign(40, tiny());  // 0 and 40 are both 20 away
    c._trim_composite_cache();
    EXPECT_EQ(c._composite_cache.size(), 40);
    EXPECT_TRUE(c._composite_cache.contains(0));
    EXPECT_FALSE(c._composite_cache.contains(40));
}

// Puts something in each cache, so one that an invalidation skips shows up. Two composites are
// needed to tell dropping the current frame's from dropping them all.
void fill_caches(Canvas& c) {
    c._wall_pm_cache.insert("w", tiny());
    c._color_mask_cache.insert_or_assign(ColorMaskKey{1, {}}, tiny());
    c._ctrl_mask_cache = cv::Mat(2, 2, CV_8UC1, cv::Scalar(255));
    c._base_layer_cache = true;
    c._composite_cache.insert_or_assign(0, tiny());
    c._composite_cache.insert_or_assign(1, tiny());
}

TEST(Caches, WallInvalidationDropsTheCurrentFramesPictures) {
    Canvas c(2, 2);
    fill_caches(c);
    c.current_frame = 1;
    c._invalidate_wall_cache();
    EXPECT_TRUE(c._wall_pm_cache.isEmpty());
    EXPECT_TRUE(c._color_mask_cache.empty());
    EXPECT_TRUE(c._ctrl_mask_cache.empty());
    EXPECT_FALSE(c._base_layer_cache);
    // Only frame 1 was current, so the composite of frame 0 has to survive.
    EXPECT_EQ(cached(c), std::vector<int>{0});
    c.current_frame = 5;  // no entry: no error, the others stay
    c._invalidate_wall_cache();
    EXPECT_EQ(cached(c), std::vector<int>{0});
}

TEST(Caches, AllInvalidationDropsEverythingAndTheViews) {
    Canvas c(2, 2);
    fill_caches(c);
    c._invalidate_all_composite_cache();  // no view: no error
    EXPECT_TRUE(c._composite_cache.empty());
    EXPECT_TRUE(c._wall_pm_cache.isEmpty());
    EXPECT_TRUE(c._color_mask_cache.empty());
    EXPECT_TRUE(c._ctrl_mask_cache.empty());
    EXPECT_FALSE(c._base_layer_cache);

    CanvasView view(&c);
    view._paint_bg_cache = tiny();
    c._invalidate_all_composite_cache();  // a view that never painted
    EXPECT_FALSE(view._cell_pm_cache.has_value());
    EXPECT_FALSE(view._paint_bg_cache.has_value());
    // An entry is put in by hand because the view has not painted. Invalidation must empty this
    // map but keep the optional engaged, whereas the background optional is reset.
    view._cell_pm_cache.emplace();
    (*view._cell_pm_cache)[{}];
    view._paint_bg_cache = tiny();
    c._invalidate_all_composite_cache();
    ASSERT_TRUE(view._cell_pm_cache.has_value());
    EXPECT_TRUE(view._cell_pm_cache->empty());
    EXPECT_FALSE(view._paint_bg_cache.has_value());
}

}  // namespace
