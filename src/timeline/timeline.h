#pragma once
// The timeline panel: frame commands, tags, loop, onion settings, playback;
// owns the strip (`ts_widget`).
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

class Canvas;
class MainWindow;
class TimelineWidget;

class Timeline : public QWidget {
    Q_OBJECT
public:
    Timeline(Canvas* canvas, MainWindow* main_window = nullptr, QWidget* parent = nullptr);

    Canvas* canvas;
    MainWindow* main_window;
    bool playing = false;
    QLabel* frame_label = nullptr;     // "n / total"; hidden, in no layout
    TimelineWidget* ts_widget = nullptr;
    // The project frame rate, 1 to 60; never shown (the tool bar sets it).
    QSpinBox* fps_spin = nullptr;
    // The tool bar's frame-rate buttons, which follow fps_spin.
    QList<QPushButton*> _fps_preset_btns;
    // Hold given to new frames.
    int _hold_val = 1;
    // Playback ticks; repeating, not started.
    QTimer* timer = nullptr;

    // Counter, current thumbnail, strip repaint, cell-row thumbnails.
    void _refresh();
    // After an edit of the current frame's pixels: drops its thumbnail, its
    // onion tints and its cached composite, then refreshes.
    void refresh_current_thumb();
    // The hold of frames made from now on.
    void _set_hold_val(int v);
};
