// Segment drawing: layer, colour, width and composition by tool; the
// eraser's targets and clip; the shadow pen's confinement.
#include "test_stroke_fixture.h"

namespace {

using Segment = DrawFixture;

// One row of the tool table. The current layer and the drawn layer are kept apart because the
// shadow pen paints on LAYER_SHADOW even while another layer is current.
struct ToolCase {
    const char* name;
    ToolId tool;
    int current;         // current layer
    int drawn;           // layer that receives the segment
    QColor colour;       // straight colour expected on it
    int width;           // painted column of a horizontal segment
};

class SegmentTable : public DrawFixture, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(SegmentTable, DrawsWithTheToolsPen) {
    const ToolCase k = GetParam();
    c->tool = k.tool;
    // Each pen gets a size of its own, so a tool that read another pen's size would show up as a
    // wrong column count.
    c->current_layer = k.current;
    c->brush_size = 3;
    c->color_pen_size = 5;
    c->shadow_pen_size = 7;
    c->rough_pen_size = 9;
    // Full pressure leaves the nominal size unchanged: a line pen of size 3 must paint exactly 3
    // pixels of column 30.
    c->pen_pressure_enabled = true;
    c->pressure = 1.0;
    c->rough_pen_color = QColor(200, 100, 100);  // opaque here, to read it back exactly
    c->_draw_line(QPointF(10, 30), QPointF(50, 30));
    EXPECT_EQ(px(k.drawn, 30, 30), k.colour) << k.name;
    EXPECT_EQ(column_count(k.drawn, 30), k.width) << k.name;
    // Every other layer must stay empty, which catches a segment that also lands on the current
    // layer.
    for (int li = 0; li < c->current_layers().size(); ++li)
        if (li != k.drawn) {
            EXPECT_EQ(opaque_count(li), 0) << k.name << " layer " << li;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SegmentTable,
    ::testing::Values(ToolCase{"pen", TOOL_PEN, LAYER_LINE, LAYER_LINE, QColor(Qt::black), 3},
                      ToolCase{"colour pen", TOOL_COLOR_PEN, LAYER_COLOR, LAYER_COLOR,
                               QColor(0, 0, 255), 5},
                      ToolCase{"shadow pen", TOOL_SHADOW_PEN, LAYER_LINE, LAYER_SHADOW,
                               QColor(0xf5, 0xb8, 0x7a), 7},
                      ToolCase{"shadow pen, rough current", TOOL_SHADOW_PEN, LAYER_ROUGH,
                               LAYER_SHADOW, QColor(0xf5, 0xb8, 0x7a), 7},
                      ToolCase{"rough pen", TOOL_ROUGH_PEN, LAYER_ROUGH, LAYER_ROUGH,
                               QColor(200, 100, 100), 9},
                      ToolCase{"spline: the line pen", TOOL_SPLINE, LAYER_LINE, LAYER_LINE,
                               QColor(Qt::black), 3}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "shadow pen, rough current"
        // becomes "shadow_pen__rough_current". The cast keeps isalnum defined for negative char
        // values.
        std::string s = info.param.name;
        for (char& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST_F(Segment, RoughPenIgnoresPressureAndIsTranslucent) {
    c->tool = TOOL_ROUGH_PEN;
    c->current_layer = LAYER_ROUGH;
    c->pen_pressure_enabled = true;
    // A pressure this low would thin a pressure-sensitive pen; the rough pen must still paint its
    // full 5 pixels.
    c->pressure = 0.2;
    c->_draw_line(QPointF(10, 30), QPointF(50, 30));
    EXPECT_EQ(column_count(LAYER_ROUGH, 30), 5);
    EXPECT_EQ(alpha(LAYER_ROUGH, 30, 30), 180);
}

TEST_F(Segment, EraserWidthIgnoresPressureAndHasALowerBound) {
    c->tool = TOOL_ERASER;
    // Erasing is measured on a filled layer: the erased width is the canvas height minus the
    // pixels still painted in the column.
    layer(LAYER_LINE).fill(Qt::black);
    c->eraser_size = 6;
    c->pen_pressure_enabled = true;
    c->pressure = 0.1;
    c->_draw_line(QPointF(10, 30), QPointF(50, 30));
    EXPECT_EQ(c->H - column_count(LAYER_LINE, 30), 6);
    EXPECT_EQ(px(LAYER_LINE, 30, 30), QColor(0, 0, 0, 0));
    // Refilled so that the gap of the first stroke is not counted with the second.
    layer(LAYER_LINE).fill(Qt::black);
    // Size 0 still erases a line one pixel wide.
    c->eraser_size = 0;
    c->_draw_line(QPointF(10, 20), QPointF(50, 20));
    EXPECT_EQ(c->H - column_count(LAYER_LINE, 30), 1);
}

TEST_F(Segment, EraserTargetsPerCellAllAndRough) {
    c->_add_cell();
    c->_add_cell();
    c->tool = TOOL_ERASER;
    // The middle cell is used, so that targets taken from the first or the last cell would not
    // match.
    const CellInfo b = c->cells[1];
    c->current_layer = b.color;
    EXPECT_EQ(c->_eraser_targets(), (std::vector<int>{b.line, b.color, b.shadow}));
    c->cell_mode = QStringLiteral("all");
    std::vector<int> all;
    // The expected list runs in cell order, with line, colour and shadow within each cell; the
    // vector comparison makes that order part of the contract.
    for (const CellInfo& cell : c->cells) all.insert(all.end(), {cell.line, cell.color, cell.shadow});
    EXPECT_EQ(c->_eraser_targets(), all);
    // The rough layer wins over the cell mode, which is still "all" here.
    c->current_layer = LAYER_ROUGH;
    EXPECT_EQ(c->_eraser_targets(), std::vector<int>{LAYER_ROUGH});
}

TEST_F(Segment, EraserClearsItsTargetsOnly) {
    c->_add_cell();
    const int n = c->current_layers().size();
    // Opaque layers make the result readable from alpha alone: 0 where erased, 255 where
    // untouched.
    for (int li = 0; li < n; ++li) layer(li).fill(Qt::red);
    c->tool = TOOL_ERASER;
    const CellInfo b = c->cells[1];
    c->current_layer = b.color;
    c->_draw_line(QPointF(10, 30), QPointF(50, 30));
    for (int li = 0; li < n; ++li) {
        const bool target = li == b.line || li == b.color || li == b.shadow;
        EXPECT_EQ(alpha(li, 30, 30), target ? 0 : 255) << li;
    }
    c->cell_mode = QStringLiteral("all");
    // Each pass uses a row of its own, so clearings from the pass before cannot be mistaken for
    // this one.
    c->_draw_line(QPointF(10, 40), QPointF(50, 40));
    for (int li = 0; li < n; ++li) EXPECT_EQ(alpha(li, 30, 40), li == LAYER_ROUGH ? 255 : 0) << li;
    c->current_layer = LAYER_ROUGH;
    c->_draw_line(QPointF(10, 50), QPointF(50, 50));
    EXPECT_EQ(alpha(LAYER_ROUGH, 30, 50), 0);
}

TEST_F(Segment, EraserIsClippedToTheSelectionOfItsStroke) {
    layer(LAYER_LINE).fill(Qt::black);
    c->tool = TOOL_ERASER;
    c->eraser_size = 4;
    // The selection spans x 20 to 29, so the probes at 10 and 40 lie outside it and 25 lies
    // inside.
    select(QRect(20, 0, 10, 64));
    // A drag is used rather than _draw_line because the clip belongs to a whole stroke, from press
    // to release.
    drag({QPoint(5, 30), QPoint(60, 30)});
    EXPECT_EQ(alpha(LAYER_LINE, 10, 30), 255);
    EXPECT_EQ(alpha(LAYER_LINE, 25, 30), 0);
    EXPECT_EQ(alpha(LAYER_LINE, 40, 30), 255);
    // A new selection clips the next stroke.
    select(QRect(40, 0, 10, 64));
    drag({QPoint(5, 40), QPoint(60, 40)});
    EXPECT_EQ(alpha(LAYER_LINE, 25, 40), 255);
    EXPECT_EQ(alpha(LAYER_LINE, 45, 40), 0);
    // A mask without a set pixel is no selection.
    c->auto_sel_mask = cv::Mat::zeros(c->H, c->W, CV_8UC1);
    drag({QPoint(5, 50), QPoint(60, 50)});
    EXPECT_EQ(alpha(LAYER_LINE, 10, 50), 0);
}

TEST_F(Segment, ShadowPenKeepsTheOutsideOfTheSelection) {
    // A translucent band crosses the selection edge, so the outside has to come back with its
    // exact colour and alpha, not merely empty.
    paint(LAYER_SHADOW, QRect(0, 0, 64, 10), QColor(0, 120, 0, 100));
    // A deep copy, independent of whatever the stroke does to the layer.
    const QImage before = layer(LAYER_SHADOW).copy();
    select(QRect(20, 0, 20, 64));
    c->tool = TOOL_SHADOW_PEN;
    c->current_layer = LAYER_SHADOW;
    c->shadow_pen_size = 5;
    // The path enters and leaves the selection more than once, so confinement has to hold along
    // the whole stroke.
    drag({QPoint(5, 5), QPoint(30, 5), QPoint(60, 30), QPoint(10, 50)});
    EXPECT_FALSE(c->_shadow_pen_backup.has_value());  // dropped at the release
    const QImage& after = layer(LAYER_SHADOW);
    // Counted because a pen that drew nothing would also leave the outside unchanged.
    int changed_inside = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 20 && x < 40;
            if (!inside) EXPECT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
            else changed_inside += after.pixel(x, y) != before.pixel(x, y);
        }
    EXPECT_GT(changed_inside, 0);
}

TEST_F(Segment, RoughPenIsNotConfined) {
    select(QRect(20, 0, 20, 64));
    c->tool = TOOL_ROUGH_PEN;
    c->current_layer = LAYER_ROUGH;
    drag({QPoint(5, 30), QPoint(60, 30)});
    // x 10 is left of the selection, which starts at 20, and is painted all the same.
    EXPECT_GT(alpha(LAYER_ROUGH, 10, 30), 0);
}

}  // namespace
