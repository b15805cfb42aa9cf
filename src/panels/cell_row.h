#pragma once
// One row of the cell panel: the controls of one cell (thumbnail, label,
// blend mode, visibility, lock, delete, the three layer buttons and the
// opacity slider) and the drag that reorders cells.
//
// A row refers to its cell by position in the document's cell list, never
// by a reference into it: the list moves its records when cells are added
// or removed, and the panel builds a new set of rows after every such
// change. Handlers of a row whose position no longer exists do nothing.
#include <QByteArray>
#include <QMap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/constants.h"
#include "document/frame_composite.h"
#include "document/frame_list.h"
#include "document/thumb_builder.h"
#include "document/records.h"

class Canvas;
class LayerPanel;
class MainWindow;
class QComboBox;
class QDrag;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The three layers of a cell, by the CellInfo field that holds each.
enum class LayerKind { line, color, shadow };
inline int layer_of(const CellInfo& ci, LayerKind k) {
    return k == LayerKind::color ? ci.color : k == LayerKind::shadow ? ci.shadow : ci.line;
}

// ---- Thumbnail: panels/cell_row_thumb.cpp ----

// A cell's thumbnail: its colour line, fill and black line layers (in that
// order, plainly) over white, fitted into `bound` with each pixel the mean
// of the canvas pixels it covers. Layers that are `blank` (the document's
// shared blank) are skipped unread.
QImage cell_thumbnail(const std::vector<QImage>& layers, QSize canvas, QSize bound, const QImage& blank = QImage());
// The picture cell_thumbnail scales, from layers as stored (for the workers).
RowComposer cell_thumb_source(const std::vector<StoredLayer>& layers, QSize canvas, const QImage& blank);

// Cell thumbnails made lately, by what they show (the canvas size and the
// three layers' content identities), so that a row coming back to pictures
// it showed before (a step back to a frame) shows them without making them.
class CellThumbMemo {
public:
    const QImage* find(const std::vector<qint64>& key);
    // Keeps the `keep` entries asked for last, at least.
    void put(const std::vector<qint64>& key, const QImage& img, size_t keep);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        QImage img;
        uint64_t used = 0;
    };
    std::map<std::vector<qint64>, Entry> entries_;
    uint64_t tick_ = 0;
};

// ---- The row: panels/cell_row.cpp, panels/cell_row_input.cpp ----

class CellRow : public QWidget {
    Q_OBJECT
public:
    static inline const QString MIME = QStringLiteral("application/cell-row-index");
    // Inside the label's border (3 px when the row is active), so no line
    // near the canvas's edge is covered.
    static inline const QSize THUMB_BOUND{44, 38};

    CellRow(LayerPanel* layer_panel, Canvas* canvas, int cell_pos,
            std::function<void(int)> on_select, std::function<void(int, int)> on_reorder,
            std::function<void(CellRow*)> on_delete);

    LayerPanel* _layer_panel;
    Canvas* canvas;
    // Position of the row's cell in the document's `cells`.
    int cell_pos;
    std::function<void(int)> on_select;
    std::function<void(int, int)> on_reorder;
    std::function<void(CellRow*)> on_delete;

    std::optional<QPoint> _drag_start;
    bool _locked = false;
    bool _is_active_cell = false;

    QLabel* _color_bar = nullptr;
    QLabel* _thumb_lbl = nullptr;
    QLabel* _order_lbl = nullptr;
    QLabel* _label_lbl = nullptr;
    QLineEdit* _label_edit = nullptr;
    QComboBox* _blend_combo = nullptr;
    QPushButton* _cell_vis_btn = nullptr;
    QPushButton* _lock_btn = nullptr;
    QPushButton* _del_btn = nullptr;
    QMap<int, QPushButton*> _btns;      // layer index -> select button (line, colour, fill)
    QMap<int, QPushButton*> _vis_btns;  // layer index -> visibility button
    QString _bs_on, _bs_off;
    QSlider* _opac_slider = nullptr;
    QLabel* _opac_val_lbl = nullptr;

    // The row's cell record, or null when the position is gone.
    CellInfo* cell_info();
    const CellInfo* cell_info() const;

    static QString _vis_style(bool on);
    static QString _lock_style(bool locked);
    static QString thumb_plain_style();
    static QString thumb_active_style();
    static QString thumb_target_style();
    static const std::vector<std::pair<QString, QString>>& blend_entries();  // (text, mode)

    // Thumbnail of the current frame. Skipped when the cell's layers and
    // the canvas size are what the shown picture was made from; a picture
    // not made before is returned, for the panel to order from the workers
    // (a row without a panel makes it now). Until it comes the row shows
    // the picture it had if that was of the same frame and cell, else
    // nothing.
    std::optional<ThumbBuilder::Picture> _refresh_thumb();
    int thumb_renders() const { return _thumb_renders; }
    // The panel hands a finished picture to every row that wants it.
    void _thumb_made(const std::vector<qint64>& key, const QImage& img);

    // ---- Controls and active state (panels/cell_row.cpp) ----
    void _on_opacity_changed(int val);
    void _on_blend_changed(const QString& mode);
    void _vis_toggled(int li, bool checked);
    void _toggle_cell_vis();
    void _toggle_lock();
    void _on_layer_btn(int layer_idx, const QString& label);
    void set_active_layer(int layer_idx);
    void set_active_cell(bool active);
    void set_highlighted(bool on);
    void toggle_current_vis();
    MainWindow* _find_main_window() const;

    // ---- Label editing (panels/cell_row_input.cpp) ----
    void _start_label_edit();
    void _finish_label_edit();
    bool editing_label() const { return _editing; }
    // Called by the panel before it lets the row go: an edit under way
    // stores nothing, and no handler of the row acts any more.
    void discard();
    bool discarded() const { return _discarded; }

    // ---- Pointer input and drag-and-drop (panels/cell_row_input.cpp) ----
    void _switch_to_this_cell();
    // The payload of a row's drag: its position in decimal ASCII.
    static QByteArray drag_payload(int pos);
    // The position a payload names, when it is exactly that form (digits
    // only, no sign, no leading zero, at most 6 digits) and below `count`.
    static std::optional<int> parse_payload(const QByteArray& data, int count);
    // Runs a row's drag; tests replace it to deliver the drop themselves
    // (the offscreen platform has no drag loop).
    static std::function<Qt::DropAction(QDrag*)> run_drag;
    // The object a drop comes from (QDropEvent::source); replaceable for
    // tests, whose synthesised drops have no running drag.
    static std::function<QObject*(const QDropEvent*)> drop_source;
    // Rows running a drag right now (the drag's nested event loop).
    static int drags_running() { return _drags_running; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void _build();
    // The drop's source position when it is a row of this panel whose
    // payload names its own place in the list; none otherwise.
    std::optional<int> _accepted_source(const QDropEvent* e) const;
    bool _editing = false;
    bool _discarded = false;
    int _thumb_renders = 0;
    std::vector<qint64> _thumb_key;   // canvas size and layer identities of the shown picture
    std::vector<qint64> _thumb_want;  // those of the current frame: the picture wanted
    std::pair<FrameId, qint64> _thumb_place{0, 0};  // the frame and cell (uid) the row now shows
    static int _drags_running;
};
