// Playback at the project frame rate, honouring holds, the loop and the
// A/B range. The pictures come from a PlayComposer; each tick swaps one.
#include <QScrollArea>
#include <algorithm>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/play_composer.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

const QString PLAYING_STYLE = QStringLiteral(
    "QPushButton{color:#fff;background:#1a6a1a;border:2px solid #44ff44;font-size:11px;border-radius:3px;"
    "padding:0px 4px;line-height:1.1;} QPushButton:hover{background:#2a8a2a;}");
const QString STOPPED_STYLE = QStringLiteral(
    "QPushButton{color:white;background:#334;border:1px solid #557;font-size:11px;border-radius:3px;"
    "padding:0px 4px;line-height:1.1;} QPushButton:hover{background:#445;} "
    "QPushButton:pressed{background:#223;}");

void set_rough_visible(Canvas& c, bool on) {
    while (c.layer_visible.size() <= LAYER_ROUGH) c.layer_visible.append(true);
    c.layer_visible[LAYER_ROUGH] = on;
}

// The cell panel's rough visibility button shows `on`, without its click
// slot: playback switches the layer itself.
void show_rough_visible(const Timeline& tl, bool on) {
    LayerPanel* lp = tl.main_window ? tl.main_window->layer_panel.data() : nullptr;
    if (!lp || !lp->rough_vis) return;
    lp->rough_vis->setChecked(on);
    lp->rough_vis->setStyleSheet(CellRow::_vis_style(on));
}

// The frames playback will show from `fi` on, `fi` first, at most `count`.
std::vector<int> frames_ahead(const Timeline& tl, int fi, int count) {
    std::vector<int> out{fi};
    std::optional<int> next = fi;
    while (static_cast<int>(out.size()) < count) {
        next = tl._play_next(*next);
        if (!next || *next == fi) break;
        out.push_back(*next);
    }
    return out;
}

}  // namespace

int Timeline::_interval_for(int fps) { return 1000 / std::max(1, fps); }

void Timeline::toggle_play(std::optional<bool> loop) {
    if (playing) stop_play();
    else start_play(loop);
}

std::optional<int> Timeline::_play_next(int fi) const {
    const int n = canvas->frames.size();
    if (n <= 0) return std::nullopt;
    const bool loop_on = _play_loop_override ? *_play_loop_override : loop_btn->isChecked();
    int next = fi + 1;
    if (_ab_loop_active) {
        if (next > _ab_end()) {
            if (!loop_on) return std::nullopt;
            next = _ab_start();
        }
    } else if (next >= n) {
        if (!loop_on) return std::nullopt;
        next = 0;
    }
    // A frame past the end (frames went while playing) wraps or stops.
    if (next >= n) {
        if (!loop_on) return std::nullopt;
        next = _ab_loop_active ? _ab_start() : 0;
    }
    return next;
}

void Timeline::start_play(std::optional<bool> loop) {
    if (playing) return;
    Canvas& c = *canvas;
    const int n = c.frames.size();
    if (n <= 0) return;
    // The ticks change the frame without go_to_frame: a held stroke ends
    // and a floating selection lands in its frame before the first one.
    c._end_open_stroke();
    c._commit_sel();
    // 1.
    _play_loop_override = loop;
    playing = true;
    play_btn->setText(QStringLiteral("停止\nF"));
    play_btn->setStyleSheet(PLAYING_STYLE);
    // 3.
    int start;
    if (_ab_loop_active) start = _ab_start();
    else start = c.current_frame >= n - 1 ? 0 : std::max(0, c.current_frame);
    // 4, 5.
    c.go_to_frame(start);
    _refresh();
    _play_frame = start;
    _play_tick = 0;
    // 6, 7.
    _onion_before_play = c.onion_skin;
    _onion_line_before_play = c.onion_line_mode;
    const bool rough_was = c.is_layer_visible(LAYER_ROUGH);
    _rough_vis_before_play = rough_was;
    _lt_before_play = c.light_table_enabled;
    c.onion_skin = false;
    c.onion_line_mode = QStringLiteral("off");
    set_rough_visible(c, false);
    c.light_table_enabled = false;
    // 8. Without running the buttons' slots.
    onion_btn->setChecked(false);
    onion_btn->setStyleSheet(_onion_off_style);
    line_onion_btn->setChecked(false);
    line_onion_btn->setStyleSheet(_lonly_off_style);
    color_onion_btn->setChecked(false);
    color_onion_btn->setStyleSheet(_conly_off_style);
    show_rough_visible(*this, false);
    // 9.
    if (rough_was) c._invalidate_all_composite_cache();
    // 10, 11. The start picture now; the others on workers.
    _composer = std::make_unique<PlayComposer>(c);
    c._play_cached_pm = _composer->take(start);
    _composer->plan(frames_ahead(*this, start, _composer->capacity()));
    c._play_cache = _composer->ready();
    c.update();
    // 12.
    timer->start(_interval_for(fps_spin->value()));
}

void Timeline::_on_timer() {
    if (!playing || !_composer) return;
    Canvas& c = *canvas;
    const int n = c.frames.size();
    if (n <= 0) {
        stop_play();
        return;
    }
    std::optional<int> next;
    if (_play_frame >= n) {
        // Frames went while playing: the position is past the end.
        next = _play_next(n - 1);
        _play_tick = 0;
    } else {
        if (++_play_tick < c.hold_of(_play_frame)) return;
        _play_tick = 0;
        next = _play_next(_play_frame);
    }
    if (!next) {
        stop_play();
        return;
    }
    _play_frame = *next;
    c.current_frame = *next;
    c.frames.set_focus(*next);  // the playing frame is never a packed one
    c._play_cached_pm = _composer->take(*next);
    _composer->plan(frames_ahead(*this, *next, _composer->capacity()));
    c._play_cache = _composer->ready();
    frame_label->setText(QStringLiteral("%1 / %2").arg(*next + 1).arg(n));
    c.update();
    if (c.canvas_view) c.canvas_view->update();
    _ts_scroll->ensureVisible(ts_widget->_frame_x(*next), 0, ts_widget->_frame_w(*next), 0);
    ts_widget->update();
}

void Timeline::stop_play() {
    Canvas& c = *canvas;
    // 1.
    playing = false;
    play_btn->setText(QStringLiteral("▶ 再生\nF / Shift+F"));
    timer->stop();
    play_btn->setStyleSheet(STOPPED_STYLE);
    // 2, 3.
    const bool onion = _onion_before_play.value_or(c.onion_skin);
    const QString line_mode = _onion_line_before_play.value_or(c.onion_line_mode);
    const bool rough_now = c.is_layer_visible(LAYER_ROUGH);
    const bool rough = _rough_vis_before_play.value_or(rough_now);
    const bool lt = _lt_before_play.value_or(c.light_table_enabled);
    c.onion_skin = onion;
    c.onion_line_mode = line_mode;
    set_rough_visible(c, rough);
    c.light_table_enabled = lt;
    // 4.
    onion_btn->setChecked(onion);
    onion_btn->setStyleSheet(onion ? _onion_on_style : _onion_off_style);
    const bool line_on = line_mode == QLatin1String("line") || line_mode == QLatin1String("both");
    const bool color_on = line_mode == QLatin1String("color") || line_mode == QLatin1String("both");
    line_onion_btn->setChecked(line_on);
    line_onion_btn->setStyleSheet(line_on ? _lonly_on_style : _lonly_off_style);
    color_onion_btn->setChecked(color_on);
    color_onion_btn->setStyleSheet(color_on ? _conly_on_style : _conly_off_style);
    show_rough_visible(*this, rough);
    // 5.
    if (rough != rough_now) c._invalidate_all_composite_cache();
    // 6.
    _composer.reset();
    c._play_cache.reset();
    c._play_cached_pm.reset();
    // The ticks moved the frame with only the light refresh: the strip and
    // the cell thumbnails catch up with the frame shown last.
    _refresh();
    c.update();
}
