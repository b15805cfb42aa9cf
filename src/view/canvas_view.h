#pragma once
// The canvas view: the widget that shows the document and routes input to it.
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>

#include "document/insertion_map.h"

class Canvas;
class MainWindow;

// Key of a tinted line-onion image: frame index after wrapping, onion mode,
// tint colour name, opacity percent.
struct OnionTintKey {
    int frame = 0;
    QString mode;
    QString color;
    int opacity = 0;
    bool operator==(const OnionTintKey&) const = default;
};

class CanvasView : public QWidget {
    Q_OBJECT
public:
    // Links itself into the document (`canvas->canvas_view`).
    explicit CanvasView(Canvas* canvas, QWidget* parent = nullptr);

    Canvas* canvas;
    // Set by the main window right after it has built the view.
    QPointer<MainWindow> main_window;

    // ---- Painting caches (dropped by the document and the tools) ----
    // Per-cell pictures of the shown frame by (cell name, effective opacity);
    // absent until the first paint.
    std::optional<std::map<std::pair<QString, double>, QImage>> _cell_pm_cache;
    // Background and unchanged layers under a stroke in progress; none when
    // there is none.
    std::optional<QImage> _paint_bg_cache;
    // Tinted neighbour frames of the line onion, oldest first.
    InsertionMap<OnionTintKey, QImage> _onion_tint_cache;
};
