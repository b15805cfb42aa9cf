// The onion-skin switches, the per-step opacities and colours, and the
// loop switch. Slots read a button's state; the public toggles flip it
// first, as a click would.
#include <QColor>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "timeline/timeline.h"

// The flip comes first because _toggle_onion takes no argument and reads the button; setChecked
// does not emit clicked(), so the slot is called by hand.
void Timeline::toggle_onion() {
    onion_btn->setChecked(!onion_btn->isChecked());
    _toggle_onion();
}

void Timeline::toggle_line_onion() {
    line_onion_btn->setChecked(!line_onion_btn->isChecked());
    _apply_onion_mode();
}

void Timeline::toggle_color_onion() {
    color_onion_btn->setChecked(!color_onion_btn->isChecked());
    _apply_onion_mode();
}

void Timeline::toggle_loop() {
    loop_btn->setChecked(!loop_btn->isChecked());
    _toggle_loop();
}

// Touches only onion_skin; the line and colour switches live in the separate onion_line_mode.
void Timeline::_toggle_onion() {
    const bool on = onion_btn->isChecked();
    onion_btn->setStyleSheet(on ? _onion_on_style : _onion_off_style);
    canvas->onion_skin = on;
    canvas->update();
}

void Timeline::_toggle_line_onion() { _apply_onion_mode(); }
void Timeline::_toggle_color_onion() { _apply_onion_mode(); }

// Folds the two buttons into one string: line alone gives "line", both give "both". stop_play
// turns the same strings back into button states, so a changed spelling must change there too.
void Timeline::_apply_onion_mode() {
    const bool line_on = line_onion_btn->isChecked();
    const bool color_on = color_onion_btn->isChecked();
    line_onion_btn->setStyleSheet(line_on ? _lonly_on_style : _lonly_off_style);
    color_onion_btn->setStyleSheet(color_on ? _conly_on_style : _conly_off_style);
    canvas->onion_line_mode = line_on && color_on ? QStringLiteral("both")
                              : line_on           ? QStringLiteral("line")
                              : color_on          ? QStringLiteral("color")
                                                  : QStringLiteral("off");
    canvas->update();
}

// Steps skipped over get 30: with one entry and idx 3, three are appended and the last is then
// overwritten by val. A negative idx is ignored.
void Timeline::_on_lo_prev_opac(int idx, int val) {
    if (idx < 0) return;
    while (canvas->onion_line_prev_opacity.size() <= idx) canvas->onion_line_prev_opacity.append(30);
    canvas->onion_line_prev_opacity[idx] = val;
    canvas->update();
}

void Timeline::_on_lo_next_opac(int idx, int val) {
    if (idx < 0) return;
    while (canvas->onion_line_next_opacity.size() <= idx) canvas->onion_line_next_opacity.append(30);
    canvas->onion_line_next_opacity[idx] = val;
    canvas->update();
}

// Unlike the opacities, the colour list is never grown here, so an idx past its end is ignored.
void Timeline::_pick_onion_color(bool prev, int idx) {
    // Held by reference, so the assignment below changes the canvas's own list.
    QList<QColor>& colors = prev ? canvas->onion_line_prev_colors : canvas->onion_line_next_colors;
    if (idx < 0 || idx >= colors.size()) return;
    const QString title = (prev ? QStringLiteral("前") : QStringLiteral("後")) + QString::number(idx + 1) +
                          QStringLiteral(" の色");
    const QColor c = prompt().color(this, colors[idx], title);
    // An invalid colour leaves the list, swatch and slider as they were.
    if (!c.isValid()) return;
    colors[idx] = c;
    QList<QPushButton*>& swatches = prev ? _lo_prev_color_btns : _lo_next_color_btns;
    QList<QSlider*>& sliders = prev ? _lo_prev_sliders : _lo_next_sliders;
    // Swatches and sliders are checked against their own sizes, since either list may be shorter
    // than the colours.
    if (idx < swatches.size()) swatches[idx]->setStyleSheet(_swatch_style(c.red(), c.green(), c.blue()));
    if (idx < sliders.size())
        sliders[idx]->setStyleSheet(
            _slider_style(QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue())));
    canvas->update();
}

// The loop state is kept only in the button. _play_next reads it at each step unless start_play
// was given an override, so a change during playback counts from the next step.
void Timeline::_toggle_loop() {
    const bool on = loop_btn->isChecked();
    loop_btn->setStyleSheet(on ? _loop_on_style : _loop_off_style);
    // The line onion wraps around the ends while the loop is on.
    canvas->update();
}
