/*
 * Pins the tag colour cycle, the timeline strip's sizes and the row MIME string to literal values,
 * so a changed constant or formula shows up here.
 */
#include <gtest/gtest.h>

#include "app/class_tables.h"

namespace {

TEST(ClassTables, NewTagColourCyclesByDefinitionCount) {
    // The colours repeat after eight: 8 gives the colour of 0, and 11 that of 3.
    const std::pair<int, const char*> cases[] = {
        {0, "#4477cc"}, {3, "#aa6600"}, {7, "#667733"}, {8, "#4477cc"}, {11, "#aa6600"}};
    for (auto [count, color] : cases)
        EXPECT_EQ(timeline_tags::new_tag_color(count), QString::fromLatin1(color)) << count;
}

TEST(ClassTables, StripGeometry) {
    using namespace timeline_strip;
    EXPECT_EQ(frame_width(1), 64);
    EXPECT_EQ(frame_width(3), 192);
    EXPECT_EQ(frame_width(0), 64);  // never a zero-width frame
    EXPECT_EQ(top_height(), 90);
    // One 46 per row plus a closing 22, which remains even without rows.
    EXPECT_EQ(row_heights(2), (std::vector<int>{46, 46, 22}));
    EXPECT_EQ(row_heights(0), (std::vector<int>{22}));
    EXPECT_EQ(strip_height(2), 90 + 46 + 46 + 22);
    EXPECT_EQ(LABEL_W, 60);
}

TEST(ClassTables, CellRowMime) {
    EXPECT_STREQ(cell_row::MIME, "application/cell-row-index");
}

}  // namespace
