// Every export that writes pixels gives the frame the screen shows. The
// canvas view shows the frame over its paper and the view's surround, so the
// screen without its paper is the view's recipe written out here (each cell
// grouped, drawn last first with its mode and strength) over transparency;
// the same recipe over a paper is checked against the real view pixel for
// pixel, and the exports that ask for a background against the real view.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>

#include "app/ui/prompt.h"
#include "export/export_composite.h"
#include "export/gif_export.h"
#include "export/png_sequence.h"
#include "export/sprite_sheet.h"
#include "export/still_export_dialog.h"
#include "formats/gif_reader.h"
#include "view/view_fixture.h"

namespace {

struct NoProgress : Progress {
    void set_value(int) override {}
    void set_label(const QString&) override {}
    bool was_canceled() override { return false; }
};

struct Look {
    const char* mode;
    double opacity;
};
const Look LOOKS[] = {{"normal", 1.0}, {"multiply", 1.0}, {"add", 1.0},   {"overlay", 1.0},
                      {"normal", 0.6}, {"multiply", 0.45}, {"add", 0.7}, {"overlay", 0.35}};

void set_cell_opacity(Canvas& c, const CellInfo& ci, double v) {
    for (int li : {ci.line, ci.color, ci.shadow}) {
        while (c.layer_opacity.size() <= li) c.layer_opacity.append(1.0);
        c.layer_opacity[li] = v;
    }
}

// Two overlapping cells: A (first, so on top on screen) has a colour line, a
// half-transparent fill over it and a black line; B has a fill under a
// colour line, over the whole canvas when `b_full`, else over its left part.
// Both take `look`'s mode (A) and strength (A and, at 0.8, B), and the
// rough layer holds a stroke the screen shows and no export does.
void two_cells(ViewFixture& f, const Look& look, bool b_full) {
    Canvas& c = *f.canvas;
    c.onion_skin = false;
    if (c.cells.size() < 2) f.add_cell();
    const CellInfo a = c.cells[0], b = c.cells[1];
    const int W = c.W, H = c.H;
    f.paint_rect(b.shadow, b_full ? QRect(0, 0, W, H) : QRect(0, 0, W / 2, H), QColor(40, 90, 220));
    f.paint_rect(b.color, QRect(1, 1, W - 2, 2), QColor(250, 200, 0, 200));
    f.paint_rect(a.color, QRect(3, 3, 8, 6), QColor(230, 20, 20));
    f.paint_rect(a.shadow, QRect(6, 5, 8, 5), QColor(20, 200, 90, 160));
    f.paint_rect(a.line, QRect(4, 7, 10, 1), QColor(10, 10, 10));
    c.cell_blend_modes[a.name] = look.mode;
    c.cell_blend_modes[b.name] = "multiply";  // the bottom cell: over nothing it is itself
    set_cell_opacity(c, a, look.opacity);
    set_cell_opacity(c, b, look.opacity == 1.0 || b_full ? 1.0 : 0.8);
    c._base_layer_cache = false;
}

// The screen's canvas: the view rendered at its own zoom and read back.
QImage screen_of(ViewFixture& f) { return f.shown_canvas(f.render()).convertToFormat(QImage::Format_ARGB32); }

// How the view paints the current frame, over `paper` and without the
// rough layer and the view's aids.
QImage view_recipe(Canvas& c, QColor paper) {
    return reference_composite(c, c.current_layers(), true, paper).convertToFormat(QImage::Format_ARGB32);
}

// Pixels that differ by more than `tol` in a straight channel (colour
// channels of fully transparent pixels do not count).
int differing(const QImage& got, const QImage& want, int tol = 1) {
    if (got.size() != want.size()) return -1;
    const QImage g = got.convertToFormat(QImage::Format_ARGB32), w = want.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            const QRgb p = g.pixel(x, y), q = w.pixel(x, y);
            if (qAlpha(p) == 0 && qAlpha(q) == 0) continue;
            if (std::abs(qAlpha(p) - qAlpha(q)) > tol || std::abs(qRed(p) - qRed(q)) > tol ||
                std::abs(qGreen(p) - qGreen(q)) > tol || std::abs(qBlue(p) - qBlue(q)) > tol)
                ++n;
        }
    return n;
}

QImage from_bytes(const QByteArray& bytes) {
    QImage img;
    img.loadFromData(bytes);
    return img;
}

QImage read_png(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }

QImage still_png(Canvas& c) { return from_bytes(encode_still(c, "PNG", Qt::white, 90)); }

QImage sequence_png(Canvas& c, const QString& dir) {
    PngSequencePlan plan;
    plan.folder = dir;
    plan.base = "s";
    plan.streams = png_streams(PngExportMode::comp, c.cells, {});
    plan.frames = {c.current_frame};
    NoProgress p;
    const PngSequenceResult r = write_png_sequence(c, plan, p);
    EXPECT_EQ(r.saved, c.hold_of(c.current_frame));
    return read_png(dir + "/s_0000.png");
}

QImage sheet(Canvas& c) {
    NoProgress p;
    bool cancelled = false;
    return build_sprite_sheet(c, {c.current_frame}, p, &cancelled);
}

QImage gif_frame(Canvas& c, const QString& dir) {
    NoProgress p;
    const QString path = dir + "/a.gif";
    const GifExportOutcome out = write_gif_animation(c, path, 12, p);
    EXPECT_TRUE(out.status) << out.status.error.toStdString();
    const Result<GifReadResult> g = _parse_gif(path);
    if (!g || g->frames_rgba.empty()) return {};
    const RgbaImage& f = g->frames_rgba.front();
    return QImage(f.data(), c.W, c.H, c.W * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace

TEST(ScreenStacking, EveryFlatExportIsTheScreenWithoutItsPaper) {
    for (const bool b_full : {true, false}) {
        for (const Look& look : LOOKS) {
            SCOPED_TRACE(std::string(look.mode) + " " + std::to_string(look.opacity) + (b_full ? " full" : " part"));
            ViewFixture f(16, 12, 400, 400, QColor(Qt::white));
            two_cells(f, look, b_full);
            Canvas& c = *f.canvas;
            // The recipe is the view's: over the paper it is the screen.
            ASSERT_EQ(differing(view_recipe(c, Qt::white), screen_of(f), 0), 0);
            const QImage screen = view_recipe(c, QColor(0, 0, 0, 0));
            // The rough layer is the screen's, never an export's.
            f.paint_rect(LAYER_ROUGH, QRect(0, 10, 16, 2), QColor(128, 128, 128));
            ASSERT_GT(differing(screen_of(f), view_recipe(c, Qt::white)), 0);
            QTemporaryDir dir;
            EXPECT_EQ(differing(still_png(c), screen), 0) << "still PNG";
            EXPECT_EQ(differing(sequence_png(c, dir.path()), screen), 0) << "PNG sequence";
            EXPECT_EQ(differing(sheet(c), screen), 0) << "sprite sheet";
            EXPECT_EQ(differing(compose_export(export_params(c), c.frames.snapshot(c.current_frame)), screen), 0)
                << "export composite";
            // A GIF holds opaque pixels and holes only.
            if (b_full) EXPECT_EQ(differing(gif_frame(c, dir.path()), screen), 0) << "GIF";
        }
    }
}

TEST(ScreenStacking, OverAPaperTheExportPictureIsTheViewsExactly) {
    for (const QColor paper : {QColor(Qt::white), QColor(250, 240, 200), QColor(Qt::black)}) {
        for (const Look& look : LOOKS) {
            SCOPED_TRACE(std::string(look.mode) + " " + std::to_string(look.opacity) + " " + paper.name().toStdString());
            ViewFixture f(16, 12, 400, 400, paper);
            two_cells(f, look, false);
            f.paint_rect(LAYER_ROUGH, QRect(0, 10, 16, 2), QColor(128, 128, 128));
            f.canvas->layer_visible[LAYER_ROUGH] = false;
            const QImage screen = screen_of(f);
            EXPECT_EQ(differing(compose_export(export_params(*f.canvas, true, paper), f.canvas->frames.snapshot(0)),
                                screen, 0),
                      0);
        }
    }
}

TEST(ScreenStacking, JpegIsTheScreenOverItsChosenColour) {
    for (const Look& look : LOOKS) {
        SCOPED_TRACE(std::string(look.mode) + " " + std::to_string(look.opacity));
        ViewFixture f(48, 40, 600, 600, QColor(Qt::white));
        two_cells(f, look, false);
        // Flat areas large enough that the codec keeps their colour.
        f.paint_rect(f.canvas->cells[0].shadow, QRect(24, 16, 20, 20), QColor(200, 60, 160));
        const QImage screen = screen_of(f);
        const QImage jpeg = from_bytes(encode_still(*f.canvas, "JPEG", Qt::white, 100));
        ASSERT_EQ(jpeg.size(), screen.size());
        // Points inside blocks of one colour, where the codec keeps it.
        for (const QPoint p : {QPoint(34, 26), QPoint(44, 12), QPoint(10, 30)}) {
            const QRgb s = screen.pixel(p), j = jpeg.pixel(p);
            EXPECT_NEAR(qRed(j), qRed(s), 4) << p.x() << "," << p.y();
            EXPECT_NEAR(qGreen(j), qGreen(s), 4) << p.x() << "," << p.y();
            EXPECT_NEAR(qBlue(j), qBlue(s), 4) << p.x() << "," << p.y();
        }
    }
}

TEST(ScreenStacking, ARedSquareOverABlueCanvasStaysRedInEveryFlatExport) {
    ViewFixture f(20, 20, 400, 400, QColor(Qt::white));
    f.canvas->onion_skin = false;
    f.add_cell();
    Canvas& c = *f.canvas;
    f.paint_rect(c.cells[0].shadow, QRect(5, 5, 10, 10), QColor(255, 0, 0));
    f.paint_rect(c.cells[1].shadow, QRect(0, 0, 20, 20), QColor(0, 0, 255));
    QTemporaryDir dir;
    const QRgb red = qRgb(255, 0, 0);
    EXPECT_EQ(screen_of(f).pixel(10, 10), red);
    EXPECT_EQ(still_png(c).convertToFormat(QImage::Format_ARGB32).pixel(10, 10), red);
    EXPECT_EQ(from_bytes(encode_still(c, "JPEG", Qt::white, 100)).pixel(10, 10) & 0xffc0c0c0u, red & 0xffc0c0c0u);
    EXPECT_EQ(sequence_png(c, dir.path()).pixel(10, 10), red);
    EXPECT_EQ(sheet(c).convertToFormat(QImage::Format_ARGB32).pixel(10, 10), red);
    EXPECT_EQ(gif_frame(c, dir.path()).convertToFormat(QImage::Format_ARGB32).pixel(10, 10), red);
}

TEST(ScreenStacking, PngSequenceModesKeepTheirChoicesInScreenOrder) {
    ViewFixture f(16, 12, 400, 400, QColor(Qt::white));
    two_cells(f, {"overlay", 0.6}, true);
    Canvas& c = *f.canvas;
    const CellInfo a = c.cells[0], b = c.cells[1];
    // The screen with only some layers shown is what each stream holds.
    auto screen_with_only = [&](const std::vector<int>& shown) {
        const QList<bool> keep = c.layer_visible;
        for (const CellInfo& ci : c.cells)
            for (int li : {ci.line, ci.color, ci.shadow}) {
                while (c.layer_visible.size() <= li) c.layer_visible.append(true);
                c.layer_visible[li] = std::find(shown.begin(), shown.end(), li) != shown.end();
            }
        c._base_layer_cache = false;
        const QImage img = view_recipe(c, QColor(0, 0, 0, 0));
        c.layer_visible = keep;
        c._base_layer_cache = false;
        return img;
    };
    struct Case {
        PngExportMode mode;
        const char* file;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {PngExportMode::layer_type, "s_主線_0000.png", {a.line, b.line}},
        {PngExportMode::layer_type, "s_色線_0000.png", {a.color, b.color}},
        {PngExportMode::layer_type, "s_塗り_0000.png", {a.shadow, b.shadow}},
        {PngExportMode::cell_comp, "s_A_0000.png", {a.line, a.color, a.shadow}},
        {PngExportMode::cell_comp, "s_B_0000.png", {b.line, b.color, b.shadow}},
        {PngExportMode::cell_layer, "s_B_影塗り_0000.png", {b.shadow}},
        {PngExportMode::cell_layer, "s_A_色線_0000.png", {a.color}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        QTemporaryDir dir;
        PngSequencePlan plan;
        plan.folder = dir.path();
        plan.base = "s";
        plan.streams = png_streams(k.mode, c.cells, c.cells);
        plan.frames = {0};
        NoProgress p;
        write_png_sequence(c, plan, p);
        EXPECT_EQ(differing(read_png(dir.path() + "/" + QString::fromUtf8(k.file)), screen_with_only(k.shown)), 0);
    }
}

TEST(ScreenStacking, HiddenLayersAndColoursAreLeftOutUnlessTheDialogDrawsThem) {
    ViewFixture f(16, 12, 400, 400, QColor(Qt::white));
    two_cells(f, {"normal", 1.0}, false);
    Canvas& c = *f.canvas;
    while (c.layer_visible.size() <= c.cells[1].line) c.layer_visible.append(true);
    c.layer_visible[c.cells[0].shadow] = false;
    c.color_pen_hidden_colors.insert("#e61414");  // A's colour line
    c._invalidate_all_composite_cache();
    c._base_layer_cache = false;
    ASSERT_EQ(differing(view_recipe(c, Qt::white), screen_of(f), 0), 0);
    const QImage screen = view_recipe(c, QColor(0, 0, 0, 0));
    EXPECT_EQ(differing(compose_export(export_params(c), c.frames.snapshot(0)), screen), 0);
    EXPECT_EQ(differing(still_png(c), screen), 0);
    // Drawn all: the same as the screen with everything shown.
    const QImage all = compose_export(export_params(c, false), c.frames.snapshot(0));
    c.layer_visible[c.cells[0].shadow] = true;
    c.color_pen_hidden_colors.clear();
    c._invalidate_all_composite_cache();
    c._base_layer_cache = false;
    EXPECT_EQ(differing(all, view_recipe(c, QColor(0, 0, 0, 0))), 0);
}
