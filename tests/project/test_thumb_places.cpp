// Every thumbnail place (the strip's frame and cell boxes, the cell panel's
// rows) shows a picture of its own frame and cell of this document, or
// nothing, right after the commands that replace the document or move its
// frames and cells: looked at before the workers have made anything.
#include <functional>
#include <map>

#include "document/frame_sequence.h"
#include "formats/ase_builder.h"
#include "formats/format_test_support.h"
#include "formats/gif_writer.h"
#include "formats/psd_writer.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "project/imports.h"
#include "test_project_commands_fixture.h"
#include "timeline/strip_thumbs.h"
#include "timeline/timeline_widget.h"

namespace {

bool same_pixels(const QImage& a, const QImage& b) {
    return a.size() == b.size() && a.convertToFormat(LAYER_FORMAT) == b.convertToFormat(LAYER_FORMAT);
}

// Frame k: a block of its own in cell A's black line and a fill of its own
// colour in every other cell, so no two frames (and no two documents) share
// a picture, and none is blank.
void draw_distinct(Canvas& c, int frames, int seed) {
    while (c.frames.size() < frames) append_frame(c, 1);
    for (int fi = 0; fi < frames; ++fi) {
        const int k = seed + fi;
        c.frames.set_layer(fi, c.cells[0].line,
                           filled_layer(c.W, c.H, Qt::black, QRect(2 + 3 * (k % 8), 2 + 2 * (k % 5), 6, 5)));
        for (size_t ci = 1; ci < c.cells.size(); ++ci)
            c.frames.set_layer(fi, c.cells[ci].shadow,
                               filled_layer(c.W, c.H, QColor::fromHsv((37 * k + 90 * int(ci)) % 360, 200, 220),
                                            QRect(0, c.H / 2, c.W, c.H / 2)));
    }
}

// What every place showed, by the frame and cell it stood for.
struct Shown {
    std::map<FrameId, QImage> frame;
    std::map<std::pair<FrameId, qint64>, QImage> cell, panel;
};

QImage panel_picture(MainWindow& w, int ci) {
    return w.layer_panel->cell_rows.at(ci)->_thumb_lbl->pixmap().toImage();
}

// The strip and the panel once every picture they order is made.
Shown settle(MainWindow& w) {
    TimelineWidget& ts = *w.timeline->ts_widget;
    Canvas& c = *w.canvas;
    const int nf = c.frames.size(), nc = static_cast<int>(c.cells.size());
    ts._prepare_thumbs(0, nf - 1);
    ts.wait_thumbs();
    ts._prepare_thumbs(0, nf - 1);
    w.layer_panel->wait_thumbs();
    Shown s;
    for (int fi = 0; fi < nf; ++fi) {
        const FrameId id = c.frames.frame_id(fi);
        s.frame[id] = ts._shown_thumb(fi);
        EXPECT_FALSE(s.frame[id].isNull()) << fi;
        for (int ci = 0; ci < nc; ++ci) {
            const QImage t = ts._shown_cell_thumb(fi, ci);
            EXPECT_FALSE(t.isNull()) << fi << " " << ci;
            s.cell[{id, c.cells[size_t(ci)].uid}] = t;
        }
    }
    const FrameId cur = c.frames.frame_id(c.current_frame);
    for (int ci = 0; ci < nc; ++ci) {
        const QImage t = panel_picture(w, ci);
        EXPECT_FALSE(t.isNull()) << ci;
        s.panel[{cur, c.cells[size_t(ci)].uid}] = t;
    }
    return s;
}

template <class K>
const QImage* earlier(const std::map<K, QImage>& m, const K& k) {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
}

// Each place shows nothing, the picture of its frame and cell as they are
// now, or the one it showed of that same frame and cell before.
void expect_own_or_nothing(MainWindow& w, const Shown& before, const std::string& what) {
    TimelineWidget& ts = *w.timeline->ts_widget;
    Canvas& c = *w.canvas;
    const int nf = c.frames.size(), nc = static_cast<int>(c.cells.size());
    // As the strip's paint looks them up; the workers' results are not
    // taken in (no events run).
    ts._prepare_thumbs(0, nf - 1);
    const CompositeParams prm = c._composite_params();
    const QSize fsize = thumb_size(c.W, c.H, TimelineWidget::FRAME_W - 4, TimelineWidget::THUMB_H - 6);
    const QSize csize = thumb_size(c.W, c.H, TimelineWidget::FRAME_W - 4, TimelineWidget::CELL_H - 4);
    for (int fi = 0; fi < nf; ++fi) {
        const FrameSnapshot snap = c.frames.snapshot(fi);
        const FrameId id = c.frames.frame_id(fi);
        if (const QImage t = ts._shown_thumb(fi); !t.isNull()) {
            const QImage* old = earlier(before.frame, id);
            EXPECT_TRUE(same_pixels(t, frame_thumbnail(prm, snap, fsize)) || (old && same_pixels(t, *old)))
                << what << ": frame box " << fi;
        }
        for (int ci = 0; ci < nc; ++ci) {
            const CellInfo& cell = c.cells[size_t(ci)];
            const QImage t = ts._shown_cell_thumb(fi, ci);
            if (t.isNull()) continue;
            const QImage* old = earlier(before.cell, std::pair{id, cell.uid});
            const QImage fresh = cell_thumbnail(snap, cell.shadow, cell.color, cell.line, prm.blank, c.W, c.H, csize);
            EXPECT_TRUE(same_pixels(t, fresh) || (old && same_pixels(t, *old)))
                << what << ": cell box " << fi << " " << ci;
        }
    }
    const FrameId cur = c.frames.frame_id(c.current_frame);
    for (int ci = 0; ci < nc; ++ci) {
        const CellInfo& cell = c.cells[size_t(ci)];
        const QImage t = panel_picture(w, ci);
        if (t.isNull()) continue;
        std::vector<QImage> layers;
        for (int li : {cell.color, cell.shadow, cell.line}) layers.push_back(c.frames.layer(c.current_frame, li));
        const QImage fresh = cell_thumbnail(layers, QSize(c.W, c.H), CellRow::THUMB_BOUND, prm.blank);
        const QImage* old = earlier(before.panel, std::pair{cur, cell.uid});
        EXPECT_TRUE(same_pixels(t, fresh) || (old && same_pixels(t, *old))) << what << ": panel row " << ci;
    }
    // Once made, every place shows its own picture again.
    settle(w);
}

struct Command {
    const char* name;
    std::function<void()> run;
};

class ThumbPlaces : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A wide document of 5 frames and 3 cells.
        w = std::make_unique<MainWindow>(48, 27, 12, QColor(Qt::white));
        Canvas& c = doc();
        c._add_cell();
        c._add_cell();
        draw_distinct(c, 5, 0);
        w->layer_panel->_rebuild_rows();
        w->timeline->_rebuild_cell_rows();
        c.go_to_frame(1);
        w->_mark_saved();  // nothing is asked before an open or an import
    }
    // A square project of 3 frames and 2 cells, saved from a window of its own.
    QString other_project() {
        MainWindow other(32, 32, 12, QColor(Qt::white));
        other.canvas->_add_cell();
        draw_distinct(*other.canvas, 3, 40);
        const QString file = path("other.anime");
        other._save_project(file);
        return file;
    }
    // Each command on a window of its own, its places looked at right after.
    void expect_each(const std::vector<Command>& commands) {
        for (const Command& k : commands) {
            SetUp();
            const Shown before = settle(*w);
            k.run();
            expect_own_or_nothing(*w, before, k.name);
        }
    }
};

TEST_F(ThumbPlaces, AfterEachReplacementOfTheDocument) {
    expect_each({
        {"open",
         [&] {
             const QString file = other_project();
             w->_load_project(file);
             ASSERT_EQ(doc().W, 32);
         }},
        {"Aseprite import",
         [&] {
             AseBuilder ab;
             ab.W = ab.H = 32;
             for (int f = 0; f < 3; ++f) {
                 auto& fr = ab.frame(100);
                 if (f == 0) fr.chunks.push_back(AseBuilder::layer("a"));
                 QByteArray px;
                 for (int i = 0; i < 32 * 32; ++i) px.append(QByteArray::fromRawData("\x10\x80\xff\xff", 4));
                 px[4 * (f * 5)] = char(200);
                 fr.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, 32, 32, px));
             }
             ASSERT_TRUE(write_bytes(path("a.aseprite"), ab.build()));
             p->files.push_back(path("a.aseprite"));
             w->_import_ase();
             ASSERT_EQ(doc().W, 32);
         }},
        {"PSD import",
         [&] {
             std::vector<PsdLayerSpec> layers(2);
             for (int i = 0; i < 2; ++i) layers[size_t(i)].rgba = solid(32, 32, uint8_t(90 * i), 40, 200, 255);
             ASSERT_TRUE(_write_psd(path("l.psd"), 32, 32, layers));
             p->files.push_back(path("l.psd"));
             w->_import_psd();
             ASSERT_EQ(doc().W, 32);
         }},
        {"GIF import",
         [&] {
             GifWriter gw;
             ASSERT_TRUE(gw.open(path("g.gif"), 32, 32));
             for (int i = 0; i < 4; ++i) ASSERT_TRUE(gw.add_frame(solid(32, 32, uint8_t(60 * i), 9, 200, 255), 100));
             ASSERT_TRUE(gw.finish());
             p->files.push_back(path("g.gif"));
             w->_import_gif();
             ASSERT_EQ(doc().W, 32);
         }},
        {"sequence import",
         [&] {
             QStringList files;
             for (int i = 0; i < 2; ++i) {
                 QImage still(48, 27, QImage::Format_RGB32);
                 still.fill(QColor(20 + 100 * i, 200, 60));
                 files << path(QStringLiteral("s%1.png").arg(i));
                 ASSERT_TRUE(still.save(files.back()));
             }
             p->file_lists.push_back(files);
             w->_import_seq_to_rough();
             ASSERT_TRUE(has_paint(doc().frames.layer(0, LAYER_ROUGH)));
         }},
    });
}

TEST_F(ThumbPlaces, AfterFrameAndCellCommands) {
    expect_each({
        {"insert a frame after", [&] { w->timeline->insert_frame_after(); }},
        {"insert a frame before", [&] { w->timeline->insert_frame_before(); }},
        {"insert a frame at 0", [&] { w->timeline->insert_frame_at(0); }},
        {"duplicate a frame", [&] { w->timeline->duplicate_frame(); }},
        {"delete a frame", [&] { w->timeline->delete_frame(); }},
        {"delete the first frame", [&] { w->timeline->delete_frame_at(0); }},
        {"move a frame", [&] { w->timeline->ts_widget->_move_block(1, 3); }},
        {"swap frames", [&] { w->timeline->ts_widget->_swap_frames(0, 2); }},
        {"add a cell above", [&] { w->layer_panel->_add_cell_at(0); }},
        {"add a cell below", [&] { w->layer_panel->_add_cell_at(3); }},
        {"delete a cell", [&] { w->layer_panel->_delete_cell_row(w->layer_panel->cell_rows.at(0)); }},
        {"delete the last cell, add one",
         [&] {
             w->layer_panel->_delete_cell_row(w->layer_panel->cell_rows.at(2));
             w->layer_panel->_add_cell_at(2);
         }},
        {"move a cell", [&] { w->layer_panel->_reorder_cells(0, 2); }},
        {"swap cell rows", [&] { w->timeline->ts_widget->_swap_rows(0, 1); }},
        {"merge a cell down",
         [&] {
             doc().current_layer = doc().cells[1].line;
             w->timeline->_merge_cell_down_from_timeline();
         }},
    });
}

}  // namespace
