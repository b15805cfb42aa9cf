// Replacing the document wholesale: the cache and selection reset, and the
// import of frames into cell A's fill layer.
#include "test_project_commands_fixture.h"
#include "view/canvas_view.h"

namespace {

using DocumentReset = WindowTest;

// Plants a value in each cache of the document and the view and sets up a floating selection, then
// checks that one call to _reset_canvas_caches clears them all. The planted values need not be
// plausible pictures; they only have to be there.
TEST_F(DocumentReset, DropsEveryDerivedPictureAndTheSelectionWithoutCommitting) {
    Canvas& c = doc();
    CanvasView& v = *w->canvas_view;
    const QImage pic = make_blank_layer(4, 4);
    c._wall_pm_cache.insert(QStringLiteral("k"), pic);
    c._composite_cache.insert_or_assign(0, pic);
    c._color_mask_cache.insert_or_assign(ColorMaskKey{1, {}}, pic);
    c._ctrl_mask_cache = cv::Mat(c.H, c.W, CV_8UC1, cv::Scalar(255));
    c._base_layer_cache = true;
    c._onion_tint_cache.insert(QStringLiteral("k"), pic);
    // This cache is an optional map. The reset must leave the optional engaged with an empty map
    // in it, unlike _paint_bg_cache, which must end up without a value.
    v._cell_pm_cache.emplace();
    (*v._cell_pm_cache)[CellPmKey(QStringLiteral("A"), QString(), 1.0)] = CellPicture{};
    v._onion_tint_cache.insert_or_assign(OnionTintKey{0, QStringLiteral("line"), QStringLiteral("red"), 60},
                                         OnionTint{pic, {}});
    v._paint_bg_cache = pic;
    // QRect's right() and bottom() are 3 for a width and height of 4, so filled_layer paints all
    // 16 pixels and nothing beyond the image.
    const QImage piece = filled_layer(4, 4, Qt::red, QRect(0, 0, 4, 4));
    c.sel_pixmap_layers.insert_or_assign(LAYER_LINE, piece);
    c.sel_pixmap = piece;
    c.sel_origin = QPoint(2, 2);
    c.sel_rect = QRect(2, 2, 4, 4);
    c.lasso_pts = {QPointF(0, 0), QPointF(3, 3)};
    c.auto_sel_mask = cv::Mat(c.H, c.W, CV_8UC1, cv::Scalar(255));
    // QImage gives an image a new cacheKey when its pixels are modified, so an equal key
    // afterwards shows that the red piece was not written into the line layer.
    const qint64 line_key = c.frames.layer(0, LAYER_LINE).cacheKey();

    w->_reset_canvas_caches();

    EXPECT_TRUE(c._wall_pm_cache.isEmpty());
    EXPECT_TRUE(c._composite_cache.empty());
    EXPECT_TRUE(c._color_mask_cache.empty());
    EXPECT_TRUE(c._ctrl_mask_cache.empty());
    EXPECT_FALSE(c._base_layer_cache);
    EXPECT_TRUE(c._onion_tint_cache.isEmpty());
    ASSERT_TRUE(v._cell_pm_cache.has_value());
    EXPECT_TRUE(v._cell_pm_cache->empty());
    EXPECT_TRUE(v._onion_tint_cache.empty());
    EXPECT_FALSE(v._paint_bg_cache.has_value());
    EXPECT_FALSE(c.sel_pixmap || c.sel_origin || c.sel_rect);
    EXPECT_TRUE(c.sel_pixmap_layers.empty());
    EXPECT_TRUE(c.lasso_pts.isEmpty());
    EXPECT_TRUE(c.auto_sel_mask.empty());
    // Dropped, not committed.
    EXPECT_EQ(c.frames.layer(0, LAYER_LINE).cacheKey(), line_key);
    EXPECT_FALSE(has_paint(c.frames.layer(0, LAYER_LINE)));
}

// ---- Import of frames ----

RgbaImage rgba_picture(int w, int h, int seed) {
    // Draws opaque pixels where (x + y + seed) is a multiple of 5, which gives diagonals that
    // shift with the seed, and leaves the rest as blank() made it. With seed 1, pixel (4, 0)
    // becomes 40, 12, 0, 255. Different seeds thus give different pictures, so frames imported in
    // the wrong order would be noticed.
    RgbaImage img = RgbaImage::blank(w, h);
    uint8_t* d = img.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes a pixel in R, G, B, A order, with no padding between rows.
            uint8_t* px = d + (qsizetype(y) * w + x) * 4;
            if ((x + y + seed) % 5 == 0) {
                px[0] = static_cast<uint8_t>(40 * seed);
                px[1] = static_cast<uint8_t>(3 * x);
                px[2] = static_cast<uint8_t>(5 * y);
                px[3] = 255;
            }
        }
    return img;
}

// The old project: two cells, tags, blend mode, locks, opacity,
// visibility, history, a floating selection, a palette and a current file.
void fill_old_project(MainWindow& mw) {
    Canvas& c = *mw.canvas;
    pen_stroke(c, QPoint(1, 1), QPoint(20, 20));
    // Has to come before the lines that use index 4 or 5 and cells[1]: a document with cell A
    // alone has just layers 0 to 3.
    c._add_cell();
    append_frame(c, 4);
    c.cell_blend_modes[QStringLiteral("B")] = QStringLiteral("add");
    c.locked_layers = {0, 5};
    c.layer_opacity[4] = 0.3;
    c.layer_visible[5] = false;
    c.frame_tag_map = {TagId(qint64(1))};
    c.frame_tag_defs.insert_or_assign(TagId(qint64(1)), TagDef{QStringLiteral("t"), QStringLiteral("#123456")});
    c.current_layer = c.cells[1].line;
    // Leaves an undo entry behind, so that the empty history after an import is a real change.
    c._push_undo();
    const QImage piece = filled_layer(3, 3, Qt::blue, QRect(0, 0, 3, 3));
    c.sel_pixmap_layers.insert_or_assign(LAYER_SHADOW, piece);
    c.sel_pixmap = piece;
    c.sel_origin = QPoint(0, 0);
    mw.palette_panel->palette = {PaletteEntry{QStringLiteral("p"), QStringLiteral("#abcdef")}};
    mw._current_file = QStringLiteral("/tmp/old.anime");
}

// Imports three pictures over a document in which nearly everything differs from its default, then
// checks what is replaced (size, cells, frames, tags, layer settings, history, selection, rate,
// file name) and what is kept (palette and background colour).
TEST_F(DocumentReset, ImportedFramesReplaceTheDocumentByCellA) {
    fill_old_project(*w);
    Canvas& c = doc();
    // Copies taken before the import, to compare with what is kept.
    const Palette palette = w->palette_panel->palette;
    const QColor bg = *c.bg_color;
    std::vector<RgbaImage> pics = {rgba_picture(32, 24, 1), rgba_picture(32, 24, 2), rgba_picture(32, 24, 3)};
    // Red, half transparent.
    uint8_t* px = pics[0].data() + (qsizetype(5) * 32 + 7) * 4;
    // Pixel (7, 5) is off the diagonals of seed 1, as 7 + 5 + 1 = 13 is no multiple of 5, so this
    // colour stands alone there.
    px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 128;

    // Grabbing paints the view once with the old 40 x 30 document, so the view has drawn the old
    // size before it changes. The second grab paints again after the import.
    w->canvas_view->resize(120, 90);
    (void)w->canvas_view->grab();
    w->_apply_imported_frames(pics, 32, 24, 10, QStringLiteral("anim.gif"));
    EXPECT_FALSE(w->canvas_view->grab().isNull());

    EXPECT_EQ(c.W, 32);
    EXPECT_EQ(c.H, 24);
    EXPECT_EQ(c.size(), QSize(32, 24));
    ASSERT_EQ(c.cells.size(), 1u);
    EXPECT_EQ(c.cells[0], (CellInfo{QStringLiteral("A"), std::nullopt, LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}));
    ASSERT_EQ(c.frames.size(), 3);
    for (int fi = 0; fi < 3; ++fi) {
        ASSERT_EQ(c.frames.layer_count(fi), 4);
        for (int li : {LAYER_COLOR, LAYER_LINE, LAYER_ROUGH}) EXPECT_FALSE(has_paint(c.frames.layer(fi, li)));
        const QImage fill = c.frames.layer(fi, LAYER_SHADOW);
        EXPECT_EQ(fill.size(), QSize(32, 24));
        EXPECT_EQ(fill.format(), LAYER_FORMAT);
        // Wraps the bytes of the source picture without copying them, so pics must outlive it. The
        // explicit stride of 32 * 4 states that the rows are packed.
        const QImage want(reinterpret_cast<const uchar*>(pics[static_cast<size_t>(fi)].bytes.constData()), 32, 24,
                          32 * 4, QImage::Format_RGBA8888);
        EXPECT_TRUE(same_image(fill, want)) << fi;
    }
    EXPECT_EQ(c.frames.layer(0, LAYER_SHADOW).pixelColor(7, 5), QColor(255, 0, 0, 128));
    EXPECT_EQ(c.frame_hold, (QList<int>{1, 1, 1}));
    // The map gets one entry for each new frame, none of them with a tag, in place of the old
    // map's single entry.
    EXPECT_EQ(c.frame_tag_map.size(), 3);
    for (int fi = 0; fi < 3; ++fi) EXPECT_FALSE(c.tag_of(fi).has_value());
    EXPECT_TRUE(c.frame_tag_defs.empty());
    EXPECT_EQ(c.layer_visible, (QList<bool>{true, true, true, true}));
    EXPECT_EQ(c.layer_opacity, (QList<double>{1.0, 1.0, 1.0, 1.0}));
    EXPECT_TRUE(c.locked_layers.isEmpty());
    EXPECT_TRUE(c.cell_blend_modes.empty());
    ASSERT_EQ(c.undo_stack.size(), 3u);
    ASSERT_EQ(c.redo_stack.size(), 3u);
    for (size_t fi = 0; fi < 3; ++fi) EXPECT_TRUE(c.undo_stack[fi].empty() && c.redo_stack[fi].empty());
    EXPECT_EQ(c.current_frame, 0);
    EXPECT_EQ(c.current_layer, LAYER_SHADOW);
    EXPECT_FALSE(c.sel_origin.has_value());
    EXPECT_TRUE(c.sel_pixmap_layers.empty());
    EXPECT_EQ(w->timeline->fps_spin->value(), 10);
    EXPECT_EQ(w->palette_panel->palette, palette);
    EXPECT_EQ(c.bg_color, bg);
    // Without this a plain save would write the imported frames over the old project.
    EXPECT_FALSE(w->_current_file.has_value());
    EXPECT_EQ(w->windowTitle(), file_title(QStringLiteral("anim.gif")) + QStringLiteral(" [インポート]"));
    ASSERT_EQ(p->of("information").size(), 1u);
    EXPECT_EQ(p->of("information")[0].title, QStringLiteral("インポート完了"));
    EXPECT_EQ(p->of("information")[0].text, QStringLiteral("3フレームを塗りレイヤーに読み込みました。\nサイズ: 32×24"));

    // A save now asks for a name.
    w->_file_save();
    EXPECT_EQ(p->of("save_file").size(), 1u);
}

TEST_F(DocumentReset, ImportWithoutARateKeepsTheRate) {
    // No rate and a rate of 0 are treated alike: the 7 set beforehand stays.
    for (std::optional<int> fps : {std::optional<int>(), std::optional<int>(0)}) {
        w->timeline->fps_spin->setValue(7);
        w->_apply_imported_frames({rgba_picture(8, 8, 1)}, 8, 8, fps, QStringLiteral("one.psd"));
        EXPECT_EQ(w->timeline->fps_spin->value(), 7);
        EXPECT_EQ(doc().frames.size(), 1);
    }
    // A rate that is too high is not ignored but cut to 60.
    w->_apply_imported_frames({rgba_picture(8, 8, 1)}, 8, 8, 500, QStringLiteral("fast.gif"));
    EXPECT_EQ(w->timeline->fps_spin->value(), 60);
}

// Each refusal must come before anything is altered. The cases share one window, so a change made
// by one of them would also show up in the next.
TEST_F(DocumentReset, AnImportThatCannotBeTakenChangesNothing) {
    const struct {
        const char* what;
        std::vector<RgbaImage> pics;
        const char* text;
    } cases[] = {
        {"no pictures", {}, "フレームが見つかりませんでした"},
        {"a picture of another size", {rgba_picture(8, 8, 1), rgba_picture(8, 7, 1)}, "フレームの大きさが揃っていません"},
        {"too few bytes", {RgbaImage{8, 8, QByteArray(10, '\0')}}, "フレームの大きさが揃っていません"},
    };
    // Filled first so that a partial import would have cells, frames, a selection and a file name
    // to disturb.
    fill_old_project(*w);
    Canvas& c = doc();
    const auto cells = c.cells;
    const int frames = c.frames.size();
    const QString title = w->windowTitle();
    for (const auto& k : cases) {
        p->calls.clear();
        w->_apply_imported_frames(k.pics, 8, 8, 10, QStringLiteral("x.gif"));
        // Exactly one prompt: the warning, with no completion message after it.
        ASSERT_EQ(p->calls.size(), 1u) << k.what;
        EXPECT_EQ(p->calls[0].kind, QStringLiteral("warning")) << k.what;
        EXPECT_EQ(p->calls[0].title, QStringLiteral("インポート")) << k.what;
        EXPECT_EQ(p->calls[0].text, QString::fromUtf8(k.text)) << k.what;
        // The 40 here and the rate of 12 below are the values WindowTest builds the window with.
        EXPECT_EQ(c.W, 40) << k.what;
        EXPECT_EQ(c.cells, cells) << k.what;
        EXPECT_EQ(c.frames.size(), frames) << k.what;
        EXPECT_TRUE(c.sel_origin.has_value()) << k.what;
        EXPECT_EQ(w->windowTitle(), title) << k.what;
        EXPECT_EQ(w->_current_file, QStringLiteral("/tmp/old.anime")) << k.what;
        EXPECT_EQ(w->timeline->fps_spin->value(), 12) << k.what;
    }
}

}  // namespace
