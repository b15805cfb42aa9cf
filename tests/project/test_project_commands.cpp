// Save, save as and open through the main window's commands: dialogs,
// titles and messages, a project drawn in the window making the round
// trip, failed saves that leave the disk alone, a floating selection and a
// label being edited saved as seen, and opened files that leave the
// document consistent.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "full_disk.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "panels/palette_grid.h"
#include "project/pickle_reader.h"
#include "test_project_commands_fixture.h"
#include "test_project_file_fixture.h"
#include "view/canvas_view.h"

namespace {

using ProjectCommands = WindowTest;

// ---- Save and save as ----

TEST_F(ProjectCommands, SaveInANewWindowAsksForANameThenSavesWithoutAsking) {
    const QString target = path(QStringLiteral("walk.anime"));
    // The answer is queued before the command runs, because the dialog is scripted and takes its
    // path from this list. With nothing queued the dialog counts as cancelled, which the
    // cancelling tests rely on.
    p->files.push_back(target);
    w->_file_save();

    ASSERT_EQ(p->of("save_file").size(), 1u);
    EXPECT_EQ(p->of("save_file")[0].title, QStringLiteral("名前を付けて保存"));
    // The record joins the proposed name and the file filter with a bar. An open dialog proposes
    // no name, so its record begins with the bar.
    EXPECT_EQ(p->of("save_file")[0].text, QStringLiteral("untitled.anime|") + ANIME_FILTER);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(w->_current_file, target);
    EXPECT_EQ(w->windowTitle(), file_title(QStringLiteral("walk.anime")));
    ASSERT_EQ(p->of("information").size(), 1u);
    EXPECT_EQ(p->of("information")[0].title, QStringLiteral("保存完了"));
    EXPECT_EQ(p->of("information")[0].text, QStringLiteral("保存しました:\n") + target);

    // The second save writes the same file again without a dialog.
    QFile::remove(target);
    // The file was removed first, so finding it again proves that this save wrote it and that it
    // is not left over from the first one.
    w->_file_save();
    EXPECT_EQ(p->of("save_file").size(), 1u);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(p->of("information").size(), 2u);
}

TEST_F(ProjectCommands, SaveAsAppendsTheExtensionOnlyWhenItIsMissing) {
    // The suffix test is case sensitive: walk.ANIME does not count as having the extension and
    // gets a second one.
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {{"walk", "walk.anime"}, {"walk.ANIME", "walk.ANIME.anime"}, {"walk.anime", "walk.anime"}};
    for (const auto& c : cases) {
        p->files.push_back(path(QString::fromUtf8(c.typed)));
        w->_file_saveas();
        const QString written = path(QString::fromUtf8(c.written));
        EXPECT_TRUE(QFile::exists(written)) << c.typed;
        EXPECT_EQ(w->_current_file, written) << c.typed;
        EXPECT_EQ(w->windowTitle(), file_title(QString::fromUtf8(c.written))) << c.typed;
    }
    // Three saves leave two files, because walk and walk.anime both end as walk.anime and the
    // third save overwrites the first.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2u);
}

TEST_F(ProjectCommands, CancellingSaveAsWritesNothingAndKeepsTheTitle) {
    w->_file_saveas();  // the scripted dialog answers with no path
    EXPECT_EQ(p->of("save_file").size(), 1u);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(w->windowTitle(), MainWindow::WINDOW_TITLE);
    EXPECT_FALSE(w->_current_file.has_value());
    EXPECT_TRUE(p->of("information").empty());
}

// Tags made on the timeline (text ids) beside an imported one (a number),
// after a block swap: each id keeps its kind, its frames and its place
// among the definitions through a save and reopen.
TEST_F(ProjectCommands, TagIdsOfBothKindsSurviveASaveAndReopen) {
    Canvas& c = doc();
    // A new window starts with one frame, so five insertions make six.
    for (int i = 0; i < 5; ++i) w->timeline->insert_frame_after();
    ASSERT_EQ(c.frames.size(), 6);
    // The map covers just frames 0 and 1 of the six. A map shorter than the frame list is allowed,
    // and add_tag has to lengthen it to reach frames 3 and 4.
    c.frame_tag_map = {std::nullopt, TagId(qint64(1))};
    c.frame_tag_defs.insert_or_assign(TagId(qint64(1)), TagDef{QStringLiteral("ase"), QStringLiteral("#112233")});
    w->timeline->add_tag(3, 4, QStringLiteral("歩き"), QStringLiteral("#4477cc"));
    // Taken as a copy, because the swap below rewrites the map that this entry lives in.
    const std::optional<TagId> made = c.frame_tag_map[3];
    ASSERT_TRUE(made && std::holds_alternative<QString>(*made));
    w->timeline->swap_tags(TagId(qint64(1)), *made);
    // Before the swap frame 1 holds tag 1, frame 2 nothing, and frames 3 and 4 the new tag. The
    // two-frame block moves to 1 and 2, the single untagged frame between the blocks stays between
    // them as frame 3, and tag 1 lands on frame 4.
    ASSERT_EQ(c.frame_tag_map, (QList<std::optional<TagId>>{std::nullopt, made, made, std::nullopt, TagId(qint64(1)),
                                                           std::nullopt}));

    const QString target = path(QStringLiteral("tags.anime"));
    p->files.push_back(target);
    w->_file_saveas();
    ASSERT_TRUE(p->of("critical").empty());
    // A second window does the opening, so nothing compared below can be left over from the window
    // that saved.
    auto other = std::make_unique<MainWindow>(16, 16, 24, QColor(Qt::black));
    p->files.push_back(target);
    other->_file_open();
    ASSERT_TRUE(p->of("critical").empty());
    const Canvas& o = *other->canvas;
    EXPECT_EQ(o.frame_tag_map, c.frame_tag_map);
    // The definitions keep the order in which they were added, tag 1 first, although the swap has
    // put the frames of the other tag in front.
    EXPECT_EQ(o.frame_tag_defs.keys(), (std::vector<TagId>{TagId(qint64(1)), *made}));
    EXPECT_EQ(*o.frame_tag_defs.find(*made), (TagDef{QStringLiteral("歩き"), QStringLiteral("#4477cc")}));
    // The reopened ids work with the timeline's commands.
    EXPECT_EQ(other->timeline->tag_frame_range(TagId(qint64(1))), (std::vector<int>{4}));
    // The number 1 and the text "1" are different ids. If the file turned the number into text,
    // this lookup would find frame 4.
    EXPECT_TRUE(other->timeline->tag_frame_range(TagId(QStringLiteral("1"))).empty());
}

// ---- The round trip ----

// A project made with the document's own commands: two cells, three
// frames with strokes, holds, tags of both kinds (the tag list shorter
// than the frames), blend mode, opacity, visibility, palette and rate.
void draw_project(MainWindow& mw) {
    Canvas& c = *mw.canvas;
    c.pen_color = QColor(Qt::black);
    c.brush_size = 3;
    pen_stroke(c, QPoint(3, 3), QPoint(30, 12));
    c._add_cell();
    // Strokes go to the current layer of the current frame, so the layer must be switched before
    // the second cell can be drawn on.
    c.current_layer = c.cells[1].line;
    pen_stroke(c, QPoint(5, 25), QPoint(35, 5));
    // The second argument is the hold of the new frame. With the 1 of the first frame the holds of
    // the project read 1, 3, 2.
    append_frame(c, 3);
    append_frame(c, 2);
    c.go_to_frame(1);
    c.current_layer = LAYER_LINE;
    pen_stroke(c, QPoint(10, 10), QPoint(12, 28));
    // This paint has alpha 180, so the comparison after reopening also covers partly transparent
    // pixels, which a stroke in solid black would not show.
    c.frames.set_layer(1, LAYER_ROUGH, filled_layer(c.W, c.H, QColor(200, 100, 100, 180), QRect(0, 0, 5, 5)));
    c.frames.set_layer(2, c.cells[1].shadow, filled_layer(c.W, c.H, QColor(245, 184, 122), QRect(8, 8, 10, 6)));
    c.go_to_frame(0);
    // Blend modes are keyed by the name of the cell, while opacity and visibility below are
    // indexed by layer slot. Slots 4, 5 and 6 are the colour, shadow and line of the second cell.
    c.cell_blend_modes[QStringLiteral("B")] = QStringLiteral("multiply");
    c.layer_opacity[c.cells[1].color] = 0.5;
    c.layer_visible[c.cells[1].shadow] = false;
    c.frame_tag_map = {TagId(QStringLiteral("0a1b2c3d")), TagId(qint64(2))};
    c.frame_tag_defs.insert_or_assign(TagId(QStringLiteral("0a1b2c3d")), TagDef{QStringLiteral("歩き"), QStringLiteral("#4477cc")});
    c.frame_tag_defs.insert_or_assign(TagId(qint64(2)), TagDef{QStringLiteral("run"), QStringLiteral("#cc4444")});
    mw.palette_panel->palette = {PaletteEntry{QStringLiteral("肌"), QStringLiteral("#ffccaa")},
                  PaletteEntry{QStringLiteral("#102030"), QStringLiteral("#102030")}};
    mw.timeline->fps_spin->setValue(8);
}

TEST_F(ProjectCommands, AProjectDrawnHereSavesAndReopensIdentically) {
    draw_project(*w);
    Canvas& c = doc();
    ASSERT_TRUE(has_paint(c.frames.layer(0, LAYER_LINE)));  // the strokes really drew
    ASSERT_TRUE(has_paint(c.frames.layer(0, c.cells[1].line)));
    ASSERT_TRUE(has_paint(c.frames.layer(1, LAYER_LINE)));

    const QString target = path(QStringLiteral("scene.anime"));
    p->files.push_back(target);
    w->_file_saveas();
    // The message after the macro is evaluated only when the assertion fails, that is when the
    // list has an entry, so the index 0 does not run on an empty list. The same pattern is used in
    // later tests.
    ASSERT_TRUE(p->of("critical").empty()) << p->of("critical")[0].text.toStdString();

    // Opened in another window of another size and rate.
    auto other = std::make_unique<MainWindow>(16, 16, 24, QColor(Qt::black));
    other->canvas_view->resize(120, 90);
    (void)other->canvas_view->grab();  // pictures of the old project in the view's caches
    p->files.push_back(target);
    other->_file_open();
    ASSERT_EQ(p->of("open_file").size(), 1u);
    EXPECT_EQ(p->of("open_file")[0].title, QStringLiteral("プロジェクトを開く"));
    EXPECT_EQ(p->of("open_file")[0].text, QStringLiteral("|") + ANIME_FILTER);
    ASSERT_TRUE(p->of("critical").empty()) << p->of("critical")[0].text.toStdString();

    const Canvas& o = *other->canvas;
    EXPECT_EQ(o.W, c.W);
    EXPECT_EQ(o.H, c.H);
    EXPECT_EQ(o.size(), QSize(c.W, c.H));
    EXPECT_EQ(o.cells, c.cells);
    EXPECT_EQ(o.frame_hold, c.frame_hold);
    ASSERT_EQ(o.frames.size(), c.frames.size());
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        ASSERT_EQ(o.frames.layer_count(fi), c.frames.layer_count(fi)) << fi;
        for (int li = 0; li < c.frames.layer_count(fi); ++li)
            EXPECT_TRUE(same_image(o.frames.layer(fi, li), c.frames.layer(fi, li))) << fi << "/" << li;
    }
    EXPECT_EQ(o.cell_blend_modes, c.cell_blend_modes);
    EXPECT_EQ(o.layer_opacity, c.layer_opacity);
    EXPECT_EQ(o.layer_visible, c.layer_visible);
    EXPECT_EQ(o.frame_tag_map, c.frame_tag_map);
    EXPECT_EQ(o.frame_tag_defs.keys(), c.frame_tag_defs.keys());
    for (const auto& [id, def] : c.frame_tag_defs) EXPECT_EQ(*o.frame_tag_defs.find(id), def);
    EXPECT_EQ(other->palette_panel->palette, w->palette_panel->palette);
    // The swatch grid shows the opened palette.
    EXPECT_EQ(other->palette_panel->_grid->count(), w->palette_panel->palette.size());
    EXPECT_EQ(other->timeline->fps_spin->value(), 8);
    EXPECT_EQ(other->_current_file, target);
    EXPECT_EQ(other->windowTitle(), file_title(QStringLiteral("scene.anime")));
    // The one message counted here comes from the save above.
    EXPECT_EQ(p->of("information").size(), 1u);  // no message confirms an open
    // The view shows the opened project.
    const QImage shown = other->canvas_view->grab().toImage();
    EXPECT_FALSE(shown.isNull());

    // Saved again over the opened file without a dialog: the same stream.
    const QByteArray first = file_bytes(target);
    other->_file_save();
    EXPECT_EQ(p->of("save_file").size(), 1u);
    // Equal bytes are a stricter check than the comparisons above: key order, stored values and
    // the encoded layers must all come out the same after being read and written again.
    EXPECT_EQ(file_bytes(target), first);
}

// Python's own pickle module reads the file here, so the format is checked by a reader that shares
// no code with the writer or with read_pickle.
TEST_F(ProjectCommands, TheSavedFileLoadsInPythonsPickle) {
    SKIP_WITHOUT_PYTHON();
    draw_project(*w);
    const QString target = path(QStringLiteral("scene.anime"));
    w->_save_project(target);
    // The backslashes are doubled so that the escapes reach Python and are resolved there. The
    // last item takes slot 2 of frame 0, the line layer of the first cell, and compares its first
    // eight bytes with the PNG signature.
    PythonRun r = run_python(QStringLiteral(
        "import pickle,sys\n"
        "d=pickle.load(open(sys.argv[1],'rb'))\n"
        "print(list(d), d['W'], d['H'], len(d['frames']), [len(f) for f in d['frames']],"
        " d['frame_hold'], d['fps'], d['cells'][1]['label']=='\\u30bb\\u30eb2', d['frame_tag_map'],"
        " d['frames'][0][2][:8]==b'\\x89PNG\\r\\n\\x1a\\n')"),
        {target});
    ASSERT_TRUE(r.ok) << r.err.toStdString();
    // The key list also fixes the order in which the writer puts the keys. Each frame has 7
    // layers: three for the first cell, the rough layer, and three for the second cell. The text
    // id and the number 2 print differently, which shows that both kinds of tag id reach Python as
    // they are.
    EXPECT_EQ(r.out, QStringLiteral(
        "['version', 'W', 'H', 'cells', 'frame_hold', 'fps', 'frames', 'palette', 'cell_blend_modes',"
        " 'layer_opacity', 'layer_visible', 'frame_tag_map', 'frame_tag_defs'] 40 30 3 [7, 7, 7]"
        " [1, 3, 2] 8 True ['0a1b2c3d', 2] True"));
}

// Layers per frame as the file holds them, before the reader completes them.
static std::vector<size_t> stored_frame_lengths(const QString& path) {
    std::vector<size_t> out;
    Result<PickleRef> root = read_pickle(file_bytes(path));
    // An unreadable file, or one without frames, gives an empty list. The callers expect two
    // entries, so this shows up as a failed check and not as a crash.
    if (!root) return out;
    const PickleValue* frames = (*root)->find("frames");
    if (!frames) return out;
    for (const PickleRef& f : frames->items) out.push_back(f->items.size());
    return out;
}

TEST_F(ProjectCommands, EveryFrameOfTheFileHoldsTheSameLayersThroughASaveAndReopen) {
    Timeline* tl = doc().timeline.data();
    ASSERT_TRUE(tl);
    // Two cells added and one removed, then a frame added after: the
    // document's frames hold different numbers of layers.
    tl->_add_cell_below_from_timeline();
    tl->_add_cell_below_from_timeline();
    pen_stroke(doc(), QPoint(2, 2), QPoint(30, 20));
    tl->_delete_current_cell_from_timeline();
    tl->insert_frame_after();
    ASSERT_EQ(doc().frames.size(), 2);
    // This guards the setup: if both frames held the same number of layers, the equal lengths
    // checked below would prove nothing about the writer.
    ASSERT_NE(doc().frames.layer_count(0), doc().frames.layer_count(1));

    const QString first = path(QStringLiteral("first.anime"));
    w->_save_project(first);
    const std::vector<size_t> lengths = stored_frame_lengths(first);
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_EQ(lengths[0], lengths[1]);
    // The shorter frame is filled up to the longer one. Cutting the longer one would also give
    // equal lengths, but would lose layers.
    EXPECT_EQ(lengths[0], static_cast<size_t>(std::max(doc().frames.layer_count(0), doc().frames.layer_count(1))));

    // The second file is written from the opened document, whose frames were read at full length.
    // Padding must therefore neither grow nor shrink when a project is saved repeatedly.
    w->_load_project(first);
    const QString second = path(QStringLiteral("second.anime"));
    w->_save_project(second);
    EXPECT_EQ(stored_frame_lengths(second), lengths);
    auto a = read_project_file(first, QSize(1, 1));
    auto b = read_project_file(second, QSize(1, 1));
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_EQ(a->frames.size(), b->frames.size());
    for (size_t f = 0; f < a->frames.size(); ++f) {
        ASSERT_EQ(a->frames[f].size(), b->frames[f].size());
        for (size_t l = 0; l < a->frames[f].size(); ++l)
            EXPECT_TRUE(same_image(a->frames[f][l], b->frames[f][l])) << "frame " << f << " layer " << l;
    }
}

TEST_F(ProjectCommands, PaddedAndEmptySlotsAreOneTransparentByteStringInTheFile) {
    Timeline* tl = doc().timeline.data();
    ASSERT_TRUE(tl);
    // A drawing in cell A; a cell added and removed, then frames added: the
    // old frame keeps the removed cell's (now blank) slots, the new ones
    // are shorter and the writer pads them.
    pen_stroke(doc(), QPoint(2, 2), QPoint(30, 20));
    tl->_add_cell_below_from_timeline();
    tl->_delete_current_cell_from_timeline();
    for (int i = 0; i < 3; ++i) tl->insert_frame_after();
    ASSERT_EQ(doc().frames.size(), 4);
    const int longest = doc().frames.layer_count(0);
    ASSERT_LT(doc().frames.layer_count(1), longest);

    const QString target = path(QStringLiteral("padded.anime"));
    w->_save_project(target);
    Result<PickleRef> root = read_pickle(file_bytes(target));
    ASSERT_TRUE(root) << root.error.toStdString();
    const PickleValue* frames = (*root)->find("frames");
    ASSERT_TRUE(frames && frames->items.size() == 4u);
    // Every transparent slot is the one memoised byte string; the drawn
    // layer is another.
    std::set<const PickleValue*> transparent, drawn;
    // The sets compare addresses and not contents. A slot written as a reference to an earlier
    // string comes back from the reader as the same object, so one entry in a set means one stored
    // string, however many slots use it.
    int padded = 0, empty = 0;
    for (size_t f = 0; f < frames->items.size(); ++f) {
        const auto& layers = frames->items[f]->items;
        ASSERT_EQ(layers.size(), static_cast<size_t>(longest)) << "frame " << f;
        for (size_t l = 0; l < layers.size(); ++l) {
            const QImage img = QImage::fromData(layers[l]->data, "PNG");
            ASSERT_EQ(img.size(), QSize(40, 30)) << "frame " << f << " layer " << l;
            (has_paint(img) ? drawn : transparent).insert(layers[l].get());
            // A blank slot below the document's own layer count for that frame existed before the
            // save and is counted as empty; one at or above it was added by the writer. With 4
            // layers in the document and 7 in the file, slots 0 to 3 can be empty and 4 to 6 are
            // padded. Both kinds must occur for the test to mean anything.
            if (!has_paint(img)) ++(static_cast<int>(l) < doc().frames.layer_count(static_cast<int>(f)) ? empty : padded);
        }
    }
    EXPECT_GT(padded, 0);
    EXPECT_GT(empty, 0);
    EXPECT_EQ(transparent.size(), 1u);
    EXPECT_EQ(drawn.size(), 1u);
    // Searching the raw bytes confirms the sharing without trusting the reader's object identity:
    // the blank image is physically in the file once.
    EXPECT_EQ(file_bytes(target).count((*transparent.begin())->data), 1);
}

TEST_F(ProjectCommands, AfterAnOpenFrameZeroIsCurrentWithNoHistoryAndNoSelection) {
    draw_project(*w);
    const QString target = path(QStringLiteral("scene.anime"));
    w->_save_project(target);

    // Some history, another frame and a floating selection in the window.
    Canvas& c = doc();
    // Leaving frame 0 matters, since the check for frame 0 after the load would otherwise hold
    // without the load doing anything.
    c.go_to_frame(2);
    c._push_undo();
    const QImage piece = filled_layer(4, 4, Qt::red, QRect(0, 0, 4, 4));
    c.sel_pixmap_layers.insert_or_assign(LAYER_LINE, piece);
    c.sel_pixmap = piece;
    c.sel_origin = QPoint(1, 1);
    c.sel_rect = QRect(1, 1, 4, 4);
    c.lasso_pts = {QPointF(1, 1), QPointF(5, 5)};
    // The mask has one byte per canvas pixel, rows first, and 255 throughout selects the whole
    // canvas.
    c.auto_sel_mask = cv::Mat(c.H, c.W, CV_8UC1, cv::Scalar(255));

    w->_load_project(target);
    EXPECT_EQ(c.current_frame, 0);
    // The stacks are indexed by frame, so the three opened frames need one undo and one redo stack
    // each, even though all of them are empty.
    ASSERT_EQ(c.undo_stack.size(), 3u);
    ASSERT_EQ(c.redo_stack.size(), 3u);
    for (size_t fi = 0; fi < 3; ++fi) {
        EXPECT_TRUE(c.undo_stack[fi].empty());
        EXPECT_TRUE(c.redo_stack[fi].empty());
    }
    EXPECT_FALSE(c.sel_origin || c.sel_pixmap || c.sel_rect);
    EXPECT_TRUE(c.sel_pixmap_layers.empty());
    EXPECT_TRUE(c.lasso_pts.isEmpty());
    EXPECT_TRUE(c.auto_sel_mask.empty());
    // The piece was dropped, not pasted into the opened frames.
    auto saved = read_project_file(target, QSize(1, 1));
    ASSERT_TRUE(saved.has_value());
    // The layers are compared with a separate reading of the file. A red piece pasted into any of
    // the three line layers would make them differ.
    for (int fi = 0; fi < 3; ++fi)
        EXPECT_TRUE(same_image(c.frames.layer(fi, LAYER_LINE), saved->frames[static_cast<size_t>(fi)][LAYER_LINE]));
    EXPECT_EQ(w->windowTitle(), file_title(QStringLiteral("scene.anime")));
}

TEST_F(ProjectCommands, OpeningDuringPlaybackStopsIt) {
    draw_project(*w);
    const QString target = path(QStringLiteral("playing.anime"));
    w->_save_project(target);
    Timeline* tl = doc().timeline.data();
    ASSERT_TRUE(tl);
    tl->toggle_play();
    ASSERT_TRUE(tl->playing);
    w->_load_project(target);
    EXPECT_FALSE(tl->playing);
    // The flag alone would not be enough: a timer still running would go on firing into the
    // project that was just opened.
    EXPECT_FALSE(tl->timer->isActive());
    EXPECT_EQ(doc().current_frame, 0);
}

// ---- Failed saves ----

TEST_F(ProjectCommands, SaveOnAFullOrReadOnlyDiskSaysWhyAndKeepsTheOldFile) {
    draw_project(*w);
    for (const SpoiledDisk& k : SPOILED_DISKS) {
        // The disk is made anew for each case, because the one before has been filled or made
        // read-only. Where it cannot be set up the whole test is skipped, not just this round.
        FullDisk disk;
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const QString target = disk.path(QStringLiteral("small.anime"));
        w->_save_project(target);
        const QByteArray before = file_bytes(target);
        ASSERT_FALSE(before.isEmpty()) << k.what;
        // With so little data the writes themselves can succeed into the buffer, and the error
        // appears only when the buffer is flushed. A save that checked just its write calls would
        // report success here.
        ASSERT_LT(before.size(), 16384) << k.what;  // smaller than what the file buffers
        // The drawing is changed so that the new stream differs from the old one. Otherwise the
        // unchanged bytes below could not tell a refused save from one that went through.
        pen_stroke(doc(), QPoint(1, 1), QPoint(30, 25));
        ASSERT_TRUE((disk.*k.spoil)()) << k.what;
        // The recorded calls pile up over the rounds of this loop, so each round compares with the
        // counts taken just before its failing save.
        const size_t infos = p->of("information").size();
        const size_t criticals = p->of("critical").size();
        w->_save_project(target);
        ASSERT_EQ(p->of("critical").size(), criticals + 1) << k.what;
        const QString text = p->of("critical").back().text;
        EXPECT_TRUE(text.contains(target)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(u'\n' + QString::fromUtf8(k.why))) << text.toStdString();
        EXPECT_EQ(p->of("information").size(), infos) << k.what;
        EXPECT_EQ(file_bytes(target), before) << k.what;
        EXPECT_EQ(disk.files(), QStringList{QStringLiteral("small.anime")}) << k.what;
        // Loading the old file also takes the extra stroke back out of the document, so the next
        // round starts from the same drawing.
        w->_load_project(target);
        EXPECT_EQ(p->of("critical").size(), criticals + 1) << k.what;  // it still opens
    }
}

struct FailedSave {
    // This also becomes the suffix of the test's name, which googletest limits to letters, digits
    // and underscores, and which must be unique within the suite.
    const char* what;
    // Breaks the save of the window to the returned path.
    std::function<QString(MainWindow&, const QTemporaryDir&)> arrange;
};
// googletest finds this function through the namespace of the argument, so it must stay beside the
// struct. It then prints the case by name and not as raw bytes.
void PrintTo(const FailedSave& c, std::ostream* os) { *os << c.what; }

// Each parameter gets a new fixture, hence a window and a folder of its own, which is why the test
// can count messages and list files from zero.
class ProjectCommandsFailedSave : public WindowTest, public ::testing::WithParamInterface<FailedSave> {};

TEST_P(ProjectCommandsFailedSave, ShowsAnErrorAndChangesNothing) {
    // A good save first: current file, title and the file on disk.
    const QString good = path(QStringLiteral("good.anime"));
    pen_stroke(doc(), QPoint(2, 2), QPoint(20, 20));
    w->_save_project(good);
    ASSERT_EQ(w->_current_file, good);
    const QByteArray on_disk = file_bytes(good);
    const QString title = w->windowTitle();
    const size_t infos = p->of("information").size();

    // The arranging step runs after the good save, so it may spoil the document or the folder. It
    // must not leave a plain file behind, because the folder listing at the end allows good.anime
    // and nothing else.
    const QString target = GetParam().arrange(*w, dir);
    const QByteArray target_before = file_bytes(target);
    w->_save_project(target);

    ASSERT_EQ(p->of("critical").size(), 1u);
    EXPECT_EQ(p->of("critical")[0].title, QStringLiteral("保存エラー"));
    EXPECT_TRUE(p->of("critical")[0].text.contains(target)) << p->of("critical")[0].text.toStdString();
    EXPECT_EQ(p->of("information").size(), infos);
    // A failed save must not make its target the current file, or the next plain save would go to
    // a path that was never written.
    EXPECT_EQ(w->_current_file, good);
    EXPECT_EQ(w->windowTitle(), title);
    EXPECT_EQ(file_bytes(good), on_disk);
    EXPECT_EQ(file_bytes(target), target_before);
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("good.anime")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectCommandsFailedSave,
    ::testing::Values(
        FailedSave{"layer_that_does_not_encode_over_the_current_file",
                   [](MainWindow& mw, const QTemporaryDir& d) {
                       // A layer of another size cannot be written as a layer.
                       mw.canvas->frames.set_layer(0, LAYER_COLOR, make_blank_layer(3, 3));
                       // The target is the existing good file, so this case shows that a layer
                       // failing to encode does not leave that file emptied or half written.
                       return d.filePath(QStringLiteral("good.anime"));
                   }},
        FailedSave{"missing_folder",
                   [](MainWindow&, const QTemporaryDir& d) { return d.filePath(QStringLiteral("none/x.anime")); }},
        FailedSave{"target_is_a_folder",
                   [](MainWindow&, const QTemporaryDir& d) {
                       // A directory already has the name of the target, so no file can be put in
                       // its place.
                       QDir(d.path()).mkdir(QStringLiteral("folder.anime"));
                       return d.filePath(QStringLiteral("folder.anime"));
                   }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- A floating selection at the save ----

struct FloatingCase {
    const char* what;
    bool map;          // pieces by layer, else the single piece
    // The top left corner of the 3 x 3 pieces on the 40 x 30 canvas. It may be negative or leave
    // part of a piece outside.
    QPoint origin;
};

class ProjectCommandsFloating : public WindowTest, public ::testing::WithParamInterface<FloatingCase> {};

TEST_P(ProjectCommandsFloating, TheSaveWritesWhatIsSeenAndLeavesTheDocument) {
    const FloatingCase& fc = GetParam();
    Canvas& c = doc();
    const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 255, 0);
    c.frames.set_layer(0, LAYER_LINE, filled_layer(c.W, c.H, red, QRect(10, 10, 1, 1)));
    // Each piece has a single painted pixel, blue at 1,1 and green at 2,2. The rest is transparent
    // and must not erase what lies below, such as the red pixel at 10,10.
    const QImage line_piece = filled_layer(3, 3, blue, QRect(1, 1, 1, 1));
    const QImage color_piece = filled_layer(3, 3, green, QRect(2, 2, 1, 1));
    if (fc.map) {
        c.current_layer = LAYER_LINE;
        c.sel_pixmap_layers.insert_or_assign(LAYER_LINE, line_piece);
        c.sel_pixmap_layers.insert_or_assign(LAYER_COLOR, color_piece);
        // With pieces by layer the single piece is set as well, to the one for the current layer.
        // It must not lead to that piece being drawn anywhere else.
        c.sel_pixmap = line_piece;
    } else {
        c.current_layer = LAYER_LINE;
        c.sel_pixmap = line_piece;
    }
    c.sel_origin = fc.origin;
    c.sel_rect = QRect(fc.origin, QSize(3, 3));
    c._push_undo();
    const Frame before = c.frames.layers(0);
    // Copying a frame copies QImage handles that share their pixels, so these keys are the keys of
    // the document's own images. Painting on a layer or replacing it would change its key, even if
    // the pixels came out the same.
    std::vector<qint64> keys;
    for (const QImage& img : before) keys.push_back(img.cacheKey());
    const size_t undo = c.undo_stack[0].size();

    const QString target = path(QStringLiteral("float.anime"));
    w->_save_project(target);
    ASSERT_TRUE(p->of("critical").empty());

    auto saved = read_project_file(target, QSize(1, 1));
    ASSERT_TRUE(saved.has_value()) << saved.error.toStdString();
    const auto& f = saved->frames[0];
    QImage want_line = filled_layer(c.W, c.H, red, QRect(10, 10, 1, 1));
    // From origin 4,2 blue lands on 5,3 and green on 6,4. From -2,-2 blue falls on -1,-1 and is
    // cut off, while green lands on 0,0. From 38,28 blue lands on 39,29, the last pixel of the
    // canvas, and green on 40,30 is cut off. The edge cases thus test clipping in both directions.
    const QPoint at = fc.origin + QPoint(1, 1);
    if (QRect(0, 0, c.W, c.H).contains(at)) want_line.setPixelColor(at, blue);
    EXPECT_TRUE(same_image(f[LAYER_LINE], want_line));
    QImage want_color = make_blank_layer(c.W, c.H);
    const QPoint at_color = fc.origin + QPoint(2, 2);
    // A single piece belongs to the current layer, here the line layer, so without the map the
    // colour layer must be saved blank.
    if (fc.map && QRect(0, 0, c.W, c.H).contains(at_color)) want_color.setPixelColor(at_color, green);
    EXPECT_TRUE(same_image(f[LAYER_COLOR], want_color));
    EXPECT_FALSE(has_paint(f[LAYER_SHADOW]));

    // The document: same layers (the very images), still floating, same history.
    for (int li = 0; li < before.size(); ++li) {
        EXPECT_EQ(c.frames.layer(0, li).cacheKey(), keys[static_cast<size_t>(li)]) << li;
        EXPECT_TRUE(same_image(c.frames.layer(0, li), before[li])) << li;
    }
    EXPECT_EQ(c.sel_origin, fc.origin);
    EXPECT_EQ(c.sel_pixmap_layers.size(), fc.map ? 2 : 0);
    EXPECT_TRUE(c.sel_pixmap.has_value());
    // Merging the selection for the file is not an edit: it adds no undo step, so an undo after
    // the save still takes back the user's last change.
    EXPECT_EQ(c.undo_stack[0].size(), undo);
    EXPECT_EQ(c.current_frame, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectCommandsFloating,
                         ::testing::Values(FloatingCase{"pieces_by_layer", true, QPoint(4, 2)},
                                           FloatingCase{"single_piece", false, QPoint(4, 2)},
                                           FloatingCase{"pieces_over_the_top_left_edge", true, QPoint(-2, -2)},
                                           FloatingCase{"pieces_over_the_bottom_right_edge", true, QPoint(38, 28)}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Open: errors ----

struct BadFile {
    const char* what;
    // Returns the path to open, after writing a file there if the case needs one. It is called
    // once mine.anime has been saved, which the truncated case reads.
    std::function<QString(const QTemporaryDir&)> make;
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.what; }

class ProjectCommandsBadFile : public WindowTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ProjectCommandsBadFile, ShowsTheReadersTextAndLeavesTheProject) {
    Canvas& c = doc();
    pen_stroke(c, QPoint(2, 2), QPoint(20, 20));
    const QString mine = path(QStringLiteral("mine.anime"));
    w->_save_project(mine);
    // Changed after the save, so the value differs both from the file and from a fresh document,
    // and a reset by the failed open would show. It also leaves the document with unsaved changes,
    // which makes the open ask first.
    c.layer_opacity[0] = 0.5;
    const Frame layers = c.frames.layers(0);
    const auto cells = c.cells;
    const QString title = w->windowTitle();
    w->palette_panel->palette.removeAt(0);
    // The list was changed directly, so the grid is rebuilt by hand to match it before the two are
    // compared at the end.
    w->palette_panel->_build_grid();
    const Palette palette = w->palette_panel->palette;

    const QString bad = GetParam().make(dir);
    // The expected text comes from the reader itself, so the test checks that the window passes
    // the message on unchanged and need not repeat its wording.
    const auto expected = read_project_file(bad, QSize(c.W, c.H));
    ASSERT_FALSE(expected.has_value());
    p->choices.push_back(1);  // the opacity change is not saved first
    p->files.push_back(bad);
    w->_file_open();

    ASSERT_EQ(p->of("critical").size(), 1u);
    EXPECT_EQ(p->of("critical")[0].title, QStringLiteral("読み込みエラー"));
    EXPECT_EQ(p->of("critical")[0].text, expected.error);
    EXPECT_EQ(c.W, 40);
    EXPECT_EQ(c.cells, cells);
    ASSERT_EQ(c.frames.size(), 1);
    // Equal keys show that the layers are the same images as before, not equal copies put back
    // after a partial load.
    for (int li = 0; li < layers.size(); ++li) EXPECT_EQ(c.frames.layer(0, li).cacheKey(), layers[li].cacheKey());
    EXPECT_EQ(c.layer_opacity[0], 0.5);
    EXPECT_EQ(w->palette_panel->palette, palette);
    EXPECT_EQ(w->palette_panel->_grid->count(), palette.size());
    EXPECT_EQ(w->_current_file, mine);
    EXPECT_EQ(w->windowTitle(), title);
}

// A project of `entries` palette colours, each of its own, at 8 x 8.
QByteArray project_with_palette(int entries) {
    ProjectData d = small_project(1, 8, 8);
    d.palette->clear();
    // Each colour is its index in six hex digits, so no two entries are alike: entry 255 is
    // #0000ff and entry 9999 is #00270f. An entry that is lost or out of place can be told by its
    // value.
    for (int i = 0; i < entries; ++i)
        d.palette->emplace_back(QStringLiteral("色%1").arg(i), QStringLiteral("#%1").arg(i, 6, 16, QLatin1Char('0')));
    return stream_of(d);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectCommandsBadFile,
    ::testing::Values(
        BadFile{"png_image",
                [](const QTemporaryDir& d) {
                    const QString f = d.filePath(QStringLiteral("picture.anime"));
                    // A valid image under the project extension, so just the content can show that
                    // it is no project.
                    write_bytes(f, encode_layer_png(filled_layer(8, 8, Qt::red, QRect(0, 0, 8, 8))));
                    return f;
                }},
        BadFile{"truncated_project",
                [](const QTemporaryDir& d) {
                    const QString f = d.filePath(QStringLiteral("cut.anime"));
                    const QByteArray whole = file_bytes(d.filePath(QStringLiteral("mine.anime")));
                    write_bytes(f, whole.left(whole.size() / 2));
                    return f;
                }},
        BadFile{"global_opcode", [](const QTemporaryDir& d) {
                    const QString f = d.filePath(QStringLiteral("evil.anime"));
                    // The stream pushes two strings, each after its length byte, 8 for builtins
                    // and 4 for eval, and then asks for the global of that name with opcode 0x93.
                    // The reader must refuse it. The literal is split after each length because b
                    // and e are hex digits and would otherwise be taken into the escape.
                    write_bytes(f, pk("\x8c\x08" "builtins\x8c\x04" "eval\x93."));
                    return f;
                }},
        BadFile{"missing_file", [](const QTemporaryDir& d) { return d.filePath(QStringLiteral("absent.anime")); }},
        BadFile{"palette_past_the_bound", [](const QTemporaryDir& d) {
                    const QString f = d.filePath(QStringLiteral("colours.anime"));
                    // A palette of this length makes the whole open fail and is not cut down to
                    // fit, while 10000 entries open in the test below.
                    write_bytes(f, project_with_palette(65537));
                    return f;
                }}),
    [](const auto& info) { return std::string(info.param.what); });

// A long palette opens whole: every entry in the working palette and in
// the swatch grid, which stays one widget.
TEST_F(ProjectCommands, AProjectWithATenThousandColourPaletteOpensWithEveryColour) {
    const QString f = path(QStringLiteral("colours.anime"));
    ASSERT_TRUE(write_bytes(f, project_with_palette(10000)));
    ColorPalettePanel& panel = *w->palette_panel;
    // Counted before the load and compared after it. One widget per swatch would raise the number
    // by thousands.
    const qsizetype widgets = panel.findChildren<QWidget*>().size();
    w->_load_project(f);
    ASSERT_TRUE(p->of("critical").empty()) << p->of("critical")[0].text.toStdString();
    EXPECT_EQ(w->windowTitle(), file_title(QStringLiteral("colours.anime")));
    ASSERT_EQ(panel.palette.size(), 10000);
    for (int i : {0, 1, 4999, 9999})
        EXPECT_EQ(panel.palette[i], (PaletteEntry{QStringLiteral("色%1").arg(i), QStringLiteral("#%1").arg(i, 6, 16, QLatin1Char('0'))}));
    EXPECT_EQ(panel.findChildren<QWidget*>().size(), widgets);
    EXPECT_EQ(panel._grid->count(), 10000);
    EXPECT_EQ(panel._grid->tool_tip(9999), QStringLiteral("色9999\n#00270f\nCtrl+クリック: 色を変更"));
}

TEST_F(ProjectCommands, CancellingOpenChangesNothing) {
    const QString title = w->windowTitle();
    w->_file_open();
    EXPECT_EQ(p->of("open_file").size(), 1u);
    EXPECT_TRUE(p->of("critical").empty());
    EXPECT_EQ(w->windowTitle(), title);
    EXPECT_FALSE(w->_current_file.has_value());
}

// ---- Open: what the file holds and what it leaves out ----

TEST_F(ProjectCommands, TheFrameRateIsHeldWithinOneToSixty) {
    // A rate outside the range does not make the open fail. It moves to the nearer end, so 100
    // becomes 60 and -5 becomes 1.
    const struct {
        int in, out;
    } cases[] = {{100, 60}, {0, 1}, {-5, 1}, {24, 24}};
    for (const auto& k : cases) {
        ProjectData d = small_project(1, 4, 4);
        d.fps = k.in;
        const QString f = path(QStringLiteral("rate.anime"));
        ASSERT_TRUE(write_bytes(f, stream_of(d)));
        w->_load_project(f);
        ASSERT_TRUE(p->of("critical").empty());
        EXPECT_EQ(w->timeline->fps_spin->value(), k.out) << k.in;
    }
}

TEST_F(ProjectCommands, AFileWithOnlyTheRequiredKeysKeepsWhatItDoesNotHold) {
    Canvas& c = doc();
    const Palette palette = {PaletteEntry{QStringLiteral("x"), QStringLiteral("#123456")}};
    w->palette_panel->palette = palette;
    w->timeline->fps_spin->setValue(30);
    c.cell_blend_modes[QStringLiteral("A")] = QStringLiteral("add");
    // One value for each of the four slots of a window with a single cell. One of them differs
    // from the default, so keeping the list can be told from resetting it.
    c.layer_opacity = {0.25, 1.0, 1.0, 1.0};
    c.layer_visible = {true, false, true, true};
    c.frame_tag_map = {TagId(qint64(1))};
    c.frame_tag_defs.insert_or_assign(TagId(qint64(1)), TagDef{QStringLiteral("t"), QStringLiteral("#000000")});
    const QColor bg = *c.bg_color;

    const QString f = path(QStringLiteral("bare.anime"));
    ASSERT_TRUE(write_bytes(f, required_keys_stream(6, 5, 2)));
    w->_load_project(f);
    ASSERT_TRUE(p->of("critical").empty()) << p->of("critical")[0].text.toStdString();

    EXPECT_EQ(c.W, 6);
    EXPECT_EQ(c.frames.size(), 2);
    // The rate is not among the things kept: a file without one gives 12, not the 30 set in the
    // window above.
    EXPECT_EQ(w->timeline->fps_spin->value(), 12);
    EXPECT_EQ(w->palette_panel->palette, palette);
    EXPECT_EQ(c.cell_blend_modes.at(QStringLiteral("A")), QStringLiteral("add"));
    EXPECT_EQ(c.layer_opacity, (QList<double>{0.25, 1.0, 1.0, 1.0}));
    EXPECT_EQ(c.layer_visible, (QList<bool>{true, false, true, true}));
    // Tags are not kept either. The old map described frames that the opened project has replaced,
    // so both the map and the definitions are emptied.
    EXPECT_FALSE(c.tag_of(0).has_value());
    EXPECT_FALSE(c.tag_of(1).has_value());
    EXPECT_TRUE(c.frame_tag_defs.empty());
    EXPECT_EQ(c.bg_color, bg);
}

TEST_F(ProjectCommands, AnOpenedDocumentIsConsistentWhateverTheFileHeld) {
    // The window's project: four cells (slots up to 12), the current layer
    // cell D's fill, locks on slots the opened project does and does not have.
    Canvas& c = doc();
    for (int i = 0; i < 3; ++i) c._add_cell();
    // The first cell has slots 0 to 2 and slot 3 is the rough layer. Each added cell takes the
    // next three as colour, shadow and line, so the fourth cell has 10, 11 and 12.
    ASSERT_EQ(c.cells[3].shadow, 11);
    c.current_layer = 11;
    c.locked_layers = {1, 3, 6, 8, 11};

    // Cells A and B (slots 0 to 6); frames of 7, 9 and 4 layers; holds
    // that are too few and not positive; too many tag entries; opacities
    // outside 0..1.
    ProjectData d;
    d.W = 8;
    d.H = 6;
    d.cells = {ProjectCell{QStringLiteral("A"), std::nullopt, 2, 0, 1},
               ProjectCell{QStringLiteral("B"), QStringLiteral("セル2"), 6, 4, 5}};
    for (int n : {7, 9, 4}) {
        std::vector<QImage> f;
        // Colour and position both depend on the layer index, so a layer that ends up in another
        // slot is noticed. Layer 3, for example, has red 60 at x 3, and layer 8 has red 160 at x
        // 0.
        for (int li = 0; li < n; ++li) f.push_back(filled_layer(8, 6, QColor(li * 20, 0, 0), QRect(li % 8, 0, 1, 1)));
        d.frames.push_back(f);
    }
    d.frame_hold = {0, -2};
    d.frame_tag_map = {TagId(qint64(1)), std::nullopt, TagId(qint64(1)), TagId(qint64(1)), std::nullopt};
    d.frame_tag_defs = {{TagId(qint64(1)), ProjectTagDef{QStringLiteral("t"), QStringLiteral("#4477cc")}}};
    d.layer_opacity = std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 2.0, -1.0, 0.25,
                                          std::numeric_limits<double>::infinity()};
    const QString f = path(QStringLiteral("odd.anime"));
    ASSERT_TRUE(write_bytes(f, stream_of(d)));
    w->_load_project(f);
    ASSERT_TRUE(p->of("critical").empty()) << p->of("critical")[0].text.toStdString();

    ASSERT_EQ(c.frames.size(), 3);
    // The holds 0 and -2 are raised to 1, and the third frame, for which the file has no hold,
    // gets 1 as well.
    EXPECT_EQ(c.frame_hold, (QList<int>{1, 1, 1}));
    // The longest frame decides: the frames with 7 and 4 layers are filled up to 9.
    for (int fi = 0; fi < 3; ++fi) EXPECT_EQ(c.frames.layer_count(fi), 9) << fi;
    // The file's layers are where they were; the padding is blank.
    EXPECT_TRUE(same_image(c.frames.layer(1, 8), d.frames[1][8]));
    EXPECT_TRUE(same_image(c.frames.layer(2, 3), d.frames[2][3]));
    // Frame 2 came with layers 0 to 3, so 6 is padding. Frame 0 came with 0 to 6, so 8 is padding
    // there.
    EXPECT_FALSE(has_paint(c.frames.layer(2, 6)));
    EXPECT_FALSE(has_paint(c.frames.layer(0, 8)));
    EXPECT_EQ(c.frame_tag_map.size(), 3);
    // NaN fails every ordered comparison, so limiting it to a range needs a rule of its own; here
    // it becomes 1.0, as infinity does. 2.0 is lowered to 1.0 and -1.0 raised to 0.0. The list
    // keeps the five entries of the file although the frames have nine layers.
    EXPECT_EQ(c.layer_opacity, (QList<double>{1.0, 1.0, 0.0, 0.25, 1.0}));
    // Slot 11 is no layer now: the first cell's layer of the same kind.
    EXPECT_EQ(c.current_layer, 1);
    // Slot 8 exists in the frames, which are nine layers long, but belongs to neither cell, so its
    // lock is dropped along with the one on 11. Slot 6 is the line of the second cell and stays
    // locked.
    EXPECT_EQ(c.locked_layers, (QSet<int>{1, 3, 6}));
    // Frame navigation, drawing and a save work on the result.
    c.go_to_frame(2);
    // Slot 6 of frame 2 was missing in the file, so this stroke shows that a padded layer can be
    // drawn on like any other. Its lock survived the open and is cleared first.
    c.current_layer = 6;
    c.locked_layers.clear();
    pen_stroke(c, QPoint(0, 0), QPoint(7, 5));
    EXPECT_TRUE(has_paint(c.frames.layer(2, 6)));
    w->_save_project(path(QStringLiteral("again.anime")));
    EXPECT_TRUE(p->of("critical").empty());

    // Holds that are too many are cut.
    d.frame_hold = {2, 3, 4, 5, 6};
    ASSERT_TRUE(write_bytes(f, stream_of(d)));
    w->_load_project(f);
    EXPECT_EQ(c.frame_hold, (QList<int>{2, 3, 4}));
}

TEST_F(ProjectCommands, TheCurrentLayerAndLocksStayByIndexWhenTheProjectHasThem) {
    Canvas& c = doc();
    c._add_cell();
    c.current_layer = c.cells[1].color;  // 4
    c.locked_layers = {0, 4};
    const QString f = path(QStringLiteral("same.anime"));
    w->_save_project(f);
    // Moved after the save, so the 5 found after the load comes from the window and cannot have
    // been restored from the time of the save.
    c.current_layer = 5;
    w->_load_project(f);
    EXPECT_EQ(c.current_layer, 5);
    EXPECT_EQ(c.locked_layers, (QSet<int>{0, 4}));
}

// A label typed into the open editor is what a save writes, whichever way
// the save comes, and the editor is closed as Return closes it.
TEST_F(ProjectCommands, ASaveStoresTheLabelBeingEdited) {
    w->show();
    // A widget reports focus only in an active window, and shortcuts need one too, so the test
    // cannot go on before the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    const QString target = path(QStringLiteral("labels.anime"));
    const struct {
        const char* name;
        std::function<void(QLineEdit*)> save;
    } cases[] = {
        {"Ctrl+S", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier); }},
        {"save", [&](QLineEdit*) { w->_file_save(); }},
        {"save as", [&](QLineEdit*) {
             p->files.push_back(target);
             w->_file_saveas();
         }},
    };
    // Set by hand, so the first two cases save here without asking for a name. The file need not
    // exist yet, as the first save creates it.
    w->_current_file = target;
    int round = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The label differs in each round. With the same text, a round that stored nothing would
        // pass on what the round before had left in the file.
        const QString typed = QStringLiteral("walk %1").arg(++round);
        // Looked up again in each round, so the test does not depend on the row widget outliving a
        // save.
        CellRow* row = w->layer_panel->cell_rows[0];
        row->_start_label_edit();
        ASSERT_TRUE(row->_label_edit->hasFocus());
        // The two leading spaces must be trimmed, so typing "  walk 1" stores "walk 1". From the
        // second round on the cell already has a label, and the typed text must replace it, not be
        // added to it.
        QTest::keyClicks(row->_label_edit, QStringLiteral("  ") + typed);
        k.save(row->_label_edit);
        EXPECT_FALSE(row->editing_label());
        EXPECT_TRUE(row->_label_edit->isHidden());
        EXPECT_EQ(row->_label_lbl->text(), typed);
        EXPECT_EQ(doc().cells[0].label, std::optional<QString>(typed));
        // The label is read back from the disk, because the row and the document could show it
        // even if it had been committed after the file was written.
        auto r = decode_project(file_bytes(target), QSize(40, 30));
        ASSERT_TRUE(r) << r.error.toStdString();
        ASSERT_FALSE(r->cells.empty());
        EXPECT_EQ(r->cells[0].label, std::optional<QString>(typed));
    }
    EXPECT_EQ(p->of("information").size(), 3u);
}

// ---- The shortcuts ----

TEST_F(ProjectCommands, TheShortcutsReachTheCommands) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    const struct {
        Qt::KeyboardModifiers mods;
        Qt::Key key;
        const char* kind;
        const char* title;
    } cases[] = {{Qt::ControlModifier, Qt::Key_S, "save_file", "名前を付けて保存"},
                 {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S, "save_file", "名前を付けて保存"},
                 {Qt::ControlModifier, Qt::Key_O, "open_file", "プロジェクトを開く"},
                 {Qt::ControlModifier, Qt::Key_N, "question", "新規ファイル"}};
    // No path is queued, so the dialogs are cancelled and the window stays without a file. That is
    // why plain Ctrl+S in the first case asks for a name, just as Ctrl+Shift+S does.
    for (const auto& k : cases) {
        // Cleared for each key, so exactly one call afterwards means that the shortcut reached one
        // command and did not fire twice.
        p->calls.clear();
        QTest::keyClick(w.get(), k.key, k.mods);
        ASSERT_EQ(p->calls.size(), 1u) << k.kind;
        EXPECT_EQ(p->calls[0].kind, QString::fromLatin1(k.kind));
        EXPECT_EQ(p->calls[0].title, QString::fromUtf8(k.title));
    }
}

}  // namespace
