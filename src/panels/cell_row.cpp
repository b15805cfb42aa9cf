// A cell row's construction, thumbnail, controls and active state.
#include "panels/cell_row.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/cell_names.h"
#include "app/numeric.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "raster/area_scale.h"

namespace {

// Style of a pressed layer button, with BS_OFF for the others. _build copies both into the row,
// and set_active_layer swaps between them.
const QString BS_ON = QStringLiteral(
    "color:white;background:#445566;border:2px solid #99aaff;padding:2px 4px;font-size:13px;"
    "font-weight:bold;border-radius:4px;");
const QString BS_OFF = QStringLiteral(
    "color:#bbb;background:#383838;border:1px solid #555;padding:2px 4px;font-size:13px;"
    "border-radius:4px;");

}  // namespace

std::function<Qt::DropAction(QDrag*)> CellRow::run_drag;
std::function<QObject*(const QDropEvent*)> CellRow::drop_source;
int CellRow::_drags_running = 0;

// The row starts without a parent, so whoever creates it must place it in a layout or own it.
// _build runs in the body because it already reads canvas and cell_pos through cell_info.
// on_select and on_delete may be empty; they are tested before each call here.
CellRow::CellRow(LayerPanel* layer_panel, Canvas* canvas_, int cell_pos_,
                 std::function<void(int)> on_select_, std::function<void(int, int)> on_reorder_,
                 std::function<void(CellRow*)> on_delete_)
    : QWidget(nullptr),
      _layer_panel(layer_panel),
      canvas(canvas_),
      cell_pos(cell_pos_),
      on_select(std::move(on_select_)),
      on_reorder(std::move(on_reorder_)),
      on_delete(std::move(on_delete_)) {
    setAcceptDrops(true);
    _build();
}

// Looks the cell up by position on every call instead of keeping a pointer. The result points into
// canvas->cells, so it must not be held across a change to that vector. With three cells,
// positions 0 to 2 give a cell; -1, 3 or a null canvas give null, which callers have to test.
CellInfo* CellRow::cell_info() {
    if (!canvas || cell_pos < 0 || cell_pos >= static_cast<int>(canvas->cells.size())) return nullptr;
    return &canvas->cells[static_cast<size_t>(cell_pos)];
}

// Shares the bounds checks of the other overload; the cast only drops const for the lookup, and
// the cell comes back const again.
const CellInfo* CellRow::cell_info() const { return const_cast<CellRow*>(this)->cell_info(); }

QString CellRow::_vis_style(bool on) {
    if (on)
        return QStringLiteral(
            "QPushButton{background:#333;border:1px solid #555;border-radius:3px;font-size:13px;"
            "color:#ddd;padding:0;}QPushButton:hover{background:#444;}");
    return QStringLiteral(
        "QPushButton{background:#1a1a1a;border:1px solid #333;border-radius:3px;font-size:13px;"
        "color:#444;padding:0;text-decoration:line-through;}QPushButton:hover{background:#222;}");
}

QString CellRow::_lock_style(bool locked) {
    if (locked)
        return QStringLiteral(
            "QPushButton{background:#553300;border:2px solid #ffaa00;border-radius:3px;font-size:13px;"
            "color:#ffcc44;padding:0;}");
    return QStringLiteral(
        "QPushButton{background:#2a2a2a;border:1px solid #555;border-radius:3px;font-size:13px;"
        "color:#666;padding:0;}QPushButton:hover{background:#333;}");
}

QString CellRow::thumb_plain_style() {
    return QStringLiteral("background:#111;border:2px solid #555;border-radius:2px;");
}
// The border lies inside the label's fixed 50 by 50 pixels: 3px here leaves 44 by 44 for the
// picture, while the 2px of the plain and target styles leaves 46 by 46.
QString CellRow::thumb_active_style() {
    return QStringLiteral("background:#111;border:3px solid #5599ee;border-radius:3px;");
}
QString CellRow::thumb_target_style() {
    return QStringLiteral("background:#1e2e3e;border:2px solid #4488cc;border-radius:2px;");
}

// Pairs of shown text and stored mode, built on the first call. The order is the combo's order,
// and the first entry is what _build shows when a cell has no known mode. The texts must stay
// distinct, because the combo's handler finds the mode by its text.
const std::vector<std::pair<QString, QString>>& CellRow::blend_entries() {
    static const std::vector<std::pair<QString, QString>> e{
        {QStringLiteral("標準"), QStringLiteral("normal")},
        {QStringLiteral("乗算"), QStringLiteral("multiply")},
        {QStringLiteral("加算"), QStringLiteral("add")},
        {QStringLiteral("オーバ"), QStringLiteral("overlay")}};
    return e;
}

// Creates the whole row once, top to bottom, from the state of the canvas at this moment. Each
// control gets its initial value before its signal is connected, so building a row writes nothing
// back into the document.
void CellRow::_build() {
    const CellInfo* ci = cell_info();
    // Works on a copy, so a row whose cell is missing is still built, from a default CellInfo, and
    // no pointer into the cell vector is kept.
    const CellInfo cell = ci ? *ci : CellInfo{};
    const QString colour = cell_color_at(cell_pos);

    // A sheet without a selector also applies to the child widgets, so a child that needs another
    // background has to set its own.
    setStyleSheet(QStringLiteral("background:#2a2a2a; border-radius:4px;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(4, 3, 4, 3);
    main->setSpacing(4);

    _color_bar = new QLabel(this);
    _color_bar->setFixedSize(4, 34);
    _color_bar->setStyleSheet(QStringLiteral("background:") + colour + QStringLiteral(";border-radius:2px;"));
    main->addWidget(_color_bar, 0, Qt::AlignVCenter);

    auto* thumb_col = new QVBoxLayout;
    thumb_col->setContentsMargins(0, 0, 0, 0);
    thumb_col->setSpacing(1);
    _thumb_lbl = new QLabel(this);
    _thumb_lbl->setFixedSize(50, 50);
    _thumb_lbl->setStyleSheet(thumb_plain_style());
    _thumb_lbl->setAlignment(Qt::AlignCenter);
    _thumb_lbl->setScaledContents(false);
    thumb_col->addWidget(_thumb_lbl);
    _order_lbl = new QLabel(cell_name(cell_pos), this);
    _order_lbl->setTextFormat(Qt::PlainText);
    _order_lbl->setFixedWidth(50);
    _order_lbl->setAlignment(Qt::AlignCenter);
    _order_lbl->setStyleSheet(
        QStringLiteral("color:#aaa;font-size:16px;font-weight:bold;background:transparent;"));
    thumb_col->addWidget(_order_lbl);
    main->addLayout(thumb_col, 0);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(3);
    main->addLayout(right, 1);

    // Top line: handle, label, blend mode, cell visibility, lock, delete.
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    auto* handle = new QLabel(QStringLiteral("="), this);
    handle->setStyleSheet(QStringLiteral("color:#555; font-size:16px;"));
    handle->setFixedWidth(14);
    handle->setCursor(Qt::SizeVerCursor);
    top->addWidget(handle);

    auto* label_box = new QWidget(this);
    auto* label_lay = new QHBoxLayout(label_box);
    label_lay->setContentsMargins(0, 0, 0, 0);
    label_lay->setSpacing(0);
    // A cell without a label is named from its position, counted from one: position 0 gives セル1. A
    // label that is set but empty stays empty.
    const QString label_text =
        cell.label ? *cell.label : QStringLiteral("セル%1").arg(cell_pos + 1);
    _label_lbl = new QLabel(label_box);
    // The label is the user's or a file's text: never read as markup.
    _label_lbl->setTextFormat(Qt::PlainText);
    _label_lbl->setText(label_text);
    QFont f;
    const QString family = QApplication::font().family();
    f.setFamily(family.isEmpty() ? QStringLiteral("sans-serif") : family);
    f.setPixelSize(12);
    f.setBold(true);
    _label_lbl->setFont(f);
    _label_lbl->setStyleSheet(QStringLiteral("color:") + colour +
                              QStringLiteral("; background:transparent; border-radius:2px; padding:0 2px;"));
    _label_lbl->setFixedHeight(22);
    _label_lbl->setMinimumWidth(30);
    _label_lbl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _label_lbl->setToolTip(QStringLiteral("ダブルクリックでセル名を変更"));
    label_lay->addWidget(_label_lbl);
    _label_edit = new QLineEdit(label_text, label_box);
    _label_edit->setFixedHeight(22);
    _label_edit->setStyleSheet(QStringLiteral(
        "QLineEdit{background:#333;color:#fff;border:1px solid #55aaff;border-radius:2px;"
        "font-size:12px;padding:0 2px;}"));
    // The editor sits in the same box as the label and stays hidden until a rename, so the two
    // take turns in one place.
    _label_edit->hide();
    label_lay->addWidget(_label_edit);
    _label_lbl->installEventFilter(this);
    // Qt emits editingFinished on Enter and also when the field loses focus, so _finish_label_edit
    // has to cope with both.
    connect(_label_edit, &QLineEdit::editingFinished, this, &CellRow::_finish_label_edit);
    _label_edit->installEventFilter(this);
    top->addWidget(label_box, 1);

    _blend_combo = new QComboBox(this);
    _blend_combo->setFixedSize(52, 22);
    for (const auto& [text, mode] : blend_entries()) _blend_combo->addItem(text, mode);
    {
        // Index 0 stands when the canvas has no mode for this cell or has one that is not in the
        // list; the stored value is left alone. A stored "multiply" is found at index 1. The empty
        // iterator only gives the conditional its type for a null canvas and is never compared.
        int shown = 0;
        const auto it = canvas ? canvas->cell_blend_modes.find(cell.name)
                               : std::map<QString, QString>::const_iterator{};
        if (canvas && it != canvas->cell_blend_modes.end()) {
            const int i = _blend_combo->findData(it->second);
            if (i >= 0) shown = i;
        }
        _blend_combo->setCurrentIndex(shown);
    }
    _blend_combo->setStyleSheet(QStringLiteral(
        "QComboBox{background:#2a2a2a;color:#ccc;border:1px solid #555;border-radius:3px;"
        "font-size:10px;padding:0 2px;}"
        "QComboBox::drop-down{width:14px;border:none;}"
        "QComboBox::down-arrow{width:8px;height:8px;}"
        "QComboBox QAbstractItemView{background:#2a2a2a;color:#ccc;border:1px solid #666;"
        "selection-background-color:#3366aa;}"));
    // This signal also fires when code changes the selection, not just the user. Any later
    // setCurrentIndex that should not write to the canvas needs its signals blocked.
    connect(_blend_combo, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        QString mode = QStringLiteral("normal");
        for (const auto& [t, m] : blend_entries())
            if (t == text) mode = m;
        _on_blend_changed(mode);
    });
    top->addWidget(_blend_combo);

    const int idx[3] = {cell.line, cell.color, cell.shadow};
    // One visible layer is enough for the cell to count as shown. Without a canvas the result is
    // false, so the button starts in its visible state.
    const bool all_hidden = canvas && !canvas->is_layer_visible(idx[0]) &&
                            !canvas->is_layer_visible(idx[1]) && !canvas->is_layer_visible(idx[2]);
    _cell_vis_btn = new QPushButton(QStringLiteral("●"), this);
    _cell_vis_btn->setCheckable(true);
    _cell_vis_btn->setFixedSize(28, 24);
    _cell_vis_btn->setToolTip(QStringLiteral("このセル全体の表示/非表示"));
    _cell_vis_btn->setChecked(!all_hidden);
    _cell_vis_btn->setStyleSheet(_vis_style(!all_hidden));
    connect(_cell_vis_btn, &QPushButton::clicked, this, [this] { _toggle_cell_vis(); });
    top->addWidget(_cell_vis_btn);

    // The cell counts as locked only if all three layers are in the set. With just one or two
    // locked the button starts unlocked, and the next click locks all three.
    _locked = canvas && canvas->locked_layers.contains(cell.line) &&
              canvas->locked_layers.contains(cell.color) && canvas->locked_layers.contains(cell.shadow);
    _lock_btn = new QPushButton(_locked ? QStringLiteral("■") : QStringLiteral("◎"), this);
    _lock_btn->setCheckable(true);
    _lock_btn->setFixedSize(28, 24);
    _lock_btn->setToolTip(QStringLiteral("このセルをロック（描画不可）"));
    _lock_btn->setChecked(_locked);
    _lock_btn->setStyleSheet(_lock_style(_locked));
    connect(_lock_btn, &QPushButton::clicked, this, [this] { _toggle_lock(); });
    top->addWidget(_lock_btn);

    _del_btn = new QPushButton(QStringLiteral("×"), this);
    _del_btn->setFixedSize(22, 24);
    _del_btn->setToolTip(QStringLiteral("このセルを削除"));
    _del_btn->setStyleSheet(QStringLiteral(
        "QPushButton{color:#bb4444;background:#2a1a1a;border:1px solid #553333;border-radius:3px;"
        "font-size:13px;padding:0;}QPushButton:hover{background:#3a2020;}"));
    // Hands over the row itself, not its position. A discarded row no longer reports clicks.
    connect(_del_btn, &QPushButton::clicked, this, [this] {
        if (!_discarded && on_delete) on_delete(this);
    });
    top->addWidget(_del_btn);
    right->addLayout(top);

    // Layer line: select and visibility button per layer.
    _bs_on = BS_ON;
    _bs_off = BS_OFF;
    auto* layers = new QHBoxLayout;
    layers->setSpacing(4);
    const std::pair<int, QString> kinds[3] = {{cell.line, QStringLiteral("黒線")},
                                              {cell.color, QStringLiteral("色線")},
                                              {cell.shadow, QStringLiteral("塗り")}};
    // Both button maps are keyed by layer index, so the three indices of a cell must differ; a
    // repeated one would leave only the later button reachable through the maps.
    for (int k = 0; k < 3; ++k) {
        const auto& [li, text] = kinds[k];
        auto* col = new QHBoxLayout;
        col->setSpacing(2);
        col->setContentsMargins(0, 0, 0, 0);
        auto* b = new QPushButton(text, this);
        b->setCheckable(true);
        b->setFixedHeight(24);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setStyleSheet(_bs_off);
        b->setToolTip(text + QStringLiteral("レイヤーを選択"));
        col->addWidget(b, 1);
        _btns[li] = b;
        // The index and text are copied into the lambda, since the bindings refer to the local
        // array, which is gone once _build returns.
        connect(b, &QPushButton::clicked, this, [this, li = li, text = text] { _on_layer_btn(li, text); });

        const bool vis = !canvas || canvas->is_layer_visible(li);
        auto* v = new QPushButton(QStringLiteral("●"), this);
        v->setCheckable(true);
        v->setFixedSize(22, 24);
        v->setToolTip(QStringLiteral("レイヤーの表示/非表示を切替"));
        v->setChecked(vis);
        v->setStyleSheet(_vis_style(vis));
        col->addWidget(v);
        _vis_btns[li] = v;
        // A checkable button has already flipped when clicked arrives, so `checked` is the new
        // state.
        connect(v, &QPushButton::clicked, this, [this, li = li](bool checked) { _vis_toggled(li, checked); });
        layers->addLayout(col);
        if (k < 2) {
            auto* sep = new QFrame(this);
            sep->setFrameShape(QFrame::VLine);
            sep->setStyleSheet(QStringLiteral("color:#444;"));
            layers->addWidget(sep);
        }
    }
    right->addLayout(layers);

    // Opacity line.
    auto* opac = new QHBoxLayout;
    opac->setSpacing(4);
    auto* opac_lbl = new QLabel(QStringLiteral("濃度"), this);
    opac_lbl->setStyleSheet(QStringLiteral("color:#888;font-size:13px;"));
    opac_lbl->setFixedWidth(28);
    opac->addWidget(opac_lbl);
    _opac_slider = new QSlider(Qt::Horizontal, this);
    _opac_slider->setRange(0, 100);
    _opac_slider->setToolTip(QStringLiteral("セル全体の不透明度"));
    _opac_slider->setFixedHeight(14);
    // The line layer stands for the whole cell, as the slider writes the same opacity to all three
    // layers. Rounding matters: in doubles 0.29 * 100.0 comes out just below 29, which truncation
    // would show as 28.
    const int pct = canvas ? round_half_even(canvas->opacity_of(cell.line) * 100.0) : 100;
    {
        const QSignalBlocker block(_opac_slider);
        _opac_slider->setValue(pct);
    }
    // Connected after the initial value, or opening a row would write the line layer's opacity
    // over the other two. The slot uses _opac_val_lbl, created a few lines below, so the slider
    // must not move in between.
    connect(_opac_slider, &QSlider::valueChanged, this, &CellRow::_on_opacity_changed);
    _opac_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal{background:#333;height:5px;border-radius:2px;}"
        "QSlider::handle:horizontal{background:#aaa;width:11px;height:11px;border-radius:5px;"
        "margin:-3px 0;}"
        "QSlider::sub-page:horizontal{background:#5588cc;border-radius:2px;}"));
    opac->addWidget(_opac_slider, 1);
    // Reads the slider rather than pct, so the text agrees with the value after clamping to 0 to
    // 100.
    _opac_val_lbl = new QLabel(QString::number(_opac_slider->value()) + QStringLiteral("%"), this);
    _opac_val_lbl->setStyleSheet(QStringLiteral("color:#aaa;font-size:13px;"));
    _opac_val_lbl->setFixedWidth(32);
    opac->addWidget(_opac_val_lbl);
    right->addLayout(opac);
}

// ---- Thumbnail ----

std::optional<ThumbBuilder::Picture> CellRow::_refresh_thumb() {
    // Brings the thumbnail up to date, or returns what is needed to make it. An empty result means
    // there is nothing left to build: the cell or frame does not exist, the picture is current,
    // the memo had it, or it was made on the spot.
    const CellInfo* ci = cell_info();
    const int f = canvas ? canvas->current_frame : 0;
    if (!ci || f < 0 || f >= canvas->frames.size()) {
        _thumb_lbl->clear();
        _thumb_key.clear();
        // With the wanted key empty, _thumb_made turns away a picture that was requested earlier
        // and arrives after the cell or frame has gone.
        _thumb_want.clear();
        _thumb_place = {0, 0};
        return std::nullopt;
    }
    // A picture of another frame or cell (a step, a frame inserted before
    // this one, a new document) is never shown while this one's is made.
    const std::pair<FrameId, qint64> place{canvas->frames.frame_id(f), ci->uid};
    // Only a change of place blanks the label. After an edit in the same frame and cell the old
    // picture stays up until the new one is ready, which avoids a flicker.
    if (place != _thumb_place) {
        _thumb_lbl->clear();
        _thumb_key.clear();
        _thumb_place = place;
    }
    const int lis[3] = {ci->color, ci->shadow, ci->line};  // black line on top
    // Identities only: nothing is read or unpacked to learn that a picture
    // is still current.
    const FrameSnapshot snap = canvas->frames.snapshot(f);
    // The key is width, height, then the identities of the colour, shadow and line layers, with -1
    // for an index outside the snapshot. A 1920 by 1080 canvas with identities 7, 9 and 12 gives
    // {1920, 1080, 7, 9, 12}; if the line layer's identity becomes 15, the last number differs and
    // the picture is out of date.
    std::vector<qint64> key{canvas->W, canvas->H};
    for (int li : lis)
        key.push_back(li >= 0 && li < static_cast<int>(snap.size()) ? snap[static_cast<size_t>(li)].identity : -1);
    // Recorded before the early returns, so it names the latest state even when nothing is built.
    // If an edit requests picture B and an undo brings back A, which is still shown, the wanted
    // key is A again and a late B is refused.
    _thumb_want = key;
    if (key == _thumb_key) return std::nullopt;
    CellThumbMemo* memo = _layer_panel ? &_layer_panel->thumb_memo : nullptr;
    // The memo belongs to the panel, so a picture can be found there without composing anything.
    // Setting _thumb_key makes a later delivery of the same key do nothing.
    if (const QImage* seen = memo ? memo->find(key) : nullptr) {
        _thumb_lbl->setPixmap(QPixmap::fromImage(*seen));
        _thumb_key = std::move(key);
        return std::nullopt;
    }
    std::vector<StoredLayer> layers;
    for (int li : lis)
        if (li >= 0 && li < static_cast<int>(snap.size())) layers.push_back(snap[static_cast<size_t>(li)]);
    RowComposer source = cell_thumb_source(layers, QSize(canvas->W, canvas->H), canvas->_blank_layer());
    const QSize size = area_fit_size(canvas->W, canvas->H, THUMB_BOUND.width(), THUMB_BOUND.height());
    // Without a panel the picture is composed and scaled here at once. _thumb_made accepts it
    // because the wanted key was set above.
    if (!_layer_panel) {
        _thumb_made(key, area_scaled(source, size));
        return std::nullopt;
    }
    // _thumb_key is still the old one at this point, so another call before delivery returns the
    // same picture again. The caller passes the finished image to _thumb_made with this key.
    return ThumbBuilder::Picture{std::move(key), std::move(source), size};
}

void CellRow::_thumb_made(const std::vector<qint64>& key, const QImage& img) {
    // Drops an image that no longer matches the latest request, and a second copy of the one
    // already shown. This is what lets pictures arrive late or out of order.
    if (key != _thumb_want || key == _thumb_key) return;
    _thumb_lbl->setPixmap(QPixmap::fromImage(img));
    _thumb_key = key;
    ++_thumb_renders;
}

// ---- Controls ----

void CellRow::_on_opacity_changed(int val) {
    _opac_val_lbl->setText(QString::number(val) + QStringLiteral("%"));
    const CellInfo* ci = cell_info();
    if (!ci || _discarded) return;
    // Slider percent becomes a fraction, the same for all three layers: 45 is stored as 0.45.
    for (int li : {ci->line, ci->color, ci->shadow}) set_layer_opacity(*canvas, li, val / 100.0);
    // The cached composites were blended with the old opacity, so they are dropped before the
    // repaint is requested.
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void CellRow::_on_blend_changed(const QString& mode) {
    const CellInfo* ci = cell_info();
    if (!ci || _discarded) return;
    // Keyed by the cell's name, not its position, so the mode stays with the cell when the order
    // changes; cells with equal names would share one mode.
    canvas->cell_blend_modes[ci->name] = mode;
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void CellRow::_vis_toggled(int li, bool checked) {
    // The lookup only confirms that the canvas and cell still exist; `li` is used as given.
    if (!cell_info() || _discarded) return;
    set_layer_visible(*canvas, li, checked);
    if (QPushButton* b = _vis_btns.value(li)) b->setStyleSheet(_vis_style(checked));
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void CellRow::_toggle_cell_vis() {
    const CellInfo* ci = cell_info();
    if (!ci || _discarded) return;
    // The click has already flipped the button, so its state is the one to apply. Layers that
    // differed before all end up the same.
    const bool checked = _cell_vis_btn->isChecked();
    _cell_vis_btn->setStyleSheet(_vis_style(checked));
    for (int li : {ci->line, ci->color, ci->shadow}) {
        set_layer_visible(*canvas, li, checked);
        if (QPushButton* b = _vis_btns.value(li)) {
            // setChecked does not emit clicked, so _vis_toggled is not run for each layer, and the
            // cache is dropped once after the loop.
            b->setChecked(checked);
            b->setStyleSheet(_vis_style(checked));
        }
    }
    canvas->_invalidate_all_composite_cache();
    canvas->update();
}

void CellRow::_toggle_lock() {
    const CellInfo* ci = cell_info();
    if (!ci || _discarded) return;
    _locked = _lock_btn->isChecked();
    _lock_btn->setText(_locked ? QStringLiteral("■") : QStringLiteral("◎"));
    _lock_btn->setStyleSheet(_lock_style(_locked));
    // Locks are kept per layer, so the cell's lock is written as three entries. No repaint is
    // requested, because the drawn picture does not depend on them here.
    for (int li : {ci->line, ci->color, ci->shadow}) {
        if (_locked)
            canvas->locked_layers.insert(li);
        else
            canvas->locked_layers.remove(li);
    }
}

void CellRow::_on_layer_btn(int layer_idx, const QString& label) {
    if (_discarded) return;
    // The layer is selected before the tool changes. The callback must leave this row alive, as
    // its members are read right afterwards.
    if (on_select) on_select(layer_idx);
    MainWindow* mw = _find_main_window();
    if (!mw) return;
    // The tool is chosen by the button's text, so these strings must match those in _build; a text
    // changed in one place only would still select the layer but leave the tool as it was.
    if (label == QStringLiteral("黒線"))
        mw->_set_tool(TOOL_PEN, false);
    else if (label == QStringLiteral("色線"))
        mw->_set_tool(TOOL_COLOR_PEN, false);
    else if (label == QStringLiteral("塗り"))
        mw->_set_tool(TOOL_FILL, false);
}

void CellRow::set_active_layer(int layer_idx) {
    // Sets every button outright instead of toggling, since a checkable button flips by itself
    // when clicked. An index belonging to another cell turns all three off.
    for (auto it = _btns.begin(); it != _btns.end(); ++it) {
        const bool on = it.key() == layer_idx;
        it.value()->setChecked(on);
        it.value()->setStyleSheet(on ? _bs_on : _bs_off);
    }
}

void CellRow::set_active_cell(bool active) {
    // Remembered so that set_highlighted can tell whether the frame is free to change.
    _is_active_cell = active;
    _thumb_lbl->setStyleSheet(active ? thumb_active_style() : thumb_plain_style());
}

void CellRow::set_highlighted(bool on) {
    // The active frame wins over the highlight. Without this test, ending a highlight would give
    // the active cell the plain frame.
    if (_is_active_cell) return;
    _thumb_lbl->setStyleSheet(on ? thumb_target_style() : thumb_plain_style());
}

void CellRow::toggle_current_vis() {
    // Needs a non-null canvas. If the current layer belongs to another cell, the map gives null
    // and nothing happens.
    const int cur = canvas->current_layer;
    QPushButton* b = _vis_btns.value(cur);
    if (!b) return;
    const bool now = !b->isChecked();
    b->setChecked(now);
    // Called by hand because setChecked does not emit clicked, which is what the handler is
    // connected to.
    _vis_toggled(cur, now);
}

MainWindow* CellRow::_find_main_window() const {
    // Climbs from the layer panel, not from the row, so a row without a panel finds nothing. The
    // nearest QMainWindow ends the search, and the result is null if that window is not a
    // MainWindow.
    for (QWidget* w = _layer_panel; w; w = w->parentWidget())
        if (qobject_cast<QMainWindow*>(w)) return qobject_cast<MainWindow*>(w);
    return nullptr;
}
