// The document's initial state, its lookups and its short-list defaults.
#include <gtest/gtest.h>

#include <QPainter>
#include <functional>

#include "doc_fixture.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

namespace {

// One row of the table below; what is printed when holds returns false, so a failure names the
// default that changed.
struct InitialCheck {
    const char* what;
    std::function<bool(const Canvas&)> holds;
};

// Pins the defaults of a canvas made without arguments. The rows are checked with EXPECT, so one
// wrong default does not hide the others.
TEST(CanvasState, InitialValues) {
    Canvas c;
    const InitialCheck checks[] = {
        {"size 854 x 480", [](auto& c) { return c.W == 854 && c.H == 480; }},
        {"no background", [](auto& c) { return !c.bg_color.has_value(); }},
        {"fixed widget size", [](auto& c) { return c.minimumSize() == QSize(854, 480) && c.maximumSize() == QSize(854, 480); }},
        {"never shown", [](auto& c) { return !c.isVisible(); }},
        {"one cell A (2, 0, 1) without label",
         [](auto& c) {
             // The numbers are the line, colour and shadow slots in that order, so the line is
             // layer 2, the colour layer 0 and the shadow layer 1.
             return c.cells.size() == 1 && c.cells[0] == CellInfo{"A", std::nullopt, 2, 0, 1};
         }},
        {"one frame of four layers", [](auto& c) { return c.frames.size() == 1 && c.frames.layer_count(0) == 4; }},
        {"frame_hold [1]", [](auto& c) { return c.frame_hold == QList<int>{1}; }},
        {"no tags", [](auto& c) { return c.frame_tag_map.isEmpty() && c.frame_tag_defs.empty(); }},
        {"current frame 0, layer 2", [](auto& c) { return c.current_frame == 0 && c.current_layer == LAYER_LINE; }},
        {"four visible layers", [](auto& c) { return c.layer_visible == QList<bool>{true, true, true, true}; }},
        {"four opaque layers", [](auto& c) { return c.layer_opacity == QList<double>{1.0, 1.0, 1.0, 1.0}; }},
        {"no locks, no blend modes", [](auto& c) { return c.locked_layers.isEmpty() && c.cell_blend_modes.empty(); }},
        {"undo and redo [[]]",
         [](auto& c) {
             // Both stacks hold one list per frame, hence one empty list for the single frame and
             // not an empty stack.
             return c.undo_stack.size() == 1 && c.undo_stack[0].empty() && c.redo_stack.size() == 1 &&
                    c.redo_stack[0].empty();
         }},
        {"no links", [](auto& c) { return !c.timeline && !c.layer_panel && !c.canvas_view && !c.main_window && !c._eyedropper_callback; }},
        {"onion defaults",
         [](auto& c) {
             // Onion skin itself starts on while its line mode is "off". The counts of 3 match the
             // three opacities, which fall from 60 to 20.
             return c.onion_skin && !c.onion_line_only && c.onion_line_mode == "off" &&
                    c.onion_line_prev_count == 3 && c.onion_line_next_count == 3 &&
                    c.onion_line_prev_colors[0] == QColor(255, 80, 80) &&
                    c.onion_line_next_colors[2] == QColor(60, 200, 120) &&
                    c.onion_line_prev_opacity == QList<int>{60, 40, 20} &&
                    c.onion_line_next_opacity == QList<int>{60, 40, 20};
         }},
        {"light table off",
         [](auto& c) {
             // Offset 0, angle 0 and zoom 1 leave a picture where it is, so turning the light
             // table on moves nothing by itself.
             return !c.light_table_enabled && c.light_table_offset == QPointF(0, 0) &&
                    c.light_table_angle == 0.0 && c.light_table_zoom == 1.0 && c.light_table_frames.isEmpty();
         }},
        {"caches empty",
         [](auto& c) {
             return c._composite_cache.empty() && c._wall_pm_cache.isEmpty() && c._color_mask_cache.empty() &&
                    c._ctrl_mask_cache.empty() && !c._base_layer_cache;
         }},
        {"tool settings",
         [](auto& c) {
             return c.tool == TOOL_PEN && c.pen_color == QColor(Qt::black) && c.fill_color == QColor("#f5b87a") &&
                    c.rough_pen_color == QColor(200, 100, 100, 180) && c.rough_pen_size == 5 &&
                    c.pressure == 1.0 && c.brush_size == 3 && c.eraser_size == 20 && c.cell_mode == "per_cell" &&
                    c.color_pen_size == 3 && c.shadow_pen_size == 3 && c.color_pen_color == QColor("#0000ff") &&
                    c.smooth_level == 4 && !c.pen_pressure_enabled && c.fill_expand_px == 0 &&
                    c.fill_gap_close_px == 0 && c.fill_dilate_px == 0 && !c.pixel_perfect;
         }},
        {"no gesture",
         [](auto& c) {
             // The stroke layer uses -1 for none because 0 is a real layer.
             return !c.drawing && !c.last_point && !c.drag_start && !c.last_pen_pos && !c.shift_line_active &&
                    c.spline_pts.isEmpty() && c._stroke_layer_idx == -1 && c.curve_pts.isEmpty() &&
                    !c._stroke_backup && c._smart_prev_on_line && !c._smart_drawing && c._dark_mask.empty();
         }},
        {"no selection",
         [](auto& c) {
             return !c.sel_rect && !c.sel_pixmap && !c.sel_origin && c.sel_pixmap_layers.empty() &&
                    c.auto_sel_mask.empty() && c.lasso_pts.isEmpty() && c.lasso_modifiers == Qt::NoModifier &&
                    c._lasso_mode == "new" && c._rect_mode == "new" && c._ellipse_mode == "new" &&
                    !c._sel_xform && c.rotate_center == QPointF(0, 0) && c.rotate_start_angle == 0.0 &&
                    c.rotate_backup_layers.empty() && !c.clipboard_pixmap && c.clipboard_pixmap_layers.empty();
         }},
    };
    for (const auto& chk : checks) EXPECT_TRUE(chk.holds(c)) << chk.what;
    // The table looks only at the number of layers; this loop checks that each one has the
    // document's size and format and no visible pixel.
    for (int li = 0; li < 4; ++li) {
        QImage img = c.frames.layer(0, li);
        EXPECT_EQ(img.size(), QSize(854, 480));
        EXPECT_EQ(img.format(), LAYER_FORMAT);
        EXPECT_TRUE(is_transparent(img)) << li;
    }
}

// The sides differ so that a swap of width and height would fail.
TEST(CanvasState, ArgumentsAndBackground) {
    Canvas c(64, 32, QColor("#fffde7"));
    EXPECT_EQ(c.W, 64);
    EXPECT_EQ(c.H, 32);
    ASSERT_TRUE(c.bg_color.has_value());
    EXPECT_EQ(*c.bg_color, QColor("#fffde7"));
    EXPECT_EQ(c.frames.layer(0, 0).size(), QSize(64, 32));
}

// The size is one more than the highest slot in use. Cell A and the rough layer need 4; cell B's
// line in slot 6 raises it to 7, and removing B brings it back to 4.
TEST(CanvasState, RequiredFrameSize) {
    Canvas c(16, 16);
    EXPECT_EQ(c._required_frame_size(), 4);
    c._add_cell();
    EXPECT_EQ(c.cells[1].line, 6);
    EXPECT_EQ(c._required_frame_size(), 7);
    c._remove_cell(1);
    EXPECT_EQ(c._required_frame_size(), 4);
    EXPECT_EQ(c.frames.layer_count(0), 7);  // frames keep the blanked slots
    // A frame made now is shorter than the older one, so frames may differ in layer count and code
    // must not take one frame's count for another's.
    EXPECT_EQ(c._blank_frame().size(), 4);
}

// Reads past the end of the per-frame and per-layer lists give a default instead of failing: hold
// 1, no tag, visible, opacity 1.0. Callers should use these readers rather than index the lists,
// which may be shorter than the document.
TEST(CanvasState, ShortListsReadWithDefaults) {
    Canvas c(8, 8);
    EXPECT_EQ(c.hold_of(5), 1);
    EXPECT_FALSE(c.tag_of(0).has_value());
    EXPECT_FALSE(c.tag_of(7).has_value());
    EXPECT_TRUE(c.is_layer_visible(12));
    EXPECT_EQ(c.opacity_of(12), 1.0);
    c.layer_visible[1] = false;
    c.layer_opacity[1] = 0.25;
    // The list has one entry, so only frame 0 has a tag.
    c.frame_tag_map = {TagId{QStringLiteral("0a0b0c0d")}};
    EXPECT_FALSE(c.is_layer_visible(1));
    EXPECT_EQ(c.opacity_of(1), 0.25);
    ASSERT_TRUE(c.tag_of(0).has_value());
    EXPECT_EQ(*c.tag_of(0), TagId{QStringLiteral("0a0b0c0d")});
    // An id made from the text "1" and one made from the number 1 are different tags: the kind of
    // value counts, not just how it reads.
    EXPECT_NE(TagId{QStringLiteral("1")}, TagId{qint64(1)});
}

// The first three calls pass if they return at all, since there is no view to forward to.
// Constructing a view links it to the canvas without a further call.
TEST(CanvasState, UpdateWithoutAndWithView) {
    Canvas c(8, 8);
    c.update();
    c.update(QRect(0, 0, 2, 2));
    c.update(1, 2, 3, 4);
    CanvasView view(&c);
    EXPECT_EQ(c.canvas_view, &view);
    c.update();
}

TEST(CanvasState, LinksAreDroppedWithTheirWidgets) {
    Canvas c(8, 8);
    {
        CanvasView view(&c);
        EXPECT_TRUE(c.canvas_view);
    }
    // The view died at the end of the inner scope. The link must read as null by now, or the
    // update below would reach a destroyed widget.
    EXPECT_FALSE(c.canvas_view);
    c.update();
}

// Relies on QImage's implicit sharing: copies share a buffer, and so a cacheKey, until one is
// written to. Filling a frame with blanks thus costs one buffer, not one for each layer.
TEST(CanvasState, BlankLayersShareOneImageUntilPainted) {
    Canvas c(8, 8);
    Frame f = c._blank_frame();
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[0].cacheKey(), f[1].cacheKey());  // one buffer for every blank slot
    // Opening a painter on f[0] detaches it, so the red goes into a buffer of its own and the
    // shared blank stays clear for the other slots and for later frames.
    QPainter(&f[0]).fillRect(0, 0, 2, 2, Qt::red);
    EXPECT_NE(f[0].cacheKey(), f[1].cacheKey());
    EXPECT_TRUE(is_transparent(f[1]));
    EXPECT_TRUE(is_transparent(c._blank_layer()));
    c._add_cell();
    EXPECT_EQ(c._blank_frame().size(), 7);
}

// A layer is matched to the cell that has it as colour, shadow or line. One that no cell owns,
// such as the rough layer or 42, falls back to the first cell in the list.
TEST(CanvasState, CellForLayer) {
    Canvas c(8, 8);
    c._add_cell();  // B: colour 4, fill 5, line 6
    struct Case {
        int layer;
        const char* owner;
    } cases[] = {{LAYER_ROUGH, "A"}, {5, "B"}, {6, "B"}, {0, "A"}, {2, "A"}, {42, "A"}};
    for (auto& k : cases) EXPECT_EQ(c._cell_for_layer(k.layer).name, k.owner) << k.layer;
    c.current_layer = 5;
    EXPECT_EQ(c._shadow_layer_idx(), 5);
    EXPECT_EQ(c._line_layer_idx(), 6);
    // The panel moves B to the top: the rough layer now answers B.
    std::swap(c.cells[0], c.cells[1]);
    EXPECT_EQ(c._cell_for_layer(LAYER_ROUGH).name, "B");
    std::swap(c.cells[0], c.cells[1]);
    c._remove_cell(1);
    // Slot 4 still exists in the frame but has no owner after the removal, so the fallback applies
    // to it as well.
    EXPECT_EQ(c._cell_for_layer(4).name, "A");
}

TEST(CanvasState, ActiveLayerIsTheLiveImage) {
    Canvas c(8, 8);
    grow_frames(c, 2);
    // active_layer returns a reference into the current frame, so this write lands in the document
    // without a set_layer call.
    c.active_layer().setPixelColor(1, 1, Qt::red);
    EXPECT_EQ(px(c, 0, LAYER_LINE, 1, 1), QColor(Qt::red));
    // Copying into a QImage ends the link to the document: painting on held detaches it. Code that
    // means to draw must ask for active_layer again after a frame change.
    QImage held = c.active_layer();
    c.go_to_frame(1);
    QPainter(&held).fillRect(2, 2, 1, 1, Qt::blue);  // an image taken before the change
    EXPECT_EQ(px(c, 1, LAYER_LINE, 2, 2).alpha(), 0);
    c.active_layer().setPixelColor(3, 3, Qt::blue);
    EXPECT_EQ(px(c, 1, LAYER_LINE, 3, 3), QColor(Qt::blue));
    EXPECT_EQ(px(c, 0, LAYER_LINE, 3, 3).alpha(), 0);

    QImage img = make_blank_layer(8, 8);
    img.fill(Qt::green);
    // Replaces one layer of the current frame only; the check on frame 0 shows that no other frame
    // is touched.
    c.set_active_layer(img);
    EXPECT_EQ(px(c, 1, LAYER_LINE, 0, 0), QColor(Qt::green));
    EXPECT_EQ(px(c, 0, LAYER_LINE, 0, 0).alpha(), 0);
}

// The answer depends on the current layer alone. Locking a cell's three layers leaves the rough
// layer free to draw on.
TEST(CanvasState, Locks) {
    Canvas c(8, 8);
    EXPECT_FALSE(c._is_locked());
    c.locked_layers = {0, 1, 2};
    for (int li : {0, 1, 2}) {
        c.current_layer = li;
        EXPECT_TRUE(c._is_locked());
    }
    c.current_layer = LAYER_ROUGH;
    EXPECT_FALSE(c._is_locked());
}

TEST(CanvasState, MainWindowMakesTheDocument) {
    MainWindow w(320, 200, 24, QColor("#102030"));
    // ASSERT stops the test here, as the checks below dereference the pointer.
    ASSERT_NE(w.canvas, nullptr);
    EXPECT_EQ(w.canvas->W, 320);
    EXPECT_EQ(w.canvas->H, 200);
    EXPECT_EQ(*w.canvas->bg_color, QColor("#102030"));
    // The canvas holds the document and is not itself shown, also when a window has made it.
    EXPECT_FALSE(w.canvas->isVisible());
    EXPECT_EQ(w.canvas->main_window, &w);
}

}  // namespace
