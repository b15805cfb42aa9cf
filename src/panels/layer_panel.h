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
    // Selects a layer as a click on its row does: it becomes the document's
    // current layer. (Until the rows are built there is nothing to highlight.)
    void select_layer(int layer_idx);
};
