// The strip's context menus as their builders return them (entries, data,
// enabled states), and what a chosen entry runs, through the scripted prompt.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "../common/scripted_prompt.h"
#include "strip_fixture.h"

namespace {

using TW = TimelineWidget;
// A tag id in string form; `TagMenuEntries` also passes one made from a `qint64`, whose header
// reads "7".
const TagId T1 = QStringLiteral("000000a1");

// What a menu entry is compared by. An action without a list in its data gives an empty `data`, so
// `{}` in an expectation means no payload.
struct Entry {
    QString text;
    bool enabled;
    QVariantList data;
    bool operator==(const Entry&) const = default;
};

// Flattens a menu in display order, so comparing the result checks order as well as content. A
// separator becomes "--" whatever its text, and its data is not read.
std::vector<Entry> entries(QMenu& m) {
    std::vector<Entry> out;
    for (QAction* a : m.actions()) {
        if (a->isSeparator()) out.push_back({QStringLiteral("--"), a->isEnabled(), {}});
        else out.push_back({a->text(), a->isEnabled(), a->data().toList()});
    }
    return out;
}

// The payload of a frame or cell entry: command key first, then the frame or row it was built for
// (for "hold", the new hold). Lists compare by position, so the order matters.
QVariantList pair(const char* key, int v) { return {QString::fromLatin1(key), v}; }

// The first top-level action with exactly this text, or null; submenus are not searched.
QAction* find(QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Installs a scripted prompt for the test's life.
struct Scripted {
    // Not owned: the prompt belongs to whatever `set_prompt` keeps, so this is good only while the
    // scripted prompt is installed.
    ScriptedPrompt* sp;
    std::unique_ptr<Prompt> previous;
    Scripted() {
        auto p = std::make_unique<ScriptedPrompt>();
        // Taken before the move, which leaves `p` null.
        sp = p.get();
        previous = set_prompt(std::move(p));
    }
    // The tests declare `Scripted` before `StripDoc`, so the document is destroyed first, with the
    // scripted prompt still in place.
    ~Scripted() { set_prompt(std::move(previous)); }
    // The next menu chooses `text` (triggering it, as a real menu does),
    // after running `meanwhile` inside the menu's loop.
    void choose(const QString& text, std::function<void()> meanwhile = {}) {
        // `text` and `meanwhile` are captured by value because `choose` returns before any menu
        // opens. Whatever `meanwhile` itself refers to must still be alive at the later `press`.
        sp->menus.push_back([text, meanwhile](QMenu* m) -> QAction* {
            if (meanwhile) meanwhile();
            QAction* a = find(m, text);
            // A missing or disabled entry triggers nothing and raises no failure here; a mistyped
            // label shows only in what the test expects of the document afterwards.
            if (a && a->isEnabled()) a->trigger();
            return a;
        });
    }
};

TEST(StripMenus, TagMenuEntries) {
    StripDoc d(4);
    TW& ts = *d.ts;
    auto untagged = ts._build_tag_menu(std::nullopt);
    ASSERT_TRUE(untagged);
    EXPECT_EQ(entries(*untagged), (std::vector<Entry>{{"＋ 新しいタグを追加", true, {}}}));
    EXPECT_EQ(untagged->styleSheet(), TW::MENU_STYLE);
    EXPECT_EQ(untagged->parent(), &ts);

    // In a Qt menu text a single & marks a shortcut letter; the header is expected to hold the
    // name unchanged, without doubling it.
    d.c->frame_tag_defs.insert_or_assign(T1, TagDef{QStringLiteral("walk & run"), QStringLiteral("#112233")});
    auto tagged = ts._build_tag_menu(T1);
    EXPECT_EQ(entries(*tagged), (std::vector<Entry>{{"walk & run", false, {}},
                                                    {"--", true, {}},
                                                    {"▶ このタグでABループ", true, {}},
                                                    {"名前・色を編集", true, {}},
                                                    {"タグを削除", true, {}},
                                                    {"--", true, {}},
                                                    {"＋ 新しいタグを追加", true, {}}}));
    // Without a definition (or a name) the header is the id itself.
    EXPECT_EQ(entries(*ts._build_tag_menu(TagId(qint64(7))))[0].text, "7");
    d.c->frame_tag_defs.insert_or_assign(T1, TagDef{QString(), QStringLiteral("#112233")});
    EXPECT_EQ(entries(*ts._build_tag_menu(T1))[0].text, "000000a1");
    // No timeline above the strip: no menu.
    TW loose(d.c);
    EXPECT_FALSE(loose._build_tag_menu(T1));
}

TEST(StripMenus, TagMenuCommands) {
    Scripted s;
    StripDoc d(5);
    TW& ts = *d.ts;
    d.c->frame_tag_defs.insert_or_assign(T1, TagDef{QStringLiteral("walk"), QStringLiteral("#112233")});
    // Frames 2 and 3 form one tagged run, so the loop chosen from frame 2 should span A = 2 to B =
    // 3.
    d.tl->_tag_map()[2] = T1;
    d.tl->_tag_map()[3] = T1;
    s.choose(QStringLiteral("▶ このタグでABループ"));
    press(ts, QPointF(ts._frame_x(2) + 5.5, 4.5), Qt::RightButton);
    EXPECT_EQ(d.tl->_ab_a, 2);
    EXPECT_EQ(d.tl->_ab_b, 3);
    EXPECT_EQ(d.c->current_frame, 2);
    s.choose(QStringLiteral("タグを削除"));
    // Clicked on frame 3, yet frame 2 must lose the tag too, and the definition must go with it.
    press(ts, QPointF(ts._frame_x(3) + 5.5, 4.5), Qt::RightButton);
    EXPECT_FALSE(d.c->tag_of(2) || d.c->tag_of(3));
    EXPECT_FALSE(d.c->frame_tag_defs.contains(T1));
    // A right click on an untagged frame offers the new tag only.
    s.sp->menus.push_back([](QMenu* m) -> QAction* {
        EXPECT_EQ(m->actions().size(), 1);
        return nullptr;
    });
    press(ts, QPointF(ts._frame_x(0) + 5.5, 4.5), Qt::RightButton);
    // An emptied queue proves the menu did open; otherwise the size check inside the callback
    // would never have run.
    EXPECT_TRUE(s.sp->menus.empty());
}

TEST(StripMenus, FrameMenuEntries) {
    StripDoc d(3);
    TW& ts = *d.ts;
    // One hold per frame. The 4 on frame 1 lies outside the presets 1 to 3, so no preset may carry
    // the star there.
    d.c->frame_hold = {1, 4, 2};
    const std::vector<Entry> hold1 = entries(*ts._build_frame_menu(0));
    EXPECT_EQ(hold1, (std::vector<Entry>{{"── 尺（フレーム保持数）──", false, {}},
                                         {"  尺 1  *", true, pair("hold", 1)},
                                         {"  尺 2", true, pair("hold", 2)},
                                         {"  尺 3", true, pair("hold", 3)},
                                         {"--", true, {}},
                                         {"尺を分割  (1尺 → 1フレーム)", false, pair("split", 0)},
                                         {"--", true, {}},
                                         {"◀＋  前にフレーム追加", true, pair("before", 0)},
                                         {"＋▶  後にフレーム追加", true, pair("after", 0)},
                                         {"このフレームを複製", true, pair("dup", 0)},
                                         {"--", true, {}},
                                         {"× このフレームを削除", true, pair("del", 0)}}));
    const std::vector<Entry> hold4 = entries(*ts._build_frame_menu(1));
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(hold4[static_cast<size_t>(i)].text.endsWith("*"));
    // Index 5 follows the header (0), the three presets (1 to 3) and a separator (4). Splitting is
    // enabled here because the hold is above 1.
    EXPECT_EQ(hold4[5], (Entry{"尺を分割  (4尺 → 4フレーム)", true, pair("split", 1)}));
    EXPECT_EQ(entries(*ts._build_frame_menu(2))[2].text, "  尺 2  *");
    // Past the hold list: hold 1.
    EXPECT_EQ(entries(*ts._build_frame_menu(9))[1].text, "  尺 1  *");
    StripDoc one(1);
    // Delete is the last entry, and it is disabled when the document has a single frame.
    EXPECT_FALSE(entries(*one.ts->_build_frame_menu(0)).back().enabled);
}

TEST(StripMenus, FrameMenuCommands) {
    struct Case {
        const char* entry;
        int fi;
        int frames;       // afterwards
        int current;      // afterwards
        // Original frame numbers in their new order: -1 is an added blank, and a repeated number
        // is a duplicate.
        std::vector<int> order;
    };
    // The current frame follows the result: adding after 3 selects 4, duplicating 2 selects the
    // copy at 3, and deleting 0 stays at 0, now the old frame 1.
    for (const Case& k : {
             Case{"  尺 3", 1, 4, 1, {0, 1, 2, 3}},
             Case{"◀＋  前にフレーム追加", 1, 5, 1, {0, -1, 1, 2, 3}},
             Case{"＋▶  後にフレーム追加", 3, 5, 4, {0, 1, 2, 3, -1}},
             Case{"このフレームを複製", 2, 5, 3, {0, 1, 2, 2, 3}},
             Case{"× このフレームを削除", 0, 3, 0, {1, 2, 3}},
         }) {
        SCOPED_TRACE(k.entry);
        Scripted s;
        StripDoc d(4);
        s.choose(QString::fromUtf8(k.entry));
        press(*d.ts, d.at(k.fi, 0), Qt::RightButton);
        EXPECT_EQ(d.c->frames.size(), k.frames);
        EXPECT_EQ(d.c->current_frame, k.current);
        EXPECT_EQ(d.order(), k.order);
        // A hold change leaves count and order as they were, so only this line shows that the
        // command ran.
        if (std::string(k.entry) == "  尺 3") EXPECT_EQ(d.c->hold_of(1), 3);
    }
}

TEST(StripMenus, FrameMenuSplitsAHold) {
    Scripted s;
    StripDoc d(2);
    d.c->frame_hold[1] = 3;
    // The hold was written straight into the list, so the strip is resized before click positions
    // are taken from it.
    d.ts->update_size();
    s.choose(QStringLiteral("尺を分割  (3尺 → 3フレーム)"));
    press(*d.ts, QPointF(d.ts->_frame_x(1) + 150.5, 60.5), Qt::RightButton);  // in the thumbnail row
    EXPECT_EQ(d.order(), (std::vector<int>{0, 1, 1, 1}));
    // The total length is kept: 1 + 3 becomes four frames of 1.
    EXPECT_EQ(d.c->frame_hold, (QList<int>{1, 1, 1, 1}));
}

TEST(StripMenus, FrameGoneWhileTheMenuWasOpen) {
    Scripted s;
    StripDoc d(4);
    // While the menu is open, a command removes frames 2 and 3.
    s.choose(QStringLiteral("× このフレームを削除"), [&] {
        // Highest index first, so that 2 and 3 still name the original frames at each call.
        d.tl->delete_frame_at(3);
        d.tl->delete_frame_at(2);
    });
    press(*d.ts, d.at(3, 0), Qt::RightButton);
    EXPECT_EQ(d.order(), (std::vector<int>{0, 1}));
    // Two frames are left by now; removing frame 1 leaves its pending duplicate nothing to copy,
    // so one frame remains.
    s.choose(QStringLiteral("このフレームを複製"), [&] { d.tl->delete_frame_at(1); });
    press(*d.ts, d.at(1, 0), Qt::RightButton);
    EXPECT_EQ(d.order(), (std::vector<int>{0}));
}

TEST(StripMenus, CellMenuEntries) {
    StripDoc d(1, 2);
    TW& ts = *d.ts;
    EXPECT_EQ(entries(*ts._build_cell_menu(1)), (std::vector<Entry>{{"＋ セルを上に追加", true, pair("add_above", 1)},
                                                                    {"＋ セルを下に追加", true, pair("add_below", 1)},
                                                                    {"--", true, {}},
                                                                    {"× このセルを削除", true, pair("del_cell", 1)}}));
    // With two cells, rows 0 and 1 are cells and row 2 is the rough one.
    EXPECT_FALSE(entries(*ts._build_cell_menu(2)).back().enabled);  // the rough row
    EXPECT_TRUE(entries(*ts._build_cell_menu(-1)).back().enabled);
    StripDoc one(1, 1);
    EXPECT_FALSE(entries(*one.ts->_build_cell_menu(0)).back().enabled);
}

TEST(StripMenus, CellMenuCommands) {
    struct Case {
        const char* entry;
        // Rows are 46 high and row 0 starts at 90: 95.5 is row 0, 141.5 is row 1 and 187.5 is the
        // rough row. The header lies above them.
        double y;  // of the right click in the label column
        int cells;  // afterwards
        int new_at; // position of the new cell (neither "a" nor "b"), -1 none
    };
    const double header = TW::TAG_H + 5.5;
    for (const Case& k : {
             Case{"＋ セルを上に追加", 2 * 46 + 90 + 5.5, 3, 2},  // on the rough row: at the end
             Case{"＋ セルを下に追加", 2 * 46 + 90 + 5.5, 3, 2},
             Case{"＋ セルを下に追加", 46 + 90 + 5.5, 3, 2},      // below the last cell
             Case{"＋ セルを上に追加", header, 3, 0},             // row -1: at the top
             Case{"＋ セルを下に追加", header, 3, 0},
             Case{"× このセルを削除", header, 2, -1},            // row -1 deletes nothing
             Case{"× このセルを削除", 90 + 5.5, 1, -1},
         }) {
        // The height is part of the trace because the same entry appears in several cases.
        SCOPED_TRACE(std::string(k.entry) + " " + std::to_string(k.y));
        Scripted s;
        StripDoc d(1, 2);
        // Labels mark the two original cells, so a cell with another label, or none, must be the
        // new one.
        d.c->cells[0].label = QStringLiteral("a");
        d.c->cells[1].label = QStringLiteral("b");
        s.choose(QString::fromUtf8(k.entry));
        press(*d.ts, QPointF(30.5, k.y), Qt::RightButton);
        // Fatal on a mismatch, since the count guards the indexing below.
        ASSERT_EQ(static_cast<int>(d.c->cells.size()), k.cells);
        if (k.new_at >= 0) {
            const QString l = d.c->cells[static_cast<size_t>(k.new_at)].label.value_or(QString());
            EXPECT_TRUE(l != "a" && l != "b") << l.toStdString();
        }
        // The survivor must be "b", which shows that the clicked cell went and not its neighbour.
        if (k.cells == 1) EXPECT_EQ(d.c->cells[0].label, "b");
    }
}

TEST(StripMenus, CellGoneWhileTheMenuWasOpen) {
    Scripted s;
    StripDoc d(1, 3);
    // Three cells occupy rows 0 to 2. The clicked one is removed while the menu is open, and the
    // chosen delete must not take a second: two remain.
    s.choose(QStringLiteral("× このセルを削除"), [&] { d.w->layer_panel->_delete_cell_row(d.w->layer_panel->cell_rows[2]); });
    press(*d.ts, QPointF(30.5, d.ts->_row_y(2) + 5.5), Qt::RightButton);  // row 2 is the rough row by then
    EXPECT_EQ(d.c->cells.size(), 2u);
}

}  // namespace
