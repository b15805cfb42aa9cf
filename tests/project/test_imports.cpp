// The Aseprite, PSD and GIF imports from the file menu: what lands in the
// document, and that a refused file changes nothing.
#include <algorithm>
#include <map>
#include <random>

#include "formats/ase_builder.h"
#include "formats/ase_reader.h"
#include "formats/ase_writer.h"
#include "formats/gif_builder.h"
#include "formats/gif_reader.h"
#include "formats/gif_writer.h"
#include "formats/psd_writer.h"
#include "project/import_document.h"
#include "project/imports.h"
#include "test_project_commands_fixture.h"

namespace {

// The dialog filter AsepriteFileBecomesCellsFramesHoldsTagsAndPalette expects from the Aseprite
// import. The fixture records it in the text of the open_file call, after a "|", so a change to
// the import's filter has to be repeated here.
const QString ASE_FILTER = QStringLiteral("Aseprite (*.ase *.aseprite);;すべて (*)");

// Straight RGBA of one layer pixel.
std::array<int, 4> px(const QImage& layer, int x, int y) {
    // Reading from ARGB32 gives unpremultiplied values whatever format the layer is in, so the
    // half-transparent red cel of two_layer_ase reads as 255, 0, 0, 128.
    const QColor c = layer.convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
    return {c.red(), c.green(), c.blue(), c.alpha()};
}

// Raw cel data: one RGBA quad per pixel, row after row without padding, so the result is 4 * w * h
// bytes long. A 2 x 2 cel takes 16 bytes.
QByteArray solid_bytes(int w, int h, std::array<int, 4> c) {
    QByteArray b;
    for (int i = 0; i < w * h; ++i)
        for (int v : c) b.append(char(v));
    return b;
}

// What a refused import must leave: the window's document as it was.
struct DocumentState {
    int W, H, frames;
    std::vector<CellInfo> cells;
    QList<int> holds;
    // QImage shares its pixels until someone writes to them, so this copy keeps the old picture
    // even if an import paints into the layer afterwards.
    QImage line0;
    Palette palette;
    // Empty when the window has no project file, the state that a GIF or single-layer PSD import
    // leaves behind.
    std::optional<QString> file;
    QString title;
};

// Gives each import test a saved two-frame document with a stroke, a project path and a title of
// its own. The tests queue a path in p->files, run the window's import command, then read the
// result from doc() and the messages from p->calls. Refusal tests put the import between state()
// and expect_unchanged().
class ImportTest : public WindowTest {
protected:
    // The base SetUp comes first because doc() and w are used right after it. _mark_saved() comes
    // last, so that the added frame and the stroke count as saved; edits made after it would be
    // unsaved changes again.
    void SetUp() override {
        WindowTest::SetUp();
        append_frame(doc(), 2);
        pen_stroke(doc(), QPoint(3, 3), QPoint(20, 10));
        // A path and title set here on purpose let a test tell an import that keeps them
        // (Aseprite, layered PSD) from one that clears the path (GIF, single-layer PSD).
        w->_current_file = path("before.anime");
        w->setWindowTitle(QStringLiteral("before"));
        // As if saved there: the imports ask nothing first.
        w->_mark_saved();
    }
    // The values are listed in the order of DocumentState's fields, since the braces fill them by
    // position. A new field needs its value at the same place here and a check in
    // expect_unchanged().
    DocumentState state() {
        Canvas& c = doc();
        return {c.W, c.H, c.frames.size(), c.cells, c.frame_hold, c.frames.layer(0, LAYER_LINE),
                w->palette_panel->palette, w->_current_file, w->windowTitle()};
    }
    // Asks doc() again instead of keeping a Canvas from before the import, so the comparison is
    // with whatever document the window holds now. Pixels are compared for the line layer of frame
    // 0; the other layers are not looked at. EXPECT lets one run report every field that differs.
    void expect_unchanged(const DocumentState& s) {
        Canvas& c = doc();
        EXPECT_EQ(c.W, s.W);
        EXPECT_EQ(c.H, s.H);
        EXPECT_EQ(c.frames.size(), s.frames);
        EXPECT_EQ(c.cells, s.cells);
        EXPECT_EQ(c.frame_hold, s.holds);
        EXPECT_TRUE(same_image(c.frames.layer(0, LAYER_LINE), s.line0));
        EXPECT_EQ(w->palette_panel->palette, s.palette);
        EXPECT_EQ(w->_current_file, s.file);
        EXPECT_EQ(w->windowTitle(), s.title);
    }
    // Searches the recorded calls from the newest back and passes over file dialogs and other
    // prompts, so it finds the message an import ended with. The result refers to the entry in
    // p->calls itself, not to a copy.
    const PromptCall& last_message() {
        for (auto it = p->calls.rbegin(); it != p->calls.rend(); ++it)
            if (it->kind == "information" || it->kind == "warning" || it->kind == "critical") return *it;
        // With no message recorded, the tests get a default PromptCall to compare with, so they
        // fail on the text instead of reading past the list. It is static because the function
        // returns a reference.
        static PromptCall none;
        return none;
    }
};

// ---- Aseprite ----

// Two layers ("bg" hidden, then "fg"), three frames of 100, 100 and 200 ms:
// fg has a 2 x 2 cel at (3, 4) in frame 0, linked in frame 1, none in 2;
// bg a full cel in frames 0 and 2. Two tags, the first dark; 60 colours.
QByteArray two_layer_ase(int W, int H) {
    AseBuilder ab;
    ab.W = W;
    ab.H = H;
    // f0 gets all its chunks before the next ab.frame() call, and so does f1, so no reference is
    // used after the builder has gained another frame.
    auto& f0 = ab.frame(100);
    // The order of the layer chunks gives the indexes that the cels name: 0 for bg, 1 for fg. The
    // second argument is what makes bg hidden and fg visible.
    f0.chunks.push_back(AseBuilder::layer("bg", 0));
    f0.chunks.push_back(AseBuilder::layer("fg", 1));
    f0.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, W, H, solid_bytes(W, H, {0, 0, 255, 255})));
    f0.chunks.push_back(AseBuilder::raw_cel(1, 3, 4, 2, 2, solid_bytes(2, 2, {255, 0, 0, 128})));
    // Both tags cover frame 1, and walk runs to frame 9 although the file ends at frame 2. The
    // import has to settle the overlap and cut the range.
    f0.chunks.push_back(AseBuilder::tags({{0, 1, 255, 0, 0, "dark"}, {1, 9, 68, 119, 204, "walk"}}));
    std::vector<AseBuilder::Entry> colours;
    // Sixty colours are more than the 45 the working palette takes. Each differs from the others:
    // entry 1 is 4, 254, 7, which the import test looks up as #04fe07.
    for (int i = 0; i < 60; ++i) colours.push_back({i * 4, 255 - i, 7, 255, {}});
    f0.chunks.push_back(AseBuilder::palette(0, colours));
    auto& f1 = ab.frame(100);
    f1.chunks.push_back(AseBuilder::linked_cel(1, 3, 4, 0));
    auto& f2 = ab.frame(200);
    // This cel is zlib-compressed while those of frame 0 are raw and frame 1 has a linked one, so
    // a single file takes the reader through three kinds of cel.
    f2.chunks.push_back(AseBuilder::compressed_cel(0, 0, 0, W, H, AseBuilder::zlib(solid_bytes(W, H, {0, 255, 0, 255}))));
    return ab.build();
}

TEST_F(ImportTest, AsepriteFileBecomesCellsFramesHoldsTagsAndPalette) {
    const QString file = path("two.aseprite");
    ASSERT_TRUE(write_bytes(file, two_layer_ase(24, 16)));
    // Two cells give layers 0 to 6. The lock on LAYER_COLOR must survive the import, and the one
    // on slot 7 must be dropped.
    doc().locked_layers = {LAYER_COLOR, 7};
    doc().current_layer = 9;  // a slot the new cells do not have
    p->files.push_back(file);

    w->_import_ase();

    Canvas& c = doc();
    // The file dialog being the first recorded call also shows that no question about unsaved
    // changes came before it.
    ASSERT_EQ(p->calls.front().kind, "open_file");
    EXPECT_EQ(p->calls.front().title, QStringLiteral("Asepriteファイルを開く"));
    EXPECT_EQ(p->calls.front().text, QStringLiteral("|") + ASE_FILTER);
    EXPECT_EQ(c.W, 24);
    EXPECT_EQ(c.H, 16);
    ASSERT_EQ(c.cells.size(), 2u);
    // The file's last layer is cell A.
    EXPECT_EQ(c.cells[0], (CellInfo{"A", QString("fg"), 2, 0, 1}));
    // Each slot of cell B lies four above the same slot of cell A: 2, 0, 1 become 6, 4, 5. The
    // highest slot is 6, hence the seven layers per frame checked below.
    EXPECT_EQ(c.cells[1], (CellInfo{"B", QString("bg"), 6, 4, 5}));
    ASSERT_EQ(c.frames.size(), 3);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(c.frames.layer_count(f), 7);
    // Each hold is the frame's duration over the shortest one: 100, 100 and 200 ms over 100 ms
    // give 1, 1, 2.
    EXPECT_EQ(c.frame_hold, (QList<int>{1, 1, 2}));
    EXPECT_TRUE(c.is_layer_visible(1));
    // The file's hidden flag for bg reaches slot 5, where its pixels go. Slot 4 of the same cell
    // stays visible.
    EXPECT_FALSE(c.is_layer_visible(5));
    EXPECT_TRUE(c.is_layer_visible(4));

    const QImage a0 = c.frames.layer(0, 1);
    EXPECT_EQ(px(a0, 3, 4), (std::array<int, 4>{255, 0, 0, 128}));
    // The 2 x 2 cel at (3, 4) covers x 3 to 4 and y 4 to 5. This is its far corner, and the two
    // checks after it look one pixel to the left and one to the right of the cel.
    EXPECT_EQ(px(a0, 4, 5), (std::array<int, 4>{255, 0, 0, 128}));
    EXPECT_EQ(px(a0, 2, 4)[3], 0);
    EXPECT_EQ(px(a0, 5, 4)[3], 0);
    EXPECT_TRUE(same_image(c.frames.layer(1, 1), a0));  // linked cel
    EXPECT_FALSE(has_paint(c.frames.layer(2, 1)));      // no cel
    EXPECT_EQ(px(c.frames.layer(0, 5), 10, 10), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_FALSE(has_paint(c.frames.layer(1, 5)));
    EXPECT_EQ(px(c.frames.layer(2, 5), 23, 15), (std::array<int, 4>{0, 255, 0, 255}));
    // The pictures belong in slots 1 and 5, the fill slots of the two cells. Paint in another slot
    // would mean that a file layer was placed wrongly.
    for (int f = 0; f < 3; ++f)
        for (int li : {0, 2, 3, 4, 6}) EXPECT_FALSE(has_paint(c.frames.layer(f, li))) << f << " " << li;

    // Integer ids beside the timeline's text ids; the dark colour replaced.
    ASSERT_EQ(c.frame_tag_defs.size(), 2);
    // TagId also takes text ids, so the qint64 cast picks the integer form. The ids count from 1
    // in the file's tag order.
    ASSERT_TRUE(c.frame_tag_defs.find(TagId(qint64(1))));
    EXPECT_EQ(*c.frame_tag_defs.find(TagId(qint64(1))), (TagDef{"dark", "#4477cc"}));
    ASSERT_TRUE(c.frame_tag_defs.find(TagId(qint64(2))));
    // walk is stored as 68, 119, 204, which is #4477cc and is kept. dark was pure red and gets the
    // replacement for tag index 0, which happens to be the same colour.
    EXPECT_EQ(*c.frame_tag_defs.find(TagId(qint64(2))), (TagDef{"walk", "#4477cc"}));
    EXPECT_EQ(c.tag_of(0), TagId(qint64(1)));
    // Frame 1 lies in both tags and takes the later one. Frame 2 has walk as well, whose end at 9
    // reaches past the last frame.
    EXPECT_EQ(c.tag_of(1), TagId(qint64(2)));
    EXPECT_EQ(c.tag_of(2), TagId(qint64(2)));

    ASSERT_EQ(w->palette_panel->palette.size(), 45);
    EXPECT_EQ(w->palette_panel->palette[1], (PaletteEntry{"#04fe07", "#04fe07"}));
    // Comparing with the parser's own rate checks the hand-over to the spin box. How the rate is
    // found is tested in FrameRateFromTheShortestDuration.
    EXPECT_EQ(w->timeline->fps_spin->value(), parse_ase_bytes(two_layer_ase(24, 16))->fps);
    EXPECT_EQ(c.current_frame, 0);
    EXPECT_TRUE(c.undo_stack.size() == 3 && c.undo_stack[0].empty());
    // The project file and title stay; the current layer and locks name
    // layers of the new cells.
    EXPECT_EQ(w->_current_file, path("before.anime"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("before"));
    // Slot 9 does not exist among seven layers, so the current layer falls back to the line layer.
    // The pen stroke further down relies on that.
    EXPECT_EQ(c.current_layer, LAYER_LINE);
    EXPECT_EQ(c.locked_layers, (QSet<int>{LAYER_COLOR}));

    EXPECT_EQ(last_message().title, QStringLiteral("ASEインポート完了"));
    EXPECT_EQ(last_message().text,
              QStringLiteral("2レイヤー × 3フレーム\nタグ: 2個  FPS: %1\nサイズ: 24×16\nパレット: 45色を読み込みました")
                  .arg(w->timeline->fps_spin->value()));

    // The imported document draws and saves with its integer tag ids.
    pen_stroke(c, QPoint(1, 1), QPoint(10, 1));
    EXPECT_TRUE(has_paint(c.frames.layer(0, LAYER_LINE)));
    // Saving and loading again must give back the integer id of the tag, so the project format has
    // to carry this kind of id beside the text ids.
    w->_save_project(path("after.anime"));
    w->_load_project(path("after.anime"));
    EXPECT_EQ(doc().tag_of(2), TagId(qint64(2)));
}

// A file this program wrote comes back at its own speed: its frame rate
// and holds both from the shortest duration (a mean of 166 and 83 ms once
// gave 8 fps for a 12 fps project).
TEST_F(ImportTest, AsepriteExportComesBackAtItsFrameRateAndHolds) {
    // The list needs a hold of 1: the import takes the shortest duration as one frame. Holds of 2
    // and 4 at 12 fps would come back as 1 and 2 at 6 fps, because the file stores durations and
    // no rate.
    const QList<int> holds = {2, 1, 3, 1, 4, 1};
    for (int fps : {4, 8, 12, 24}) {
        SCOPED_TRACE(fps);
        // Fetched anew in each pass, since the import of the pass before has filled the document.
        // The first pass adds four frames to the fixture's two; later passes already find six.
        Canvas& c = doc();
        while (c.frames.size() < holds.size()) append_frame(c, 1);
        c.frame_hold = holds;
        w->timeline->fps_spin->setValue(fps);
        const QString file = path(QStringLiteral("round%1.aseprite").arg(fps));
        p->files.push_back(file);
        w->_export_ase();
        ASSERT_TRUE(QFileInfo::exists(file));

        // A rate other than the exported one has to stand in the spin box, or the check below
        // would pass without the import setting it. That is 6 for the 8 fps pass and 8 for the
        // others.
        w->timeline->fps_spin->setValue(fps == 8 ? 6 : 8);
        // Clears the unsaved state left by the changed holds and rate, so the import goes straight
        // to its file dialog.
        w->_mark_saved();
        p->files.push_back(file);
        w->_import_ase();
        ASSERT_EQ(last_message().title, QStringLiteral("ASEインポート完了"));
        EXPECT_EQ(w->timeline->fps_spin->value(), fps);
        EXPECT_EQ(doc().frame_hold, holds);
        // The newline after the number ends the match, so an expected 4 cannot be found inside a
        // longer number such as 40.
        EXPECT_TRUE(last_message().text.contains(QStringLiteral("FPS: %1\n").arg(fps))) << last_message().text.toStdString();
    }
}

// The rate is 1000 over the shortest duration above 0, rounded: 83 ms gives 12.05, so 12, and 42
// ms gives 23.8, so 24. It stays within 1 and 60: 10 ms would be 100 fps and gives 60, while 2000
// ms would be half a frame per second and gives 1.
TEST(AsepriteImportRules, FrameRateFromTheShortestDuration) {
    const std::pair<std::vector<int>, int> cases[] = {
        {{166, 83}, 12}, {{250, 500, 750}, 4}, {{42, 126, 42}, 24}, {{0, 125, 250}, 8}, {{10, 20}, 60}, {{2000, 4000}, 1},
    };
    for (const auto& [durations, fps] : cases) {
        AseBuilder b;
        b.speed = 0;  // a leading 0 stays 0 and is passed over
        for (int d : durations) b.frame(d);
        auto r = parse_ase_bytes(b.build());
        ASSERT_TRUE(r);
        // Each row has at least two durations, which the failure text relies on when it prints the
        // first two.
        EXPECT_EQ(r->fps, fps) << durations[0] << " " << durations[1];
    }
}

// The import replaces one document by another with a different number of frames while the timeline
// is stepping through it. The playing flag and the timer are checked separately, because a timer
// still active would go on firing with the flag cleared.
TEST_F(ImportTest, ImportingDuringPlaybackStopsIt) {
    const QString file = path("playing.aseprite");
    ASSERT_TRUE(write_bytes(file, two_layer_ase(24, 16)));
    Timeline* tl = doc().timeline.data();
    ASSERT_TRUE(tl);
    tl->toggle_play();
    ASSERT_TRUE(tl->playing);
    p->files.push_back(file);
    w->_import_ase();
    EXPECT_EQ(doc().frames.size(), 3);
    EXPECT_FALSE(tl->playing);
    EXPECT_FALSE(tl->timer->isActive());
    EXPECT_EQ(doc().current_frame, 0);
}

TEST_F(ImportTest, RefusedAsepriteFilesChangeNothing) {
    const QByteArray good = two_layer_ase(24, 16);
    // A well-formed file with one frame and no layer chunk. It is readable but has nothing to
    // import, so it ends in a warning where the damaged files give a critical message.
    AseBuilder no_layers;
    no_layers.frame(100);
    // Changes the colour depth in a copy of the good file. The header holds it as two bytes at
    // offset 12, low byte first, so 24 is written as 24, 0; the rest of the file stays valid.
    const auto of_depth = [&](int depth) {
        QByteArray b = good;
        b[12] = char(depth & 0xFF);
        b[13] = char(depth >> 8);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* kind;
        QString text;  // empty: any
    };
    // The 20 bytes of "header only" end inside the 128-byte Aseprite header, while "truncated" is
    // cut at half the file. The depth cases must name the value they found.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2), "critical", {}},
        {"header only", good.left(20), "critical", QStringLiteral("Asepriteファイルが途中で終わっています")},
        {"not aseprite", QByteArray("GIF89a not an aseprite file at all"), "critical", {}},
        {"no layer", no_layers.build(), "warning", QStringLiteral("レイヤーが見つかりませんでした。")},
        {"depth 24", of_depth(24), "critical", QStringLiteral("Asepriteファイルが壊れています: 色深度が 24 です (8, 16, 32 のいずれか)")},
        {"depth 0", of_depth(0), "critical", QStringLiteral("Asepriteファイルが壊れています: 色深度が 0 です (8, 16, 32 のいずれか)")},
    };
    for (const Case& k : cases) {
        // Taken anew for each case, so a failure is reported for the file that caused the change.
        const DocumentState before = state();
        const QString file = path(QString::fromLatin1(k.name) + ".ase");
        ASSERT_TRUE(write_bytes(file, k.bytes));
        p->files.push_back(file);
        w->_import_ase();
        EXPECT_EQ(last_message().kind, k.kind) << k.name;
        if (!k.text.isEmpty()) EXPECT_EQ(last_message().text, k.text) << k.name;
        expect_unchanged(before);
    }
    // A cancelled dialog: nothing at all.
    const size_t calls = p->calls.size();
    // No path is queued, so the dialog comes back as cancelled. The one call added is the dialog
    // itself; a message after it would make two.
    w->_import_ase();
    EXPECT_EQ(p->calls.size(), calls + 1);
}

// Four million colours in the old palette chunk of an 8 x 8 file: the
// working palette takes the first 45 and the pixels show their colours.
TEST_F(ImportTest, AsepriteFileWithAHugeOldPaletteImportsItsFirstColours) {
    const QString file = path("colours.aseprite");
    ASSERT_TRUE(write_bytes(file, huge_old_palette_ase(0x0004, 16000)));
    p->files.push_back(file);
    w->_import_ase();
    EXPECT_EQ(last_message().title, QStringLiteral("ASEインポート完了"));
    // The palette line counts the 45 colours taken, not those stored in the file.
    EXPECT_TRUE(last_message().text.endsWith(QStringLiteral("\nパレット: 45色を読み込みました")))
        << last_message().text.toStdString();
    const Palette& pal = w->palette_panel->palette;
    ASSERT_EQ(pal.size(), 45);
    for (int k = 0; k < 45; ++k) {
        // Colour k of the file is red k, green 0, blue 255 - k, so entry 1 must read #0100fe.
        const QString hex = QString::asprintf("#%02x00%02x", k, 255 - k);
        EXPECT_EQ(pal[k], (PaletteEntry{hex, hex})) << k;
    }
    Canvas& c = doc();
    ASSERT_EQ(c.cells.size(), 1u);
    const QImage fill = c.frames.layer(0, c.cells[0].shadow);
    for (int i = 0; i < 64; ++i) {
        // Pixel i shows file colour 4 * i + 1, from 1 up to 253. From i = 11 on that is colour 45
        // or higher, which the working palette no longer holds, so the pixels must get their
        // colours from the file's palette and not from the 45 imported entries.
        const int v = 4 * i + 1;
        EXPECT_EQ(px(fill, i % 8, i / 8), (std::array<int, 4>{v, 0, 255 - v, 255})) << i;
    }
}

TEST(AsepriteImportRules, HoldsAndTagColours) {
    struct HoldCase {
        std::vector<int> durations;
        std::vector<int> holds;
    };
    // Zero durations are passed over when the shortest is sought, and no hold falls below 1: 0,
    // 100, 300 give 1, 1, 3. Halves round to the even number, so over 30 ms both 45 (1.5) and 75
    // (2.5) give 2.
    const HoldCase holds[] = {
        {{100, 100, 200}, {1, 1, 2}}, {{30, 45, 75}, {1, 2, 2}}, {{40, 100}, {1, 2}},
        {{250, 250}, {1, 1}},         {{0, 100, 300}, {1, 1, 3}}, {{}, {1, 1}},
    };
    // The second argument is the number of frames. With an empty list of durations it alone
    // decides that there are two holds, each of 1.
    for (const auto& h : holds)
        EXPECT_EQ(holds_from_durations(h.durations, int(h.holds.size())), h.holds);
    struct ColourCase {
        const char* in;
        int t;
        const char* out;
    };
    // Weighted by 0.299, 0.587 and 0.114, #ff0000 comes to about 76 and #008800 to 79.8, and both
    // are replaced; #505050 comes to 80 and is kept. The index picks the replacement and wraps
    // after eight: index 8 gives the #4477cc that the dark tag at index 0 gets in the import test.
    const ColourCase colours[] = {
        {"#4477cc", 0, "#4477cc"}, {"#505050", 3, "#505050"}, {"#ff0000", 2, "#cc4444"},
        {"#008800", 1, "#44aa66"}, {"#202020", 7, "#667733"}, {"#000000", 8, "#4477cc"},
    };
    for (const auto& k : colours) EXPECT_EQ(tag_color(k.in, k.t), QString(k.out)) << k.in;
}

// A file our own writer made: three layers, every frame present.
TEST_F(ImportTest, AsepriteFileOfOurWriterComesBackReversed) {
    std::vector<AseLayerSpec> specs;
    for (int l = 0; l < 3; ++l) {
        AseLayerSpec s;
        s.name = QStringLiteral("L%1").arg(l);
        // The seed l * 10 + f gives each layer and frame a pattern of its own, so swapped layers
        // or frames show up in the pixel comparison.
        for (int f = 0; f < 2; ++f) s.frames.push_back(pattern(9, 7, l * 10 + f));
        specs.push_back(s);
    }
    ASSERT_TRUE(_write_ase(path("ours.ase"), 9, 7, specs, {40, 40}));
    p->files.push_back(path("ours.ase"));
    w->_import_ase();
    Canvas& c = doc();
    ASSERT_EQ(c.cells.size(), 3u);
    // A third cell takes its slots another four higher, up to 10, which makes 11 layers.
    EXPECT_EQ(c.frames.layer_count(0), 11);
    EXPECT_EQ(c.cells[0].label, QString("L2"));
    // Both frames last 40 ms, and 1000 / 40 is 25.
    EXPECT_EQ(w->timeline->fps_spin->value(), 25);
    for (int i = 0; i < 3; ++i)
        for (int f = 0; f < 2; ++f) {
            // Cell i holds file layer 2 - i, since the file's last layer becomes the first cell.
            const RgbaImage want = pattern(9, 7, (2 - i) * 10 + f);
            const QImage got = c.frames.layer(f, c.cells[size_t(i)].shadow);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x) {
                    const auto e = pixel(want, x, y);
                    const auto g = px(got, x, y);
                    ASSERT_EQ(g[3], e[3]) << i << f << x << y;
                    // Colours are compared where the pixel is opaque. At lower alpha,
                    // premultiplied storage rounds them, so there the alpha alone has to match.
                    if (e[3] == 255) ASSERT_EQ(g, (std::array<int, 4>{e[0], e[1], e[2], e[3]}));
                }
        }
}

// ---- PSD ----

TEST_F(ImportTest, LayeredPsdFromImageMagickBecomesCellsOfOneFrame) {
    const QString convert = imagemagick("convert");
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    // The same picture is written with run-length and with uncompressed channel data, and both
    // must import alike.
    for (const char* compression : {"RLE", "None"}) {
        const QString out = path(QStringLiteral("im_%1.psd").arg(compression));
        // A merged image, a full red layer, and a 4 x 3 blue one at (10, 20).
        const ToolRun run = run_tool(convert, {"-size", "30x25", "xc:red", "(", "-size", "4x3", "xc:blue", "-repage",
                                               "+10+20", ")", "(", "-clone", "0,1", "-flatten", ")", "-insert", "0",
                                               "-depth", "8", "-compress", compression, out});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        // Leaving frame 0 beforehand makes the later check of current_frame meaningful: the import
        // has to bring it back to 0.
        doc().frames.set_focus(1);
        doc().current_frame = 1;
        p->files.push_back(out);
        w->_import_psd();
        Canvas& c = doc();
        ASSERT_EQ(last_message().title, QStringLiteral("PSDインポート完了")) << last_message().text.toStdString();
        // Three images went into the file, but the first is the merged picture, which is not a
        // layer. The message therefore counts two.
        EXPECT_EQ(last_message().text, QStringLiteral("2レイヤーを2セルの塗りに割り当てました。\nサイズ: 30×25"));
        ASSERT_EQ(c.frames.size(), 1);
        EXPECT_EQ(c.current_frame, 0);
        ASSERT_EQ(c.cells.size(), 2u);
        EXPECT_EQ(c.frames.layer_count(0), 7);
        // The file's top layer is cell A, so the stacking stays the file's.
        EXPECT_EQ(px(c.frames.layer(0, 5), 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
        const QImage b = c.frames.layer(0, 1);
        EXPECT_EQ(px(b, 10, 20), (std::array<int, 4>{0, 0, 255, 255}));
        // The blue layer covers x 10 to 13 and y 20 to 22. This is its last pixel, and the two
        // checks below look just outside it on the left and on the right.
        EXPECT_EQ(px(b, 13, 22), (std::array<int, 4>{0, 0, 255, 255}));
        EXPECT_EQ(px(b, 9, 20)[3], 0);
        EXPECT_EQ(px(b, 14, 22)[3], 0);
        EXPECT_EQ(w->_current_file, path("before.anime"));
    }
}

TEST_F(ImportTest, PsdLayersImportTopFirstVisibleWithTheirLooksAndOneLayerGoesThroughTheFrameImport) {
    std::vector<PsdLayerSpec> layers(3);
    for (int i = 0; i < 3; ++i) {
        layers[size_t(i)].name = i == 1 ? QString() : QStringLiteral("layer%1").arg(i);
        // The red value 50 * i tells the layers apart after the import: 0, 50 and 100 from the
        // bottom up.
        layers[size_t(i)].rgba = solid(6, 5, uint8_t(50 * i), 10, 20, 255);
    }
    layers[2].visible = false;
    layers[2].opacity = 0.5;
    layers[2].blend = "add";
    layers[0].blend = "overlay";
    ASSERT_TRUE(_write_psd(path("three.psd"), 6, 5, layers));
    p->files.push_back(path("three.psd"));
    w->_import_psd();
    Canvas& c = doc();
    ASSERT_EQ(c.cells.size(), 3u);
    EXPECT_EQ(c.cells[0].label, QString("layer2"));  // the top record
    // An empty layer name becomes no label at all, not an empty one.
    EXPECT_EQ(c.cells[1].label, std::nullopt);
    EXPECT_EQ(c.cells[2].label, QString("layer0"));
    // This layer is hidden in the file and still arrives visible, unlike a hidden Aseprite layer.
    EXPECT_TRUE(c.is_layer_visible(c.cells[0].shadow));
    // The alpha stays 255 although the layer is half opaque: opacity is kept as a property of the
    // layer and not multiplied into the pixels.
    EXPECT_EQ(px(c.frames.layer(0, c.cells[0].shadow), 1, 1), (std::array<int, 4>{100, 10, 20, 255}));
    // Keyed by cell name, with entries for "add" and "overlay". The middle cell, whose blend mode
    // was left at its default, must have none.
    const std::map<QString, QString> modes{{c.cells[0].name, "add"}, {c.cells[2].name, "overlay"}};
    EXPECT_EQ(c.cell_blend_modes, modes);
    // The file stores opacity in one byte, so 0.5 becomes 128 and comes back as 128 / 255, about
    // 0.502. All three layers of the cell get it.
    for (int li : {c.cells[0].line, c.cells[0].color, c.cells[0].shadow}) EXPECT_DOUBLE_EQ(c.opacity_of(li), 128 / 255.0);
    EXPECT_DOUBLE_EQ(c.opacity_of(c.cells[1].line), 1.0);

    // A PSD with one layer takes another route than the layered import: the message has a
    // different title, the project path is cleared and the window title names the imported file.
    layers.resize(1);
    ASSERT_TRUE(_write_psd(path("one.psd"), 6, 5, layers));
    p->files.push_back(path("one.psd"));
    w->_import_psd();
    EXPECT_EQ(doc().cells.size(), 1u);
    EXPECT_EQ(last_message().title, QStringLiteral("インポート完了"));
    EXPECT_EQ(w->_current_file, std::nullopt);
    EXPECT_EQ(w->windowTitle(), MainWindow::WINDOW_TITLE + QStringLiteral(" — one.psd [インポート]"));
}

TEST_F(ImportTest, RefusedPsdFilesChangeNothing) {
    std::vector<PsdLayerSpec> layers(2);
    for (auto& l : layers) l.rgba = solid(6, 5, 1, 2, 3, 255);
    ASSERT_TRUE(_write_psd(path("good.psd"), 6, 5, layers));
    const QByteArray good = file_bytes(path("good.psd"));
    QByteArray psb = good;
    // Byte 5 is the low byte of the version behind the 8BPS signature: 1 is PSD, 2 is the
    // large-document format PSB.
    psb[5] = 2;
    QByteArray no_channels = good;
    // The channel count stands at bytes 12 and 13, after four bytes of signature, two of version
    // and six reserved ones.
    no_channels[12] = no_channels[13] = 0;
    // Flat: header, no colour data, resources or layers, a raw merged image.
    const QByteArray flat_no_channels = QByteArray("8BPS\x00\x01", 6) + QByteArray(8, '\0') +
                                        QByteArray("\x00\x00\x00\x05\x00\x00\x00\x06\x00\x08\x00\x03", 12) +
                                        QByteArray(12, '\0') + QByteArray(2, '\0');
    // Shared by the layered and the flat file: a count of 0 must be refused with the same words
    // whichever way the pixels would have been read.
    const QString no_channel_text = QStringLiteral("PSDファイルが壊れています: チャンネル数が 0 です (1 以上)");
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;  // empty: any
    } cases[] = {
        {"truncated", good.left(good.size() / 2), {}},
        {"signature", QByteArray("not a psd file"), {}},
        {"psb", psb, QStringLiteral("PSB(ver=2)は未対応。PSD(ver=1)を使用してください")},
        {"no channels", no_channels, no_channel_text},
        {"flat no channels", flat_no_channels, no_channel_text},
    };
    for (const auto& c : cases) {
        const DocumentState before = state();
        ASSERT_TRUE(write_bytes(path(QString(c.name) + ".psd"), c.bytes));
        p->files.push_back(path(QString(c.name) + ".psd"));
        w->_import_psd();
        EXPECT_EQ(last_message().kind, "critical") << c.name;
        EXPECT_EQ(last_message().title, QStringLiteral("読み込みエラー")) << c.name;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(last_message().text, c.text) << c.name;
        }
        expect_unchanged(before);
    }
}

// ---- GIF ----

TEST_F(ImportTest, GifFromImageMagickImportsEveryComposedFrameAndItsColours) {
    const QString convert = imagemagick("convert");
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    const QString out = path("anim.gif");
    // Disposal none, background and previous; offset patches; a
    // transparent background.
    const ToolRun run = run_tool(
        convert, {"-delay", "4", "-dispose", "None", "-size", "16x12", "xc:none", "-page", "+0+0", "-size", "16x12",
                  "xc:red", "-dispose", "Background", "-page", "+2+3", "-size", "5x4", "xc:blue", "-dispose",
                  "Previous", "-page", "+8+1", "-size", "3x3", "xc:lime", "-dispose", "None", "-page", "+1+1",
                  "-size", "2x2", "xc:yellow", "-loop", "0", out});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // The reader's own frames are the reference, so this test covers what the import does with
    // them and not how the reader composes them.
    auto ref = _parse_gif(out);
    ASSERT_TRUE(ref) << ref.error.toStdString();
    p->files.push_back(out);
    w->_import_gif();

    Canvas& c = doc();
    ASSERT_EQ(c.frames.size(), int(ref->frames_rgba.size()));
    EXPECT_EQ(c.W, ref->W);
    // GIF delays count in hundredths of a second: 4 is 40 ms, which gives 25 fps.
    EXPECT_EQ(w->timeline->fps_spin->value(), 25);
    std::map<QString, int64_t> counts;
    for (int f = 0; f < c.frames.size(); ++f) {
        EXPECT_TRUE(same_image(c.frames.layer(f, LAYER_SHADOW), layer_from_rgba(ref->frames_rgba[size_t(f)]))) << f;
        const RgbaImage& img = ref->frames_rgba[size_t(f)];
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x)
                if (const auto q = pixel(img, x, y); q[3] > 0) ++counts[hex_color(q[0], q[1], q[2])];
    }
    const Palette& pal = w->palette_panel->palette;
    ASSERT_EQ(pal.size(), int(counts.size()));
    for (const PaletteEntry& e : pal) EXPECT_TRUE(counts.count(e.color)) << e.color.toStdString();
    // Neighbours may have equal counts, so the order is checked as not rising. Every colour looked
    // up here was found in the counts by the loop before.
    for (int i = 1; i < pal.size(); ++i) EXPECT_GE(counts[pal[i - 1].color], counts[pal[i].color]);
    // Red fills the whole 16 x 12 picture and the other patches are small, so it has to lead the
    // palette.
    EXPECT_EQ(pal.front(), (PaletteEntry{"#ff0000", "#ff0000"}));
    // A GIF import drops the project path, so the next save cannot go over the project that was
    // open before.
    EXPECT_EQ(w->_current_file, std::nullopt);
}

// A wide GIF whose frames change a few rows each (the layer is stored in
// bands of rows, and a frame shares the bands it did not change with the
// frame before): every frame of the document is the reader's picture, a
// frame that changes nothing is the frame before, and the palette holds the
// counts of every pixel of every frame.
TEST_F(ImportTest, GifFramesChangingFewRowsImportAsTheReadersPictures) {
    // 100 rows are six full bands and a last one of 4 rows, so the 3 x 3 patch at (1021, 97) lands
    // in the short band at the bottom right corner.
    const int W = 1024, H = 100;  // bands of 16 rows
    // These hold one colour index per pixel, not colours. Each size must match the rectangle that
    // uses it in the frame list: the whole screen, 64 x 40, and the full width by 16 rows.
    std::vector<uint8_t> base(size_t(W) * H), stripes(64 * 40), wide(size_t(W) * 16);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) base[size_t(y) * W + x] = uint8_t((x / 37 + y / 11) % 4);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = uint8_t(i / 64 % 3);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i / 100 % 5);
    // The colour table of the frame that uses wide, whose indexes run from 0 to 4 and so need five
    // entries.
    const std::vector<GifColorType> local = {{255, 255, 255}, {128, 128, 128}, {10, 20, 30}, {1, 2, 3}, {200, 100, 0}};
    const std::vector<GifFrameSpec> spec = {
        {0, 0, W, H, base, DISPOSE_DO_NOT, 4},
        {100, 20, 40, 3, fill(120, 1), DISPOSE_DO_NOT, 4},
        {0, 0, 5, 5, fill(25, 0), DISPOSE_DO_NOT, 4, 0},  // transparent only: the same picture
        {500, 10, 300, 30, fill(9000, 3), DISPOSE_PREVIOUS, 4},
        {10, 50, 64, 40, stripes, DISPOSE_BACKGROUND, 4, 2, true},
        {0, 32, W, 16, wide, DISPOSE_DO_NOT, 4, NO_TRANSPARENT_COLOR, false, local},
        {1021, 97, 3, 3, fill(9, 0), DISPOSE_DO_NOT, 4},
    };
    ASSERT_TRUE(write_bytes(path("rows.gif"), make_gif(W, H, spec)));
    auto ref = _parse_gif(path("rows.gif"));
    ASSERT_TRUE(ref) << ref.error.toStdString();
    p->files.push_back(path("rows.gif"));
    w->_import_gif();

    Canvas& c = doc();
    ASSERT_EQ(c.frames.size(), int(spec.size()));
    EXPECT_EQ(w->timeline->fps_spin->value(), 25);
    std::map<uint32_t, int64_t> counts;
    for (int f = 0; f < c.frames.size(); ++f) {
        EXPECT_TRUE(same_image(c.frames.layer(f, LAYER_SHADOW), layer_from_rgba(ref->frames_rgba[size_t(f)]))) << f;
        EXPECT_EQ(c.frame_hold[f], 1);
        const RgbaImage& img = ref->frames_rgba[size_t(f)];
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x)
                if (const auto q = pixel(img, x, y); q[3] > 0) ++counts[(uint32_t(q[0]) << 16) | (q[1] << 8) | q[2]];
    }
    // Equal identities mean the two frames share the stored layer. Frame 2 paints nothing but the
    // transparent index, so it must share with frame 1, and each other frame must differ from the
    // one before it.
    EXPECT_EQ(c.frames.identity(2)[LAYER_SHADOW], c.frames.identity(1)[LAYER_SHADOW]);
    for (int f = 1; f < c.frames.size(); ++f)
        if (f != 2) EXPECT_NE(c.frames.identity(f)[LAYER_SHADOW], c.frames.identity(f - 1)[LAYER_SHADOW]) << f;
    std::vector<std::pair<int64_t, uint32_t>> order;
    // Negated counts sort the most frequent colour first, and equal counts fall back to the lower
    // RGB value. The palette has to follow this exact order, ties included.
    for (const auto& [rgb, n] : counts) order.emplace_back(-n, rgb);
    std::sort(order.begin(), order.end());
    const Palette& pal = w->palette_panel->palette;
    ASSERT_EQ(pal.size(), int(order.size()));
    for (int i = 0; i < pal.size(); ++i) {
        const uint32_t rgb = order[size_t(i)].second;
        EXPECT_EQ(pal[i].color, hex_color(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF))) << i;
    }
}

TEST(GifPalette, CountsAlphaAboveZeroAndKeepsTheMostFrequent) {
    ColorCounter counter;
    RgbaImage a = RgbaImage::blank(50, 1);
    // Fifty colours that differ in red. The first has alpha 0 and the second alpha 1, which leaves
    // 49 that count, still more than the 45 kept.
    for (int x = 0; x < 50; ++x) {
        uint8_t* d = a.data() + x * 4;
        d[0] = uint8_t(x);
        d[1] = 1;
        d[2] = 2;
        d[3] = x == 0 ? 0 : x == 1 ? 1 : 255;
    }
    // Three more pixels of the colour at x = 9 raise its count to 4 while all others stay at 1, so
    // it comes first. The lowest colour of the tied rest, #010102, follows.
    RgbaImage b = solid(3, 1, 9, 1, 2, 17);  // the same triple at another alpha counts with it
    ASSERT_TRUE(counter.add(a));
    ASSERT_TRUE(counter.add(b));
    const Palette top = counter.top(45);
    ASSERT_EQ(top.size(), 45);
    EXPECT_EQ(top[0].color, QStringLiteral("#090102"));
    EXPECT_EQ(top[1].color, QStringLiteral("#010102"));  // alpha 1 counts; alpha 0 never
    // A counter that was given no frame yields an empty palette, not 45 blank entries.
    EXPECT_EQ(ColorCounter().top(45).size(), 0);
}

// Frames counted by what changed since the one before give the counts of
// every pixel of every frame: repeated frames (sharing their bytes or
// not), frames changed in a few pixels, colours that leave and come back,
// and a frame of another size.
TEST(GifPalette, FramesCountedByTheirChangesGiveTheFullCounts) {
    // A fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Works on a copy of the frame and detaches its bytes before writing; sharing them would let
    // the changes reach the frame already in the list. About a third of the painted pixels get
    // alpha 0, which makes colours vanish between frames as well as appear.
    auto paint = [&](RgbaImage img, int n, uint8_t colours) {
        img.bytes.detach();
        for (int i = 0; i < n; ++i) {
            uint8_t* d = img.data() + size_t(rng() % size_t(img.w * img.h)) * 4;
            d[0] = uint8_t(rng() % colours);
            d[1] = 7;
            d[2] = uint8_t(rng() % 3);
            d[3] = uint8_t(rng() % 3 == 0 ? 0 : 255);
        }
        return img;
    };
    std::vector<RgbaImage> frames{paint(RgbaImage::blank(23, 11), 200, 9)};
    frames.push_back(frames.back());                          // the same bytes
    // Building the byte array from pointer and size copies the content: equal pixels in another
    // buffer, which must count like the shared frame before it.
    frames.push_back(RgbaImage{23, 11, QByteArray(frames.back().bytes.constData(), frames.back().bytes.size())});
    // Six frames in a row, each changing at most 3 to 8 pixels of the one before it, where
    // counting by changes differs most from a full count.
    for (int k = 0; k < 6; ++k) frames.push_back(paint(frames.back(), 3 + k, 12));
    frames.push_back(frames[0]);                              // back to the first
    frames.push_back(paint(RgbaImage::blank(5, 4), 12, 4));   // another size
    frames.push_back(paint(RgbaImage::blank(23, 11), 40, 6));

    ColorCounter counter;
    std::map<uint32_t, int64_t> full;
    for (const RgbaImage& f : frames) {
        ASSERT_TRUE(counter.add(f));
        // The plain count to compare with: it visits each pixel of each frame and keeps nothing
        // from the frame before.
        for (int i = 0; i < f.w * f.h; ++i) {
            const uint8_t* d = f.data() + size_t(i) * 4;
            if (d[3] > 0) ++full[(uint32_t(d[0]) << 16) | (uint32_t(d[1]) << 8) | d[2]];
        }
    }
    std::vector<std::pair<int64_t, uint32_t>> order;
    for (const auto& [rgb, n] : full) order.emplace_back(-n, rgb);
    std::sort(order.begin(), order.end());
    const Palette top = counter.top(45);
    // Red stays below 12 and blue below 3, so painting makes at most 36 colours. The limit of 45
    // cuts none of them off, and every count is compared.
    ASSERT_EQ(top.size(), int(std::min<size_t>(45, order.size())));
    for (int i = 0; i < top.size(); ++i) {
        const uint32_t rgb = order[size_t(i)].second;
        EXPECT_EQ(top[i].color, hex_color(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF))) << i;
    }
}

TEST_F(ImportTest, RefusedGifFilesChangeNothing) {
    const QString convert = imagemagick("convert");
    QByteArray good;
    // Without ImageMagick the two hand-written cases still run; the cut file is added when there
    // is a good one to cut.
    if (!convert.isEmpty()) {
        run_tool(convert, {"-size", "8x8", "xc:red", "xc:blue", path("g.gif")});
        good = file_bytes(path("g.gif"));
    }
    std::vector<std::pair<QString, QByteArray>> cases = {{"sig", QByteArray("not a gif")},
                                                         {"header", QByteArray("GIF89a\x08\x00", 8)}};
    if (!good.isEmpty()) cases.emplace_back("cut", good.left(20));
    for (const auto& [name, bytes] : cases) {
        const DocumentState before = state();
        ASSERT_TRUE(write_bytes(path(name + ".gif"), bytes));
        p->files.push_back(path(name + ".gif"));
        w->_import_gif();
        EXPECT_EQ(last_message().kind, "critical") << name.toStdString();
        expect_unchanged(before);
    }
}

// A GIF cut short, inside the third frame's data or before the trailer, is
// a read error; the document stays as it was.
TEST_F(ImportTest, TruncatedGifIsAReadErrorAndChangesNothing) {
    // Writes a GIF of so many plain frames and returns its bytes. The red value 60 * i keeps the
    // frames different. EXPECT is used because ASSERT needs a function that returns nothing.
    auto write = [&](const QString& name, int frames) {
        GifWriter gw;
        EXPECT_TRUE(gw.open(path(name), 12, 10));
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(gw.add_frame(solid(12, 10, uint8_t(60 * i), 9, 200, 255), 100));
        EXPECT_TRUE(gw.finish());
        return file_bytes(path(name));
    };
    const QByteArray two = write("two.gif", 2), three = write("three.gif", 3);
    // Apart from its last byte, the two-frame file must be the beginning of the three-frame one.
    // The offset computed next depends on it.
    ASSERT_EQ(three.left(two.size() - 1), two.left(two.size() - 1));
    // Frame 3 begins where the two-frame file has its trailer.
    const qsizetype third = two.size() - 1;
    // The first cut falls just past the middle of the third frame's bytes, the second removes
    // nothing but the trailer. Even the second, with all three frames complete, must be refused.
    for (qsizetype cut : {third + (three.size() - 1 - third) / 2 + 1, three.size() - 1}) {
        const DocumentState before = state();
        ASSERT_TRUE(write_bytes(path("cut.gif"), three.left(cut)));
        p->files.push_back(path("cut.gif"));
        w->_import_gif();
        EXPECT_EQ(last_message().kind, "critical") << cut;
        EXPECT_EQ(last_message().title, QStringLiteral("読み込みエラー")) << cut;
        EXPECT_EQ(last_message().text, QStringLiteral("GIFファイルが途中で終わっています")) << cut;
        expect_unchanged(before);
    }
}

// A canvas with a side of 0 is refused by every import as a damaged file;
// the document stays as it was.
TEST_F(ImportTest, EveryImportRefusesACanvasSideOfZero) {
    AseBuilder ase;
    ase.W = ase.H = 0;
    // A frame and a layer are present, so the file cannot be turned away for having no layer and
    // the size has to be the reason.
    ase.frame().chunks.push_back(AseBuilder::layer("x"));
    GifWriter gw;
    ASSERT_TRUE(gw.open(path("g.gif"), 8, 6));
    ASSERT_TRUE(gw.add_frame(solid(8, 6, 1, 2, 3, 255), 100));
    ASSERT_TRUE(gw.finish());
    QByteArray gif = file_bytes(path("g.gif"));
    // The width takes bytes 6 and 7, right after the six-byte signature. The height stays 6, so
    // one side of 0 must be enough.
    gif[6] = gif[7] = 0;  // the screen's width
    std::vector<PsdLayerSpec> layers(2);
    for (auto& l : layers) l.rgba = solid(6, 5, 1, 2, 3, 255);
    ASSERT_TRUE(_write_psd(path("l.psd"), 6, 5, layers));
    QByteArray layered = file_bytes(path("l.psd"));
    // Bytes 14 to 21 are two four-byte numbers, height then width. The layers behind them keep
    // their 6 x 5 size.
    for (int i = 14; i < 22; ++i) layered[i] = 0;  // rows and columns
    // Header, no colour data, resources or layers, and a raw merged image of nothing.
    const QByteArray flat = QByteArray("8BPS\x00\x01", 6) + QByteArray(6, '\0') + QByteArray("\x00\x03", 2) +
                            QByteArray(8, '\0') + QByteArray("\x00\x08\x00\x03", 4) + QByteArray(12, '\0') +
                            QByteArray(2, '\0');
    // Each case carries the import to run and the format name its error text begins with, so one
    // loop serves all three commands.
    const struct {
        const char* name;
        QByteArray bytes;
        std::function<void()> run;
        QString kind;
    } cases[] = {
        {"x.aseprite", ase.build(), [&] { w->_import_ase(); }, "Aseprite"},
        {"x.gif", gif, [&] { w->_import_gif(); }, "GIF"},
        {"layered.psd", layered, [&] { w->_import_psd(); }, "PSD"},
        {"flat.psd", flat, [&] { w->_import_psd(); }, "PSD"},
    };
    for (const auto& c : cases) {
        const DocumentState before = state();
        ASSERT_TRUE(write_bytes(path(c.name), c.bytes));
        p->files.push_back(path(c.name));
        c.run();
        EXPECT_EQ(last_message().kind, "critical") << c.name;
        EXPECT_EQ(last_message().title, QStringLiteral("読み込みエラー")) << c.name;
        // The beginning of the text is compared and the sizes after it are left open, since the
        // files differ in which sides are 0.
        EXPECT_TRUE(last_message().text.startsWith(c.kind + QStringLiteral("ファイルが壊れています: 画像サイズが ")))
            << c.name << " " << last_message().text.toStdString();
        expect_unchanged(before);
    }
}

}  // namespace
