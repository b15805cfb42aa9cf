// The strip's layout: rows from the document's cells, columns from the
// holds, and the mapping between widget pixels and frames or rows.
#include "timeline/timeline_widget.h"

#include <QKeyEvent>
#include <algorithm>

#include "document/canvas.h"
#include "document/thumb_builder.h"
#include "timeline/strip_thumbs.h"
#include "timeline/timeline.h"

// Turns the document's cells and frame holds into strip geometry, and pixel positions back into
// frames and rows. Positions are summed again from the canvas on each call, so painting and mouse
// code follow the document as it stands. Rows stack below ROWS_TOP with the rough row last;
// columns start at LABEL_W and widen with their hold. The constructor also wires the thumbnail
// builder, whose results come back through callbacks into the store and a repaint.
TimelineWidget::TimelineWidget(Canvas* canvas_, QWidget* parent)
    : QWidget(parent),
      canvas(canvas_),
      _store(std::make_unique<StripThumbStore>()),
      _builder(new ThumbBuilder(this, 2, 1)) {
    _builder->on_ready = [this](int fi, const std::vector<qint64>& key, const QImage& img) {
        _thumb_ready(fi, key, img);
    };
    // Orders again what the frame range last recorded in the store as in view still lacks.
    _builder->on_resume = [this] {
        _prepare_thumbs(_store->in_view.first, _store->in_view.second);
        update();
    };
    setMinimumHeight(TAG_H + HEADER_H + 2 * CELL_H);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

// Defined here because the header only forward-declares StripThumbStore, and unique_ptr needs the
// complete type to delete it.
TimelineWidget::~TimelineWidget() = default;

std::vector<TimelineWidget::Row> TimelineWidget::_cell_rows() const {
    std::vector<Row> rows;
    rows.reserve(canvas->cells.size() + 1);
    for (size_t i = 0; i < canvas->cells.size(); ++i) {
        const CellInfo& c = canvas->cells[i];
        rows.push_back({c.name, c.label, false, static_cast<int>(i), c.line, c.color, c.shadow});
    }
    rows.push_back({QStringLiteral("ラフ"), std::nullopt, true, -1, -1, -1, -1});
    return rows;
}

int TimelineWidget::_row_y(int ri) const {
    // Every row but the rough row (always last) is a cell row.
    const int cells = static_cast<int>(canvas->cells.size());
    // One past the rough row is allowed and gives the foot of the rows: with 3 cells, row 3 starts
    // at 90 + 138 = 228 and index 4 gives 250.
    const int k = std::clamp(ri, 0, cells + 1);
    return ROWS_TOP + std::min(k, cells) * CELL_H + (k > cells ? ROUGH_H : 0);
}

int TimelineWidget::_row_at_y(double y) const {
    if (y < _band_top() + ROWS_TOP) return -1;  // the bands, or a row hidden under them
    const double r = y - ROWS_TOP;
    const int cells = static_cast<int>(canvas->cells.size());
    if (r < double(cells) * CELL_H) return static_cast<int>(r / CELL_H);
    return cells;  // the rough row, and anything below it
}

QSize TimelineWidget::sizeHint() const {
    return QSize(600, _row_y(static_cast<int>(canvas->cells.size()) + 1) + 4);
}

int TimelineWidget::_frame_x(int fi) const {
    int x = LABEL_W;
    for (int i = 0; i < fi; ++i) x += FRAME_W * canvas->hold_of(i);
    return x;
}

int TimelineWidget::_frame_w(int fi) const { return FRAME_W * canvas->hold_of(fi); }

std::vector<int> TimelineWidget::_frame_edges() const {
    const int n = canvas->frames.size();
    // One entry more than there are frames, so back() is valid even with no frames and is then
    // LABEL_W.
    std::vector<int> edges(static_cast<size_t>(n) + 1);
    int x = LABEL_W;
    for (int i = 0; i < n; ++i) {
        edges[static_cast<size_t>(i)] = x;
        x += FRAME_W * canvas->hold_of(i);
    }
    edges[static_cast<size_t>(n)] = x;
    return edges;
}

int TimelineWidget::_frame_at_x(double x) const {
    if (x < LABEL_W) return -1;
    const int n = canvas->frames.size();
    double cx = LABEL_W;
    for (int fi = 0; fi < n; ++fi) {
        const int w = _frame_w(fi);
        // The right edge belongs to the next frame: with holds 2 and 1, frame 0 takes x from 60 up
        // to 188 and frame 1 from 188 up to 252.
        if (x < cx + w) return fi;
        cx += w;
    }
    return -1;
}

int TimelineWidget::_band_top() const {
    // The scroll area moves the strip up by its scroll value.
    return std::max(0, -y());
}

void TimelineWidget::update_size() {
    const int cells = static_cast<int>(canvas->cells.size());
    int h = _row_y(cells + 1) + 4;
    // With 3 cells this makes the strip 90 + 4 * 46 = 274 high instead of 254.
    if (_scrolls_rows) h = std::max(h, ROWS_TOP + (cells + 1) * CELL_H);
    setMinimumHeight(h);
    setFixedHeight(h);
    const std::vector<int> edges = _frame_edges();
    setMinimumWidth(edges.back() + 4);
    _thumb_cache.clear();
    update();
}

Timeline* TimelineWidget::_find_timeline() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* tl = qobject_cast<Timeline*>(w)) return tl;
    return nullptr;
}

QString TimelineWidget::_tag_text(const TagId& id) {
    if (const QString* s = std::get_if<QString>(&id)) return *s;
    return QString::number(std::get<qint64>(id));
}

void TimelineWidget::leaveEvent(QEvent*) {
    const int old = _hover_frame;
    _hover_frame = -1;
    // The hover is cleared first, so the repaint of the old column no longer finds it set.
    _update_column(old);
}

void TimelineWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        _sel_frames = QList<int>();
        _sel_anchor = -1;
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimelineWidget::_update_column(int fi) {
    // A remembered index can be -1 or lie past the last frame once frames are removed; neither has
    // a column to repaint.
    if (fi < 0 || fi >= canvas->frames.size()) return;
    update(QRect(_frame_x(fi), 0, _frame_w(fi), height()));
}
