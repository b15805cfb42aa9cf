// The cell panel's construction and its row list.
#include "panels/layer_panel.h"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "document/canvas.h"
#include "document/thumb_builder.h"
#include "panels/cell_row.h"

namespace {

// The checked look is part of the sheet, so the button changes by itself with its state. The hover
// rule comes last and wins over the checked background while the pointer is on the button; the
// checked border stays.
const QString SOLO_STYLE = QStringLiteral(
    "QPushButton{color:#aaa;background:#2a2a2a;border:1px solid #555;border-radius:4px;"
    "font-size:11px;padding:0 6px;}"
    "QPushButton:checked{color:#fff;background:#554400;border:2px solid #ffcc44;font-weight:bold;}"
    "QPushButton:hover{background:#333;}");
const QString CLEAR_STYLE = QStringLiteral(
    "QPushButton{color:#ffaaaa;background:#3a2020;border:1px solid #773333;border-radius:4px;"
    "font-size:11px;padding:0 4px;}QPushButton:hover{background:#4a2828;}");
const QString CELL_CLEAR_STYLE = QStringLiteral(
    "QPushButton{color:#ffcc88;background:#3a2800;border:1px solid #886600;border-radius:4px;"
    "font-size:11px;padding:0 4px;}QPushButton:hover{background:#4a3800;}");
const QString ALL_CLEAR_STYLE = QStringLiteral(
    "QPushButton{color:#ff8888;background:#3a1818;border:1px solid #993333;border-radius:4px;"
    "font-size:11px;padding:0 4px;}QPushButton:hover{background:#4a2020;}");

// How often the panel looks again for the end of a drag, menu or dialog
// before it destroys rows it let go.
constexpr int REAP_RETRY_MS = 50;

}  // namespace

// Built at the first call and kept until the program ends, so the returned reference stays valid.
// The order of the entries is the order of the buttons in the visibility row.
const std::vector<LayerPanel::ColorPenEntry>& LayerPanel::COLOR_PEN_COLORS_LP() {
    static const std::vector<ColorPenEntry> table = [] {
        const std::pair<const char*, const char*> base[] = {
            {"青", "#0000ff"}, {"赤", "#ff0000"}, {"緑", "#00aa00"}, {"黄", "#ffdd00"},
            {"M", "#ff00ff"},  {"水", "#00ccff"}, {"白", "#ffffff"}};
        std::vector<ColorPenEntry> out;
        for (const auto& [name, hex] : base) {
            const QString h = QString::fromLatin1(hex);
            // The text colour is worked out once here and stored with the entry, so the buttons
            // need not compute it again.
            out.push_back({QString::fromUtf8(name), h, color_pen_text_color(h)});
        }
        return out;
    }();
    return table;
}

QString LayerPanel::color_pen_text_color(const QString& hex) {
    const QColor c(hex);
    // Weighted brightness from 0 to 255; below 160 the label is white, from 160 on black. Yellow
    // #ffdd00 gives 76.2 + 129.7 + 0 = 206 and a black label, #00ccff gives 0 + 119.7 + 29.1 = 149
    // and a white one.
    const double luma = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    return luma < 160 ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
}

// The base rule paints the button in its pen colour, and the unchecked rule overrides that with
// grey, struck-through text. A toggle therefore needs no new style sheet.
QString LayerPanel::color_pen_style(const QString& hex, const QString& text) {
    return QStringLiteral("QPushButton{background:") + hex + QStringLiteral(";color:") + text +
           QStringLiteral(
               ";border:2px solid #888;border-radius:3px;font-size:11px;font-weight:bold;padding:0;}"
               "QPushButton:checked{border:2px solid #ccc;}"
               "QPushButton:!checked{background:#1e1e1e;color:#444;border:1px solid #333;"
               "text-decoration:line-through;}");
}

// The order of construction matters: the outer layout is installed first because the _build
// functions fetch it through layout(), and each section is appended in the order it is built, top
// to bottom.
LayerPanel::LayerPanel(Canvas* canvas_, QWidget* parent) : QWidget(parent), canvas(canvas_) {
    // One frame's cells at a time: the current frame's, which the rows show.
    _thumb_builder = new ThumbBuilder(this, 1, 1);
    _thumb_builder->on_ready = [this](int, const std::vector<qint64>& key, const QImage& img) {
        // The memo's limit follows the number of rows but never drops under 64: 5 rows give 64, 12
        // rows give 96. The image is stored before the rows hear of it.
        thumb_memo.put(key, img, std::max<size_t>(64, 8 * static_cast<size_t>(cell_rows.size())));
        // The builder knows nothing of rows, so each one is handed the key along with the image.
        for (CellRow* row : cell_rows) row->_thumb_made(key, img);
    };
    // Once the builder resumes, the rows are gone through again and their pictures ordered anew.
    _thumb_builder->on_resume = [this] { refresh_cell_thumbs(); };
    setMinimumWidth(320);
    setMaximumWidth(480);
    setStyleSheet(QStringLiteral("background:#222;"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 4);
    outer->setSpacing(4);

    _build_header();

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    // The container is resized to the width of the view, so the rows are meant to fit and need no
    // sideways scrolling.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea{border:none;background:#222;}"));
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it and the rows inside.
    _cell_container = new QWidget;
    _cell_container->setStyleSheet(QStringLiteral("background:#222;"));
    _cell_layout = new QVBoxLayout(_cell_container);
    _cell_layout->setContentsMargins(0, 0, 0, 0);
    _cell_layout->setSpacing(6);
    // The stretch stays the last item of the layout and pushes the rows to the top when they do
    // not fill the view. _rebuild_rows counts on it being there.
    _cell_layout->addStretch();
    _scroll->setWidget(_cell_container);
    // The only item with a stretch factor, so the list takes the spare height while the rows of
    // buttons keep theirs.
    outer->addWidget(_scroll, 1);
    outer->addWidget(_separator());

    _build_rough_row();
    outer->addWidget(_separator());
    _build_vis_row();
    outer->addWidget(_separator());

    cell_rows.clear();
    _rebuild_rows();
    // Comes last, when the cell rows and the buttons of every section exist.
    _on_select(LAYER_LINE);
}

LayerPanel::~LayerPanel() {
    // Rows let go by a rebuild have no parent; the current ones go with the
    // container.
    for (const QPointer<CellRow>& r : _discarded) delete r.data();
}

// The caller places the line in the layout; the panel is its parent and destroys it.
QFrame* LayerPanel::_separator() {
    auto* f = new QFrame(this);
    f->setFrameShape(QFrame::HLine);
    f->setStyleSheet(QStringLiteral("color:#444;"));
    return f;
}

void LayerPanel::_build_header() {
    // The cast is unchecked: it holds because the constructor has made a QVBoxLayout the panel's
    // layout before this runs. The other two _build functions rest on the same thing.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("セル"), this);
    title->setStyleSheet(QStringLiteral("color:white;font-size:13px;font-weight:bold;"));
    title_row->addWidget(title);
    title_row->addStretch();

    _solo_btn = new QPushButton(QStringLiteral("solo  Ctrl+Q"), this);
    _solo_btn->setCheckable(true);
    _solo_btn->setFixedHeight(24);
    _solo_btn->setToolTip(QStringLiteral("現在のセル以外を薄く表示  Ctrl+Q"));
    _solo_btn->setStyleSheet(SOLO_STYLE);
    // clicked, unlike toggled, is not sent by setChecked(), so code can set the button to match
    // the state without starting another toggle.
    connect(_solo_btn, &QPushButton::clicked, this, [this] { _toggle_solo_dim(); });
    title_row->addWidget(_solo_btn);

    _clear_btn = new QPushButton(QStringLiteral("レイヤクリア"), this);
    _clear_btn->setFixedHeight(24);
    _clear_btn->setToolTip(QStringLiteral("現在レイヤーをクリア"));
    _clear_btn->setStyleSheet(CLEAR_STYLE);
    connect(_clear_btn, &QPushButton::clicked, this, [this] { canvas->clear(); });
    title_row->addWidget(_clear_btn);

    _cell_clear_btn = new QPushButton(QStringLiteral("セル"), this);
    _cell_clear_btn->setFixedHeight(24);
    _cell_clear_btn->setToolTip(QStringLiteral("現在セルの全レイヤーを全フレームでクリア"));
    _cell_clear_btn->setStyleSheet(CELL_CLEAR_STYLE);
    connect(_cell_clear_btn, &QPushButton::clicked, this, [this] { _clear_current_cell(); });
    title_row->addWidget(_cell_clear_btn);

    _all_clear_btn = new QPushButton(QStringLiteral("全"), this);
    _all_clear_btn->setFixedHeight(24);
    _all_clear_btn->setToolTip(QStringLiteral("現在フレームの全セル（黒線・色線・塗り）をクリア"));
    _all_clear_btn->setStyleSheet(ALL_CLEAR_STYLE);
    connect(_all_clear_btn, &QPushButton::clicked, this, [this] { _clear_all_cells(); });
    title_row->addWidget(_all_clear_btn);
    outer->addLayout(title_row);
}

void LayerPanel::_build_rough_row() {
    auto* outer = static_cast<QVBoxLayout*>(layout());
    // Both looks are kept as members because this button has no checked rule in its sheet: whoever
    // changes its state has to swap the sheet as well.
    _rough_off = QStringLiteral(
        "QPushButton{color:#ffaaaa;background:#3a2a2a;border:1px solid #664444;padding:1px 6px;"
        "font-size:13px;border-radius:4px;}");
    _rough_on = QStringLiteral(
        "QPushButton{color:#ffcccc;background:#5a3a3a;border:2px solid #ff6666;padding:1px 6px;"
        "font-size:13px;border-radius:4px;}");
    auto* rough_row = new QHBoxLayout;
    rough_row->setContentsMargins(2, 2, 2, 2);
    rough_row->setSpacing(4);
    auto* lbl = new QLabel(QStringLiteral("ラフ"), this);
    lbl->setStyleSheet(QStringLiteral("color:#ffaaaa;font-size:13px;font-weight:bold;"));
    lbl->setFixedWidth(32);
    rough_row->addWidget(lbl);
    rough_btn = new QPushButton(QStringLiteral("ラフレイヤー"), this);
    rough_btn->setCheckable(true);
    rough_btn->setFixedHeight(28);
    rough_btn->setStyleSheet(_rough_off);
    rough_btn->setToolTip(QStringLiteral("ラフレイヤーの表示/選択"));
    connect(rough_btn, &QPushButton::clicked, this, [this] { _toggle_rough(); });
    rough_row->addWidget(rough_btn, 1);
    rough_vis = new QPushButton(QStringLiteral("●"), this);
    rough_vis->setCheckable(true);
    rough_vis->setChecked(true);
    rough_vis->setFixedSize(28, 28);
    // The sheet has to agree with the checked state set above, as it does not follow the state by
    // itself. The dot has the same look as the visibility buttons in the cell rows.
    rough_vis->setStyleSheet(CellRow::_vis_style(true));
    rough_vis->setToolTip(QStringLiteral("ラフレイヤーの表示/非表示"));
    connect(rough_vis, &QPushButton::clicked, this, [this] { _rough_vis_toggled(); });
    rough_row->addWidget(rough_vis);
    outer->addLayout(rough_row);
}

void LayerPanel::_build_vis_row() {
    auto* outer = static_cast<QVBoxLayout*>(layout());
    // Both strings must be set before the loop below, which gives the first to each new button and
    // hands both on with every click.
    _vis_tog_on = QStringLiteral(
        "QPushButton{color:white;background:#2a4a2a;border:2px solid #55aa55;font-size:12px;"
        "font-weight:bold;border-radius:4px;padding:1px 4px;}QPushButton:hover{background:#3a5a3a;}");
    _vis_tog_off = QStringLiteral(
        "QPushButton{color:#666;background:#1e1e1e;border:1px solid #444;font-size:12px;"
        "border-radius:4px;padding:1px 4px;text-decoration:line-through;}"
        "QPushButton:hover{background:#2a2a2a;}");
    auto* vis_row = new QHBoxLayout;
    vis_row->setContentsMargins(2, 2, 2, 2);
    vis_row->setSpacing(3);
    struct Kind {
        // Points at the panel's member for this button, so that one loop can create all three and
        // still fill the named members.
        QPushButton** btn;
        const char* text;
        const char* tip;
        LayerKind kind;
    };
    const Kind kinds[] = {
        {&_all_line_vis_btn, "全黒", "全セルの黒線レイヤーを一括表示/非表示", LayerKind::line},
        {&_all_color_vis_btn, "全色", "全セルの色線レイヤーを一括表示/非表示", LayerKind::color},
        {&_all_shadow_vis_btn, "全塗", "全セルの塗りレイヤーを一括表示/非表示", LayerKind::shadow}};
    for (const Kind& k : kinds) {
        auto* b = new QPushButton(QString::fromUtf8(k.text), this);
        b->setCheckable(true);
        b->setChecked(true);
        b->setFixedHeight(22);
        b->setStyleSheet(_vis_tog_on);
        b->setToolTip(QString::fromUtf8(k.tip));
        // Copied to a local so that the lambda holds the value itself; the table is gone once this
        // function returns, long before the first click.
        const LayerKind kind = k.kind;
        // The button has already flipped when clicked arrives, so `checked` is the wanted
        // visibility and not the earlier one.
        connect(b, &QPushButton::clicked, this,
                [this, kind](bool checked) { _toggle_all_layer_vis(kind, checked, _vis_tog_on, _vis_tog_off); });
        // The three kind buttons weigh 2 each and the seven pen colours 1 each, 13 shares of the
        // row in all, which leaves the longer labels more room.
        vis_row->addWidget(b, 2);
        *k.btn = b;
    }
    for (const ColorPenEntry& e : COLOR_PEN_COLORS_LP()) {
        auto* b = new QPushButton(e.name, this);
        b->setCheckable(true);
        b->setChecked(true);
        b->setFixedHeight(22);
        b->setStyleSheet(color_pen_style(e.hex, e.text));
        b->setToolTip(e.name + QStringLiteral("(") + e.hex +
                      QStringLiteral(")の色線レイヤーを表示中の全セルで一括隠し"));
        const QString hex = e.hex;
        connect(b, &QPushButton::clicked, this, [this, hex](bool checked) { _toggle_color_pen_vis(hex, checked); });
        vis_row->addWidget(b, 1);
        // Found again by the hex text exactly as the table spells it. Two entries with the same
        // hex would leave only the later button here.
        _color_pen_vis_btns.insert(e.hex, b);
    }
    outer->addLayout(vis_row);
}

// ---- Row list ----

void LayerPanel::_rebuild_rows(bool scroll_to_end) {
    // The old rows are taken out but not deleted, since the rebuild may have been called from a
    // handler of one of them. Each is hidden before it loses its parent, because a widget without
    // a parent is a window of its own.
    for (CellRow* row : cell_rows) {
        row->discard();
        row->hide();
        _cell_layout->removeWidget(row);
        row->setParent(nullptr);
        // From here on this list alone keeps the row: it has left the layout and has no parent to
        // destroy it.
        _discarded.emplace_back(row);
    }
    cell_rows.clear();
    // Without a canvas the list just ends up empty.
    const int n = canvas ? static_cast<int>(canvas->cells.size()) : 0;
    for (int i = 0; i < n; ++i) {
        auto* row = new CellRow(
            this, canvas, i, [this](int li) { _on_select(li); },
            [this](int s, int d) { _reorder_cells(s, d); }, [this](CellRow* r) { _delete_cell_row(r); });
        // Inserted before the closing stretch, so the rows keep the order of the cells. With only
        // the stretch left, count is 1 and the first row goes to index 0, the next to index 1.
        _cell_layout->insertWidget(_cell_layout->count() - 1, row);
        cell_rows.append(row);
    }
    // This and the delete buttons go through the whole of cell_rows, so both wait until the last
    // row is in.
    _order_row_thumbs();
    _update_delete_btns();
    // The list starts from its top (or end) and then shows the current row.
    _rebuilt_to_end = scroll_to_end;
    show_current_layer();
    if (!_discarded.empty()) _schedule_reap();
}

void LayerPanel::_schedule_reap() {
    // Several rebuilds in a row share one timer; the rows of all of them are in the list by the
    // time it fires.
    if (_reap_scheduled) return;
    _reap_scheduled = true;
    // A zero delay runs once control is back in the event loop. If the panel goes first, the timer
    // is dropped with it and the destructor deletes the rows.
    QTimer::singleShot(0, this, [this] { _reap_rows(); });
}

void LayerPanel::_reap_rows() {
    // Cleared first, so that a rebuild set off by the deletions below can schedule a run of its
    // own.
    _reap_scheduled = false;
    // A rebuild from inside a drag, a menu or a dialog may have let go a
    // row whose handler is still on the stack under that loop; a deferred
    // delete would run inside the loop, so wait until none runs.
    if (CellRow::drags_running() > 0 || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget()) {
        // Set again while the retry is pending, or every rebuild in that time would start a
        // further timer.
        _reap_scheduled = true;
        QTimer::singleShot(REAP_RETRY_MS, this, [this] { _reap_rows(); });
        return;
    }
    std::vector<QPointer<CellRow>> rows;
    // The deletions work on a local list, so a rebuild that happens during one can add to
    // _discarded without disturbing the loop.
    rows.swap(_discarded);
    for (const QPointer<CellRow>& r : rows) delete r.data();
}

// The rows show the current frame: work for any other is dropped.
void LayerPanel::_thumbs_follow_current() {
    if (!canvas) return;
    // First and last frame are the same, so the range to keep is the current frame alone.
    _thumb_builder->keep_frames(canvas->current_frame, canvas->current_frame);
    _thumb_builder->set_focus(canvas->current_frame);
}

void LayerPanel::refresh_cell_thumbs() {
    // Counts the calls made through here only; a rebuild goes straight to _order_row_thumbs and
    // leaves the number alone.
    ++_cell_thumb_refreshes;
    _order_row_thumbs();
}

void LayerPanel::_order_row_thumbs() {
    if (!canvas) return;
    // The builder is moved to the current frame before the order, so leftovers of the frame shown
    // before do not compete with it.
    _thumbs_follow_current();
    std::vector<ThumbBuilder::Picture> wanted;
    // Every row is asked, and only those that return a picture to be made go into the order.
    for (CellRow* row : cell_rows)
        if (std::optional<ThumbBuilder::Picture> p = row->_refresh_thumb()) wanted.push_back(std::move(*p));
    // Nothing while a stroke draws on the frame: an order's shallow copies
    // of its layers would make the stroke's next segment copy the layer it
    // draws on. The stroke's end refreshes the rows, which orders them.
    if (canvas->drawing) wanted.clear();
    _thumb_builder->order(canvas->current_frame, std::move(wanted), 0);
}

void LayerPanel::wait_thumbs() { _thumb_builder->wait_idle(); }

void LayerPanel::_update_delete_btns() {
    // The last cell cannot be deleted: its button is disabled while it is alone and comes back
    // with the second row.
    const bool one = cell_rows.size() == 1;
    for (CellRow* row : cell_rows) row->_del_btn->setEnabled(!one);
}

// ---- Per-layer lists ----

void set_layer_visible(Canvas& c, int li, bool visible) {
    // A negative index stands for no layer and is ignored. An index past the end is allowed: the
    // list is first filled up with visible entries, so setting layer 4 in a list of 2 appends
    // entries 2, 3 and 4 as true and then writes the last.
    if (li < 0) return;
    while (c.layer_visible.size() <= li) c.layer_visible.append(true);
    c.layer_visible[li] = visible;
}

void set_layer_opacity(Canvas& c, int li, double opacity) {
    // Filled up in the same way, with 1.0, so layers that were never given an opacity count as
    // fully opaque.
    if (li < 0) return;
    while (c.layer_opacity.size() <= li) c.layer_opacity.append(1.0);
    // Stored as given, without clamping; keeping to the range is up to the caller.
    c.layer_opacity[li] = opacity;
}
