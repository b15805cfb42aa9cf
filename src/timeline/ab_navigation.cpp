// The A/B range and stepping through frames.
#include <algorithm>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

// Expects the button's checked state to have changed already. A is stored as a frame number, with
// -1 meaning unset.
void Timeline::_toggle_ab_a() {
    if (ab_a_btn->isChecked()) {
        _ab_a = canvas->current_frame;
        ab_a_btn->setStyleSheet(_ab_on_style);
    } else {
        _ab_a = -1;
        ab_a_btn->setStyleSheet(_ab_off_style);
    }
    _refresh_ab_btn();
    ts_widget->update();
}

void Timeline::_toggle_ab_b() {
    if (ab_b_btn->isChecked()) {
        _ab_b = canvas->current_frame;
        ab_b_btn->setStyleSheet(_ab_on_style);
    } else {
        _ab_b = -1;
        ab_b_btn->setStyleSheet(_ab_off_style);
    }
    _refresh_ab_btn();
    ts_widget->update();
}

// One point is enough to allow looping, since _ab_start and _ab_end fill in the missing one.
// Losing both also switches a running loop off.
void Timeline::_refresh_ab_btn() {
    if (_ab_a < 0 && _ab_b < 0) {
        _ab_loop_active = false;
        ab_loop_btn->setChecked(false);
        ab_loop_btn->setStyleSheet(_ab_loop_off_style);
        ab_loop_btn->setEnabled(false);
    } else {
        ab_loop_btn->setEnabled(true);
    }
}

void Timeline::_clear_ab() {
    _ab_a = _ab_b = -1;
    _ab_loop_active = false;
    for (QPushButton* b : {ab_a_btn, ab_b_btn}) {
        b->setChecked(false);
        b->setStyleSheet(_ab_off_style);
    }
    ab_loop_btn->setChecked(false);
    ab_loop_btn->setStyleSheet(_ab_loop_off_style);
    ab_loop_btn->setEnabled(false);
    ts_widget->update();
}

void Timeline::_toggle_ab_loop() {
    _ab_loop_active = ab_loop_btn->isChecked();
    ab_loop_btn->setStyleSheet(_ab_loop_active ? _ab_loop_on_style : _ab_loop_off_style);
    ts_widget->update();
}

// The points keep their numbers when frames go, so every read puts them
// back inside the frames.
int Timeline::_ab_start() const {
    // Counting at least one frame keeps the upper bound at 0 or more, as std::clamp needs. With 10
    // frames, a stored A of 12 reads as 9.
    const int n = std::max(1, canvas->frames.size());
    return std::clamp(_ab_a >= 0 ? _ab_a : 0, 0, n - 1);
}

int Timeline::_ab_end() const {
    const int n = std::max(1, canvas->frames.size());
    // An unset B means the last frame, so a range with only A runs to the end.
    return std::clamp(_ab_b >= 0 ? _ab_b : n - 1, 0, n - 1);
}

void Timeline::go_first() { canvas->go_to_frame(0); }

void Timeline::go_last() { canvas->go_to_frame(canvas->frames.size() - 1); }

// Wrapping follows loop_btn, not the A/B range. On frame 0 of 10 this asks for 9 with looping on,
// and for -1 otherwise, leaving go_to_frame to deal with it.
void Timeline::go_prev() {
    const int n = canvas->frames.size();
    const int cur = canvas->current_frame;
    canvas->go_to_frame(cur <= 0 && loop_btn->isChecked() ? n - 1 : cur - 1);
}

void Timeline::go_next() {
    const int n = canvas->frames.size();
    const int cur = canvas->current_frame;
    // On the last of 10 frames this asks for 0 when looping, otherwise for 10, one past the end.
    canvas->go_to_frame(cur >= n - 1 && loop_btn->isChecked() ? 0 : cur + 1);
}
