#pragma once
// The timeline strip: a label column and one column per frame (as wide as
// its hold); down, the tag band, the frame numbers with the A/B range, the
// frame thumbnails, one row per cell and the rough row. It answers clicks
// (frames, ranges, cells, tags), drags (frames, the selected block, tags,
// cell rows) and right clicks (the tag, frame and cell menus).
//
// Geometry is recomputed from the document on every query; the strip
// caches only pictures. Sections name the file that defines them.
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/tag_id.h"

class Canvas;
class Timeline;
class QMenu;
class StripThumbStore;
class ThumbBuilder;
struct ThumbRequest;

class TimelineWidget : public QWidget {
    Q_OBJECT
public:
    // ---- Layout, state and geometry: timeline/timeline_widget.cpp ----
    explicit TimelineWidget(Canvas* canvas, QWidget* parent = nullptr);
    ~TimelineWidget() override;

    static constexpr int LABEL_W = 60;
    static constexpr int CELL_H = 46;
    static constexpr int ROUGH_H = 22;
    static constexpr int FRAME_W = 64;  // width of one unit of hold
    static constexpr int TAG_H = 14;
    static constexpr int HEADER_H = 20;
    static constexpr int THUMB_H = 56;
    static constexpr int ROWS_TOP = TAG_H + HEADER_H + THUMB_H;

    // One strip row: a cell of the document (its record as it stands in
    // `cells` at the time of the query), or the rough row at the bottom.
    struct Row {
        QString name;
        std::optional<QString> label;
        bool is_rough = false;
        int cell = -1;  // position in the document's cells; -1 for the rough row
        int line = -1, color = -1, shadow = -1;
    };

    Canvas* canvas;

    int _hover_frame = -1;
    // Thumbnails by position, as painting asks for them; they are views of
    // the content-keyed store below, so emptying these maps (every refresh
    // does) costs a lookup per frame, not a rebuild.
    std::map<int, QImage> _thumb_cache;
    std::map<std::pair<int, int>, QImage> _cell_thumb_cache;

    // The frame selection, ascending as the strip makes it (other commands
    // may set it otherwise; entries past the last frame are checked where
    // read), and the anchor of range selections (-1 for none).
    QList<int> _sel_frames;
    int _sel_anchor = -1;

    std::optional<TagId> _tag_drag_tid;
    bool _tag_drag_active = false;
    double _tag_drag_start_x = 0;
    std::optional<TagId> _tag_drag_hover_tid;

    std::optional<QPointF> _drag_start_pos;
    int _drag_start_fi = 0;
    int _drag_start_ri = -1;
    bool _drag_active = false;
    int _drag_ghost_fi = 0;
    int _drag_ghost_ri = -1;
    bool _drag_is_sel_move = false;

    QSize sizeHint() const override;
    std::vector<Row> _cell_rows() const;
    int _row_h(const Row& row) const { return row.is_rough ? ROUGH_H : CELL_H; }
    int _row_y(int ri) const;
    int _frame_x(int fi) const;
    int _frame_w(int fi) const;
    int _frame_at_x(double x) const;
    int _row_at_y(double y) const;
    // The band tests take y from the top of the bands (see _band_top).
    static bool _is_in_tag_row(double y) { return y >= 0 && y < TAG_H; }
    static bool _is_in_thumb_row(double y) { return y >= TAG_H + HEADER_H && y < ROWS_TOP; }
    // Where the tag band, the frame numbers and the thumbnail row stand: at
    // the top of the part in view, so they stay put above the cell rows as
    // the strip scrolls down (rows under them are hidden by them).
    int _band_top() const;
    // Set by the timeline while its scroll area shows only some of the
    // rows: the strip then ends a whole cell row below the last cell, so
    // that scrolling in whole rows reaches the rough row.
    bool _scrolls_rows = false;
    static bool _is_in_label_col(double x) { return x < LABEL_W; }
    // Left edges of every frame and, last, the right edge of the last one.
    std::vector<int> _frame_edges() const;
    // Takes the height of the rows and at least the width of the frames,
    // drops the frame thumbnails and repaints.
    void update_size();
    Timeline* _find_timeline() const;
    // A tag id as text: its hex digits, or its number.
    static QString _tag_text(const TagId& id);

    // ---- Thumbnails: timeline/strip_thumbs.cpp ----
    // The thumbnail of frame `fi`, made now if neither cache has it.
    QImage _get_thumb(int fi);
    // Thumbnail of the cell at position `ci` in frame `fi`, fitted into tw x th,
    // made now if neither cache has it.
    QImage _get_cell_thumb(int fi, int ci, int tw, int th);
    void invalidate_thumb(int fi);
    // Takes what frames [f0, f1] show from the store and orders the rest
    // from the workers; painting asks for a row of them at once.
    void _prepare_thumbs(int f0, int f1);
    // What painting draws at a place after _prepare_thumbs: its picture,
    // else the one it showed last while the new one is made, else a null
    // image (nothing drawn).
    QImage _shown_thumb(int fi);
    QImage _shown_cell_thumb(int fi, int ci);
    // Every place shows nothing until its own picture comes (the frames'
    // content was replaced in place).
    void forget_shown_thumbs();
    // Waits until the thumbnails ordered are made and taken in (tests).
    void wait_thumbs();
    // How many thumbnails were built from pixels (not found in the store).
    int thumbs_built() const;
    int cell_thumbs_built() const;

    // ---- Clicks and selection: timeline/strip_mouse.cpp ----
    void _focus_cell_by_row(int ri, bool keep_layer_kind = false);

    // ---- Drags and reordering: timeline/strip_drag.cpp ----
    // The reorderings a drop runs; each re-checks its indices against the
    // document as it is now.
    void _move_block(int src_fi, int dst_fi);
    void _swap_frames(int a, int b);
    void _swap_rows(int a, int b);

    // ---- Context menus: timeline/strip_menus.cpp ----
    // Each builder returns the menu as it would open; the show functions
    // run it through the prompt and then the chosen entry's command.
    static const QString MENU_STYLE;
    std::unique_ptr<QMenu> _build_tag_menu(const std::optional<TagId>& tid);
    std::unique_ptr<QMenu> _build_frame_menu(int fi);
    std::unique_ptr<QMenu> _build_cell_menu(int ri);
    void _show_tag_menu(const std::optional<TagId>& tid, int fi, const QPoint& global_pos);
    void _show_frame_menu(int fi, const QPoint& global_pos);
    void _show_cell_menu(int ri, const QPoint& global_pos);

protected:
    // ---- Painting: timeline/strip_paint.cpp ----
    void paintEvent(QPaintEvent* event) override;
    // ---- Mouse: timeline/strip_mouse.cpp, timeline/strip_drag.cpp ----
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // ---- timeline/timeline_widget.cpp ----
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Repaints frame column fi (nothing for -1): the hover changes only it.
    void _update_column(int fi);
    void _gather_thumbs(const ThumbRequest& rq);
    void _thumb_ready(int fi, const std::vector<qint64>& key, const QImage& img);
    std::unique_ptr<StripThumbStore> _store;
    ThumbBuilder* _builder;  // a child: its results come back through the event loop
};
