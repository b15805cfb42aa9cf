#pragma once
// The cell and layer panel: one row per cell.
#include <QWidget>

class Canvas;

class LayerPanel : public QWidget {
    Q_OBJECT
public:
    explicit LayerPanel(Canvas* canvas, QWidget* parent = nullptr);

    Canvas* canvas;

    // Redraws every cell row's thumbnail from the current frame.
    void refresh_cell_thumbs();
};
