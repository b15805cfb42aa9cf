// What a full paint shows: stacking, opacities, blend modes, floating
// pieces, strokes, onions and light table, checked against the literal
// whole-canvas recipe; and that partial, cached paints show the same.
#include <gtest/gtest.h>

#include <random>

#include "view/plan_sources.h"
#include "view_fixture.h"

namespace {
const QColor RED(255, 0, 0), BLUE(0, 0, 255), GREEN(0, 160, 0), GREY(90, 90, 90);

// Cell A (first) and B, with overlapping marks on every layer kind.
void two_cells(ViewFixture& f) {
    // The new cell becomes cells[1], which is B. The rectangles overlap in part: A's line covers x
    // 2 to 4 and B's x 3 to 6, so on row 2 the pixel at 3 tests their order and the one at 5 shows
    // B alone.
    f.add_cell();
    Canvas& c = *f.canvas;
    const CellInfo a = c.cells[0], b = c.cells[1];
    f.paint_rect(a.line, QRect(2, 2, 3, 3), RED);
    f.paint_rect(a.shadow, QRect(3, 3, 5, 4), QColor(250, 200, 120));
    f.paint_rect(a.color, QRect(1, 4, 6, 1), QColor(0, 0, 200, 200));
    f.paint_rect(b.line, QRect(3, 2, 4, 2), BLUE);
    f.paint_rect(b.shadow, QRect(0, 0, 10, 10), QColor(120, 200, 250, 180));
    f.paint_rect(b.color, QRect(6, 6, 5, 5), QColor(200, 0, 200));
    f.paint_rect(LAYER_ROUGH, QRect(8, 1, 6, 8), GREY);
}

void expect_matches_reference(ViewFixture& f) {
    // Paints the whole widget, cuts out the canvas and compares it with a frame composed straight
    // from the document. No pixel may differ, so rounding in the blending has to agree as well.
    const QImage shot = f.render();
    const QImage ref = reference_frame(*f.canvas);
    EXPECT_EQ(differing_pixels(f.shown_canvas(shot), ref), 0);
}
}  // namespace

TEST(ViewPaint, FirstCellOnTopRoughUnderneath) {
    ViewFixture f;
    f.canvas->onion_skin = false;
    two_cells(f);
    const QImage shot = f.render();
    EXPECT_EQ(f.at(shot, 2, 2), RED.rgba());          // A's line over B's
    EXPECT_EQ(f.at(shot, 5, 2), BLUE.rgba());         // B's line where A has none
    EXPECT_NE(f.at(shot, 12, 8), GREY.rgba());        // rough at 0.55 over white
    // The bottom right corner of the 16 x 12 canvas, which no mark touches, shows the white paper.
    EXPECT_EQ(f.at(shot, 15, 11), QColor(Qt::white).rgba());
    expect_matches_reference(f);
}

TEST(ViewPaint, OpacitySoloDimAndBlendModes) {
    struct Case {
        double a_opacity;
        bool solo;
        const char* b_mode;
        int current;  // 0: A's line, 1: B's fill, 2: rough
    };
    for (const Case& k : {Case{1.0, false, "normal", 0}, Case{0.5, false, "normal", 0},
                          Case{1.0, true, "normal", 1}, Case{0.7, true, "multiply", 2},
                          Case{1.0, false, "add", 0}, Case{1.0, false, "overlay", 1}}) {
        // A new fixture for each case keeps pictures cached under one set of opacities and modes
        // from reaching the next.
        ViewFixture f;
        f.canvas->onion_skin = false;
        two_cells(f);
        Canvas& c = *f.canvas;
        c.layer_opacity[c.cells[0].line] = k.a_opacity;
        c.solo_cell_dim = k.solo;
        c.cell_blend_modes[c.cells[1].name] = k.b_mode;
        // The current layer decides which cell escapes the solo dimming, so the cases put it in A,
        // in B and on the rough layer.
        c.current_layer = k.current == 0 ? c.cells[0].line : k.current == 1 ? c.cells[1].shadow : LAYER_ROUGH;
        SCOPED_TRACE(k.b_mode);
        expect_matches_reference(f);
    }
}

TEST(ViewPaint, SoloDimWithRoughCurrentDimsAllButTheFirstCell) {
    ViewFixture f;
    f.canvas->onion_skin = false;
    two_cells(f);
    f.canvas->solo_cell_dim = true;
    // The rough layer belongs to neither cell, so the view needs a rule for which one stays at
    // full strength, and it is the first.
    f.canvas->current_layer = LAYER_ROUGH;
    const QImage shot = f.render();
    EXPECT_EQ(f.at(shot, 2, 2), RED.rgba());  // A undimmed
    EXPECT_NE(f.at(shot, 5, 2), BLUE.rgba());  // B at 0.15
    expect_matches_reference(f);
}

TEST(ViewPaint, HiddenLayersAndRoughOpacity) {
    ViewFixture f;
    f.canvas->onion_skin = false;
    two_cells(f);
    Canvas& c = *f.canvas;
    c.layer_visible[c.cells[0].line] = false;
    c.layer_opacity[LAYER_ROUGH] = 0.4;
    expect_matches_reference(f);
    c.layer_visible[LAYER_ROUGH] = false;
    // Visibility is written straight into the canvas, past any setter, so the test itself marks
    // the cached cell pictures as out of date before painting again.
    c._base_layer_cache = false;
    expect_matches_reference(f);
}

TEST(ViewPaint, FloatingPieceLiesOverItsOwnLayer) {
    ViewFixture f;
    f.canvas->onion_skin = false;
    two_cells(f);
    Canvas& c = *f.canvas;
    QImage piece(3, 3, LAYER_FORMAT);
    piece.fill(QColor(0, 255, 0));
    // The piece is keyed by B's colour layer and must be stacked at that layer's place, not on top
    // of everything. At (2, 2) A's red line therefore still covers it.
    c.sel_pixmap_layers.insert_or_assign(c.cells[1].color, piece);
    c.sel_origin = QPoint(2, 2);
    c.sel_rect = QRect(2, 2, 3, 3);
    c._base_layer_cache = false;
    const QImage shot = f.render();
    // Under A's line at (2,2), over nothing of A at (4,... ) but under B's fill.
    EXPECT_EQ(f.at(shot, 2, 2), RED.rgba());
    expect_matches_reference(f);
    EXPECT_FALSE(c._base_layer_cache);  // never set while something floats

    // The current layer's piece from sel_pixmap, and the rough layer's.
    c.sel_pixmap_layers.clear();
    c.current_layer = LAYER_ROUGH;
    // With the per-layer map empty, the piece is taken from sel_pixmap and belongs to the current
    // layer.
    c.sel_pixmap = piece;
    expect_matches_reference(f);
}

TEST(ViewPaint, StrokeLayerShownAboveItsCellDuringAFullPaint) {
    ViewFixture f;  // the onion skin is on: every stroke paint is a full one
    two_cells(f);
    Canvas& c = *f.canvas;
    c.drawing = true;
    // While a stroke runs, its layer is lifted above the rest of its cell, so the green mark hides
    // the line that normally covers the colour layer.
    c._stroke_layer_idx = c.cells[0].color;
    f.paint_rect(c.cells[0].color, QRect(2, 2, 2, 2), QColor(0, 200, 0));
    const QImage shot = f.render();
    EXPECT_EQ(f.at(shot, 2, 2), QColor(0, 200, 0).rgba());  // over A's own black line
    expect_matches_reference(f);
    EXPECT_TRUE(c._base_layer_cache);
    // The stroke goes on: only the stroked cell is rebuilt, from its base.
    f.paint_rect(c.cells[0].color, QRect(6, 2, 2, 2), QColor(0, 200, 0));
    expect_matches_reference(f);
    // The stroke ends: normal stacking again.
    c.drawing = false;
    c._stroke_layer_idx = -1;
    // The end of the stroke changes the stacking order, so pictures built with the lifted layer
    // must not be used again.
    c._base_layer_cache = false;
    const QImage after = f.render();
    EXPECT_EQ(f.at(after, 2, 2), RED.rgba());
    expect_matches_reference(f);
}

TEST(ViewPaint, StrokeFastPathDrawsBackgroundPictureAndStrokeLayer) {
    ViewFixture f;
    f.canvas->onion_skin = false;
    two_cells(f);
    Canvas& c = *f.canvas;
    // Half opacity and multiply are set so that the checks can tell the fast path, which ignores
    // both for the stroked layer, from a full paint, which applies them.
    c.layer_opacity[c.cells[1].line] = 0.5;
    c.cell_blend_modes[c.cells[1].name] = "multiply";
    c.drawing = true;
    c._stroke_layer_idx = c.cells[1].line;
    // The background picture is put in place by hand. Finding it there is what lets the next paint
    // take the fast path.
    f.view->_paint_bg_cache = c._build_stroke_bg_picture();
    f.paint_rect(c.cells[1].line, QRect(12, 9, 2, 2), BLUE);
    const QImage shot = f.render();
    // B at full strength and on top; no rough layer.
    EXPECT_EQ(f.at(shot, 3, 2), BLUE.rgba());
    EXPECT_EQ(f.at(shot, 12, 9), BLUE.rgba());
    // The rough mark covers (13, 5), so white shows that it was left out.
    EXPECT_EQ(f.at(shot, 13, 5), QColor(Qt::white).rgba());
    ASSERT_TRUE(f.view->_paint_bg_cache);
    // A rough stroke never takes it: the paint is a full one.
    c._stroke_layer_idx = LAYER_ROUGH;
    f.paint_rect(LAYER_ROUGH, QRect(13, 5, 1, 1), GREY);
    const QImage rough = f.render();
    EXPECT_NE(f.at(rough, 13, 5), QColor(Qt::white).rgba());
    expect_matches_reference(f);
}

TEST(ViewPaint, StrokeBackgroundBuiltWhenTheStrokeAskedForIt) {
    ViewFixture f;
    f.canvas->onion_skin = false;
    two_cells(f);
    Canvas& c = *f.canvas;
    c.drawing = true;
    c._stroke_layer_idx = c.cells[0].line;
    // A request that the next paint answers: it builds the picture, keeps it in the view and
    // clears the flag, so that later paints of the stroke can reuse it.
    c._stroke_bg_cache_needed = true;
    f.render();
    ASSERT_TRUE(f.view->_paint_bg_cache);
    EXPECT_FALSE(c._stroke_bg_cache_needed);
    // The picture kept by the view must equal one built afresh from the same document.
    EXPECT_EQ(differing_pixels(*f.view->_paint_bg_cache, c._build_stroke_bg_picture()), 0);
    // With the onion skin on, the picture goes.
    c.onion_skin = true;
    f.render();
    EXPECT_FALSE(f.view->_paint_bg_cache);
}

namespace {
// Three frames with different marks on cell A's layers and the rough layer.
void three_frames(ViewFixture& f) {
    Canvas& c = *f.canvas;
    while (c.frames.size() < 3) c.frames.append(c._blank_frame());
    c.frame_hold = {1, 1, 1};
    // The frames were appended directly to the document, so the per-frame undo and redo stacks are
    // brought to the same length by hand.
    c.undo_stack.resize(3);
    c.redo_stack.resize(3);
    const QColor marks[3] = {RED, GREEN, BLUE};
    for (int fi = 0; fi < 3; ++fi) {
        Frame fr = c.frames.layers(fi);
        for (int li : {LAYER_LINE, LAYER_SHADOW, LAYER_COLOR, LAYER_ROUGH}) {
            QImage img = make_blank_layer(c.W, c.H);
            QPainter p(&img);
            // Each frame's marks stand 4 pixels further right and each layer's 3 further down, so
            // a frame drawn by mistake shows up. The shadow alpha runs 5, 125, 245, which puts
            // nearly clear and nearly opaque colours through the blending.
            p.fillRect(QRect(1 + 4 * fi + (li == LAYER_SHADOW), 1 + 3 * li, 3, 3),
                       li == LAYER_SHADOW ? QColor(200, 180, 100, 5 + 120 * fi) : marks[fi]);
            // The painter has to finish before the image is stored, because sharing an image that
            // is still being painted on forces a copy.
            p.end();
            fr[li] = img;
        }
        c.frames.set_layers(fi, fr);
    }
    // The middle frame is current, so there is a neighbour on either side.
    c.current_frame = 1;
}
}  // namespace

TEST(ViewPaint, OnionSkinShowsNeighboursAtTheirOpacities) {
    ViewFixture f;
    three_frames(f);
    expect_matches_reference(f);
    f.canvas->current_frame = 0;  // only the next frame
    f.canvas->_base_layer_cache = false;
    expect_matches_reference(f);
}

TEST(ViewPaint, SingleFrameShowsNoOnionOrLightTable) {
    ViewFixture f;
    Canvas& c = *f.canvas;
    c.onion_line_mode = "both";
    c.light_table_enabled = true;
    // The one entry names the current frame itself, so neither the light table nor the onion has
    // another frame to show.
    c.light_table_frames = {{0, 0.5}};
    f.paint_rect(LAYER_LINE, QRect(1, 1, 2, 2), RED);
    expect_matches_reference(f);
}

TEST(ViewPaint, LineOnionTintsPerStepAndMode) {
    for (const char* mode : {"line", "color", "both"}) {
        ViewFixture f;
        three_frames(f);
        Canvas& c = *f.canvas;
        // Turns the ordinary onion skin off, so that all the difference between the modes comes
        // from the line onion.
        c.onion_skin = false;
        c.onion_line_mode = mode;
        c.onion_line_prev_opacity = {60, 0};  // step 2 drawn at the fallback 20? no: 0 skips
        c.onion_line_next_opacity = {40};     // steps 2 and 3 at 20
        // Two steps are asked for, but frame 1 of 0 to 2 has a single successor, so the second
        // step runs past the end.
        c.onion_line_next_count = 2;
        SCOPED_TRACE(mode);
        expect_matches_reference(f);
    }
}

TEST(ViewPaint, LineOnionShowsHiddenCellsOnionSkinDoesNot) {
    ViewFixture f;
    three_frames(f);
    Canvas& c = *f.canvas;
    c.onion_line_mode = "line";
    c.layer_visible[LAYER_LINE] = false;
    expect_matches_reference(f);
}

TEST(ViewPaint, LineOnionOfAnEditedFrameIsNotStale) {
    ViewFixture f;
    three_frames(f);
    Canvas& c = *f.canvas;
    c.onion_skin = false;
    c.onion_line_mode = "line";
    expect_matches_reference(f);
    // Proves that the first paint filled the tint cache. Otherwise the second paint would have
    // nothing stale to fall for.
    EXPECT_FALSE(f.view->_onion_tint_cache.empty());
    // Frame 0 gets other pictures (a load, an import, a reordering) while
    // nothing tells the view.
    Frame fr = c.frames.layers(0);
    QImage other = make_blank_layer(c.W, c.H);
    QPainter(&other).fillRect(QRect(9, 5, 4, 4), Qt::black);
    fr[LAYER_LINE] = other;
    c.frames.set_layers(0, fr);
    // This drops the document's composites, while the view's tint cache still holds an entry for
    // frame 0. The view has to notice by itself that the entry no longer fits the layers.
    c._invalidate_all_composite_cache();
    expect_matches_reference(f);
}

TEST(ViewPaint, LineOnionTintCacheKeepsTwelveFirstInFirstOut) {
    ViewFixture f;
    Canvas& c = *f.canvas;
    while (c.frames.size() < 20) c.frames.append(c._blank_frame());
    c.onion_skin = false;
    c.onion_line_mode = "line";
    c.onion_line_prev_count = 0;
    c.onion_line_next_count = 15;
    // An empty list gives every step the fallback opacity. A step at 0 would be skipped and never
    // reach the cache.
    c.onion_line_next_opacity = {};
    c.current_frame = 0;
    f.render();
    EXPECT_EQ(f.view->_onion_tint_cache.size(), CanvasView::ONION_TINT_CACHE_MAX);
    // The ones stored last are the nearest frames (drawn last).
    EXPECT_EQ(f.view->_onion_tint_cache.front().first.frame, 12);
}

TEST(ViewPaint, LightTableSkipsCurrentAndMissingFrames) {
    ViewFixture f;
    three_frames(f);
    Canvas& c = *f.canvas;
    c.onion_skin = false;
    c.light_table_enabled = true;
    // Frame 1 is the current one and frame 7 does not exist, so just 2 and 0 are drawn, in the
    // order of the list.
    c.light_table_frames = {{2, 0.5}, {1, 0.8}, {7, 0.8}, {0, 0.25}};
    expect_matches_reference(f);
}

TEST(ViewPaint, LightTablePlacementPath) {
    ViewFixture f;
    three_frames(f);
    Canvas& c = *f.canvas;
    c.onion_skin = false;
    c.light_table_enabled = true;
    c.light_table_frames = {{0, 0.6}, {2, 0.3}};
    // Offset, rotation and scale all differ from their neutral values, so the other frames have to
    // be drawn through a transform, and the reference must match it to the pixel.
    c.light_table_offset = QPointF(3, -1);
    c.light_table_angle = 90;
    c.light_table_zoom = 0.5;
    expect_matches_reference(f);
}

TEST(ViewPaint, BaseCacheMarkedValidAfterAPaint) {
    ViewFixture f;
    f.paint_rect(LAYER_LINE, QRect(1, 1, 2, 2), RED);
    f.paint_rect(LAYER_SHADOW, QRect(2, 2, 2, 2), BLUE);
    // Starts from an invalid cache, so a flag that is set afterwards can only come from this
    // paint.
    f.canvas->_base_layer_cache = false;
    f.render();
    EXPECT_TRUE(f.canvas->_base_layer_cache);
    ASSERT_TRUE(f.view->_cell_pm_cache);
    EXPECT_FALSE(f.view->_cell_pm_cache->empty());
}

TEST(ViewPaint, ResizedCanvasGetsANewOffscreenImage) {
    ViewFixture f;
    f.render();
    EXPECT_EQ(f.view->_offscreen_pm.size(), QSize(16, 12));
    Canvas& c = *f.canvas;
    c.W = 20;
    c.H = 10;
    // The size is changed behind the view's back, and the frame gets blank layers to match it. One
    // side grows and the other shrinks, so an image that was merely enlarged when needed would
    // fail the check.
    c.frames.set_layers(0, c._blank_frame());
    c._base_layer_cache = false;
    f.render();
    EXPECT_EQ(f.view->_offscreen_pm.size(), QSize(20, 10));
}

TEST(ViewPaint, PlaybackPictureAlone) {
    ViewFixture f;
    two_cells(f);
    QImage play(16, 12, LAYER_FORMAT);
    play.fill(QColor(10, 20, 30));
    f.canvas->_play_cached_pm = play;
    const QImage shot = f.render();
    // Neither cell's marks may show through, although both have paint at or near this point.
    EXPECT_EQ(f.at(shot, 2, 2), QColor(10, 20, 30).rgba());
    // This reads a widget pixel, not a canvas one: (5, 5) lies outside the canvas and shows the
    // plain surround.
    EXPECT_EQ(shot.pixel(5, 5), QColor(0x3a, 0x3a, 0x3a).rgba());  // no display text there
}

// A paint of part of the view shows exactly what a whole paint would, at
// any zoom and rotation, after edits anywhere.
TEST(ViewPaint, PartialPaintsShowTheSamePixels) {
    struct Placement {
        double zoom, angle;
        QPointF offset;
    };
    // A fixed seed gives the same edits on every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (const Placement& pl : {Placement{1, 0, {}}, Placement{3, 0, {7, -5}},
                                Placement{2.5, 31, {10, 4}}, Placement{0.5, 0, {}},
                                Placement{6, 200, {-30, 12}}}) {
        ViewFixture f(40, 30, 300, 240);
        three_frames(f);
        Canvas& c = *f.canvas;
        c._add_cell();
        c.tool = TOOL_CURVE;  // no hint rows over the canvas
        auto place = [&](CanvasView& v) {
            v._zoom = pl.zoom;
            v._angle = pl.angle;
            v._offset = pl.offset;
        };
        place(*f.view);
        QImage shot = f.render();
        for (int round = 0; round < 12; ++round) {
            // An edit in a small area, then a repaint of the widget area it covers.
            const int li = std::uniform_int_distribution<int>(0, 6)(rng);
            // The ranges keep the 4 x 3 patch inside the 40 x 30 canvas: at most x 36 + 4 = 40 and
            // y 26 + 3 = 29.
            const int x = std::uniform_int_distribution<int>(0, 36)(rng);
            const int y = std::uniform_int_distribution<int>(0, 26)(rng);
            const QRect r(x, y, 4, 3);
            if (li < c.current_layers().size()) {
                f.paint_rect(li, r, QColor::fromHsv(round * 30, 200, 200, 100 + round * 10));
                // Rounds 1, 4, 7 and 10 paint as if a stroke were running on the edited layer, so
                // the stacking changes back and forth between partial paints.
                c.drawing = round % 3 == 1;
                c._stroke_layer_idx = c.drawing ? li : -1;
            }
            // Under rotation mapRect() gives the bounding box of the turned patch. It is rounded
            // out to whole pixels and widened by 2, which leaves room for smoothed edges.
            const QRect wr =
                f.view->_transform().mapRect(QRectF(r)).toAlignedRect().adjusted(-2, -2, 2, 2);
            // Paints just this region on top of the earlier picture, so a pixel that one round
            // fails to refresh stays wrong and is caught by the full comparison.
            shot = f.render(QRegion(wr), shot);
            // A second view of the same document paints everything afresh.
            const bool base_cache = c._base_layer_cache;
            CanvasView other(&c);
            other.resize(300, 240);
            place(other);
            // Replaces the live keyboard state, so that a key held during the run cannot change
            // what the second view shows.
            other.keyboard_modifiers = [] { return Qt::NoModifier; };
            QImage full(other.size(), QImage::Format_ARGB32_Premultiplied);
            full.fill(0);
            other.render(&full, QPoint(), QRegion(other.rect()), QWidget::RenderFlags());
            // The second view shares the canvas, so the canvas's pointer and valid flag are put
            // back. A flag left set by the other view's paint would vouch for pictures that the
            // first view never rebuilt.
            c.canvas_view = f.view.get();
            c._base_layer_cache = base_cache;
            // Away from the display text (header rows, status line).
            const QRect body(0, 24, 300, 196);
            ASSERT_EQ(differing_pixels(shot.copy(body), full.copy(body)), 0)
                << "zoom " << pl.zoom << " angle " << pl.angle << " round " << round;
        }
    }
}

// Many tiles, built and composed on several threads at once.
TEST(ViewPaint, LargeCanvasMatchesTheRecipe) {
    // The other fixtures are far smaller. At this size the work is split over many tiles, and a
    // seam or a race between them would show as differing pixels.
    ViewFixture f(700, 520, 720, 540);
    three_frames(f);
    Canvas& c = *f.canvas;
    c._add_cell();
    c.onion_line_mode = "both";
    c.cell_blend_modes[c.cells[0].name] = "multiply";
    std::mt19937 rng(3);
    for (int li = 0; li < c.current_layers().size(); ++li)
        for (int k = 0; k < 12; ++k) {
            const int x = std::uniform_int_distribution<int>(0, 650)(rng);
            const int y = std::uniform_int_distribution<int>(0, 480)(rng);
            // The marks are translucent, with alpha from 90 to 200, so overlaps depend on the
            // order and rounding of every blend.
            f.paint_rect(li, QRect(x, y, 40, 30), QColor::fromHsv(li * 40 + k, 180, 220, 90 + 10 * k));
        }
    c.tool = TOOL_CURVE;
    const QImage shot = f.render();
    const QImage ref = reference_frame(c);
    const QImage shown = f.shown_canvas(shot);
    // Rows under the display text are left out.
    const QRect body(0, 24, 700, 470);
    EXPECT_EQ(differing_pixels(shown.copy(body), ref.copy(body)), 0);
}

// The view's pictures of other frames are the document's composites.
TEST(ViewPaint, FramePicturesEqualTheDocumentsComposite) {
    struct Case {
        const char* mode_a;
        const char* mode_b;
        bool hide_rough, hide_line, hide_colour;
    };
    for (const Case& k : {Case{"normal", "normal", false, false, false},
                          Case{"multiply", "add", false, true, false},
                          Case{"overlay", "multiply", true, false, true},
                          Case{"add", "overlay", false, false, false}}) {
        ViewFixture f(300, 200);
        three_frames(f);
        Canvas& c = *f.canvas;
        c._add_cell();
        std::mt19937 rng(11);
        for (int li = 0; li < 7; ++li)
            for (int n = 0; n < 6; ++n) {
                // The layer is painted on as a local image, so the result has to be written back
                // with set_layer() to reach the document.
                QImage img = c.frames.layer(0, li);
                QPainter p(&img);
                p.fillRect(QRect(std::uniform_int_distribution<int>(0, 260)(rng),
                                 std::uniform_int_distribution<int>(0, 170)(rng), 40, 30),
                           QColor::fromHsv(40 * li + n, 200, 200, 60 + 30 * n));
                p.end();
                c.frames.set_layer(0, li, img);
            }
        c.cell_blend_modes[c.cells[0].name] = k.mode_a;
        c.cell_blend_modes[c.cells[1].name] = k.mode_b;
        c.layer_visible[LAYER_ROUGH] = !k.hide_rough;
        c.layer_visible[c.cells[1].line] = !k.hide_line;
        c.layer_visible[c.cells[0].color] = !k.hide_colour;
        // Frame 0 is not the current one, which three_frames() set to 1, so this composes a frame
        // from its stored layers alone.
        const Frame frame = c.frames.layers(0);
        TiledPicture pic(c.W, c.H);
        // ensure() has to cover the rectangle before image() is read, as it is the step that
        // composes the tiles, here on the canvas's work pool.
        pic.ensure(QRect(0, 0, c.W, c.H), frame_recipe(c, frame), c.work_pool());
        EXPECT_EQ(differing_pixels(pic.image(), c._composite(frame)), 0) << k.mode_a << " " << k.mode_b;
        // The second comparison uses the tests' own recipe, so a mistake shared by the tiles and
        // the document's composite would still be found.
        EXPECT_EQ(differing_pixels(pic.image(), reference_composite(c, frame)), 0);
    }
}
