// Playback: timer intervals, holds, loop and A/B rules, the saved states,
// the pictures within a memory bound, and what starting and commands end.
#include <gtest/gtest.h>

#include <QPainter>

#include "document/frame_composite.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/play_composer.h"
#include "timeline_fixture.h"
#include "view/canvas_view.h"

namespace {

// Frame k has a pixel of red 10 k + 10 at (0, 0) on the black line.
void mark(Canvas& c) {
    // The offset of 10 keeps frame 0 apart from a bare black pixel: frame 0 gets red 10, frame 2
    // gets 30. Red ends at 255, so the marks work up to frame 24 (250).
    for (int k = 0; k < c.frames.size(); ++k) put_px(c, k, LAYER_LINE, 0, 0, QColor(10 * k + 10, 0, 0));
}

// Inverse of mark(): red 30 gives 30 / 10 - 1 = 2. An unmarked black pixel gives -1 and a missing
// picture -2, so neither can pass for a frame number. The frames must have been marked first.
int shown(const Canvas& c) {
    if (!c._play_cached_pm) return -2;
    return c._play_cached_pm->pixelColor(0, 0).red() / 10 - 1;
}

// Ticks until the frame changes, at most `limit`.
std::vector<int> play_sequence(TimelineDoc& d, int steps) {
    // Holds the start frame and then one entry per tick, so `steps` ticks give steps + 1 entries,
    // or fewer when playback ends early.
    std::vector<int> out{d.c->current_frame};
    for (int i = 0; i < steps && d.tl->playing; ++i) {
        d.tl->_on_timer();
        // The tick that ends playback also drops the picture, so picture and focus are compared
        // only while it still runs. That tick's frame is recorded all the same, which is why a run
        // that stops lists its last frame twice, as in {1, 2, 3, 3}.
        if (d.tl->playing) {
            EXPECT_EQ(shown(*d.c), d.c->current_frame);
            EXPECT_EQ(d.c->frames.focus(), d.c->current_frame);
        }
        out.push_back(d.c->current_frame);
    }
    return out;
}

TEST(Playback, TimerIntervalFollowsTheFrameRate) {
    // The interval is 1000 / fps cut down to whole milliseconds: 24 fps gives 41.67 and so 41, 60
    // fps gives 16.67 and so 16.
    for (auto [fps, ms] : std::vector<std::pair<int, int>>{{12, 83}, {24, 41}, {60, 16}, {1, 1000}}) {
        TimelineDoc d(3);
        d.tl->fps_spin->setValue(fps);
        d.tl->start_play();
        EXPECT_EQ(d.tl->timer->interval(), ms);
        EXPECT_TRUE(d.tl->timer->isActive());
        d.tl->stop_play();
        EXPECT_FALSE(d.tl->timer->isActive());
    }
    TimelineDoc d(3);
    d.tl->start_play();
    d.tl->fps_spin->setValue(24);  // the main window re-times a running timer
    EXPECT_EQ(d.tl->timer->interval(), 41);
}

TEST(Playback, HoldsLoopsAndRanges) {
    // An explicit loop_arg wins over the loop button; nullopt leaves the choice to the button. For
    // a and b, -1 means unset.
    struct Case {
        const char* name;
        int frames, current;
        std::vector<int> holds;
        std::optional<bool> loop_arg;
        bool loop_btn;
        int a, b;
        bool ab;
        int steps;
        std::vector<int> expect;  // current frame after each tick, start first
        bool playing_after;
    };
    // With holds {3, 1}, frame 0 is there at the start and through two ticks, the third tick shows
    // frame 1 and the fourth wraps: {0, 0, 0, 1, 0, 0}. In the A/B cases the current frame lies
    // outside the range, and playback begins at A instead. Ends past the last frame are pulled
    // back to it: in 3 frames, A 7 and B 9 both become 2, leaving a loop of one frame.
    const std::vector<Case> cases = {
        {"once_from_current", 4, 1, {1, 1, 1, 1}, false, true, -1, -1, false, 3, {1, 2, 3, 3}, false},
        {"last_frame_starts_at_0", 3, 2, {1, 1, 1}, false, false, -1, -1, false, 2, {0, 1, 2}, true},
        {"hold_3_shows_three_ticks", 2, 0, {3, 1}, true, false, -1, -1, false, 5, {0, 0, 0, 1, 0, 0}, true},
        {"button_loop", 3, 0, {1, 1, 1}, std::nullopt, true, -1, -1, false, 4, {0, 1, 2, 0, 1}, true},
        {"button_no_loop", 3, 0, {1, 1, 1}, std::nullopt, false, -1, -1, false, 3, {0, 1, 2, 2}, false},
        {"ab_loop", 5, 4, {1, 1, 1, 1, 1}, true, false, 1, 2, true, 4, {1, 2, 1, 2, 1}, true},
        {"ab_once_stops_at_b", 5, 0, {1, 1, 1, 1, 1}, false, true, 1, 2, true, 3, {1, 2, 2}, false},
        {"ab_unset_a_is_0", 4, 3, {1, 1, 1, 1}, true, false, -1, 1, true, 3, {0, 1, 0, 1}, true},
        {"ab_b_past_end_clamped", 3, 0, {1, 1, 1}, true, false, 1, 9, true, 3, {1, 2, 1, 2}, true},
        {"ab_a_past_end_clamped", 3, 0, {1, 1, 1}, true, false, 7, 9, true, 2, {2, 2, 2}, true},
        {"single_frame_loops", 1, 0, {2}, true, false, -1, -1, false, 4, {0, 0, 0, 0, 0}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TimelineDoc d(k.frames);
        mark(*d.c);
        for (int i = 0; i < k.frames; ++i) d.c->frame_hold[i] = k.holds[static_cast<size_t>(i)];
        d.c->go_to_frame(k.current);
        d.tl->loop_btn->setChecked(k.loop_btn);
        // Written directly, as the A and B buttons take the current frame and so could not give 7
        // or 9 in a document of 3 frames. They must be in place before start_play(), which picks
        // the first frame from them.
        d.tl->_ab_a = k.a;
        d.tl->_ab_b = k.b;
        d.tl->_ab_loop_active = k.ab;
        d.tl->start_play(k.loop_arg);
        EXPECT_EQ(shown(*d.c), d.c->current_frame);  // the start picture is there at once
        EXPECT_EQ(play_sequence(d, k.steps), k.expect);
        EXPECT_EQ(d.tl->playing, k.playing_after);
    }
}

TEST(Playback, APlayingFramePastTheEndWrapsOrStops) {
    for (bool loop : {true, false}) {
        TimelineDoc d(4);
        mark(*d.c);
        d.tl->start_play(loop);
        d.tl->_play_frame = 9;  // frames went while it was shown
        d.tl->_on_timer();
        EXPECT_EQ(d.tl->playing, loop);
        if (loop) EXPECT_EQ(d.c->current_frame, 0);
        // Holds for both ways out: stopping, too, must leave a frame index that exists.
        EXPECT_LT(d.c->current_frame, 4);
    }
}

TEST(Playback, StopRestoresWhatStartSwitchedOff) {
    TimelineDoc d(3);
    Canvas& c = *d.c;
    c.onion_skin = true;
    d.tl->line_onion_btn->setChecked(true);
    // setChecked() emits no clicked signal, so the mode is applied by hand. The assert below makes
    // sure there is a mode other than "off" to restore.
    d.tl->_apply_onion_mode();
    ASSERT_EQ(c.onion_line_mode, "line");
    c.light_table_enabled = true;
    // Starting from the middle frame, the single tick below lands on frame 2 without wrapping, so
    // the frame left by stopping differs from the one playback started at.
    c.go_to_frame(1);
    d.tl->start_play(true);
    EXPECT_FALSE(c.onion_skin);
    EXPECT_EQ(c.onion_line_mode, "off");
    EXPECT_FALSE(c.is_layer_visible(LAYER_ROUGH));
    EXPECT_FALSE(c.light_table_enabled);
    EXPECT_FALSE(d.tl->onion_btn->isChecked());
    EXPECT_FALSE(d.tl->line_onion_btn->isChecked());
    EXPECT_EQ(d.tl->play_btn->text(), "停止\nF");
    // Switched during playback: stopping still restores the saved states.
    d.tl->toggle_color_onion();
    d.tl->_on_timer();
    d.tl->stop_play();
    EXPECT_TRUE(c.onion_skin);
    EXPECT_EQ(c.onion_line_mode, "line");
    EXPECT_TRUE(c.is_layer_visible(LAYER_ROUGH));
    EXPECT_TRUE(c.light_table_enabled);
    EXPECT_TRUE(d.tl->onion_btn->isChecked());
    EXPECT_EQ(d.tl->onion_btn->styleSheet(), d.tl->_onion_on_style);
    EXPECT_TRUE(d.tl->line_onion_btn->isChecked());
    // Colour onion was switched during playback; the saved state wins and that change is lost.
    EXPECT_FALSE(d.tl->color_onion_btn->isChecked());
    EXPECT_EQ(d.tl->play_btn->text(), "▶ 再生\nF / Shift+F");
    EXPECT_EQ(c.current_frame, 2);  // the frame shown last stays
    EXPECT_EQ(d.tl->frame_label->text(), "3 / 3");
    EXPECT_TRUE(!c._play_cache || c._play_cache->isEmpty());
    EXPECT_FALSE(c._play_cached_pm);
}

TEST(Playback, TheRoughButtonShowsTheLayerOffWhilePlayingAndAsBeforeAfter) {
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        TimelineDoc d(3);
        Canvas& c = *d.c;
        QPushButton* rough = d.w->layer_panel->rough_vis;
        // Hidden by a click, so that the layer and its button change together as they do for a
        // user.
        if (!shown) rough->click();
        ASSERT_EQ(c.is_layer_visible(LAYER_ROUGH), shown);
        d.tl->start_play(true);
        EXPECT_FALSE(rough->isChecked());
        EXPECT_EQ(rough->styleSheet(), CellRow::_vis_style(false));
        EXPECT_FALSE(c.is_layer_visible(LAYER_ROUGH));
        d.tl->_on_timer();
        d.tl->stop_play();
        EXPECT_EQ(c.is_layer_visible(LAYER_ROUGH), shown);
        EXPECT_EQ(rough->isChecked(), shown);
        EXPECT_EQ(rough->styleSheet(), CellRow::_vis_style(shown));
        // The next click switches the layer, as the button shows.
        rough->click();
        EXPECT_EQ(c.is_layer_visible(LAYER_ROUGH), !shown);
        EXPECT_EQ(rough->isChecked(), !shown);
    }
}

TEST(Playback, ThePlayButtonPlaysOnceWithTheLoopSwitchOn) {
    TimelineDoc d(3);
    mark(*d.c);
    d.c->go_to_frame(0);
    d.tl->loop_btn->click();
    ASSERT_TRUE(d.tl->loop_btn->isChecked());
    d.tl->play_btn->click();
    ASSERT_TRUE(d.tl->playing);
    // Four ticks are allowed but only three happen: the third finds no frame after 2 and stops, so
    // there are four entries, not five.
    EXPECT_EQ(play_sequence(d, 4), (std::vector<int>{0, 1, 2, 2}));
    EXPECT_FALSE(d.tl->playing);
    EXPECT_EQ(d.c->current_frame, 2);
    // Clicked while playing, it stops.
    d.tl->play_btn->click();
    ASSERT_TRUE(d.tl->playing);
    d.tl->play_btn->click();
    EXPECT_FALSE(d.tl->playing);
}

TEST(Playback, PicturesAreTheCompositeOverThePaperWithoutTheRoughLayer) {
    TimelineDoc d(2);
    Canvas& c = *d.c;
    c.bg_color = QColor(20, 40, 60);
    put_px(c, 1, LAYER_LINE, 2, 2, QColor(0, 0, 0, 128));
    put_px(c, 1, LAYER_ROUGH, 3, 3, Qt::red);
    // Puts a composite with the red rough pixel into the cache before playback. If playback took
    // it over as it is, (3, 3) would show red instead of the paper.
    c._composite_cache.insert_or_assign(1, c._composite(c.frames.layers(1)));  // made with the rough layer
    d.tl->start_play(true);
    d.tl->_on_timer();
    ASSERT_EQ(c.current_frame, 1);
    QImage expect(c.W, c.H, LAYER_FORMAT);
    expect.fill(QColor(20, 40, 60));
    QPainter p(&expect);
    p.drawImage(0, 0, c._composite(c.frames.layers(1)));
    p.end();
    const QImage got = c._play_cached_pm->convertToFormat(LAYER_FORMAT);
    EXPECT_EQ(got.pixelColor(3, 3), QColor(20, 40, 60));
    // Half-transparent black over the paper (20, 40, 60) comes to about (10, 20, 30) at (2, 2);
    // (0, 0) is bare paper. The tolerance of 1 allows for the two ways of blending rounding
    // differently.
    for (QPoint pt : {QPoint(2, 2), QPoint(0, 0)}) {
        const QColor a = got.pixelColor(pt), b = expect.pixelColor(pt);
        EXPECT_NEAR(a.red(), b.red(), 1);
        EXPECT_NEAR(a.green(), b.green(), 1);
        EXPECT_NEAR(a.blue(), b.blue(), 1);
    }
}

TEST(Playback, StartEndsTheHeldStrokeAndCommitsTheSelection) {
    TimelineDoc d(3);
    Canvas& c = *d.c;
    put_px(c, 0, LAYER_LINE, 3, 3, Qt::black);
    c.go_to_frame(0);
    c.sel_rect = QRect(2, 2, 4, 4);
    // The cut lifts the 4x4 block at (2, 2). Moving its origin to (6, 6) shifts it by (4, 4), so
    // the black pixel from (3, 3) must be committed at (7, 7).
    c._cut_rect(*c.sel_rect);
    c.sel_origin = QPoint(6, 6);
    ASSERT_TRUE(c._has_floating());
    d.tl->start_play(true);
    EXPECT_FALSE(c._has_floating());
    EXPECT_EQ(px(c, 0, LAYER_LINE, 7, 7), QColor(Qt::black));
}

TEST(Playback, FrameAndCellCommandsStopItFirst) {
    const std::vector<std::function<void(Timeline&)>> commands = {
        [](Timeline& t) { t.insert_frame_after(); },   [](Timeline& t) { t.delete_frame(); },
        [](Timeline& t) { t.duplicate_frame(); },      [](Timeline& t) { t.insert_frame_at(0); },
        [](Timeline& t) { t.delete_frame_at(2); },     [](Timeline& t) { t.duplicate_frame_at(1); },
        [](Timeline& t) { t.split_frame_at(0); },      [](Timeline& t) { t._add_cell_below_from_timeline(); },
        [](Timeline& t) { t._merge_layers_to_shadow_from_timeline(); },
        [](Timeline& t) {
            t.canvas->sel_rect = QRect(0, 0, 4, 4);
            t._split_cell_from_timeline();
        },
        [](Timeline& t) {
            t.canvas->current_layer = t.canvas->cells[0].line;
            t._merge_cell_down_from_timeline();
        },
        [](Timeline& t) { t._delete_current_cell_from_timeline(); },
    };
    // Each command gets a fresh document, since the one before may have changed the frames or
    // cells.
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        TimelineDoc d(4);
        // A second cell, so that merging down and deleting have another cell besides the one they
        // act on. It is added on the canvas directly, hence the two row rebuilds.
        d.c->_add_cell();
        d.w->layer_panel->_rebuild_rows();
        d.tl->_rebuild_cell_rows();
        // Gives split_frame_at(0) a frame that lasts longer than one tick.
        d.c->frame_hold[0] = 2;
        d.tl->start_play(true);
        commands[i](*d.tl);
        EXPECT_FALSE(d.tl->playing);
        EXPECT_FALSE(d.c->_play_cached_pm);
        // Deleting frames shortens the document, and the current frame must still lie inside it.
        EXPECT_LT(d.c->current_frame, d.c->frames.size());
    }
}

TEST(Playback, LongAnimationsKeepAWindowOfPictures) {
    TimelineDoc d(12, 32);
    Canvas& c = *d.c;
    mark(c);
    // Four bytes a pixel; widening the first factor keeps the whole product in 64 bits.
    const qint64 picture = qint64(c.W) * c.H * 4;
    c.go_to_frame(0);
    // The twelve pictures exceed the first bound of six, so the composer keeps a window, and the
    // second bound sets its size: four pictures.
    PlayComposer comp(c, picture * 6, picture * 4);
    ASSERT_TRUE(comp.windowed());
    ASSERT_EQ(comp.capacity(), 4);
    // Two laps in playing order: every picture is the right frame, and no
    // more than the capacity is ever held.
    for (int step = 0; step < 24; ++step) {
        const int fi = step % 12;
        const QImage pic = comp.take(fi);
        EXPECT_EQ(pic.pixelColor(0, 0).red(), 10 * fi + 10);
        std::vector<int> ahead;
        // Asks for six frames, more than the four that fit, beginning with the one on show and
        // wrapping at the end: at frame 10 the plan is 10, 11, 0, 1, 2, 3.
        for (int k = 0; k < 6; ++k) ahead.push_back((fi + k) % 12);
        comp.plan(ahead);
        EXPECT_LE(comp.held(), comp.capacity());
        // Waiting only on every third step means some pictures are taken after composing has
        // finished and others while it may still be going on.
        if (step % 3 == 0) comp.wait_idle();
    }
    // The peak also covers moments between the checks in the loop.
    EXPECT_LE(comp.peak_held(), comp.capacity());
    // A short one is composed whole and kept.
    PlayComposer all(c, picture * 100);
    EXPECT_FALSE(all.windowed());
    all.take(0);
    all.plan({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // Without the wait, the count below could be read before all the pictures are done.
    all.wait_idle();
    EXPECT_EQ(all.ready().size(), 12);
}

TEST(Playback, NavigationDuringPlaybackDoesNotMoveItsPosition) {
    TimelineDoc d(5);
    mark(*d.c);
    d.tl->start_play(true);
    d.tl->go_last();
    EXPECT_EQ(d.c->current_frame, 4);
    EXPECT_TRUE(d.tl->playing);
    d.tl->_on_timer();
    // Playback goes on from its own position, 0 to 1. Had go_last() moved that position to 4, this
    // tick would have wrapped to 0.
    EXPECT_EQ(d.c->current_frame, 1);
}

}  // namespace
