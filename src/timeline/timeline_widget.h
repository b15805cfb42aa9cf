#pragma once
// The timeline strip: frames of every cell with thumbnails and tags.
//
// For now the strip holds its geometry, its row list, its thumbnail caches
// and its frame selection, which the panel's commands use; it paints
// nothing of its own yet.
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <map>
#include <utility>
#include <vector>

class Canvas;

class TimelineWidget : public QWidget {
    Q_OBJECT
public:
    explicit TimelineWidget(Canvas* canvas, QWidget* parent = nullptr);

    static constexpr int FRAME_W = 64;   // width of one tick of hold
    static constexpr int TAG_H = 14;
    static constexpr int HEADER_H = 20;
    static constexpr int THUMB_H = 56;
    static constexpr int CELL_H = 46;
    static constexpr int ROUGH_H = 22;

    // One row: a cell of the document, or the rough row at the bottom.
    struct Row {
        QString name;
        bool is_rough = false;
    };

    Canvas* canvas;
    std::vector<Row> _cell_rows;

    // Thumbnails keyed by frame index, and by (frame index, cell position).
    std::map<int, QImage> _thumb_cache;
    std::map<std::pair<int, int>, QImage> _cell_thumb_cache;

    // The frame selection: indices as the user picked them (they may name
    // frames past the end after deletions; readers check), and the anchor
    // of range selections (-1 for none).
    QList<int> _sel_frames;
    int _sel_anchor = -1;

    int _row_h(const Row& row) const { return row.is_rough ? ROUGH_H : CELL_H; }
    // Left edge and width of frame `fi` (a frame past the hold list counts
    // as hold 1).
    int _frame_x(int fi) const;
    int _frame_w(int fi) const;
    // Rebuilds the rows from the document, drops every frame thumbnail and
    // takes the size the rows and the holds need.
    void update_size();
    // Drops the frame thumbnail of `fi` and its cell thumbnails.
    void invalidate_thumb(int fi);
};
