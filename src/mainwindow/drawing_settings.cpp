// Pressure, smoothing and light table at the right of the tool bar, and the
// cell-mode switch.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>

#include "document/canvas.h"
#include "mainwindow/light_table.h"
#include "mainwindow/main_window.h"
#include "panels/brush_size_panel.h"

namespace {

// Both colours are filled in by a single arg call. The hover rule comes last, so a checked button
// under the pointer takes the hover background but keeps its checked border and bold text.
QString toggle_style(const QString& checked_bg, const QString& checked_border) {
    return QStringLiteral(
               "QPushButton{color:#ccc;background:#333;border:1px solid #666;padding:3px 8px;"
               "font-size:13px;border-radius:3px;}"
               "QPushButton:checked{color:#fff;background:%1;border:2px solid %2;font-weight:bold;}"
               "QPushButton:hover{background:#444;}")
        .arg(checked_bg, checked_border);
}

QString slider_style(const QString& sub_page) {
    return QStringLiteral(
               "QSlider::groove:horizontal{background:#444;height:6px;border-radius:3px;}"
               "QSlider::handle:horizontal{background:#aaa;width:14px;height:14px;"
               "border-radius:7px;margin:-4px 0;}"
               "QSlider::sub-page:horizontal{background:%1;border-radius:3px;}")
        .arg(sub_page);
}

// Frame numbers longer than this are out of range for any project.
constexpr int MAX_FRAME_DIGITS = 9;

}  // namespace

// Turns typed one-based frame numbers into zero-based entries that all carry the same opacity. A
// bad piece is dropped without affecting its neighbours, so half-typed text is fine. With 10
// frames, "1, 3,x,0,12" gives indices 0 and 2: "x" is no number, 0 becomes -1 and 12 becomes 11,
// both outside the range. Typed order and duplicates are kept.
QList<LightTableEntry> parse_light_table_frames(const QString& text, int frame_count, double opacity) {
    QList<LightTableEntry> out;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        // A digit takes at most two UTF-16 units, so nine digits fit in 18 units and anything
        // longer can be skipped before it is converted.
        if (piece.isEmpty() || piece.size() > MAX_FRAME_DIGITS * 2) continue;
        // Digits may lie outside the basic plane (mathematical digits), so
        // walk code points, not UTF-16 units.
        long long n = 0;
        int digits = 0;
        bool ok = true;
        for (const char32_t cp : piece.toUcs4()) {
            const int d = QChar::digitValue(cp);
            // The category test also turns away characters that carry a digit value without being
            // decimal digits, such as a superscript two. A sign or an inner space has no digit
            // value and rejects the whole piece. The count stops at nine digits, so n stays below
            // one billion and cannot overflow.
            if (d < 0 || QChar::category(cp) != QChar::Number_DecimalDigit ||
                ++digits > MAX_FRAME_DIGITS) {
                ok = false;
                break;
            }
            n = n * 10 + d;
        }
        if (!ok || digits == 0) continue;
        const long long index = n - 1;
        // The range check comes before the narrowing cast, so the stored index is always valid for
        // the frame count passed in.
        if (index >= 0 && index < frame_count) out.append({static_cast<int>(index), opacity});
    }
    return out;
}

void MainWindow::_build_drawing_settings() {
    QToolBar* tb = _tool_bar;
    _stretch_action = tb->addSeparator();
    auto* stretch = new QWidget;
    // The expanding spacer pushes everything added after it to the right end of the bar, so the
    // order of the addWidget calls here is the order on screen.
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tb->addWidget(stretch);
    tb->addSeparator();

    _pressure_btn_tb = new QPushButton(QStringLiteral("筆圧"));
    _pressure_btn_tb->setCheckable(true);
    _pressure_btn_tb->setToolTip(QStringLiteral("筆圧ON/OFF切り替え (F1)"));
    _pressure_btn_tb->setStyleSheet(toggle_style(QStringLiteral("#336677"), QStringLiteral("#44aacc")));
    // The clicked signal arrives after the button has flipped, so the handler reads the new state.
    // Calling setChecked from code does not emit it and would leave the canvas setting as it was.
    connect(_pressure_btn_tb, &QPushButton::clicked, this, [this] { _toggle_pressure_tb(); });
    tb->addWidget(_pressure_btn_tb);

    auto* smooth_widget = new QWidget;
    // Only the spacer takes the bar's free width.
    smooth_widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* smooth_layout = new QHBoxLayout(smooth_widget);
    smooth_layout->setContentsMargins(6, 0, 6, 0);
    smooth_layout->setSpacing(4);
    auto* smooth_lbl2 = new QLabel(QStringLiteral("手ブレ:"));
    smooth_lbl2->setStyleSheet(QStringLiteral("color:#ccc;font-size:13px;"));
    _smooth_sl = new QSlider(Qt::Horizontal);
    _smooth_sl->setRange(0, 20);
    // Set before the signal is connected, so this start value does not reach the canvas from here.
    // The label below repeats the 4 by hand and has to change along with it.
    _smooth_sl->setValue(4);
    _smooth_sl->setFixedSize(100, 18);
    _smooth_sl->setToolTip(QStringLiteral("ストローク補正 (0=なし / 小さい値=軽め / 大きい値=強め)"));
    _smooth_sl->setStyleSheet(slider_style(QStringLiteral("#44aacc")));
    connect(_smooth_sl, &QSlider::valueChanged, this, [this](int v) { _on_smooth_changed(v); });
    _smooth_val_lbl = new QLabel(QStringLiteral("4"));
    _smooth_val_lbl->setFixedWidth(24);
    _smooth_val_lbl->setStyleSheet(QStringLiteral("color:#ffcc44;font-size:13px;font-weight:bold;"));
    smooth_layout->addWidget(smooth_lbl2);
    smooth_layout->addWidget(_smooth_sl);
    smooth_layout->addWidget(_smooth_val_lbl);
    tb->addWidget(smooth_widget);
    tb->addSeparator();

    _lt_btn_tb = new QPushButton(QStringLiteral("ﾗｲﾄﾃｰﾌﾞﾙ"));
    _lt_btn_tb->setCheckable(true);
    _lt_btn_tb->setToolTip(QStringLiteral("ライトテーブルON/OFF (F2)"));
    _lt_btn_tb->setStyleSheet(toggle_style(QStringLiteral("#336655"), QStringLiteral("#44cc88")));
    connect(_lt_btn_tb, &QPushButton::clicked, this, [this] { _toggle_lt_tb(); });
    tb->addWidget(_lt_btn_tb);
    auto* lt_frame_lbl = new QLabel(QStringLiteral("F:"));
    lt_frame_lbl->setStyleSheet(QStringLiteral("color:#aaa;font-size:13px;"));
    tb->addWidget(lt_frame_lbl);
    // The start text is also in place before its connection; the canvas gets a frame list from it
    // once the table is switched on or one of the two inputs changes.
    _lt_frame_edit_tb = new QLineEdit(QStringLiteral("1,2"));
    _lt_frame_edit_tb->setFixedSize(64, 26);
    _lt_frame_edit_tb->setStyleSheet(QStringLiteral(
        "background:#333;color:#ccc;border:1px solid #555;font-size:13px;border-radius:2px;"
        "padding:1px 4px;"));
    _lt_frame_edit_tb->setToolTip(
        QStringLiteral("ライトテーブル: 表示フレーム番号をカンマ区切りで入力 (例: 1,3,5)"));
    connect(_lt_frame_edit_tb, &QLineEdit::textChanged, this, [this] { _update_lt_tb(); });
    tb->addWidget(_lt_frame_edit_tb);
    auto* lt_opac_lbl = new QLabel(QStringLiteral("透明度:"));
    lt_opac_lbl->setStyleSheet(QStringLiteral("color:#aaa;font-size:13px;"));
    tb->addWidget(lt_opac_lbl);
    _lt_opac_sl_tb = new QSlider(Qt::Horizontal);
    // The value is a percentage: _update_lt_tb divides it by 100, so opacity runs from 0.05 to
    // 0.80 and starts at 0.40.
    _lt_opac_sl_tb->setRange(5, 80);
    _lt_opac_sl_tb->setValue(40);
    _lt_opac_sl_tb->setFixedSize(50, 18);
    _lt_opac_sl_tb->setToolTip(QStringLiteral("ライトテーブルの不透明度"));
    _lt_opac_sl_tb->setStyleSheet(slider_style(QStringLiteral("#336655")));
    connect(_lt_opac_sl_tb, &QSlider::valueChanged, this, [this] { _update_lt_tb(); });
    tb->addWidget(_lt_opac_sl_tb);
    tb->addSeparator();
}

void MainWindow::_toggle_pressure_tb() { canvas->pen_pressure_enabled = _pressure_btn_tb->isChecked(); }

void MainWindow::_on_smooth_changed(int val) {
    _smooth_val_lbl->setText(QString::number(val));
    canvas->smooth_level = val;
}

// The list is parsed again on switching on, because frames may have been added or removed since
// the last edit and the range check depends on their number. The repaint is needed in both
// directions, to show the light table or to take it away.
void MainWindow::_toggle_lt_tb() {
    canvas->light_table_enabled = _lt_btn_tb->isChecked();
    if (canvas->light_table_enabled) _update_lt_tb();
    canvas->update();
}

// Runs on each edit of the text or the slider and rebuilds the whole list, since every entry holds
// its own copy of the opacity. While the table is off the list is still kept current, but no
// repaint is requested.
void MainWindow::_update_lt_tb() {
    const double opacity = _lt_opac_sl_tb->value() / 100.0;
    canvas->light_table_frames =
        parse_light_table_frames(_lt_frame_edit_tb->text(), canvas->frames.size(), opacity);
    if (canvas->light_table_enabled) canvas->update();
}

// Any mode other than "per_cell" switches to "per_cell", so an unexpected value also ends up in a
// known state. The panel is told afterwards, if there is one, so that it shows the same mode as
// the canvas.
void MainWindow::_toggle_cell_mode() {
    const QString mode = canvas->cell_mode == QStringLiteral("per_cell") ? QStringLiteral("all")
                                                                         : QStringLiteral("per_cell");
    canvas->cell_mode = mode;
    if (brush_panel) brush_panel->sync_cell_mode(mode);
}

void MainWindow::_toggle_fill_eval() { _toggle_cell_mode(); }
