// Construction, the tool buttons, the fill settings, the swatch grid and the
// presets of the palette panel. Files, sorting and extraction are in
// color_palette_panel_files.cpp.
#include "panels/color_palette_panel.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QVBoxLayout>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/palette_grid.h"

namespace {

const QString FILL_BTN_STYLE = QStringLiteral(
    "QPushButton{color:#ccc;background:#1e2a3a;border:1px solid #3a5070;font-size:13px;border-radius:3px;padding:1px 4px;}"
    "QPushButton:checked{color:#fff;background:#3366aa;border:2px solid #88aaff;font-weight:bold;}"
    "QPushButton:hover{background:#2a3a4a;}");
// The checked rule stands after the hover one, and Qt lets the later of two equally specific rules
// win, so a checked button keeps its look under the pointer. This sheet serves only until
// set_fill_active first replaces it with one of the next two.
const QString SP_BTN_STYLE = QStringLiteral(
    "QPushButton{color:#aaddcc;background:#1e2e28;border:1px solid #335544;font-size:13px;border-radius:4px;padding:2px 6px;}"
    "QPushButton:hover{background:#243a30;}"
    "QPushButton:checked{color:#fff;background:#336655;border:2px solid #55cc99;}");
const QString SP_ON_STYLE = QStringLiteral(
    "QPushButton{color:#fff;background:#336655;border:2px solid #55cc99;font-size:13px;font-weight:bold;border-radius:4px;padding:2px 6px;}");
const QString SP_OFF_STYLE = QStringLiteral(
    "QPushButton{color:#aaddcc;background:#1e2e28;border:1px solid #335544;font-size:13px;border-radius:4px;padding:2px 6px;}"
    "QPushButton:hover{background:#243a30;}");
const QString PBTN_STYLE = QStringLiteral(
    "QPushButton{color:#ccc;background:#252525;border:1px solid #444;font-size:11px;border-radius:3px;padding:1px 4px;}"
    "QPushButton:hover{background:#3a3a3a;color:#fff;}QPushButton:pressed{background:#1a2a3a;}");
const QString DILATE_OFF_STYLE = QStringLiteral(
    "QPushButton{color:#aaa;background:#2a2a2a;border:1px solid #555;border-radius:3px;font-size:11px;font-weight:bold;padding:1px 2px;}"
    "QPushButton:hover{background:#444;color:white;}");
// The dilation buttons are not checkable, so swapping this sheet with the one above is what shows
// which amount is set.
const QString DILATE_ON_STYLE = QStringLiteral(
    "QPushButton{color:#fff;background:#336633;border:2px solid #66cc66;border-radius:3px;font-size:11px;font-weight:bold;padding:1px 2px;}");
const QString SP_SIZE_BTN_STYLE = QStringLiteral(
    "QPushButton{color:#aaddcc;background:#1e2e28;border:1px solid #335544;font-size:12px;border-radius:2px;padding:0;}"
    "QPushButton:hover{background:#243a30;color:#fff;}");
const QString MENU_STYLE_CTX = QStringLiteral(
    "QMenu{background:#2b2b2b;color:white;border:1px solid #555;font-size:13px;}"
    "QMenu::item{padding:5px 18px;}QMenu::item:selected{background:#0078d7;}");
const QString MENU_STYLE_PRESET = QStringLiteral(
    "QMenu{background:#2b2b2b;color:white;border:1px solid #555;font-size:12px;}"
    "QMenu::item{padding:5px 20px;}QMenu::item:selected{background:#0078d7;}"
    "QMenu::separator{height:1px;background:#444;margin:3px 0;}");

// `left` colours the part of the groove before the handle and so carries the sign of the gap
// value; the part after the handle keeps one fixed blue.
QString gap_slider_style(const QString& left) {
    return QStringLiteral(
               "QSlider::groove:horizontal{background:#333;height:5px;border-radius:2px;}"
               "QSlider::handle:horizontal{background:#aaa;width:11px;height:11px;border-radius:5px;margin:-3px 0;}"
               "QSlider::sub-page:horizontal{background:") +
           left + QStringLiteral(";border-radius:2px;}QSlider::add-page:horizontal{background:#4488cc;border-radius:2px;}");
}

QString gap_label_style(const QString& fg, const QString& bg, const QString& border) {
    return QStringLiteral("color:") + fg + QStringLiteral(";background:") + bg +
           QStringLiteral(";border:2px solid ") + border +
           QStringLiteral(";border-radius:10px;font-size:12px;font-weight:bold;");
}

QString lines(std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l) out << QString::fromUtf8(s);
    return out.join(u'\n');
}

// Floor modulo for a positive divisor.
int mod(int a, int b) { return ((a % b) + b) % b; }

}  // namespace

// Builds the panel from top to bottom: tool buttons, gap and dilation, fill pen, file and preset
// buttons, then the swatch grid, which takes the remaining height. The callbacks called here may
// be empty, since each is tested first, and `canvas` may be null: the fill settings then live only
// in the panel's own widgets and fields.
ColorPalettePanel::ColorPalettePanel(std::function<void(const QColor&)> on_color_pick_,
                                     Callback on_fill_tool_, Callback on_pick_fill_color_,
                                     Callback on_fill_eval_toggle_, Callback on_rough_tool_,
                                     Callback on_lasso_fill_tool_, Callback on_enclosed_fill_tool_,
                                     Callback on_shadow_pen_tool_, Callback on_replace_fill_color_,
                                     Canvas* canvas, QWidget* parent)
    : QWidget(parent),
      on_color_pick(std::move(on_color_pick_)),
      on_fill_tool(std::move(on_fill_tool_)),
      on_pick_fill_color(std::move(on_pick_fill_color_)),
      on_fill_eval_toggle(std::move(on_fill_eval_toggle_)),
      on_rough_tool(std::move(on_rough_tool_)),
      on_lasso_fill_tool(std::move(on_lasso_fill_tool_)),
      on_enclosed_fill_tool(std::move(on_enclosed_fill_tool_)),
      on_shadow_pen_tool(std::move(on_shadow_pen_tool_)),
      on_replace_fill_color(std::move(on_replace_fill_color_)),
      _canvas(canvas) {
    setStyleSheet(QStringLiteral("background:#1e1e1e;"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(2);

    // Fill-tool row.
    auto* fill_row1 = new QHBoxLayout();
    fill_row1->setSpacing(3);
    fill_row1->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(fill_row1);
    // `cb` points at a callback member, not at a copy, so a callback assigned after construction
    // is the one that runs. It must not point at a local: the connection outlives the constructor,
    // and the address would dangle.
    const auto tool_button = [&](const char* text, const QString& tip, Callback* cb) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setCheckable(true);
        b->setFixedHeight(28);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setStyleSheet(FILL_BTN_STYLE);
        b->setToolTip(tip);
        connect(b, &QPushButton::clicked, this, [cb] {
            if (*cb) (*cb)();
        });
        fill_row1->addWidget(b, 2);
        return b;
    };
    _fill_btn = tool_button("塗り Z",
                            lines({"塗りつぶし Z", "通常クリック: 黒線+色線+塗りを壁として塗る",
                                   "Ctrl+クリック: 色線を無視して塗る",
                                   "Ctrl+Shift+クリック: 主線で閉じた領域のうち未塗り部分だけを塗る",
                                   "Shift+クリック: 透明に塗る（消去）", "Alt+クリック: スポイト"}),
                            &on_fill_tool);
    _lasso_fill_btn = tool_button("投縄 X", lines({"投げ縄塗り X", "囲った範囲を塗りつぶす"}),
                                  &on_lasso_fill_tool);
    _enclosed_fill_btn = tool_button("囲い C", lines({"囲い塗り C", "黒線で完全に閉じた領域を塗る"}),
                                     &on_enclosed_fill_tool);
    _fill_color_btn = new QPushButton();
    _fill_color_btn->setFixedSize(28, 28);
    _fill_color_btn->setToolTip(QStringLiteral("塗り色（クリックで変更）"));
    _fill_color_btn->setStyleSheet(QStringLiteral("background:#f5b87a;border:2px solid #666;border-radius:4px;"));
    connect(_fill_color_btn, &QPushButton::clicked, this, [this] {
        if (on_pick_fill_color) on_pick_fill_color();
    });
    fill_row1->addWidget(_fill_color_btn);

    // Gap row: gap closing and dilation.
    auto* fill_row2 = new QHBoxLayout();
    fill_row2->setSpacing(3);
    fill_row2->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(fill_row2);
    _gap_lbl = new QLabel(QStringLiteral("隙閉"));
    _gap_lbl->setFixedWidth(26);
    _gap_lbl->setAlignment(Qt::AlignCenter);
    _gap_lbl->setStyleSheet(QStringLiteral("color:#aaa;font-size:11px;"));
    fill_row2->addWidget(_gap_lbl);
    _gap_slider = new QSlider(Qt::Horizontal);
    _gap_slider->setRange(-5, 5);
    _gap_slider->setValue(0);
    _gap_slider->setFixedHeight(14);
    _gap_slider->setToolTip(lines({"隙間閉じ", "+方向: 塗りのはみ出しを防ぐ（小さな隙間を閉じる）",
                                   "-方向: 細い境界を貫通して塗る（閉じ漏れ対策）"}));
    _gap_slider->setStyleSheet(gap_slider_style(QStringLiteral("#cc8844")));
    fill_row2->addWidget(_gap_slider, 1);
    _gap_val_lbl = new QLabel(QStringLiteral("0"));
    _gap_val_lbl->setFixedSize(22, 22);
    _gap_val_lbl->setAlignment(Qt::AlignCenter);
    _gap_val_lbl->setStyleSheet(gap_label_style(QStringLiteral("#ffcc44"), QStringLiteral("#333"), QStringLiteral("#888")));
    fill_row2->addWidget(_gap_val_lbl);
    _gap_reset_btn = new QPushButton(QStringLiteral("R"));
    _gap_reset_btn->setFixedHeight(22);
    _gap_reset_btn->setFixedWidth(20);
    _gap_reset_btn->setToolTip(QStringLiteral("隙間閉じを0にリセット"));
    _gap_reset_btn->setStyleSheet(QStringLiteral(
        "QPushButton{color:#ccc;background:#333;border:1px solid #666;border-radius:3px;font-size:12px;font-weight:bold;}"
        "QPushButton:hover{background:#555;color:white;}"));
    connect(_gap_reset_btn, &QPushButton::clicked, this, [this] { _gap_reset(); });
    fill_row2->addWidget(_gap_reset_btn);
    // The buttons are stored in the order of their values, so the one at index i stands for i + 1;
    // _on_dilate_btn counts on this when it lights one.
    for (int v = 1; v <= 4; ++v) {
        auto* b = new QPushButton(QString::number(v));
        b->setFixedHeight(22);
        b->setFixedWidth(20);
        b->setToolTip(QStringLiteral("塗り膨張 +") + QString::number(v) + QStringLiteral("px（黒線の下まで潜り込ませる）"));
        b->setStyleSheet(DILATE_OFF_STYLE);
        connect(b, &QPushButton::clicked, this, [this, v] { _on_dilate_btn(v); });
        fill_row2->addWidget(b);
        _dilate_btns.push_back(b);
    }

    // Shadow-pen row.
    auto* fill_row3 = new QHBoxLayout();
    fill_row3->setSpacing(4);
    fill_row3->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(fill_row3);
    _shadow_pen_btn = new QPushButton(QStringLiteral("塗ペン V"));
    _shadow_pen_btn->setCheckable(true);
    _shadow_pen_btn->setFixedHeight(28);
    _shadow_pen_btn->setMinimumWidth(72);
    _shadow_pen_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _shadow_pen_btn->setToolTip(lines({"塗りペン V", "塗りレイヤーに直接描画", "Alt+クリック: スポイト"}));
    _shadow_pen_btn->setStyleSheet(SP_BTN_STYLE);
    connect(_shadow_pen_btn, &QPushButton::clicked, this, [this] {
        if (on_shadow_pen_tool) on_shadow_pen_tool();
    });
    fill_row3->addWidget(_shadow_pen_btn);
    // Made before the size buttons because their handlers copy the pointer, but added to the row
    // after them, so that it stands to their right.
    _shadow_pen_slider = new QSlider(Qt::Horizontal);
    for (int v : {1, 2, 3, 5, 8}) {
        auto* b = new QPushButton(QString::number(v));
        b->setFixedSize(24, 22);
        b->setStyleSheet(SP_SIZE_BTN_STYLE);
        QSlider* sl = _shadow_pen_slider;
        // A size button only moves the slider; the label, the canvas and the tool follow from
        // valueChanged. Pressing 5 while the slider is at 3 runs _on_sp_size(5); pressing 5 again
        // emits nothing.
        connect(b, &QPushButton::clicked, this, [sl, v](bool) { sl->setValue(v); });
        fill_row3->addWidget(b);
        _sp_size_btns.push_back(b);
    }
    _shadow_pen_slider->setRange(1, 50);
    _shadow_pen_slider->setValue(3);
    _shadow_pen_slider->setFixedHeight(14);
    _shadow_pen_slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _shadow_pen_slider->setToolTip(QStringLiteral("塗りペンサイズ"));
    _shadow_pen_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal{background:#2a3a2e;height:5px;border-radius:2px;}"
        "QSlider::handle:horizontal{background:#66ffaa;width:11px;height:11px;border-radius:5px;margin:-3px 0;}"
        "QSlider::sub-page:horizontal{background:#336644;border-radius:2px;}"));
    fill_row3->addWidget(_shadow_pen_slider, 1);
    _shadow_pen_val_lbl = new QLabel(QStringLiteral("3"));
    _shadow_pen_val_lbl->setAlignment(Qt::AlignCenter);
    _shadow_pen_val_lbl->setStyleSheet(QStringLiteral(
        "color:#66ffaa;background:#222;border:2px solid #55cc99;border-radius:10px;font-size:12px;font-weight:bold;"
        "min-width:22px;max-width:22px;min-height:22px;max-height:22px;"));
    fill_row3->addWidget(_shadow_pen_val_lbl);
    // Connected only now, so that setting the initial values runs no handler.
    connect(_gap_slider, &QSlider::valueChanged, this, [this](int v) { _on_gap_changed(v); });
    // The late connection matters most here: _on_sp_size also switches the tool, so the initial 3
    // could select the fill pen while the panel is still being built.
    connect(_shadow_pen_slider, &QSlider::valueChanged, this, [this](int v) { _on_sp_size(v); });

    // Palette operations.
    auto* pal_ops_row = new QHBoxLayout();
    pal_ops_row->setContentsMargins(1, 0, 1, 0);
    pal_ops_row->setSpacing(3);
    outer->addLayout(pal_ops_row);
    const auto op_button = [&](const char* text, int stretch, const QString& tip) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setFixedHeight(24);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setStyleSheet(PBTN_STYLE);
        b->setToolTip(tip);
        pal_ops_row->addWidget(b, stretch);
        return b;
    };
    _preset_btn = op_button("プリセット ▼", 3,
                            lines({"プリセットパレットを作業パレットに読み込む", "上半分: 置換 / 下半分: 追加"}));
    _import_btn = op_button("読込", 2, lines({"GIF/PNG/Aseprite/.gplから色を読み込んで作業パレットに追加", "最大45色に制限"}));
    _out_btn = op_button("出力", 2, QStringLiteral("作業パレットをファイルに書き出す (.gpl / PNG)"));
    _sort_btn = op_button("並替", 2, QStringLiteral("色相→明度で並び替え（グレー系は末尾）"));
    _extract_btn = op_button("用紙から", 2, QStringLiteral("全フレームの塗りレイヤーから使用色を抽出してパレットを新規作成"));
    // Connected to the method itself: the menu finds the button as sender().
    connect(_preset_btn, &QPushButton::clicked, this, &ColorPalettePanel::_show_preset_menu);
    connect(_import_btn, &QPushButton::clicked, this, [this] { _import_palette_from_file(); });
    connect(_out_btn, &QPushButton::clicked, this, [this] { _export_palette(); });
    connect(_sort_btn, &QPushButton::clicked, this, [this] { _sort_palette(QStringLiteral("hue_lum")); });
    connect(_extract_btn, &QPushButton::clicked, this, [this] { _extract_palette_from_frames(); });

    auto* sep_r = new QFrame();
    sep_r->setFrameShape(QFrame::HLine);
    sep_r->setFixedHeight(8);
    sep_r->setStyleSheet(QStringLiteral("color:#444; margin:3px 0;"));
    outer->addWidget(sep_r);

    // The layout makes the grid a child of the panel, so it goes with the panel and its two
    // callbacks can hold a plain `this`.
    _grid = new PaletteGrid();
    _grid->on_press = [this](int idx, const QString& hex, bool ctrl) { _press_swatch(idx, hex, ctrl); };
    _grid->on_context_menu = [this](int idx) { _palette_ctx(idx); };
    outer->addWidget(_grid, 1);

    _build_grid();
}

// ---- Tool buttons ----

void ColorPalettePanel::update_fill_color(const QColor& color) {
    const QColor opaque(color.red(), color.green(), color.blue());
    _fill_color_btn->setStyleSheet(QStringLiteral("background:") + opaque.name() +
                                   QStringLiteral(";border:2px solid #888;border-radius:4px;"));
}

// Marks the button of the tool in use: the one given, else the canvas's. When a tool is known,
// `active` is ignored, so set_fill_active(true, TOOL_LASSO_FILL) lights the lasso button and
// clears the fill one. An empty id counts as no tool; then only the fill button can be lit, as
// `active` says.
void ColorPalettePanel::set_fill_active(bool active, std::optional<ToolId> tool) {
    if (!tool && _canvas) tool = _canvas->tool;
    const bool known = tool && !tool->isEmpty();
    // setChecked does not emit clicked, so marking a button does not run its tool callback.
    _fill_btn->setChecked(known ? *tool == TOOL_FILL : active);
    _lasso_fill_btn->setChecked(known && *tool == TOOL_LASSO_FILL);
    _enclosed_fill_btn->setChecked(known && *tool == TOOL_ENCLOSED_FILL);
    const bool is_sp = known && *tool == TOOL_SHADOW_PEN;
    _shadow_pen_btn->setChecked(is_sp);
    _shadow_pen_btn->setStyleSheet(is_sp ? SP_ON_STYLE : SP_OFF_STYLE);
}

// ---- Fill settings ----

void ColorPalettePanel::_on_gap_changed(int v) {
    // Runs for each change of the slider, by the user or by _gap_reset. One colour per sign (-3
    // blue, 0 grey, 4 orange) goes to the label's border and to the groove, and the canvas gets
    // the signed value.
    _gap_val_lbl->setText(QString::number(v));
    QString colour;
    if (v > 0) {
        colour = QStringLiteral("#cc8844");
        _gap_val_lbl->setStyleSheet(gap_label_style(QStringLiteral("#fff"), QStringLiteral("#664422"), colour));
    } else if (v < 0) {
        colour = QStringLiteral("#4488cc");
        _gap_val_lbl->setStyleSheet(gap_label_style(QStringLiteral("#fff"), QStringLiteral("#224466"), colour));
    } else {
        colour = QStringLiteral("#888");
        _gap_val_lbl->setStyleSheet(gap_label_style(QStringLiteral("#ffcc44"), QStringLiteral("#333"), colour));
    }
    _gap_slider->setStyleSheet(gap_slider_style(colour));
    if (_canvas) _canvas->fill_gap_close_px = v;
}

void ColorPalettePanel::_gap_reset() {
    // Emits valueChanged unless the value was 0 already, and _on_gap_changed then updates the
    // label, the colours and the canvas. Dilation hangs on no slider, so its field, buttons and
    // canvas value are cleared by hand below.
    _gap_slider->setValue(0);
    _fill_dilate_px = 0;
    for (QPushButton* b : _dilate_btns) b->setStyleSheet(DILATE_OFF_STYLE);
    if (_canvas) _canvas->fill_dilate_px = 0;
}

// Choosing the amount already set turns dilation off: from 2, button 3 gives 3 and lights index 2,
// while button 2 gives 0. No i + 1 equals 0, so then every button goes dark.
void ColorPalettePanel::_on_dilate_btn(int val) {
    _fill_dilate_px = _fill_dilate_px != val ? val : 0;
    for (int i = 0; i < _dilate_btns.size(); ++i)
        _dilate_btns[i]->setStyleSheet(i + 1 == _fill_dilate_px ? DILATE_ON_STYLE : DILATE_OFF_STYLE);
    if (_canvas) _canvas->fill_dilate_px = _fill_dilate_px;
}

void ColorPalettePanel::_on_sp_size(int v) {
    _shadow_pen_val_lbl->setText(QString::number(v));
    if (!_canvas) return;
    _canvas->shadow_pen_size = v;
    // Changing the size also takes up the fill pen. The size is stored first, so it is in place
    // when the tool changes.
    if (_canvas->main_window) _canvas->main_window->_set_tool(TOOL_SHADOW_PEN);
}

// ---- Grid and selection ----

void ColorPalettePanel::_build_grid() {
    // The grid is one widget that stays: a rebuild from inside its own press
    // or menu handler only replaces the entries it shows.
    _grid->set_entries(palette);
    // The mark is set again after the entries, since a change of the list can put another colour
    // at the selected position.
    _update_selected_mark();
}

void ColorPalettePanel::_update_selected_mark() { _grid->set_mark(_selected_idx, palette); }

// A plain press selects the swatch; a Ctrl press edits its colour in place and keeps its name. An
// edit leaves the selection mark where it was, but reports the new colour as picked.
void ColorPalettePanel::_press_swatch(int idx, const QString& hex, bool ctrl) {
    if (!ctrl) {
        _on_click(hex, idx);
        return;
    }
    const QColor c = prompt().color(this, QColor(hex), QStringLiteral("色を選択"));
    // The list may shrink while the dialog is open, so the index is checked after it, not before.
    // An invalid colour leaves the entry as it was.
    if (!c.isValid() || idx >= palette.size()) return;
    // name() gives #rrggbb, so the palette stores no alpha, while the callback below gets the
    // colour as the dialog returned it.
    palette[idx] = {palette[idx].name, c.name()};
    _build_grid();
    if (on_color_pick) on_color_pick(c);
}

void ColorPalettePanel::_on_click(const QString& hex, int idx) {
    _selected_idx = idx;
    _update_selected_mark();
    if (on_color_pick) on_color_pick(QColor(hex));
}

// Moves the selection over rows of 9 and wraps on both axes: a sideways step stays in its row, and
// an up or down step keeps its column unless the clamp below steps in. With nothing selected it
// starts from index 0. The result goes through _on_click, so each move also picks the colour.
void ColorPalettePanel::move_selection(int dx, int dy) {
    const int total = static_cast<int>(palette.size());
    if (total == 0) return;
    const int cols = 9;
    const int cur = _selected_idx >= 0 ? _selected_idx : 0;
    int row = cur / cols, col = cur % cols;
    // Rounds up so that a partly filled last row counts: 20 colours give (20 + 8) / 9 = 3 rows.
    const int rows = (total + cols - 1) / cols;
    // Plain % would keep the minus sign: from column 0 with dx = -1 it gives -1, while mod gives
    // 8.
    col = mod(col + dx, cols);
    row = mod(row + dy, rows);
    int next = row * cols + col;
    // The last row may be short. From index 8 of 20, one step up wraps to row 2, column 8, which
    // is 26; the step ends on the last colour, 19.
    if (next >= total) next = total - 1;
    _on_click(palette[next].color, next);
}

void ColorPalettePanel::_palette_ctx(int idx) {
    if (idx < 0 || idx >= palette.size()) return;
    // Copies, not references: they must outlast changes of `palette` while the menu or a dialog is
    // open.
    const QString name = palette[idx].name, hex = palette[idx].color;
    QMenu menu(this);
    menu.setStyleSheet(MENU_STYLE_CTX);
    QAction* use = menu.addAction(QStringLiteral("この色を使う"));
    QAction* recolor = menu.addAction(QStringLiteral("色を変更\u2026  (") + hex + u')');
    menu.addSeparator();
    QAction* rename = menu.addAction(QStringLiteral("名前を変更\u2026  (") + name + u')');
    menu.addSeparator();
    QAction* insert = menu.addAction(QStringLiteral("ここに色を挿入"));
    QAction* remove = menu.addAction(QStringLiteral("この色を削除"));
    const QRect swatch = _grid->swatch_rect(idx);
    // bottom() of a QRect is its last row of pixels, so 1 more puts the menu just under the
    // swatch: top 20 and height 18 give bottom 37 and the menu at 38.
    QAction* chosen = prompt().exec_menu(&menu, _grid->mapToGlobal(QPoint(swatch.left(), swatch.bottom() + 1)));
    // The menu ran a nested event loop: the palette may have changed meanwhile.
    if (!chosen || idx >= palette.size()) return;
    if (chosen == use) {
        if (on_color_pick) on_color_pick(QColor(hex));
    } else if (chosen == recolor) {
        const QColor c = prompt().color(this, QColor(hex), QStringLiteral("色を選択"));
        // The dialog is one more wait in which the list may shrink, so the check made after the
        // menu has to be made again.
        if (!c.isValid() || idx >= palette.size()) return;
        palette[idx] = {name, c.name()};
        _build_grid();
        if (on_color_pick) on_color_pick(c);
    } else if (chosen == rename) {
        const auto t = prompt().text(this, QStringLiteral("名前を変更"), QStringLiteral("色の名前:"), name);
        if (!t || idx >= palette.size()) return;
        const QString trimmed = t->trimmed();
        // A name of blanks only is dropped, and a cancelled dialog has already left through `!t`,
        // so the old name stays in both cases.
        if (trimmed.isEmpty()) return;
        palette[idx] = {trimmed, hex};
        _build_grid();
    } else if (chosen == insert) {
        const QColor c = prompt().color(this, QColor(QStringLiteral("#888888")), QStringLiteral("挿入する色を選択"));
        if (!c.isValid()) return;
        // Inserting needs no entry at `idx`, so a list that has shrunk is no reason to give up:
        // the place is clamped to the end. With idx 7 and 5 colours left, the new one goes to
        // index 5; otherwise it goes in front of the clicked swatch.
        palette.insert(std::min<qsizetype>(idx, palette.size()), {QStringLiteral("新色"), c.name()});
        _build_grid();
    } else if (chosen == remove) {
        // The last colour cannot be removed here, so this action never empties the palette.
        if (palette.size() > 1) {
            palette.removeAt(idx);
            _build_grid();
        }
    }
}

// ---- Presets ----

void ColorPalettePanel::_show_preset_menu() {
    auto* source = qobject_cast<QWidget*>(sender());
    if (!source) return;
    QMenu menu(this);
    menu.setStyleSheet(MENU_STYLE_PRESET);
    // Each action is paired with its preset and mode, because the same names stand in both halves
    // and the text alone could not tell replace from append.
    std::vector<std::pair<QAction*, std::pair<QString, bool>>> choices;
    const auto add_half = [&](const QString& heading, bool replace) {
        menu.addAction(heading)->setEnabled(false);
        for (const auto& [name, entries] : PALETTE_PRESETS)
            choices.push_back({menu.addAction(QStringLiteral("  ") + name), {name, replace}});
    };
    add_half(QStringLiteral("── 置換（現パレットを上書き）──"), true);
    menu.addSeparator();
    add_half(QStringLiteral("── 追加（現パレットに色を足す）──"), false);
    QAction* chosen = prompt().exec_menu(&menu, source->mapToGlobal(QPoint(0, source->height())));
    // A dismissed menu gives null, which equals no stored action, so nothing is loaded.
    for (const auto& [action, what] : choices)
        if (action == chosen) {
            _load_preset(what.first, what.second);
            break;
        }
}

// Finds the preset by exact name. Replacing takes it as it is, duplicates included; appending
// keeps what is there and adds only colours not yet present.
void ColorPalettePanel::_load_preset(const QString& name, bool replace) {
    Palette raw;
    for (const auto& [n, entries] : PALETTE_PRESETS)
        if (n == name) {
            raw = entries;
            break;
        }
    if (replace) {
        palette = raw;
        // The old index would mark an unrelated colour of the new list. Appending leaves earlier
        // positions alone, so there the selection stays.
        _selected_idx = -1;
    } else {
        QSet<QString> existing;
        // Colours are compared as text, so two spellings of one colour, such as #FFF and #ffffff,
        // count as different; names are not compared.
        for (const PaletteEntry& e : palette) existing.insert(e.color);
        for (const PaletteEntry& e : raw)
            if (!existing.contains(e.color)) {
                palette.push_back(e);
                // Recorded at once, so a colour that the preset itself lists twice is appended
                // once. With #ff0000 present, a preset of #ff0000, #00ff00, #00ff00 adds one
                // entry.
                existing.insert(e.color);
            }
    }
    _build_grid();
}
