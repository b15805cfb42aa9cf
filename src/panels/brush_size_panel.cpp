/*
 * Builds the tool column beside the canvas and keeps its sizes, colours and pressed buttons in
 * step with the canvas and the main window. A slider or preset click goes through _set, which
 * writes the size into the canvas, mirrors it in the window's spin box and may switch the tool;
 * the silent setters change the size and its display without those last two steps. Both routes
 * find their target through SIZE_ATTRS, and find the slider and label through _sections, which the
 * section builders fill. Tool clicks go to the window, and update_tool_buttons shows which tool is
 * active.
 */
#include "panels/brush_size_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/color_button.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

// The order here is the order of the swatches and of their number labels, which start at 2 because
// the black line-colour button carries 1. The table must not be empty, as _build_color_section
// selects its first swatch.
const std::vector<std::pair<QString, QString>> BrushSizePanel::COLOR_PEN_COLORS = {
    {QStringLiteral("青"), QStringLiteral("#0000ff")}, {QStringLiteral("赤"), QStringLiteral("#ff0000")},
    {QStringLiteral("緑"), QStringLiteral("#00aa00")}, {QStringLiteral("黄"), QStringLiteral("#ffdd00")},
    {QStringLiteral("M"), QStringLiteral("#ff00ff")},  {QStringLiteral("水"), QStringLiteral("#00ccff")},
    {QStringLiteral("白"), QStringLiteral("#ffffff")},
};

namespace {

// A document size, the tool that draws with it and the window's spin box
// that mirrors it (none for the colour pen).
struct SizeAttr {
    // Also the key of the size's entry in _sections, so the string must match the `attr` its
    // builder uses.
    const char* name;
    // A member pointer, applied straight to the canvas, so one table serves the four sizes without
    // a branch for each.
    int ToolSettings::*field;
    // An address rather than a copy, so the id is read when a size is set and not while this table
    // is being initialised.
    const ToolId* tool;
    // Two checks are needed before use: this pointer is null when the tool has no spin box, and
    // the window's member it names can itself be null.
    QSpinBox* MainWindow::*spin;
};

// One row per size, and no two rows share a name or a tool, so both lookups below have at most one
// match. A new size needs a row here and a builder that registers its slider and label under the
// same name.
const SizeAttr SIZE_ATTRS[] = {
    {"brush_size", &ToolSettings::brush_size, &TOOL_PEN, &MainWindow::brush_spin},
    {"color_pen_size", &ToolSettings::color_pen_size, &TOOL_COLOR_PEN, nullptr},
    {"eraser_size", &ToolSettings::eraser_size, &TOOL_ERASER, &MainWindow::eraser_spin},
    {"rough_pen_size", &ToolSettings::rough_pen_size, &TOOL_ROUGH_PEN, &MainWindow::rough_size_spin},
};

// Returns a pointer into the static table, valid for the whole run, or null for a name that has no
// row; callers must test it.
const SizeAttr* size_attr(const QString& name) {
    for (const SizeAttr& a : SIZE_ATTRS)
        if (name == QLatin1String(a.name)) return &a;
    return nullptr;
}

// The spline and curve tools have no row, so they give null here and their callers leave the sizes
// alone.
const SizeAttr* size_attr_for_tool(const ToolId& tool) {
    for (const SizeAttr& a : SIZE_ATTRS)
        if (tool == *a.tool) return &a;
    return nullptr;
}

// The handle is taller than the groove, and the negative margin lets it stick out by 3px above and
// below: 5 + 3 + 3 gives its 11px height. Change the three numbers together.
const QString SLIDER_STYLE = QStringLiteral(
    "QSlider::groove:horizontal{background:#333;height:5px;border-radius:2px;}"
    "QSlider::handle:horizontal{background:#aaa;width:11px;height:11px;border-radius:5px;margin:-3px 0;}"
    "QSlider::sub-page:horizontal{background:#5588cc;border-radius:2px;}");

// The 13px radius is half of the 26px side that _value_label fixes, which makes the label a
// circle.
const QString VALUE_LABEL_STYLE = QStringLiteral(
    "color:#ffcc44;font-weight:bold;font-size:13px;background:#333;"
    "border:2px solid #ffcc44;border-radius:13px;");

const QString PRESET_STYLE = QStringLiteral(
    "QPushButton{color:#ccc;background:#333;border:1px solid #555;font-size:13px;"
    "border-radius:2px;padding:0;}"
    "QPushButton:hover{background:#444;}");

const QString ROUGH_BASE = QStringLiteral(
    "QPushButton{color:#ffaaaa;background:#3a2020;border:1px solid #664444;font-size:13px;"
    "border-radius:3px;padding:1px 6px;}"
    "QPushButton:checked{color:#ffcccc;background:#5a3030;border:2px solid #ff6666;}");
// Put on the button when it is built; the first update_tool_buttons call replaces it with
// ROUGH_BASE or ROUGH_ACTIVE_STYLE. It is joined from ROUGH_BASE during static initialisation, so
// it must stay below it in this file.
const QString ROUGH_BUILT_STYLE = ROUGH_BASE + QStringLiteral("QPushButton:hover{background:#4a2828;}");
const QString ROUGH_ACTIVE_STYLE = QStringLiteral(
    "QPushButton{color:#ffcccc;background:#5a3030;border:2px solid #ff6666;font-size:13px;"
    "border-radius:3px;padding:1px 6px;}");

// `border` is a whole CSS value such as "2px solid #ffaa44", not just a colour. A null `hover`
// leaves the hover rule out, so the button keeps its background under the pointer; the two "on"
// styles use that.
QString cell_mode_style(const char* text, const char* bg, const char* border, bool bold,
                        const char* hover) {
    QString s = QStringLiteral("QPushButton{color:%1;background:%2;border:%3;font-size:13px;%4"
                               "border-radius:4px;padding:2px 6px;}")
                    .arg(QLatin1String(text), QLatin1String(bg), QLatin1String(border),
                         bold ? QStringLiteral("font-weight:bold;") : QString());
    if (hover) s += QStringLiteral("QPushButton:hover{background:%1;}").arg(QLatin1String(hover));
    return s;
}

QHBoxLayout* row_layout(int spacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// The button has no parent yet; it gets one when the layout it is added to becomes part of the
// panel. `active` sets both the check state and the style, which are separate and have to be
// changed together afterwards too.
QPushButton* tool_button(const QString& text, bool active) {
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    b->setChecked(active);
    b->setFixedHeight(32);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setStyleSheet(BrushSizePanel::_tool_btn_style(active));
    return b;
}

}  // namespace

// ---- Frame and size controls ----

BrushSizePanel::BrushSizePanel(Canvas* canvas_, MainWindow* main_window, QWidget* parent)
    : QWidget(parent), canvas(canvas_), mw(main_window) {
    setStyleSheet(QStringLiteral("background:#1e1e1e;"));
    setMinimumWidth(220);
    setMaximumWidth(280);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(4);
    // The builders below register their sliders and labels here, and their call order is the order
    // of the sections from top to bottom.
    _sections.clear();
    auto separator = [outer] {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color:#444; margin-top:3px; margin-bottom:3px;"));
        line->setFixedHeight(6);
        outer->addWidget(line);
    };
    _build_cell_mode_section(outer);
    separator();
    _build_line_section(outer);
    separator();
    _build_color_section(outer);
    separator();
    _build_eraser_section(outer);
    separator();
    _build_rough_section(outer);
    outer->addStretch();
}

// Makes a slider that reports to _set under `attr`. It does not register itself: the caller has to
// put it in _sections, or presets and outside changes would not move it. `val_lbl` is held by the
// connection, so it has to live as long as the slider.
QSlider* BrushSizePanel::_slider(const QString& attr, int mn, int mx, int def, QLabel* val_lbl) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(mn, mx);
    s->setValue(def);  // before connecting: building a slider sets nothing
    s->setFixedHeight(14);
    s->setStyleSheet(SLIDER_STYLE);
    connect(s, &QSlider::valueChanged, this, [this, attr, val_lbl](int v) { _set(attr, v, val_lbl); });
    return s;
}

// The one path for sizes the user changes. Example: preset 8 of the line pen with the slider at 3
// sets the label to 8, canvas->brush_size to 8 and brush_spin to 8, selects the pen if another
// tool is current, then moves the slider to 8. Without a canvas only the label and slider follow.
void BrushSizePanel::_set(const QString& attr, int val, QLabel* val_lbl) {
    if (val_lbl) val_lbl->setText(QString::number(val));
    const SizeAttr* a = size_attr(attr);
    if (a && canvas) {
        canvas->*(a->field) = val;
        if (mw) {
            if (a->spin && mw->*(a->spin)) (mw->*(a->spin))->setValue(val);
            // The size is already stored when the tool changes, so whatever runs on the switch
            // finds the new value. The comparison avoids selecting a tool that is already current.
            if (canvas->tool != *a->tool) mw->_set_tool(*a->tool);
        }
    }
    const auto it = _sections.find(attr);
    // When the slider itself started the change it already holds `val` and this is skipped. For a
    // preset or spin box it is moved with its signals blocked, or valueChanged would call _set
    // again. The slider clamps to its range, while the label and canvas keep `val` as given.
    if (it != _sections.end() && it->second.slider->value() != val) {
        const QSignalBlocker block(it->second.slider);
        it->second.slider->setValue(val);
    }
}

// Sets the size of `tool` without selecting it or touching the window's spin box, for callers that
// only want the panel to follow. The canvas field is written even when the size has no slider
// registered.
void BrushSizePanel::set_tool_brush_size_silent(const ToolId& tool, int val) {
    if (!canvas) return;
    const SizeAttr* a = size_attr_for_tool(tool);
    if (!a) return;
    canvas->*(a->field) = val;
    const auto it = _sections.find(QLatin1String(a->name));
    if (it == _sections.end()) return;
    it->second.val_lbl->setText(QString::number(val));
    const QSignalBlocker block(it->second.slider);
    it->second.slider->setValue(val);
}

// Unlike the silent setters this takes the full _set path, so it also selects the eraser if
// another tool is current.
void BrushSizePanel::sync_eraser_spin(int val) {
    const auto it = _sections.find(QStringLiteral("eraser_size"));
    if (it != _sections.end()) _set(QStringLiteral("eraser_size"), val, it->second.val_lbl);
}

// Covers the active and inactive looks as two complete style sheets, since the state is passed in
// and not read from the button's :checked state.
QString BrushSizePanel::_tool_btn_style(bool active) {
    if (active)
        return QStringLiteral(
            "QPushButton{color:#fff;background:#3366aa;border:2px solid #88aaff;font-size:13px;"
            "font-weight:bold;border-radius:3px;padding:1px 6px;}");
    return QStringLiteral(
        "QPushButton{color:#ccc;background:#1e2a3a;border:1px solid #3a5070;font-size:13px;"
        "border-radius:3px;padding:1px 6px;}"
        "QPushButton:hover{background:#2a3a4a;}");
}

QLabel* BrushSizePanel::_value_label(int value) {
    auto* l = new QLabel(QString::number(value));
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(VALUE_LABEL_STYLE);
    l->setFixedSize(26, 26);
    return l;
}

QPushButton* BrushSizePanel::_preset_button(const QString& attr, int n, QLabel* val_lbl) {
    auto* b = new QPushButton(QString::number(n));
    b->setFixedSize(28, 22);
    b->setStyleSheet(PRESET_STYLE);
    connect(b, &QPushButton::clicked, this, [this, attr, n, val_lbl] { _set(attr, n, val_lbl); });
    return b;
}

// ---- Cell mode and tool-button state ----

void BrushSizePanel::_build_cell_mode_section(QVBoxLayout* outer) {
    auto* row = row_layout(3);
    // Kept as members because _set_cell_mode swaps them on each change. Per-cell mode starts as
    // the pressed one, and the canvas is not written while building.
    _cm_per_on_style = cell_mode_style("#fff", "#a05000", "2px solid #ffaa44", true, nullptr);
    _cm_per_off_style = cell_mode_style("#cc8844", "#2a1e10", "1px solid #664422", false, "#3a2a18");
    _cm_all_on_style = cell_mode_style("#111", "#00aacc", "2px solid #00eeff", true, nullptr);
    _cm_all_off_style = cell_mode_style("#44aacc", "#0e1e22", "1px solid #225566", false, "#162830");
    _cm_per_btn = new QPushButton(QStringLiteral("各セル Shift+Z"));
    _cm_per_btn->setCheckable(true);
    _cm_per_btn->setChecked(true);
    _cm_all_btn = new QPushButton(QStringLiteral("全セル Shift+Z"));
    _cm_all_btn->setCheckable(true);
    _cm_all_btn->setChecked(false);
    for (QPushButton* b : {_cm_per_btn, _cm_all_btn}) {
        b->setFixedHeight(28);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    _cm_per_btn->setStyleSheet(_cm_per_on_style);
    _cm_all_btn->setStyleSheet(_cm_all_off_style);
    _cm_per_btn->setToolTip(QStringLiteral("各セル: ペン/塗り/消しゴムを現在セル内のみで処理 (Shift+Z)"));
    _cm_all_btn->setToolTip(QStringLiteral("全セル: ペン/塗り/消しゴムを全セル対象で処理 (Shift+Z)"));
    connect(_cm_per_btn, &QPushButton::clicked, this, [this] { _set_cell_mode(QStringLiteral("per_cell")); });
    connect(_cm_all_btn, &QPushButton::clicked, this, [this] { _set_cell_mode(QStringLiteral("all")); });
    row->addWidget(_cm_per_btn);
    row->addWidget(_cm_all_btn);
    outer->addLayout(row);
}

// Stores the mode in the canvas, then sets both buttons from it. Setting the check state matters
// even if the mode is unchanged: a click on the pressed button has already toggled it off by the
// time this runs, and it is pressed again here. A mode other than "per_cell" and "all" leaves both
// unpressed.
void BrushSizePanel::_set_cell_mode(const QString& mode) {
    if (canvas) canvas->cell_mode = mode;
    const bool per = mode == QLatin1String("per_cell");
    const bool all = mode == QLatin1String("all");
    _cm_per_btn->setChecked(per);
    _cm_all_btn->setChecked(all);
    _cm_per_btn->setStyleSheet(per ? _cm_per_on_style : _cm_per_off_style);
    _cm_all_btn->setStyleSheet(all ? _cm_all_on_style : _cm_all_off_style);
}

// Does nothing until the section is built; the two buttons are created together, so testing one is
// enough.
void BrushSizePanel::sync_cell_mode(const QString& mode) {
    if (_cm_per_btn) _set_cell_mode(mode);
}

// Shows `active_tool` as the pressed button and releases the others; it changes no tool itself.
// Setting the check state here does not call back, because the tool buttons listen to clicked,
// which setChecked does not emit. A tool with no button here leaves them all released.
void BrushSizePanel::update_tool_buttons(const ToolId& active_tool) {
    const std::pair<QPushButton*, const ToolId*> common[] = {
        {_pen_btn, &TOOL_PEN},           {_spline_btn, &TOOL_SPLINE}, {_curve_btn, &TOOL_CURVE},
        {_scurve_btn, &TOOL_SCURVE},     {_color_pen_btn, &TOOL_COLOR_PEN},
        {_eraser_btn, &TOOL_ERASER},
    };
    for (const auto& [b, tool] : common) {
        if (!b) continue;
        const bool on = active_tool == *tool;
        b->setChecked(on);
        b->setStyleSheet(_tool_btn_style(on));
    }
    // Handled apart from the loop because this button has its own reddish styles.
    if (_rough_btn) {
        const bool on = active_tool == TOOL_ROUGH_PEN;
        _rough_btn->setChecked(on);
        _rough_btn->setStyleSheet(on ? ROUGH_ACTIVE_STYLE : ROUGH_BASE);
    }
}

// ---- Line pen ----

void BrushSizePanel::_build_line_section(QVBoxLayout* outer) {
    auto* section = new QVBoxLayout;
    section->setSpacing(2);

    auto* header = row_layout(3);
    _pen_btn = tool_button(QStringLiteral("主線１"), true);
    _spline_btn = tool_button(QStringLiteral("スプライン"), false);
    _spline_btn->setToolTip(QStringLiteral("スプライン Shift+B（クリックで点追加、右クリック/Enter/Altで確定）"));
    _curve_btn = tool_button(QStringLiteral("C"), false);
    _curve_btn->setToolTip(QStringLiteral("C カーブ Ctrl+B（始点→中間点クリック、終点ドラッグで確定）"));
    _scurve_btn = tool_button(QStringLiteral("S"), false);
    _scurve_btn->setToolTip(QStringLiteral("S カーブ Alt+B（始点→中間点1→中間点2クリック、終点ドラッグで確定）"));
    const std::pair<QPushButton*, const ToolId*> tools[] = {
        {_pen_btn, &TOOL_PEN}, {_spline_btn, &TOOL_SPLINE}, {_curve_btn, &TOOL_CURVE}, {_scurve_btn, &TOOL_SCURVE}};
    for (const auto& [b, tool] : tools) {
        // Copied into the lambda, so a later click does not depend on the local table, which is
        // gone once this function returns.
        const ToolId t = *tool;
        connect(b, &QPushButton::clicked, this, [this, t] {
            if (mw) mw->_set_tool(t);
        });
        header->addWidget(b, 1);
    }
    _pp_btn = new QPushButton(QStringLiteral("PP"));
    _pp_btn->setCheckable(true);
    _pp_btn->setChecked(false);
    _pp_btn->setFixedSize(28, 28);
    _pp_btn->setToolTip(QStringLiteral("ピクセルパーフェクト [P]\n1pxブラシ時にL字ドットを除去してクリーンな線にする"));
    _pp_btn->setStyleSheet(QStringLiteral(
        "QPushButton{color:#888;background:#222;border:1px solid #555;font-size:11px;"
        "font-weight:bold;border-radius:3px;}"
        "QPushButton:checked{color:#fff;background:#335533;border:2px solid #66cc66;}"
        "QPushButton:hover{background:#333;}"));
    // Connected to toggled and not clicked, so a setChecked from code saves and restores the sizes
    // as a click does.
    connect(_pp_btn, &QPushButton::toggled, this, [this](bool on) { _on_pp_toggle(on); });
    header->addWidget(_pp_btn);
    section->addLayout(header);

    // Made before the presets and the slider because their handlers capture it, though it is
    // placed last in the row. The start value 3 is given to both label and slider: the slider gets
    // its value before it is connected, so the label would not follow it.
    QLabel* val_lbl = _value_label(3);
    auto* size_row = row_layout(3);
    _black_btn = new ColorButton(QColor(QStringLiteral("#000000")), 22, QStringLiteral("1"));
    _black_btn->setToolTip(QStringLiteral("主線色 (1)\nCtrl+クリック: 全フレーム全セルの主線色を一括変更"));
    _black_btn->set_selected(true);
    connect(_black_btn, &QPushButton::clicked, this, [this] { _set_pen_color_black(); });
    _black_btn->_ctrl_click_cb = [this] { _change_line_color_all(); };
    size_row->addWidget(_black_btn);
    const QString attr = QStringLiteral("brush_size");
    for (int n : {1, 2, 3, 5, 8}) size_row->addWidget(_preset_button(attr, n, val_lbl));
    QSlider* slider = _slider(attr, 1, 50, 3, val_lbl);
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    size_row->addWidget(slider, 1);
    size_row->addWidget(val_lbl);
    _sections[attr] = {slider, val_lbl};
    section->addLayout(size_row);
    outer->addLayout(section);
}

// The counterpart of set_tool_brush_size_silent for callers that have a size's name. It leaves the
// current tool and the window's spin box alone, and blocks the slider so that _set is not reached.
void BrushSizePanel::_set_size_silent(const QString& attr, int val) {
    if (!canvas) return;
    if (const SizeAttr* a = size_attr(attr)) canvas->*(a->field) = val;
    const auto it = _sections.find(attr);
    if (it == _sections.end()) return;
    it->second.val_lbl->setText(QString::number(val));
    const QSignalBlocker block(it->second.slider);
    it->second.slider->setValue(val);
}

// Pixel-perfect mode works at 1px, so turning it on saves both pen sizes and sets them to 1, and
// turning it off puts them back: 5 and 3 become 1 and 1, then 5 and 3 again. A size picked while
// the mode is on is overwritten by the saved one. With no canvas nothing is saved, and turning it
// off then restores nothing.
void BrushSizePanel::_on_pp_toggle(bool checked) {
    if (canvas) canvas->pixel_perfect = checked;
    if (checked) {
        if (!canvas) return;
        // Must be read before the two calls below, which overwrite these fields with 1.
        _pre_pp_brush_size = canvas->brush_size;
        _pre_pp_color_pen_size = canvas->color_pen_size;
        _set_size_silent(QStringLiteral("brush_size"), 1);
        _set_size_silent(QStringLiteral("color_pen_size"), 1);
        return;
    }
    if (_pre_pp_brush_size) {
        _set_size_silent(QStringLiteral("brush_size"), *_pre_pp_brush_size);
        // Emptied after use, so a saved size is restored once only.
        _pre_pp_brush_size.reset();
    }
    if (_pre_pp_color_pen_size) {
        _set_size_silent(QStringLiteral("color_pen_size"), *_pre_pp_color_pen_size);
        _pre_pp_color_pen_size.reset();
    }
}

void BrushSizePanel::_set_pen_color_black() {
    _black_btn->set_selected(true);
    if (mw) mw->_set_pen_color(QColor(Qt::black), _black_btn);
}

// Recolours the line layers of the whole document after the user picks a colour; a cancelled
// dialog gives an invalid colour and changes nothing. The chosen colour also becomes the pen
// colour, so new lines match the recoloured ones.
void BrushSizePanel::_change_line_color_all() {
    if (!canvas) return;
    const QColor chosen = prompt().color(mw, canvas->pen_color, QStringLiteral("主線色を変更（全フレーム全セル一括）"));
    if (!chosen.isValid()) return;
    recolor_all_line_layers(*canvas, chosen);
    // Every frame's pictures changed: composites, masks, onion tints and
    // thumbnails of all frames, not only the current one's.
    canvas->_invalidate_all_composite_cache();
    if (canvas->canvas_view) canvas->canvas_view->_onion_tint_cache.clear();
    canvas->pen_color = chosen;
    _black_btn->color = chosen;
    _black_btn->_update_style();
    _black_btn->setToolTip(QStringLiteral("主線色: ") + chosen.name() +
                           QStringLiteral("\nCtrl+クリック: 全フレーム全セルの主線色を一括変更"));
    if (!mw) return;
    canvas->update();
    if (Timeline* tl = mw->timeline) {
        if (tl->ts_widget) {
            // Emptied before the refresh and repaint below, so that neither can pick up a
            // thumbnail in the old colour.
            tl->ts_widget->_thumb_cache.clear();
            tl->ts_widget->_cell_thumb_cache.clear();
        }
        tl->refresh_current_thumb();
        tl->update();
    }
}

// ---- Colour pen ----

void BrushSizePanel::_build_color_section(QVBoxLayout* outer) {
    auto* section = new QVBoxLayout;
    section->setSpacing(2);
    auto* first = row_layout(2);
    _color_pen_btn = new QPushButton(QStringLiteral("色ペン B"));
    _color_pen_btn->setCheckable(true);
    _color_pen_btn->setFixedSize(80, 32);
    _color_pen_btn->setStyleSheet(_tool_btn_style(false));
    connect(_color_pen_btn, &QPushButton::clicked, this, [this] { _activate_color_pen(); });
    first->addWidget(_color_pen_btn);
    for (size_t i = 0; i < COLOR_PEN_COLORS.size(); ++i) {
        const auto& [name, hex] = COLOR_PEN_COLORS[i];
        // Index 0 (青) gives "2" and index 6 (白) gives "8".
        const QString key = QString::number(static_cast<int>(i) + 2);
        auto* b = new ColorButton(QColor(hex), 20, key);
        b->setToolTip(name + QStringLiteral(" (") + key + QStringLiteral(")"));
        const QColor col(hex);
        connect(b, &QPushButton::clicked, this, [this, col, b] { _set_color_pen_color(col, b); });
        // Kept in table order; the selection methods walk this list to keep the swatches
        // exclusive.
        _color_pen_btns_side.append(b);
        first->addWidget(b);
    }
    first->addStretch();
    _color_pen_btns_side.first()->set_selected(true);
    section->addLayout(first);

    QLabel* val_lbl = _value_label(3);
    auto* size_row = row_layout(3);
    const QString attr = QStringLiteral("color_pen_size");
    for (int n : {1, 2, 3, 5, 8}) size_row->addWidget(_preset_button(attr, n, val_lbl));
    QSlider* slider = _slider(attr, 1, 50, 3, val_lbl);
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    size_row->addWidget(slider, 1);
    size_row->addWidget(val_lbl);
    _sections[attr] = {slider, val_lbl};
    section->addLayout(size_row);
    outer->addLayout(section);
}

// Goes back to the colour the canvas remembers for this pen, marks its swatch, and hands the
// colour to the window instead of calling _set_tool as the other tool buttons do.
void BrushSizePanel::_activate_color_pen() {
    if (!canvas) return;
    const QColor color = canvas->color_pen_color;
    _sync_color_btn_selection(color);
    if (mw) mw->_set_pen_color_color_pen(color);
}

// `clicked_btn` may be null, which leaves no swatch selected. The canvas gets the colour before
// the window is told, so both agree when the window reacts.
void BrushSizePanel::_set_color_pen_color(const QColor& color, ColorButton* clicked_btn) {
    for (ColorButton* b : _color_pen_btns_side) b->set_selected(false);
    if (clicked_btn) clicked_btn->set_selected(true);
    if (canvas) canvas->color_pen_color = color;
    if (mw) mw->_set_pen_color_color_pen(color);
}

// Selects by exact equality, alpha included: #0000ff marks 青, while #0000fe marks none. A colour
// outside the table therefore clears the selection.
void BrushSizePanel::_sync_color_btn_selection(const QColor& color) {
    for (ColorButton* b : _color_pen_btns_side) b->set_selected(b->color == color);
}

// Follows a colour set in the window by changing the swatch selection only; the canvas colours
// stay as they are. A colour whose three channels are all below 30 counts as the line black and
// clears the swatches. Pure blue does not, since its blue channel is 255, and goes on to the exact
// match.
void BrushSizePanel::_set_pen_color_from_mw(const QColor& color) {
    const bool near_black = color.red() < 30 && color.green() < 30 && color.blue() < 30;
    if (near_black) {
        for (ColorButton* b : _color_pen_btns_side) b->set_selected(false);
        return;
    }
    _sync_color_btn_selection(color);
}

// ---- Eraser and rough pen ----

void BrushSizePanel::_build_eraser_section(QVBoxLayout* outer) {
    auto* section = new QVBoxLayout;
    section->setSpacing(4);
    auto* header = row_layout(3);
    _eraser_btn = tool_button(QStringLiteral("消しゴム E"), false);
    _eraser_btn->setToolTip(QStringLiteral(
        "消しゴム E\nShift+クリック: クリック色の連結領域を消去\nAlt+クリック: 囲い領域を消去\n"
        "Ctrl+ドラッグ: 投げ縄消去"));
    connect(_eraser_btn, &QPushButton::clicked, this, [this] {
        if (mw) mw->_set_tool(TOOL_ERASER);
    });
    header->addWidget(_eraser_btn, 1);
    section->addLayout(header);

    QLabel* val_lbl = _value_label(20);
    auto* size_row = row_layout(3);
    const QString attr = QStringLiteral("eraser_size");
    for (int n : {1, 3, 10, 30, 60}) size_row->addWidget(_preset_button(attr, n, val_lbl));
    // Erasing needs larger sizes than drawing, so the range runs to 200 where the two pens stop at
    // 50. The start value 20 has to equal the label's above.
    QSlider* slider = _slider(attr, 1, 200, 20, val_lbl);
    size_row->addWidget(slider, 1);
    size_row->addWidget(val_lbl);
    _sections[attr] = {slider, val_lbl};
    section->addLayout(size_row);
    outer->addLayout(section);
}

void BrushSizePanel::_build_rough_section(QVBoxLayout* outer) {
    auto* section = new QVBoxLayout;
    section->setSpacing(4);
    auto* header = row_layout(3);
    _rough_btn = new QPushButton(QStringLiteral("ラフペン N"));
    _rough_btn->setCheckable(true);
    _rough_btn->setToolTip(QStringLiteral("ラフペン N\n半透明の下書き線を描く"));
    _rough_btn->setFixedHeight(32);
    _rough_btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _rough_btn->setStyleSheet(ROUGH_BUILT_STYLE);
    connect(_rough_btn, &QPushButton::clicked, this, [this] {
        if (mw) mw->_set_tool(TOOL_ROUGH_PEN);
    });
    header->addWidget(_rough_btn, 1);
    _rough_color_btn_side = new ColorButton(QColor(200, 100, 100), 24);
    _rough_color_btn_side->setToolTip(QStringLiteral("ラフ色（クリックで変更）"));
    connect(_rough_color_btn_side, &QPushButton::clicked, this, [this] { _pick_rough_color(); });
    header->addWidget(_rough_color_btn_side);
    section->addLayout(header);

    QLabel* val_lbl = _value_label(5);
    auto* size_row = row_layout(3);
    const QString attr = QStringLiteral("rough_pen_size");
    for (int n : {1, 2, 3, 5, 8}) size_row->addWidget(_preset_button(attr, n, val_lbl));
    QSlider* slider = _slider(attr, 1, 20, 5, val_lbl);
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    size_row->addWidget(slider, 1);
    size_row->addWidget(val_lbl);
    _sections[attr] = {slider, val_lbl};
    section->addLayout(size_row);
    outer->addLayout(section);
}

// The same colour goes to the canvas, this panel's button and, if it exists, the window's button,
// so the two buttons cannot differ after a pick. A cancelled dialog leaves all three alone.
void BrushSizePanel::_pick_rough_color() {
    if (!canvas) return;
    QColor c = prompt().color(nullptr, canvas->rough_pen_color);
    if (!c.isValid()) return;
    // Rough lines are drawn half-transparent, so the alpha is fixed at 180 of 255, about 71%,
    // whatever alpha the dialog returned.
    c.setAlpha(180);
    canvas->rough_pen_color = c;
    _rough_color_btn_side->color = c;
    _rough_color_btn_side->_update_style();
    if (mw && mw->rough_color_btn) {
        mw->rough_color_btn->color = c;
        mw->rough_color_btn->_update_style();
    }
}
