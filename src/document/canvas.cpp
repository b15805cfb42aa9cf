/*
 * Builds a document of one cell and one blank frame, and reads its per-frame and per-layer lists
 * with fallbacks for missing entries. Repaint requests are forwarded to the view, and destruction
 * waits for background jobs.
 */
#include "document/canvas.h"

#include <QMouseEvent>
#include <QThread>
#include <QThreadPool>
#include <QTabletEvent>

#include "document/frame_composite.h"
#include "view/canvas_view.h"

Canvas::Canvas(int w, int h, std::optional<QColor> bg)
    : QWidget(nullptr),
      _packer(std::make_unique<SnapshotPacker>()) {
    W = w;
    H = h;
    bg_color = bg;
    setMinimumSize(w, h);
    setFixedSize(w, h);
    // Must precede the blank frame below, whose layer count comes from the cells' slots.
    cells = {CellInfo{QStringLiteral("A"), std::nullopt, LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}};
    frames.append(_blank_frame());
    frame_hold = {1};
    current_frame = 0;
    current_layer = LAYER_LINE;
    layer_visible = {true, true, true, true};
    layer_opacity = {1.0, 1.0, 1.0, 1.0};
    // One empty history, matching the single frame.
    undo_stack = {{}};
    redo_stack = {{}};
    // The remaining fields start with their in-class initial values.
}

Canvas::~Canvas() {
    // Prefetch jobs post their results to this object: let them finish first.
    _prefetch_tasks.wait();
}

void Canvas::update() {
    // The QPointer turns null once the view is destroyed, so late calls do nothing.
    if (canvas_view) canvas_view->update();
}

int Canvas::_required_frame_size() const {
    int needed = LAYER_ROUGH + 1;
    // Slots are zero-based, so a cell whose highest slot is 9 needs at least 10 layers.
    for (const CellInfo& c : cells)
        needed = std::max({needed, c.line + 1, c.color + 1, c.shadow + 1});
    return needed;
}

int Canvas::hold_of(int fi) const {
    // A negative or too large index yields a hold of 1.
    return fi >= 0 && fi < frame_hold.size() ? frame_hold[fi] : 1;
}

std::optional<TagId> Canvas::tag_of(int fi) const {
    return fi >= 0 && fi < frame_tag_map.size() ? frame_tag_map[fi] : std::nullopt;
}

bool Canvas::is_layer_visible(int li) const {
    return li >= 0 && li < layer_visible.size() ? layer_visible[li] : true;
}

double Canvas::opacity_of(int li) const {
    return li >= 0 && li < layer_opacity.size() ? layer_opacity[li] : 1.0;
}

// Input reaches the document through the view only.
void Canvas::tabletEvent(QTabletEvent* e) { e->ignore(); }
void Canvas::mousePressEvent(QMouseEvent* e) { e->ignore(); }
void Canvas::mouseMoveEvent(QMouseEvent* e) { e->ignore(); }
void Canvas::mouseReleaseEvent(QMouseEvent* e) { e->ignore(); }
