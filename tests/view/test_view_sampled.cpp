// A view at 100 % or less composes its frame at screen size from the canvas
// pixels that land on screen: it shows exactly what the whole composed frame
// drawn through the view transform shows, and falls back to composing in
// canvas pixels where that would not hold.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>
#include <random>

#include "view_fixture.h"

namespace {

// Three frames of two cells with overlapping translucent marks on every
// layer; cell A multiplies, cell B overlays at 60 %, and the light table,
// both onions and the rough layer are on.
void busy_document(ViewFixture& f, unsigned seed, int frames = 3) {
    Canvas& c = *f.canvas;
    c._add_cell();
    while (c.frames.size() < frames) c.frames.append(c._blank_frame());
    c.frame_hold = QList<int>(frames, 1);
    c.undo_stack.resize(static_cast<size_t>(frames));
    c.redo_stack.resize(static_cast<size_t>(frames));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, std::max(0, n - 1))(rng); };
    for (int fi = 0; fi < frames; ++fi) {
        Frame fr = c.frames.layers(fi);
        for (int li = 0; li < fr.size(); ++li) {
            QImage img = make_blank_layer(c.W, c.H);
            QPainter p(&img);
            for (int k = 0; k < 6; ++k) {
                const int w = 1 + pick(c.W / 3), h = 1 + pick(c.H / 3);
                p.fillRect(QRect(pick(c.W), pick(c.H), w, h),
                           QColor::fromHsv(pick(360), 150 + pick(100), 120 + pick(130), 40 + pick(216)));
            }
            // Lines a pixel wide, which sampling would show or skip.
            p.setPen(QColor::fromHsv(pick(360), 255, 200));
            for (int k = 0; k < 4; ++k) p.drawLine(pick(c.W), pick(c.H), pick(c.W), pick(c.H));
            p.end();
            fr[li] = img;
        }
        c.frames.set_layers(fi, fr);
    }
    c.current_frame = 1;
    c.cell_blend_modes[c.cells[0].name] = "multiply";
    c.cell_blend_modes[c.cells[1].name] = "overlay";
    c.layer_opacity = QList<double>(c.current_layers().size(), 1.0);
    c.layer_opacity[c.cells[1].line] = 0.6;
    c.onion_line_mode = "both";
    c.light_table_enabled = true;
    c.light_table_frames = {{0, 0.4}, {2, 0.25}};
    c.tool = TOOL_CURVE;  // no hint rows over the canvas
    c._base_layer_cache = false;
}

// The whole composed frame drawn through the view transform, as the view
// draws its frame when it composes in canvas pixels.
QImage scaled_reference(ViewFixture& f) {
    QImage out(f.view->size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(0);
    QPainter p(&out);
    p.fillRect(out.rect(), QColor(0x3a, 0x3a, 0x3a));
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setTransform(f.view->_transform());
    p.drawImage(QPointF(0, 0), reference_frame(*f.canvas));
    return out;
}

// Away from the display text (header rows, status line).
QRect body(const ViewFixture& f) { return QRect(0, 24, f.view->width(), f.view->height() - 48); }

struct Case {
    int w, h, vw, vh;
    double zoom, angle;
    QPointF offset;
    bool floating;
    bool sampled;  // composed at screen size
};

// Workers for a document's frame storage that are held back: one thread,
// kept busy until let go (a failed check included); at the end the storage
// gets the program's pool back.
struct HeldWorkers {
    QThreadPool pool;
    std::atomic<bool> release{false};
    Canvas& canvas;
    explicit HeldWorkers(Canvas& c) : canvas(c) {
        pool.setMaxThreadCount(1);
        pool.start([this] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    void hold() { canvas.frames.set_work_pool(&pool); }
    ~HeldWorkers() {
        release = true;
        pool.waitForDone();
        canvas.frames.set_work_pool(nullptr);
    }
};

// A translucent patch painted over `r` of frame `fi`'s first fill layer.
void edit_fill(Canvas& c, int fi, const QRect& r) {
    QImage img = c.frames.layer(fi, c.cells[0].shadow).copy();
    QPainter p(&img);
    p.fillRect(r, QColor(10, 200, 30, 180));
    p.end();
    c.frames.set_layer(fi, c.cells[0].shadow, img);
    c._invalidate_all_composite_cache();
}

// Nine frames of busy_document with the onion skin alone on, every frame
// outside the storage's window parked, then the storage's workers held.
void parked_onion_document(ViewFixture& f, unsigned seed, HeldWorkers& held) {
    busy_document(f, seed, 9);
    Canvas& c = *f.canvas;
    c.light_table_enabled = false;
    c.onion_line_mode = "off";
    c.onion_skin = true;
    c.frames.park_outside_window();
    c.frames.wait_idle();
    held.hold();
    f.view->_offset = QPointF(1.3, -2.7);
}

}  // namespace

TEST(ViewSampled, ShowsTheWholeFrameScaledTheViewsWay) {
    const Case cases[] = {
        {40, 30, 300, 240, 1.0, 0, {0, 0}, false, true},
        {41, 29, 301, 237, 1.0, 0, {0.5, -0.25}, false, true},
        {200, 150, 300, 240, 0.5, 0, {3, -2}, false, true},
        {333, 250, 300, 240, 0.37, 0, {1.3, -2.7}, false, true},
        {700, 520, 300, 240, 240.0 / 520, 0, {0, 0}, false, true},
        {1024, 768, 250, 200, 0.244140625, 0, {0.25, 0}, false, true},
        {257, 129, 200, 160, 0.125, 0, {-7.5, 3}, false, true},
        {90, 70, 200, 160, 0.9, 0, {0.3, 0.6}, false, true},
        {200, 150, 120, 100, 0.75, 0, {40, -30}, false, true},  // partly off the view
        {201, 151, 300, 240, 0.6, 0, {0.5, 0.5}, true, true},   // floating pieces
        {200, 150, 300, 240, 0.5, 30, {2, 1}, false, false},    // rotated
        {60, 40, 300, 240, 2.5, 0, {0, 0}, false, false},       // enlarged
    };
    unsigned seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " zoom " << k.zoom << " angle " << k.angle);
        ViewFixture f(k.w, k.h, k.vw, k.vh);
        busy_document(f, ++seed);
        Canvas& c = *f.canvas;
        if (k.floating) {
            QImage piece(9, 7, LAYER_FORMAT);
            piece.fill(QColor(0, 255, 0, 160));
            c.sel_pixmap_layers.insert_or_assign(c.cells[1].shadow, piece);
            c.sel_pixmap_layers.insert_or_assign(LAYER_ROUGH, piece);
            c.current_layer = LAYER_ROUGH;
            c.sel_origin = QPoint(5, 3);
            c.sel_rect = QRect(5, 3, 9, 7);
        }
        f.view->_zoom = k.zoom;
        f.view->_angle = k.angle;
        f.view->_offset = k.offset;
        const QImage shot = f.render();
        EXPECT_EQ(!ViewPaintAccess::screen_valid(*f.view).isEmpty(), k.sampled);
        EXPECT_EQ(ViewPaintAccess::art_valid(*f.view).isEmpty(), k.sampled);
        const QImage ref = scaled_reference(f);
        EXPECT_EQ(differing_pixels(shot.copy(body(f)), ref.copy(body(f))), 0);
        // A repaint with nothing changed draws the kept picture.
        EXPECT_EQ(differing_pixels(f.render().copy(body(f)), ref.copy(body(f))), 0);
    }
}

// Edits between paints of parts of a fitted view, then a stroke on one
// layer (drawn over its cell): each paint shows what a whole paint shows.
TEST(ViewSampled, PartialPaintsAfterEditsMatchAWholePaint) {
    ViewFixture f(500, 380, 300, 240);
    busy_document(f, 9);
    Canvas& c = *f.canvas;
    f.view->_zoom = 0.43;
    f.view->_offset = QPointF(1.5, -3.25);
    QImage shot = f.render();
    std::mt19937 rng(4);
    const int stroke_li = c.cells[1].shadow;
    for (int round = 0; round < 12; ++round) {
        const bool stroke = round >= 6;
        if (round == 6) {
            // The stroke begins: the cell's stacking changes everywhere.
            c.drawing = true;
            c._stroke_layer_idx = stroke_li;
            c._base_layer_cache = false;
            shot = f.render();
        }
        const int li = stroke ? stroke_li : std::uniform_int_distribution<int>(0, c.current_layers().size() - 1)(rng);
        const QRect r(std::uniform_int_distribution<int>(0, 480)(rng),
                      std::uniform_int_distribution<int>(0, 360)(rng), 9, 7);
        f.paint_rect(li, r, QColor::fromHsv(round * 35, 220, 210, 90 + round * 15));
        const QRect wr = f.view->_transform().mapRect(QRectF(r)).toAlignedRect().adjusted(-2, -2, 2, 2);
        shot = f.render(QRegion(wr), shot);
        SCOPED_TRACE(round);
        ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
    }
    c.drawing = false;
    c._stroke_layer_idx = -1;
}

// Stepping through the frames and back with the onion skin on, a frame
// shown as one neighbour's onion is shown again as the other's from the
// picture kept of it; an edit of a frame in between shows in its onion.
TEST(ViewSampled, SteppingThroughFramesMatchesAWholePaint) {
    ViewFixture f(333, 250, 300, 240);
    busy_document(f, 21, 7);
    Canvas& c = *f.canvas;
    c.onion_skin = true;
    f.view->_zoom = 0.37;
    f.view->_offset = QPointF(1.3, -2.7);
    f.render();
    const int path[] = {2, 3, 4, 5, 6, 5, 4, 3, 2, 3, 2, 1, 0, 1, 2, 3};
    for (size_t i = 0; i < std::size(path); ++i) {
        if (i == 10) {
            // Frame 1 was the previous onion one step back and is again now.
            edit_fill(c, 1, QRect(40, 30, 200, 150));
        }
        c.go_to_frame(path[i]);
        SCOPED_TRACE(testing::Message() << "step " << i << " to frame " << path[i]);
        const QImage shot = f.render();
        ASSERT_FALSE(ViewPaintAccess::screen_valid(*f.view).isEmpty());
        ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
    }
}

// With the neighbours' unpacking held back, an onion frame is parked when
// the view paints. A small one is drawn from its stored layers at once and
// stays parked; a large one is left out while the frame storage makes it
// whole, and drawn once it is. Either way the view then shows what a whole
// paint shows, below 100 % and at 100 %.
TEST(ViewSampled, ParkedOnionsAreNeverMadeWholeByThePaint) {
    for (double zoom : {0.37, 1.0}) {
        SCOPED_TRACE(zoom);
        ViewFixture f(333, 250, 300, 240);
        HeldWorkers held(*f.canvas);
        parked_onion_document(f, 31, held);
        Canvas& c = *f.canvas;
        f.view->_zoom = zoom;
        f.render();
        // The window holds two frames either side: each step meets a parked
        // onion frame.
        for (int to : {5, 6, 4}) {
            SCOPED_TRACE(to);
            c.go_to_frame(to);
            const int parked = to == 4 ? 3 : to + 1;
            ASSERT_TRUE(c.frames.is_parked(parked, c.cells[0].shadow));
            const QImage shot = f.render();
            EXPECT_TRUE(c.frames.is_parked(parked, c.cells[0].shadow));
            ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
        }
        ViewPaintAccess::onions_on_pool(*f.view);
        c.go_to_frame(7);
        ASSERT_TRUE(c.frames.is_parked(8, c.cells[0].shadow));
        f.render();
        EXPECT_TRUE(c.frames.is_parked(8, c.cells[0].shadow));
        held.release = true;
        c.frames.wait_idle();
        ASSERT_FALSE(c.frames.is_parked(8, c.cells[0].shadow));
        const QImage shot = f.render();
        ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
    }
}

// Holding the next-frame key: the neighbour the frame storage is making
// whole is left out of the paint and built on the pool from the layers the
// storage makes whole, with no paint asking; the next paint shows it, and
// after the step to it the frame is drawn from the layers that build
// sampled. A frame edited after its build was made is drawn as it is now,
// never from the build. Every paint shows what a whole paint shows.
TEST(ViewSampled, NeighbourPreparedAheadOfTheStep) {
    for (bool edit_after_build : {false, true}) {
        SCOPED_TRACE(edit_after_build);
        ViewFixture f(333, 250, 300, 240);
        HeldWorkers held(*f.canvas);
        parked_onion_document(f, 51, held);
        Canvas& c = *f.canvas;
        ViewPaintAccess::onions_on_pool(*f.view);
        f.view->_zoom = 0.37;
        f.render();
        c.go_to_frame(5);
        ASSERT_TRUE(c.frames.is_parked(6, c.cells[0].shadow));
        f.render();
        held.release = true;
        c.frames.wait_idle();
        ASSERT_FALSE(c.frames.is_parked(6, c.cells[0].shadow));
        ViewPaintAccess::settle_onions(*f.view);
        if (edit_after_build) {
            edit_fill(c, 6, QRect(30, 20, 220, 160));
        }
        QImage shot = f.render();
        ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
        const std::vector<ContentId> ids = c.frames.identity(6);
        std::vector<qint64> prepared;
        for (int li : {c.cells[0].line, c.cells[1].line, c.cells[1].shadow}) {
            prepared.push_back(ViewPaintAccess::screen_layer_serial(*f.view, ids[static_cast<size_t>(li)]));
            EXPECT_NE(prepared.back(), 0);
        }
        c.go_to_frame(6);
        shot = f.render();
        ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
        size_t k = 0;
        for (int li : {c.cells[0].line, c.cells[1].line, c.cells[1].shadow})
            EXPECT_EQ(ViewPaintAccess::screen_layer_serial(*f.view, ids[static_cast<size_t>(li)]), prepared[k++]);
    }
}

// A cell's opacity changed between paints (which drops the cell pictures)
// shows as a whole paint shows it, from the screen pictures of the same
// layers kept from before.
TEST(ViewSampled, OpacityChangeKeepsTheScreenPictures) {
    ViewFixture f(333, 250, 300, 240);
    busy_document(f, 41, 3);
    Canvas& c = *f.canvas;
    c.onion_skin = true;
    f.view->_zoom = 0.37;
    f.render();
    const std::vector<qint64> before = ViewPaintAccess::screen_picture_ids(*f.view);
    for (double opacity : {0.3, 0.75}) {
        SCOPED_TRACE(opacity);
        for (int li : {c.cells[0].line, c.cells[0].color, c.cells[0].shadow}) c.layer_opacity[li] = opacity;
        c._invalidate_all_composite_cache();
        const QImage shot = f.render();
        EXPECT_EQ(ViewPaintAccess::screen_picture_ids(*f.view), before);
        ASSERT_EQ(differing_pixels(shot.copy(body(f)), scaled_reference(f).copy(body(f))), 0);
    }
}

// A view placed inside a window paints onto the window's device away from
// its corner.
TEST(ViewSampled, ViewInsideAWindow) {
    QWidget window;
    window.resize(420, 330);
    auto canvas = std::make_unique<Canvas>(300, 200, std::nullopt);
    auto* view = new CanvasView(canvas.get(), &window);
    view->setGeometry(37, 23, 300, 240);
    view->keyboard_modifiers = [] { return Qt::NoModifier; };
    ViewFixture alone(300, 200, 300, 240);
    for (Canvas* c : {canvas.get(), alone.canvas.get()}) {
        QImage& img = c->current_layers()[LAYER_LINE];
        QPainter p(&img);
        for (int i = 0; i < 40; ++i) p.fillRect(QRect(7 * i % 300, 5 * i % 200, 1 + i % 3, 2), QColor::fromHsv(9 * i, 255, 200));
        c->tool = TOOL_CURVE;
    }
    for (CanvasView* v : {view, alone.view.get()}) {
        v->_zoom = 0.55;
        v->_offset = QPointF(0.7, 0.2);
    }
    QImage shot(window.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(0);
    window.render(&shot, QPoint(), QRegion(window.rect()), QWidget::DrawChildren);
    EXPECT_FALSE(ViewPaintAccess::screen_valid(*view).isEmpty());
    const QImage ref = scaled_reference(alone);
    const QRect b = body(alone);
    EXPECT_EQ(differing_pixels(shot.copy(b.translated(37, 23)), ref.copy(b)), 0);
    canvas->canvas_view = nullptr;
    delete view;
}
