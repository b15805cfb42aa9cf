// Frame tags: queries, the tag commands with their dialogs, and the tagged
// block moves, which carry each frame's drawing, hold, histories and tag.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

#include "../common/scripted_prompt.h"
#include "document/frame_sequence.h"
#include "timeline_fixture.h"

namespace {

using Map = QList<std::optional<TagId>>;
const std::optional<TagId> none;
const TagId A = QStringLiteral("0000000a");
const TagId B = QStringLiteral("0000000b");
const TagId C = QStringLiteral("0000000c");
// TagId holds either a number or a text. N1 is the number kind, used beside the text ids to show
// that both work in one map.
const TagId N1 = qint64(1);

// Sets a definition only; frames get their tag through frame_tag_map. The two stay separate here
// because definitions without frames and frames without a definition are both tested.
void define(Canvas& c, const TagId& id, const QString& name = QStringLiteral("t"),
            const QString& color = QStringLiteral("#112233")) {
    c.frame_tag_defs.insert_or_assign(id, TagDef{name, color});
}

// Frame k drawn with red = k + 1, hold k % 3 + 1, k % 4 undo snapshots and
// (for even k below the redo list's end) one redo snapshot.
void mark_frames(Canvas& c, int redo_len) {
    // Frame 6, for example, gets red 7, hold 1, two undo snapshots and, if redo_len is above 6,
    // one redo snapshot. The counts repeat with different periods, so a list that slips against
    // the others shows up even when the drawings are in the right order.
    for (int k = 0; k < c.frames.size(); ++k) {
        put_px(c, k, LAYER_LINE, 0, 0, QColor(k + 1, 0, 0));
        c.frame_hold[k] = k % 3 + 1;
        for (int s = 0; s < k % 4; ++s) c.undo_stack[static_cast<size_t>(k)].push_back(c._compress_layers(c.frames.layers(k)));
    }
    c.redo_stack.assign(static_cast<size_t>(redo_len), {});
    for (int k = 0; k < redo_len; k += 2)
        c.redo_stack[static_cast<size_t>(k)].push_back(c._compress_layers(c.frames.layers(k)));
}

// Inverts the red value set by mark_frames, so it returns the old frame number; an unmarked frame
// gives -1.
int drawing(const Canvas& c, int fi) { return c.frames.layer(fi, LAYER_LINE).pixelColor(0, 0).red() - 1; }

// The five lists hold, position by position, the entries of the old frames
// `order` in that order.
void expect_order(const Canvas& c, const std::vector<int>& order, const Map& old_map, int redo_len) {
    // The sizes are checked first because the loop indexes all five lists. A failed ASSERT leaves
    // only this helper, so the calling test runs on.
    ASSERT_EQ(c.frames.size(), static_cast<int>(order.size()));
    ASSERT_EQ(c.frame_hold.size(), c.frames.size());
    ASSERT_EQ(c.undo_stack.size(), order.size());
    ASSERT_EQ(c.redo_stack.size(), order.size());
    ASSERT_EQ(c.frame_tag_map.size(), c.frames.size());
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        const int k = order[i];
        EXPECT_EQ(drawing(c, static_cast<int>(i)), k);
        EXPECT_EQ(c.frame_hold[static_cast<int>(i)], k % 3 + 1);
        EXPECT_EQ(c.undo_stack[i].size(), static_cast<size_t>(k % 4));
        // An old frame beyond the former end of the redo list or tag map must come out with an
        // empty entry, not a neighbour's.
        EXPECT_EQ(c.redo_stack[i].size(), k < redo_len && k % 2 == 0 ? 1u : 0u);
        EXPECT_EQ(c.frame_tag_map[static_cast<int>(i)], k < old_map.size() ? old_map[k] : none);
    }
}

std::vector<int> identity(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

// ---- Model and queries ----

TEST(FrameTags, QueriesReadTheMapAndOnlyTheRangeExtendsIt) {
    TimelineDoc d(1);
    Timeline& t = *d.tl;
    EXPECT_EQ(t.tag_id_at_frame(0), none);
    EXPECT_TRUE(d.c->frame_tag_map.isEmpty());
    // Asking for a tag's range pads the map to the frame count even when nothing is found, while
    // reading one frame's tag leaves it alone. Code that compares maps before and after must allow
    // for the added empty entries.
    EXPECT_TRUE(t.tag_frame_range(A).empty());
    EXPECT_EQ(d.c->frame_tag_map.size(), 1);

    TimelineDoc e(5);
    e.c->frame_tag_map = {A, A, B};
    EXPECT_EQ(e.tl->tag_id_at_frame(4), none);
    EXPECT_EQ(e.tl->tag_id_at_frame(1), A);
    EXPECT_EQ(e.c->frame_tag_map.size(), 3);
    EXPECT_EQ(e.tl->tag_frame_range(B), (std::vector<int>{2}));
    EXPECT_EQ(e.c->frame_tag_map, (Map{A, A, B, none, none}));
}

TEST(FrameTags, RangeGivesEveryRunAndIdKindsNeverMeet) {
    TimelineDoc d(9);
    Canvas& c = *d.c;
    // The text 00000001 and the number 1 look alike but are different ids, since comparing
    // variants also compares which alternative they hold.
    const TagId text_one = QStringLiteral("00000001");
    c.frame_tag_map = {A, A, A, N1, N1, N1, A, A, text_one};
    define(c, A);
    define(c, N1);
    define(c, text_one);
    // Both runs of A come back in one ascending list, with the gap from 3 to 5 left out.
    EXPECT_EQ(d.tl->tag_frame_range(A), (std::vector<int>{0, 1, 2, 6, 7}));
    EXPECT_EQ(d.tl->tag_frame_range(N1), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(d.tl->tag_frame_range(text_one), (std::vector<int>{8}));
    EXPECT_TRUE(d.tl->tag_frame_range(TagId(qint64(0x00000001) + 1)).empty());
}

TEST(FrameTags, CleanupDropsOnlyDefinitionsWithoutFrames) {
    TimelineDoc d(3);
    Canvas& c = *d.c;
    for (const TagId& id : {A, N1, B, C}) define(c, id);
    c.frame_tag_map = {N1, none, B};
    d.tl->_cleanup_tag_defs();
    // A and C have no frames and go; the survivors keep the order they were defined in.
    EXPECT_EQ(c.frame_tag_defs.keys(), (std::vector<TagId>{N1, B}));
    c.frame_tag_map.clear();
    d.tl->_cleanup_tag_defs();
    EXPECT_TRUE(c.frame_tag_defs.empty());
}

TEST(FrameTags, ANewIdIsEightHexDigitsAndNeverOneInUse) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    const TagId id = d.tl->_new_tag_id();
    ASSERT_TRUE(std::holds_alternative<QString>(id));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(std::get<QString>(id)).hasMatch());

    // A definition without frames and a frame whose definition went both
    // hold their ids: the draw is repeated past both.
    define(c, A);
    c.frame_tag_map = {B};
    QStringList draws{QStringLiteral("0000000a"), QStringLiteral("0000000b"), QStringLiteral("0000000c")};
    int asked = 0;
    // The source of ids is passed in as a function, so the test can script the draws: the first is
    // held by a definition, the second by a frame, and the third is free.
    EXPECT_EQ(Timeline::_free_tag_id(c, [&] { return draws[asked++]; }), C);
    EXPECT_EQ(asked, 3);
}

// ---- Commands ----

TEST(FrameTags, AddTagOverwritesAndCleansUp) {
    struct Case {
        const char* name;
        Map before;
        int start, end;
        Map after_is_new;  // entries: the new id shown as C, others as they are
        std::vector<TagId> defs_left;  // old ids still defined
    };
    // A range may be given backwards: 7 to 4 tags 4 to 7. It is cut to the frames, so 8 to 15 tags
    // 8 and 9, while 12 to 20 tags nothing and adds no definition. When 0 to 3 covers both frames
    // of A, A's definition goes too; a new tag inside A leaves it, because frames on either side
    // still carry it.
    const std::vector<Case> cases = {
        {"inside_an_older_tag", {A, A, A, A, A, A, A, A, A, A}, 3, 5, {A, A, A, C, C, C, A, A, A, A}, {A}},
        {"over_all_of_an_older_tag", {none, A, A, none, none, none, none, none, none, none}, 0, 3,
         {C, C, C, C, none, none, none, none, none, none}, {}},
        {"reversed_range", {}, 7, 4, {none, none, none, none, C, C, C, C, none, none}, {}},
        {"past_the_end", {}, 12, 20, {none, none, none, none, none, none, none, none, none, none}, {}},
        {"runs_off_the_end", {}, 8, 15, {none, none, none, none, none, none, none, none, C, C}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(10);
        Canvas& c = *d.c;
        c.frame_tag_map = k.before;
        if (!k.before.isEmpty()) define(c, A);
        d.tl->add_tag(k.start, k.end, QStringLiteral("new"), QStringLiteral("#4477cc"));
        ASSERT_EQ(c.frame_tag_map.size(), 10);
        // The new id is not known beforehand, so it is taken from the first newly tagged frame and
        // the others must match it.
        std::optional<TagId> fresh;
        for (int i = 0; i < 10; ++i) {
            const auto& e = c.frame_tag_map[i];
            if (k.after_is_new[i] == C) {
                ASSERT_TRUE(e && *e != A);
                if (fresh) {
                    EXPECT_EQ(e, fresh);
                }
                fresh = e;
            } else {
                EXPECT_EQ(e, k.after_is_new[i]) << i;
            }
        }
        std::vector<TagId> expect_defs = k.defs_left;
        // A new definition goes after the old ones, and where no frame was tagged there must be
        // none.
        if (fresh) expect_defs.push_back(*fresh);
        EXPECT_EQ(c.frame_tag_defs.keys(), expect_defs);
        if (fresh) {
            EXPECT_EQ(*c.frame_tag_defs.find(*fresh), (TagDef{QStringLiteral("new"), QStringLiteral("#4477cc")}));
        }
    }
}

TEST(FrameTags, RemoveTagClearsEveryFrameAndToleratesAMissingDefinition) {
    TimelineDoc d(5);
    Canvas& c = *d.c;
    c.frame_tag_map = {A, B, A, N1};
    define(c, A);
    define(c, N1);  // B has frames but no definition
    d.tl->remove_tag(A);
    // B's frames are cleared though it has no definition to remove, and the four-entry map comes
    // out padded to five.
    d.tl->remove_tag(B);
    EXPECT_EQ(c.frame_tag_map, (Map{none, none, none, N1, none}));
    EXPECT_EQ(c.frame_tag_defs.keys(), (std::vector<TagId>{N1}));
}

TEST(FrameTags, AddFromSelectionAsksNameAndColour) {
    struct Case {
        const char* name;
        QList<int> sel;
        int current;
        int defs;  // definitions present before (each on no frame but one)
        std::optional<QString> answer;
        QColor colour;  // invalid: the colour dialog is cancelled
        const char* offered_name;
        const char* offered_colour;
        int first, last;  // -1: nothing tagged
        const char* stored_colour;
    };
    // The offered name is the number of definitions plus one, so two give tag3, and the ninth tag
    // is offered the first one's colour again. Two selected frames tag the whole span: {5, 2}
    // covers 2 to 5 with the unselected 3 and 4. A single selected frame is ignored in favour of
    // the current one. Cancelling the colour still creates the tag with the offered colour;
    // cancelling the name, or giving only blanks, ends the command before the colour dialog.
    const std::vector<Case> cases = {
        {"new_document", {}, 0, 0, QStringLiteral("歩き"), QColor(), "tag1", "#4477cc", 0, 0, "#4477cc"},
        {"two_selected_span", {5, 2}, 0, 0, QStringLiteral(" walk "), QColor(0x12, 0xAB, 0xEF), "tag1", "#4477cc", 2, 5,
         "#12abef"},
        {"one_selected_uses_current", {4}, 1, 0, QStringLiteral("x"), QColor(), "tag1", "#4477cc", 1, 1, "#4477cc"},
        {"third_tag", {}, 0, 2, QStringLiteral("x"), QColor(), "tag3", "#cc4444", 0, 0, "#cc4444"},
        {"ninth_tag", {}, 0, 8, QStringLiteral("x"), QColor(), "tag9", "#4477cc", 0, 0, "#4477cc"},
        {"cancelled", {}, 0, 0, std::nullopt, QColor(), "tag1", nullptr, -1, -1, nullptr},
        {"blank_name", {}, 0, 0, QStringLiteral("　 "), QColor(), "tag1", nullptr, -1, -1, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PromptGuard p;
        TimelineDoc d(8);
        Canvas& c = *d.c;
        for (int i = 0; i < k.defs; ++i) define(c, TagId(qint64(i + 1)));
        // Number 1 sits on the last frame, which the span check below leaves out. Further
        // definitions have no frames, yet they count for the offered name, because the name is
        // asked for before unused definitions are dropped.
        c.frame_tag_map = {none, none, none, none, none, none, none, TagId(qint64(1))};
        c.go_to_frame(k.current);
        d.tl->ts_widget->_sel_frames = k.sel;
        p->texts.push_back(k.answer);
        if (k.colour.isValid()) p->colors.push_back(k.colour);
        const Map before = c.frame_tag_map;
        d.tl->add_tag_from_selection();

        const auto texts = p->of(QStringLiteral("text"));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].title, QStringLiteral("タグ追加"));
        EXPECT_EQ(texts[0].text, QStringLiteral("タグ名:|") + QString::fromLatin1(k.offered_name));
        const auto colours = p->of(QStringLiteral("color"));
        if (!k.offered_colour) {
            EXPECT_TRUE(colours.empty());
            EXPECT_EQ(c.frame_tag_map, before);
            continue;
        }
        ASSERT_EQ(colours.size(), 1u);
        EXPECT_EQ(colours[0].title, QStringLiteral("タグの色"));
        EXPECT_EQ(colours[0].text, QString::fromLatin1(k.offered_colour));
        const std::optional<TagId> fresh = c.frame_tag_map[k.first];
        ASSERT_TRUE(fresh);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(c.frame_tag_map[i] == fresh, i >= k.first && i <= k.last) << i;
        const TagDef* def = c.frame_tag_defs.find(*fresh);
        ASSERT_TRUE(def);
        // trimmed() also strips the full-width space, so a name made of such spaces counts as
        // blank.
        EXPECT_EQ(def->name, k.answer->trimmed());
        EXPECT_EQ(def->color, QString::fromLatin1(k.stored_colour));
        EXPECT_EQ(c.frame_tag_defs.keys().back(), *fresh);
        EXPECT_TRUE(p->of(QStringLiteral("information")).empty());
    }
}

TEST(FrameTags, EditTagChangesOnlyWhatWasAnswered) {
    struct Case {
        const char* name;
        std::optional<QString> answer;
        QColor colour;
        int colour_dialogs;
        TagDef after;
    };
    const TagDef before{QStringLiteral("歩き"), QStringLiteral("#44aa66")};
    // Cancelling the name ends the edit: red is queued there but never asked for. A blank name
    // keeps the old one and goes on to the colour, and cancelling the colour still stores the new
    // name.
    const std::vector<Case> cases = {
        {"name_cancelled", std::nullopt, QColor(Qt::red), 0, before},
        {"blank_name_new_colour", QStringLiteral("  "), QColor(0xAA, 0xBB, 0xCC), 1, {before.name, QStringLiteral("#aabbcc")}},
        {"new_name_colour_cancelled", QStringLiteral(" 走り\u3000"), QColor(), 1, {QStringLiteral("走り"), before.color}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PromptGuard p;
        TimelineDoc d(3);
        Canvas& c = *d.c;
        c.frame_tag_map = {N1, N1};
        define(c, A);
        c.frame_tag_defs.insert_or_assign(N1, before);
        p->texts.push_back(k.answer);
        if (k.colour.isValid()) p->colors.push_back(k.colour);
        d.tl->edit_tag(N1);
        const auto texts = p->of(QStringLiteral("text"));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].title, QStringLiteral("タグ編集"));
        EXPECT_EQ(texts[0].text, QStringLiteral("タグ名:|歩き"));
        EXPECT_EQ(static_cast<int>(p->of(QStringLiteral("color")).size()), k.colour_dialogs);
        if (k.colour_dialogs) {
            EXPECT_EQ(p->of(QStringLiteral("color"))[0].text, QStringLiteral("#44aa66"));
        }
        EXPECT_EQ(*c.frame_tag_defs.find(N1), k.after);
        // A is on no frame but stays defined, so editing does not run the cleanup that adding and
        // removing do.
        EXPECT_EQ(c.frame_tag_defs.keys(), (std::vector<TagId>{A, N1}));  // edited in place
        EXPECT_EQ(c.frame_tag_map, (Map{N1, N1}));
    }
    PromptGuard p;
    TimelineDoc d(1);
    d.tl->edit_tag(B);  // no definition: no dialog
    EXPECT_TRUE(p->calls.empty());
}

TEST(FrameTags, ActivateSetsTheLoopOverTheTagsSpan) {
    struct Case {
        const char* name;
        Map map;
        int a, b;
    };
    // The loop runs from the tag's first frame to its last, gaps included: A at 2, 3 and 7 gives 2
    // to 7 and so takes in B at 4 to 6.
    const std::vector<Case> cases = {
        {"one_run", {none, none, none, A, A, A}, 3, 5},
        {"split_by_a_later_tag", {none, none, A, A, B, B, B, A}, 2, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(10);
        Canvas& c = *d.c;
        c.frame_tag_map = k.map;
        define(c, A);
        define(c, B);
        c.go_to_frame(8);
        d.tl->activate_tag(A);
        EXPECT_EQ(d.tl->_ab_a, k.a);
        EXPECT_EQ(d.tl->_ab_b, k.b);
        EXPECT_TRUE(d.tl->_ab_loop_active);
        EXPECT_TRUE(d.tl->ab_a_btn->isChecked());
        EXPECT_TRUE(d.tl->ab_b_btn->isChecked());
        EXPECT_TRUE(d.tl->ab_loop_btn->isChecked());
        EXPECT_EQ(d.tl->ab_loop_btn->styleSheet(), d.tl->_ab_loop_on_style);
        EXPECT_TRUE(d.tl->ab_loop_btn->isEnabled());
        EXPECT_EQ(c.current_frame, k.a);
        EXPECT_EQ(d.tl->tag_frame_range(A).front(), k.a);
        // In the first case B has no frame, so its survival shows that activating a tag drops no
        // definitions.
        EXPECT_EQ(c.frame_tag_defs.size(), 2);
    }
    TimelineDoc d(4);
    d.c->go_to_frame(2);
    // Without a frame there is no span, so the loop start stays at -1 for unset and the current
    // frame does not move.
    d.tl->activate_tag(C);  // carries no frame
    EXPECT_EQ(d.tl->_ab_a, -1);
    EXPECT_FALSE(d.tl->_ab_loop_active);
    EXPECT_EQ(d.c->current_frame, 2);
}

TEST(FrameTags, RemoveFromSelectionTakesWholeTags) {
    struct Case {
        const char* name;
        QList<int> sel;
        int current;
        Map after;
    };
    const Map before{A, A, none, B, B, N1, none};
    // A selected frame removes its tag from every frame that has it, so {1, 3} clears A and B
    // completely. One selected frame is enough here, unlike in add_tag_from_selection. The current
    // frame counts only when nothing is selected: with {2, 6, 40} it is 0, yet A stays, as 2 and 6
    // are untagged and 40 is not a frame.
    const std::vector<Case> cases = {
        {"touches_two_tags", {1, 3}, 6, {none, none, none, none, none, N1, none, none}},
        {"one_selected_frame_counts", {4}, 0, {A, A, none, none, none, N1, none, none}},
        {"nothing_selected_uses_current", {}, 5, {A, A, none, B, B, none, none, none}},
        {"untagged_and_stale_frames", {2, 6, 40}, 0, {A, A, none, B, B, N1, none, none}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(8);
        Canvas& c = *d.c;
        c.frame_tag_map = before;
        for (const TagId& id : {A, B, N1}) define(c, id);
        c.go_to_frame(k.current);
        d.tl->ts_widget->_sel_frames = k.sel;
        d.tl->remove_tag_from_selection();
        EXPECT_EQ(c.frame_tag_map, k.after);
        // A definition must remain exactly when some frame still carries its id.
        for (const TagId& id : {A, B, N1})
            EXPECT_EQ(c.frame_tag_defs.contains(id), k.after.contains(std::optional<TagId>(id)));
    }
}

TEST(FrameTags, TheButtonsRunTheSelectionCommands) {
    PromptGuard p;
    TimelineDoc d(3);
    QPushButton* add = nullptr;
    QPushButton* del = nullptr;
    for (QPushButton* b : d.tl->findChildren<QPushButton*>()) {
        // The buttons are found by their labels, so changing a label, line break included, makes
        // the assertion below fail.
        if (b->text() == QStringLiteral("選択範囲\nタグ追加")) add = b;
        if (b->text() == QStringLiteral("選択\nタグ消去")) del = b;
    }
    ASSERT_TRUE(add && del);
    // Only a name is queued, as the tag is created even without a colour answer. With nothing
    // selected, both buttons act on frame 0.
    p->texts.push_back(QStringLiteral("t"));
    add->click();
    ASSERT_TRUE(d.c->frame_tag_map[0]);
    del->click();
    EXPECT_FALSE(d.c->frame_tag_map[0]);
    EXPECT_TRUE(d.c->frame_tag_defs.empty());
}

// ---- Moving tagged blocks ----

TEST(FrameTags, SwapAndMoveCarryEveryListWithItsFrame) {
    struct Case {
        const char* name;
        int frames;
        Map map;
        int redo_len;
        std::function<void(Timeline&)> run;
        std::vector<int> order;  // empty: nothing changes at all
        std::vector<std::pair<int, int>> current;  // current before -> after
    };
    // In swap, A is at 2 and 3 and B at 6 to 8. They trade places around the gap, giving 6, 7, 8,
    // 4, 5, 2, 3 from position 2 on; B is longer by one, so the gap moves up by one. A move's
    // target uses the old numbering: moving A from 2 to 4 to target 8 puts it before old frame 8,
    // at 5 to 7. Target 5, right behind the block, changes nothing, and separate runs are gathered
    // into one block.
    const std::vector<Case> cases = {
        {"swap", 10, {none, none, A, A, none, none, B, B, B}, 6, [](Timeline& t) { t.swap_tags(A, B); },
         {0, 1, 6, 7, 8, 4, 5, 2, 3, 9}, {{2, 7}, {4, 5}, {9, 9}, {0, 0}, {7, 3}}},
        {"swap_reversed_arguments", 10, {none, none, A, A, none, none, B, B, B}, 10,
         [](Timeline& t) { t.swap_tags(B, A); }, {0, 1, 6, 7, 8, 4, 5, 2, 3, 9}, {{3, 8}}},
        {"swap_adjacent", 9, {none, none, A, A, B, B, B}, 0, [](Timeline& t) { t.swap_tags(A, B); },
         {0, 1, 4, 5, 6, 2, 3, 7, 8}, {{5, 3}}},
        {"swap_short_map", 8, {A, B}, 3, [](Timeline& t) { t.swap_tags(A, B); }, {1, 0, 2, 3, 4, 5, 6, 7}, {{7, 7}}},
        {"swap_imported_and_made", 5, {none, N1, none, A, A}, 5, [](Timeline& t) { t.swap_tags(N1, A); },
         {0, 3, 4, 2, 1}, {{1, 4}}},
        {"move_later", 10, {none, none, A, A, A}, 10, [](Timeline& t) { t.move_tag_to(A, 8); },
         {0, 1, 5, 6, 7, 2, 3, 4, 8, 9}, {{3, 6}, {6, 3}, {9, 9}}},
        {"move_to_front", 10, {none, none, A, A, A}, 10, [](Timeline& t) { t.move_tag_to(A, 0); },
         {2, 3, 4, 0, 1, 5, 6, 7, 8, 9}, {{0, 3}}},
        {"move_past_end", 10, {none, none, A, A, A}, 4, [](Timeline& t) { t.move_tag_to(A, 100); },
         {0, 1, 5, 6, 7, 8, 9, 2, 3, 4}, {{4, 9}}},
        {"move_below_zero", 6, {none, A}, 6, [](Timeline& t) { t.move_tag_to(A, -3); }, {1, 0, 2, 3, 4, 5}, {{0, 1}}},
        {"move_right_after_itself", 10, {none, none, A, A, A}, 10, [](Timeline& t) { t.move_tag_to(A, 5); },
         identity(10), {{3, 3}}},
        {"move_gathers_runs", 8, {none, A, B, B, B, A}, 8, [](Timeline& t) { t.move_tag_to(A, 0); },
         {1, 5, 0, 2, 3, 4, 6, 7}, {{5, 1}}},
    };
    for (const Case& k : cases) {
        for (const auto& [cur, expect_cur] : k.current) {
            SCOPED_TRACE(std::string(k.name) + " current " + std::to_string(cur));
            TimelineDoc d(k.frames);
            Canvas& c = *d.c;
            mark_frames(c, k.redo_len);
            c.frame_tag_map = k.map;
            for (const TagId& id : {A, B, N1}) define(c, id);
            // Loop marks and selection are positions, not frames, so they must keep their numbers
            // while the frames move beneath them.
            d.tl->_ab_a = 1;
            d.tl->_ab_b = 4;
            d.tl->ts_widget->_sel_frames = {0, 3};
            c.go_to_frame(cur);
            const Map* map_object = &c.frame_tag_map;
            k.run(*d.tl);
            expect_order(c, k.order, k.map, k.redo_len);
            EXPECT_EQ(&c.frame_tag_map, map_object);
            EXPECT_EQ(c.current_frame, expect_cur);
            // The current position may change, but it must still show the drawing it showed
            // before.
            EXPECT_EQ(drawing(c, c.current_frame), cur);
            EXPECT_EQ(c.frames.focus(), expect_cur);
            EXPECT_EQ(d.tl->_ab_a, 1);
            EXPECT_EQ(d.tl->_ab_b, 4);
            EXPECT_EQ(d.tl->ts_widget->_sel_frames, (QList<int>{0, 3}));
            // In all but one case N1 has no frames and must still be defined, as reordering drops
            // no definitions.
            EXPECT_EQ(c.frame_tag_defs.keys(), (std::vector<TagId>{A, B, N1}));
            EXPECT_TRUE(d.tl->ts_widget->_thumb_cache.empty());
            EXPECT_TRUE(c._composite_cache.empty());
        }
    }
}

// A swap that cannot exchange two blocks without dropping or taking a frame
// twice, and moves with nothing to do, change nothing.
TEST(FrameTags, RefusedSwapsAndIdleMovesChangeNothing) {
    struct Case {
        const char* name;
        Map map;
        std::function<void(Timeline&)> run;
    };
    // Each tag must form a single run. In the first case A spans 0 to 2 and B spans 1 to 4, so
    // frames 1 and 2 would belong to both blocks. A run split by another tag is refused as well,
    // as with A at 0 and 3 around B. Equal tags, or a tag without frames, leave no two blocks to
    // exchange.
    const std::vector<Case> cases = {
        {"first_tag_in_two_runs", {A, B, A, none, B}, [](Timeline& t) { t.swap_tags(A, B); }},
        {"second_tag_in_two_runs", {A, A, B, none, B}, [](Timeline& t) { t.swap_tags(A, B); }},
        {"a_tag_between_the_runs", {A, B, B, A, none, C}, [](Timeline& t) { t.swap_tags(A, C); }},
        {"interleaved", {A, B, A, B}, [](Timeline& t) { t.swap_tags(B, A); }},
        {"same_tag_twice", {none, A, A}, [](Timeline& t) { t.swap_tags(A, A); }},
        {"tag_without_frames", {none, A, A}, [](Timeline& t) { t.swap_tags(A, B); }},
        {"move_tag_without_frames", {none, A, A}, [](Timeline& t) { t.move_tag_to(B, 0); }},
        {"move_onto_its_first_frame", {none, A, A}, [](Timeline& t) { t.move_tag_to(A, 1); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(6);
        Canvas& c = *d.c;
        mark_frames(c, 6);
        for (const TagId& id : {A, B, C}) define(c, id);
        Map padded = k.map;  // the queries extend the map; that is no change
        while (padded.size() < 6) padded.append(none);
        c.frame_tag_map = padded;
        c.go_to_frame(2);
        // A completed reorder empties this cache, so a planted thumbnail that survives shows the
        // command returned before any refresh.
        d.tl->ts_widget->_thumb_cache[0] = QImage(2, 2, QImage::Format_ARGB32);
        k.run(*d.tl);
        expect_order(c, identity(6), padded, 6);
        EXPECT_EQ(c.current_frame, 2);
        EXPECT_FALSE(d.tl->ts_widget->_thumb_cache.empty());  // not even refreshed
    }
}

TEST(FrameTags, PermutationRefusesAnythingButAPermutation) {
    TimelineDoc d(4);
    Canvas& c = *d.c;
    mark_frames(c, 2);
    c.frame_tag_map = {A};
    // In turn: too short, a frame used twice, an index below zero, too long. Length alone is not
    // enough, because {0, 1, 2, 2} has the right length but would lose frame 3.
    for (const std::vector<int>& bad : std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2, 2}, {3, 2, 1, -1}, {0, 1, 2, 3, 4}}) {
        EXPECT_FALSE(frame_sequence::permute(c, bad, frame_sequence::Tags::follow));
        // The order has to be checked before the lists are padded, or a refusal would still alter
        // the document.
        EXPECT_EQ(c.redo_stack.size(), 2u);  // not even padded
        EXPECT_EQ(c.frame_tag_map.size(), 1);
    }
    // With Tags::follow the tag of old frame 0 ends at position 3 together with its redo step.
    ASSERT_TRUE(frame_sequence::permute(c, {3, 2, 1, 0}, frame_sequence::Tags::follow));
    expect_order(c, {3, 2, 1, 0}, {A}, 2);
}

TEST(FrameTags, RedoAfterASwapBringsBackTheDrawingsOwnSteps) {
    TimelineDoc d(6);
    Canvas& c = *d.c;
    c.frame_tag_map = {A, A, none, B};
    define(c, A);
    define(c, B);
    c.go_to_frame(0);
    // The snapshot has to be taken before the drawing, so that undo returns to the blank frame and
    // leaves the green pixel to redo.
    c._push_undo();
    put_px(c, 0, LAYER_LINE, 3, 3, QColor(0, 200, 0));
    c.undo();
    ASSERT_EQ(px(c, 0, LAYER_LINE, 3, 3).alpha(), 0);
    // The order becomes 3, 2, 0, 1. If the redo list stayed behind, redo at position 2 would not
    // find the step that belongs to this drawing.
    d.tl->swap_tags(A, B);
    ASSERT_EQ(c.current_frame, 2);  // frame 0's drawing moved behind B's frame and the gap
    c.redo();
    EXPECT_EQ(px(c, 2, LAYER_LINE, 3, 3), QColor(0, 200, 0));
    // Position 0 now holds B's drawing, which must not receive the step.
    EXPECT_EQ(px(c, 0, LAYER_LINE, 3, 3).alpha(), 0);
}
