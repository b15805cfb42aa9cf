#pragma once
// The timeline panel: frame commands, tags, loop, onion settings, playback;
// owns the strip (`ts_widget`).
#include <QLabel>
#include <QWidget>

class Canvas;
class TimelineWidget;

class Timeline : public QWidget {
    Q_OBJECT
public:
    explicit Timeline(Canvas* canvas, QWidget* parent = nullptr);

    Canvas* canvas;
    bool playing = false;
    QLabel* frame_label = nullptr;     // "n / total"; hidden, in no layout
    TimelineWidget* ts_widget = nullptr;

    // Counter, current thumbnail, strip repaint, cell-row thumbnails.
    void _refresh();
    // After an edit of the current frame's pixels: drops its thumbnail, its
    // onion tints and its cached composite, then refreshes.
    void refresh_current_thumb();
};
