#pragma once
// Fixed tables that belong to one widget class each. They live here, free of
// widgets, so the classes can alias them (`static constexpr int FRAME_W =
// timeline_strip::FRAME_W;`) and widget-free code and tests can read them.
#include <QString>
#include <algorithm>
#include <array>
#include <vector>

namespace cell_row {
// The one drag format a cell row offers and accepts; the payload is the
// dragged row's index as decimal text.
inline constexpr const char* MIME = "application/cell-row-index";
}  // namespace cell_row

namespace timeline_strip {
// Geometry of the timeline strip, in pixels. From the top: tag band, header
// row, thumbnail row, one row per cell, the rough row. From the left: the
// label column, then the frames, each FRAME_W times its hold wide.
inline constexpr int LABEL_W = 60;
inline constexpr int CELL_H = 46;
inline constexpr int ROUGH_H = 22;
inline constexpr int FRAME_W = 64;
inline constexpr int TAG_H = 14;
inline constexpr int HEADER_H = 20;
inline constexpr int THUMB_H = 56;

// Width of a frame of the given hold. Holds are at least 1; a smaller value
// (which no valid document holds) still takes one unit so hit tests never
// meet a zero-width frame.
inline constexpr int frame_width(int hold) { return FRAME_W * std::max(1, hold); }

// Height of the tag band, header and thumbnail row above the first cell row.
inline constexpr int top_height() { return TAG_H + HEADER_H + THUMB_H; }

// Heights of the rows under top_height(), top to bottom: one per cell, then
// the rough row.
inline std::vector<int> row_heights(int cell_count) {
    std::vector<int> rows(static_cast<size_t>(std::max(0, cell_count)), CELL_H);
    rows.push_back(ROUGH_H);
    return rows;
}

// Total height of a strip with the given number of cells.
inline constexpr int strip_height(int cell_count) {
    return top_height() + CELL_H * std::max(0, cell_count) + ROUGH_H;
}
}  // namespace timeline_strip

namespace timeline_tags {
inline constexpr std::array<const char*, 8> TAG_COLORS = {
    "#4477cc", "#44aa66", "#cc4444", "#aa6600", "#7744aa", "#448899", "#cc6688", "#667733"};

// The colour proposed for a new tag when the document already holds
// `tag_def_count` tag definitions.
inline QString new_tag_color(int tag_def_count) {
    const int n = static_cast<int>(TAG_COLORS.size());
    return QString::fromLatin1(TAG_COLORS[((tag_def_count % n) + n) % n]);
}
}  // namespace timeline_tags
