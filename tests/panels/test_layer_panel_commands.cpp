// Dragging rows, the cell commands and the clears.
#include <QDrag>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "common/scripted_prompt.h"
#include "document/doc_fixture.h"
#include "mainwindow/main_window_fixture.h"
#include "panels/panel_fixture.h"

namespace {

// Lists the labels in cell order, with "-" for a cell that has none, so that one comparison checks
// both which cells exist and where they stand.
QStringList labels(const Canvas& c) {
    QStringList out;
    for (const CellInfo& ci : c.cells) out << ci.label.value_or("-");
    return out;
}

// Sends one mouse event and returns after its handler has run. `button` is the one that caused the
// event, so it is NoButton for a move, while `held` is the set of buttons down at that moment.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Puts a scripted prompt in place for the length of a scope and restores the former one at the
// end, also when an ASSERT leaves the test early. The installed prompt is owned elsewhere; `sp`
// only points at it and is valid while it stays installed.
struct PromptScope {
    ScriptedPrompt* sp;
    std::unique_ptr<Prompt> old;
    PromptScope() {
        auto p = std::make_unique<ScriptedPrompt>();
        // The pointer must be taken before the move, after which `p` is null.
        sp = p.get();
        old = set_prompt(std::move(p));
    }
    ~PromptScope() { set_prompt(std::move(old)); }
};

}  // namespace

// ---- Drag and drop ----

TEST(CellRowDrag, DropFromThisPanelReorders) {
    PanelFixture f(4);
    // Row 0 is dropped on row 2. Taking セル1 out leaves 2, 3, 4; putting it back at index 2 gives
    // 2, 3, 1, 4, so the dragged cell ends at the target's index.
    const DropResult r = synth_drop(f.row(2), f.row(0), "0");
    EXPECT_TRUE(r.enter_accepted);
    EXPECT_TRUE(r.drop_accepted);
    EXPECT_EQ(r.target_style, CellRow::thumb_target_style());
    EXPECT_EQ(labels(*f.c), (QStringList{"セル2", "セル3", "セル1", "セル4"}));
    // Names go with the position and labels with the cell, so the names read A to D in any order
    // of the cells.
    EXPECT_EQ(f.names(), (QStringList{"A", "B", "C", "D"}));
    // The current layer (the former A's black line) is still current, now in row C.
    EXPECT_EQ(f.c->current_layer, f.c->cells[2].line);
    EXPECT_TRUE(f.row(2)->_is_active_cell);

    // The other direction: セル4 goes from index 3 to index 0 and the other three move down by one.
    synth_drop(f.row(0), f.row(3), "3");
    EXPECT_EQ(labels(*f.c), (QStringList{"セル4", "セル2", "セル3", "セル1"}));
}

TEST(CellRowDrag, DropOnItselfAcceptsAndChangesNothing) {
    PanelFixture f(3);
    CellRow* target = f.row(1);
    const DropResult r = synth_drop(target, target, "1");
    EXPECT_TRUE(r.drop_accepted);
    EXPECT_EQ(labels(*f.c), (QStringList{"セル1", "セル2", "セル3"}));
    EXPECT_EQ(f.row(1), target);  // no rebuild
    // The highlight put on while the drag was over the row must be gone again, although no rebuild
    // replaced the widget.
    EXPECT_EQ(target->_thumb_lbl->styleSheet(), CellRow::thumb_plain_style());
}

TEST(CellRowDrag, ForeignOrMalformedDropsAreIgnored) {
    // This panel has four rows too, so "0" is a valid payload for its first row. Only the panel
    // the row belongs to can make that drop fail.
    PanelFixture other(4);
    struct Case {
        const char* name;
        // The value -3 is used as well, for the panel widget itself as the source.
        int source_row;  // -1: none, -2: a row of another panel
        QByteArray payload;
        QString format = CellRow::MIME;
    };
    // Most cases spoil one thing and leave the rest right. "-0" with source row 0 is an example: a
    // plain number conversion would read 0 and match the row, so the check must be on the text.
    // "4" is one past the last index of four rows.
    const Case cases[] = {
        {"no source", -1, "0"},
        {"a row of another panel", -2, "0"},
        {"the panel itself", -3, "0"},
        {"empty", 0, ""},
        {"negative", 0, "-0"},
        {"leading zero", 1, "01"},
        {"double zero", 0, "00"},
        {"trailing junk", 1, "1a"},
        {"blank before", 1, " 1"},
        {"terminator", 1, QByteArray("1\0", 2)},
        {"past the end", 0, "4"},
        {"huge", 0, "99999999999999999999"},
        {"not the source row's place", 1, "0"},
        {"another format", 0, "0", "text/plain"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PanelFixture f(4);
        // The casts give every branch one common pointer type, which the conditional operator
        // needs.
        QObject* src = k.source_row >= 0    ? static_cast<QObject*>(f.row(k.source_row))
                       : k.source_row == -2 ? static_cast<QObject*>(other.row(0))
                       : k.source_row == -3 ? static_cast<QObject*>(f.p.get())
                                            : nullptr;
        CellRow* target = f.row(2);
        const DropResult r = synth_drop(target, src, k.payload, k.format);
        // The refusal comes already when the drag enters, so the target is never highlighted and
        // the same row widget is still there at the end.
        EXPECT_FALSE(r.enter_accepted);
        EXPECT_FALSE(r.drop_accepted);
        EXPECT_EQ(r.target_style, CellRow::thumb_plain_style());
        EXPECT_EQ(labels(*f.c), (QStringList{"セル1", "セル2", "セル3", "セル4"}));
        EXPECT_EQ(f.row(2), target);
    }
}

TEST(CellRowDrag, PayloadParsing) {
    EXPECT_EQ(CellRow::drag_payload(12), QByteArray("12"));
    EXPECT_EQ(CellRow::parse_payload("12", 13), std::optional<int>(12));
    EXPECT_EQ(CellRow::parse_payload("0", 1), std::optional<int>(0));
    // The second argument is the number of rows, and valid indexes run from 0 to one less: 12
    // passes with 13 rows and fails with 12.
    EXPECT_EQ(CellRow::parse_payload("12", 12), std::nullopt);
    EXPECT_EQ(CellRow::parse_payload("+1", 5), std::nullopt);
}

TEST(CellRowDrag, MoveThresholdAndButtons) {
    struct Case {
        QPoint to;
        Qt::MouseButtons held;
        bool drags;
    };
    // The distance is counted from the press at (1, 1), across plus down. 5 + 3 = 8 is still a
    // click, while 5 + 4 = 9 starts a drag, as does 9 + 0. The last case goes 19 but holds the
    // wrong button.
    const Case cases[] = {{{6, 4}, Qt::LeftButton, false},   // 5 right, 3 down: 8
                          {{6, 5}, Qt::LeftButton, true},    // 5 right, 4 down
                          {{10, 1}, Qt::LeftButton, true},   // 9 right
                          {{20, 1}, Qt::RightButton, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.to.x() * 100 + k.to.y());
        PanelFixture f(2);
        f.p->show();  // laid out: (1, 1) is the row's margin, not its thumbnail
        QCoreApplication::processEvents();
        int drags = 0;
        QByteArray payload;
        // The hook takes the place of the blocking drag call. It copies the payload while the drag
        // object is at hand, and it is cleared right after the move because it refers to locals of
        // this turn of the loop.
        CellRow::run_drag = [&](QDrag* d) {
            ++drags;
            payload = d->mimeData()->data(CellRow::MIME);
            return Qt::IgnoreAction;
        };
        CellRow* r = f.row(1);
        mouse(r, QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
        mouse(r, QEvent::MouseMove, k.to, Qt::NoButton, k.held);
        CellRow::run_drag = nullptr;
        EXPECT_EQ(drags, k.drags ? 1 : 0);
        if (k.drags) {
            EXPECT_EQ(payload, QByteArray("1"));
            // The start point is cleared by the drag, so that further moves do not start a second
            // one from the same press.
            EXPECT_FALSE(r->_drag_start.has_value());
        }
        EXPECT_EQ(f.c->current_layer, f.c->cells[0].line);  // the band press selects nothing
    }
}

// The drop arrives inside the dragged row's own drag call and rebuilds
// every row; the nested loop runs timers and deferred deletes before the
// drag call returns. Under the address sanitizer a row destroyed too early
// is a use after free here.
TEST(CellRowDrag, DropThatRebuildsRowsInsideTheDrag) {
    PanelFixture f(4);
    f.p->show();
    // A QPointer turns null when its object is destroyed, which lets the test ask about rows that
    // may no longer exist.
    QPointer<CellRow> source = f.row(0);
    QPointer<CellRow> target = f.row(2);
    CellRow::run_drag = [&](QDrag* d) {
        // The drop runs while the source row's own mouse handler is still on the call stack, so
        // the rows it replaces have to outlive this call.
        synth_drop(target, d->source(), d->mimeData()->data(CellRow::MIME));
        // What the drag's event loop does meanwhile.
        QTest::qWait(120);
        // Deferred deletes are forced through here. A row handed to deleteLater() at the time of
        // the drop would die at this point, in the middle of its own handler.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(source.isNull());
        EXPECT_FALSE(target.isNull());
        return Qt::MoveAction;
    };
    mouse(source, QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
    mouse(source, QEvent::MouseMove, {20, 1}, Qt::NoButton, Qt::LeftButton);
    CellRow::run_drag = nullptr;
    EXPECT_EQ(labels(*f.c), (QStringList{"セル2", "セル3", "セル1", "セル4"}));
    ASSERT_FALSE(source.isNull());
    // The old row is alive but already out of the panel's list. It is destroyed in the wait that
    // follows, once the drag call has returned.
    EXPECT_FALSE(f.p->cell_rows.contains(source.data()));
    QTest::qWait(120);
    EXPECT_TRUE(source.isNull());
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(f.p->discarded_rows(), 0);
}

TEST(CellRowDrag, DeleteButtonRowIsDestroyedAfterItsClick) {
    PanelFixture f(3);
    QPointer<CellRow> r = f.row(1);
    QTest::mouseClick(r->_del_btn, Qt::LeftButton);
    EXPECT_EQ(f.c->cells.size(), 2u);
    // The click comes from a button inside the row, so the row must survive its own handler. The
    // cell is gone at once; the widget goes when the event loop next runs.
    EXPECT_FALSE(r.isNull());
    QTest::qWait(20);
    EXPECT_TRUE(r.isNull());
}

// ---- Cell commands ----

TEST(CellCommands, InsertAtTheTopCarriesBlendModes) {
    PanelFixture f(2);
    Canvas& c = *f.c;
    c.cell_blend_modes["B"] = "multiply";
    // Copies are taken because the insertion shifts the cells, and references into the list would
    // then show other cells or dangle.
    const CellInfo a = c.cells[0], b = c.cells[1];
    const int cur = c.current_layer;
    f.p->_add_cell_at(0);
    EXPECT_EQ(labels(c), (QStringList{"セル3", "セル1", "セル2"}));
    // Modes are stored under position letters. With a new cell on top, the old B becomes C and
    // must take "multiply" along; A and B are written out as "normal" so that nothing old is left
    // under those letters.
    EXPECT_EQ(c.cell_blend_modes, (std::map<QString, QString>{{"A", "normal"}, {"B", "normal"}, {"C", "multiply"}}));
    EXPECT_EQ(c.cells[1].line, a.line);
    EXPECT_EQ(c.cells[2].shadow, b.shadow);
    EXPECT_EQ(c.current_layer, cur);
    // The rebuilt rows mark the current layer, now in the second row.
    for (int i = 0; i < f.p->cell_rows.size(); ++i) EXPECT_EQ(f.row(i)->_is_active_cell, i == 1) << i;
}

TEST(CellCommands, InsertAtTheEndKeepsTheBlendTable) {
    PanelFixture f(2);
    f.c->cell_blend_modes["B"] = "add";
    f.p->_add_cell_at(2);
    EXPECT_EQ(f.names(), (QStringList{"A", "B", "C"}));
    // Adding at the end moves no cell to another letter, so the table stays as it was, without
    // entries for A and C.
    EXPECT_EQ(f.c->cell_blend_modes, (std::map<QString, QString>{{"B", "add"}}));
}

TEST(CellCommands, ReorderKeepsModesAndCurrentLayer) {
    PanelFixture f(4);
    Canvas& c = *f.c;
    c.cell_blend_modes["A"] = "overlay";
    f.p->_select(c.cells[0].color);
    const int cur = c.current_layer;
    f.p->_reorder_cells(0, 2);
    EXPECT_EQ(labels(c), (QStringList{"セル2", "セル3", "セル1", "セル4"}));
    // Cell A moves to the third place, and its mode goes with it to the letter C. The table then
    // has an entry for each of the four letters.
    EXPECT_EQ(c.cell_blend_modes.at("C"), "overlay");
    EXPECT_EQ(c.cell_blend_modes.size(), 4u);
    EXPECT_EQ(c.current_layer, cur);
    EXPECT_TRUE(f.row(2)->_is_active_cell);
    // 7 is past the last cell and -1 is before the first.
    f.p->_reorder_cells(7, 0);  // refused
    f.p->_reorder_cells(0, -1);
    EXPECT_EQ(labels(c), (QStringList{"セル2", "セル3", "セル1", "セル4"}));
}

TEST(CellCommands, DeleteSelectsTheBlackLineAtThatPlace) {
    struct Case {
        int row;
        QStringList left;
        int current_pos;
    };
    // The new current position is the deleted one, or the last if that no longer exists: deleting
    // 2 of three cells gives 1, deleting 1 gives 1 (the former third cell), deleting 0 gives 0.
    for (const Case& k : {Case{2, {"セル1", "セル2"}, 1}, Case{1, {"セル1", "セル3"}, 1},
                          Case{0, {"セル2", "セル3"}, 0}}) {
        SCOPED_TRACE(k.row);
        WindowFixture wf;
        Canvas& c = *wf.c;
        c.cells[0].label = QStringLiteral("セル1");
        c._add_cell();
        c._add_cell();
        LayerPanel* p = wf.w->layer_panel;
        // The cells were added on the canvas directly, so the panel has to be rebuilt before it
        // has rows for them.
        p->_rebuild_rows();
        p->_delete_cell_row(p->cell_rows.at(k.row));
        EXPECT_EQ(labels(c), k.left);
        EXPECT_EQ(c.current_layer, c.cells[static_cast<size_t>(k.current_pos)].line);
        EXPECT_EQ(p->cell_rows.size(), 2);
        EXPECT_TRUE(p->cell_rows.at(k.current_pos)->_is_active_cell);
        EXPECT_EQ(c.undo_stack[0].size(), 1u);
    }
}

TEST(CellCommands, DeleteWithOneCellDoesNothing) {
    PanelFixture f(1);
    f.p->_delete_cell_row(f.row(0));
    EXPECT_EQ(f.c->cells.size(), 1u);
    EXPECT_TRUE(f.c->undo_stack[0].empty());
}

namespace {
// A floating piece lifted from cell A's black line at (0, 0) and moved to (5, 5).
void float_a_piece(Canvas& c) {
    put_px(c, 0, c.cells[0].line, 1, 1, Qt::red);
    c.current_layer = c.cells[0].line;
    c._lift_into_pieces({c.cells[0].line}, QRect(0, 0, 3, 3), cv::Mat());
    // The red pixel is at (1, 1) within the piece, so with the origin at (5, 5) it lands on (6, 6)
    // when committed. The tests below look for it there.
    c.sel_origin = QPoint(5, 5);
}
}  // namespace

TEST(CellCommands, DeleteCommitsAFloatingSelectionFirst) {
    PanelFixture f(2);
    Canvas& c = *f.c;
    float_a_piece(c);
    // The deleted cell is B and the piece belongs to A, so the committed pixel can still be read
    // afterwards.
    f.p->_delete_cell_row(f.row(1));
    EXPECT_FALSE(c.sel_origin.has_value());
    EXPECT_EQ(px(c, 0, c.cells[0].line, 6, 6), QColor(Qt::red));
}

// ---- Clears ----

TEST(CellClears, CurrentCellInEveryFrame) {
    WindowFixture wf;
    Canvas& c = *wf.c;
    LayerPanel* p = wf.w->layer_panel;
    c._add_cell();
    c._add_cell();
    p->_rebuild_rows();
    grow_frames(c, 3);
    for (int fi = 0; fi < 3; ++fi)
        for (const CellInfo& ci : c.cells)
            for (int li : {ci.line, ci.color, ci.shadow, LAYER_ROUGH}) put_px(c, fi, li, 2, 2, Qt::blue);
    // C's fill current; its layers hidden and locked are cleared too.
    const CellInfo cc = c.cells[2];
    // Any of a cell's three layers makes it the current cell; the clear then takes all three, not
    // just the selected one.
    p->_select(cc.shadow);
    c.layer_visible[cc.line] = false;
    c.locked_layers.insert(cc.color);
    wf.w->timeline->ts_widget->_thumb_cache[2] = QImage(4, 4, QImage::Format_ARGB32);
    p->_clear_current_cell();
    for (int fi = 0; fi < 3; ++fi) {
        for (int li : {cc.line, cc.color, cc.shadow}) EXPECT_EQ(px(c, fi, li, 2, 2).alpha(), 0);
        EXPECT_EQ(px(c, fi, c.cells[0].line, 2, 2), QColor(Qt::blue));
        EXPECT_EQ(px(c, fi, LAYER_ROUGH, 2, 2), QColor(Qt::blue));
        // Every frame gets its own undo step. That is why the undo below brings back frame 2
        // alone.
        EXPECT_EQ(c.undo_stack[static_cast<size_t>(fi)].size(), 1u);
    }
    EXPECT_FALSE(wf.w->timeline->ts_widget->_thumb_cache.count(2));
    c.go_to_frame(2);
    c.undo();
    EXPECT_EQ(px(c, 2, cc.line, 2, 2), QColor(Qt::blue));
    EXPECT_EQ(px(c, 1, cc.line, 2, 2).alpha(), 0);  // not undone there
}

TEST(CellClears, CurrentCellOnTheRoughLayerIsTheFirstCell) {
    PanelFixture f(2);
    Canvas& c = *f.c;
    for (int li : {c.cells[0].line, c.cells[1].line, LAYER_ROUGH}) put_px(c, 0, li, 1, 1, Qt::black);
    // The rough layer belongs to no cell, so the command falls back to the first one and leaves
    // the rough drawing alone.
    f.p->_select(LAYER_ROUGH);
    f.p->_clear_current_cell();
    EXPECT_EQ(px(c, 0, c.cells[0].line, 1, 1).alpha(), 0);
    EXPECT_EQ(px(c, 0, c.cells[1].line, 1, 1), QColor(Qt::black));
    EXPECT_EQ(px(c, 0, LAYER_ROUGH, 1, 1), QColor(Qt::black));
}

TEST(CellClears, FloatingSelectionIsCommittedBeforeClearing) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        PromptScope ps;
        // The answer is queued before the command runs, since the prompt is asked in the middle of
        // it. Only the all-cells command needs it.
        ps.sp->questions.push_back(true);
        PanelFixture f(2);
        Canvas& c = *f.c;
        float_a_piece(c);
        if (all)
            f.p->_clear_all_cells();
        else
            f.p->_clear_current_cell();
        EXPECT_FALSE(c.sel_origin.has_value());
        EXPECT_TRUE(c.sel_pixmap_layers.empty());
        // The piece was put down at (6, 6) and then cleared with the rest. Clearing first and
        // committing later would leave it red.
        EXPECT_EQ(px(c, 0, c.cells[0].line, 6, 6).alpha(), 0);
        c.undo();  // the committed piece comes back where it was put
        EXPECT_EQ(px(c, 0, c.cells[0].line, 6, 6), QColor(Qt::red));
        // The one undo takes back the clear and not the commit, so the place the piece was lifted
        // from stays empty.
        EXPECT_EQ(px(c, 0, c.cells[0].line, 1, 1).alpha(), 0);
    }
}

TEST(CellClears, AllCellsAsksFirst) {
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        PromptScope ps;
        ps.sp->questions.push_back(yes);
        PanelFixture f(2);
        Canvas& c = *f.c;
        grow_frames(c, 2);
        for (int fi = 0; fi < 2; ++fi)
            for (const CellInfo& ci : c.cells)
                for (int li : {ci.line, ci.color, ci.shadow, LAYER_ROUGH}) put_px(c, fi, li, 3, 3, Qt::green);
        f.p->_clear_all_cells();
        ASSERT_EQ(ps.sp->calls.size(), 1u);
        EXPECT_EQ(ps.sp->calls[0].title, "全クリア確認");
        EXPECT_EQ(ps.sp->calls[0].text,
                  "現在フレームの全セル（黒線・色線・塗り）をクリアします。\nラフは保持されます。よろしいですか？");
        // Answering no must leave no undo step either, or the next undo would appear to do
        // nothing.
        EXPECT_EQ(c.undo_stack[0].size(), yes ? 1u : 0u);
        for (const CellInfo& ci : c.cells)
            for (int li : {ci.line, ci.color, ci.shadow}) {
                EXPECT_EQ(px(c, 0, li, 3, 3).alpha(), yes ? 0 : 255);
                // Only the current frame is cleared, unlike the current-cell clear, which goes
                // through every frame.
                EXPECT_EQ(px(c, 1, li, 3, 3), QColor(Qt::green));
            }
        EXPECT_EQ(px(c, 0, LAYER_ROUGH, 3, 3), QColor(Qt::green));
        if (yes) {
            c.undo();
            EXPECT_EQ(px(c, 0, c.cells[1].color, 3, 3), QColor(Qt::green));
        }
    }
}
