#pragma once
// The timeline strip: frames of every cell with thumbnails and tags.
#include <QImage>
#include <QWidget>
#include <map>
#include <utility>

class Canvas;

class TimelineWidget : public QWidget {
    Q_OBJECT
public:
    explicit TimelineWidget(Canvas* canvas, QWidget* parent = nullptr);

    Canvas* canvas;

    // Thumbnails keyed by frame index, and by (frame index, cell position).
    std::map<int, QImage> _thumb_cache;
    std::map<std::pair<int, int>, QImage> _cell_thumb_cache;
};
