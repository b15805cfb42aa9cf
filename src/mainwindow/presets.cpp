// Paper colours and frame-rate presets on the tool bar.
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

namespace {

// Builds the paper-colour swatches and frame-rate buttons of the tool bar and keeps them in step
// with the document and the timeline. _build_presets only makes the buttons; _connect_presets
// gives them their starting state and handlers, so it must run after the buttons exist. A paper
// colour goes through set_paper to the canvas and its view. A frame rate goes to the timeline's
// spin box, whose change signal then restyles the buttons and retimes a running playback.
const QString LABEL_STYLE = QStringLiteral("color:#ccc;font-size:12px;margin:0 2px;");
const QString CUSTOM_PLAIN = QStringLiteral(
    "QPushButton{color:#ccc;background:#444;border:1px solid #666;font-size:11px;border-radius:3px;}"
    "QPushButton:hover{background:#555;}");

QString bg_preset_style(const QString& col) {
    return QStringLiteral(
               "QPushButton{background:%1;border:2px solid #555;border-radius:3px;}"
               "QPushButton:hover{border-color:#aaa;}"
               "QPushButton:checked{border:2px solid #55aaff;}")
        .arg(col);
}

// Picks a text colour that stays readable on the chosen paper. Lightness runs from 0 to 255 and
// the test is strict: #808080 has 128 and gets white text, #aaaaaa has 170 and gets black.
QString custom_chosen_style(const QColor& c) {
    const QString text = c.lightness() > 128 ? QStringLiteral("#000") : QStringLiteral("#fff");
    return QStringLiteral(
               "QPushButton{color:%2;background:%1;border:2px solid #55aaff;font-size:11px;"
               "border-radius:3px;}"
               "QPushButton:hover{border-color:#88ccff;}")
        .arg(c.name(), text);
}

// The hex codes stay in lower case because _connect_presets compares them as text with
// QColor::name(), which returns lower case.
const std::pair<const char*, const char*> BG_PRESETS[] = {
    {"白", "#ffffff"}, {"薄黄", "#fffde7"}, {"灰", "#aaaaaa"}, {"淡桃", "#ffe4e8"}};
constexpr int FPS_PRESETS[] = {2, 4, 6, 8, 12, 24};

}  // namespace

const QString MainWindow::_fps_btn_on_tb = QStringLiteral(
    "QPushButton{color:white;background:#1a5a7a;border:2px solid #44aadd;font-size:11px;"
    "font-weight:bold;padding:0px;border-radius:3px;}");
const QString MainWindow::_fps_btn_off_tb = QStringLiteral(
    "QPushButton{color:#bbb;background:#333;border:1px solid #555;font-size:11px;"
    "font-weight:bold;padding:0px;border-radius:3px;}"
    "QPushButton:hover{background:#444;}");

void MainWindow::_build_presets() {
    QToolBar* tb = _tool_bar;
    auto* bg_lbl = new QLabel(QStringLiteral("背景:"));
    bg_lbl->setStyleSheet(LABEL_STYLE);
    tb->addWidget(bg_lbl);
    for (const auto& [tip, col] : BG_PRESETS) {
        auto* b = new QPushButton;
        b->setCheckable(true);
        b->setFixedSize(22, 22);
        b->setToolTip(QString::fromUtf8(tip));
        b->setStyleSheet(bg_preset_style(QString::fromLatin1(col)));
        _bg_tb_btns.emplace_back(QString::fromLatin1(col), b);
        tb->addWidget(b);
    }
    _bg_custom_btn = new QPushButton(QStringLiteral("…"));
    _bg_custom_btn->setFixedSize(22, 22);
    _bg_custom_btn->setToolTip(QStringLiteral("カスタム背景色"));
    _bg_custom_btn->setStyleSheet(CUSTOM_PLAIN);
    tb->addWidget(_bg_custom_btn);
    tb->addSeparator();
    auto* fps_lbl = new QLabel(QStringLiteral("FPS:"));
    fps_lbl->setStyleSheet(LABEL_STYLE);
    tb->addWidget(fps_lbl);
    for (int f : FPS_PRESETS) {
        auto* b = new QPushButton(QString::number(f));
        b->setCheckable(true);
        b->setFixedSize(22, 22);
        b->setStyleSheet(_fps_btn_off_tb);
        _fps_tb_btns.append(b);
        tb->addWidget(b);
    }
}

void MainWindow::_connect_presets(int fps) {
    const QString on = _fps_btn_on_tb;
    const QString off = _fps_btn_off_tb;
    if (timeline) {
        // Set before valueChanged is connected below, so this window's handler does not run for it
        // and the buttons are synchronised by hand.
        timeline->fps_spin->setValue(fps);
        // The buttons must be in the timeline's list before the synchronisation, which walks that
        // list and not _fps_tb_btns.
        for (QPushButton* b : _fps_tb_btns) timeline->_fps_preset_btns.append(b);
        // The spin box clamps; the buttons show what it holds.
        _sync_fps_btns_tb(timeline->fps_spin->value(), on, off);
        for (QPushButton* b : _fps_tb_btns) {
            const int f = b->text().toInt();
            // The handler is on clicked, not toggled, so the setChecked calls made while
            // synchronising do not call it again.
            connect(b, &QPushButton::clicked, this,
                    [this, f, b, on, off](bool checked) { _on_fps_btn_tb(checked, f, b, on, off); });
        }
        connect(timeline->fps_spin, &QSpinBox::valueChanged, this, [this, on, off](int v) {
            _sync_fps_btns_tb(v, on, off);
            _on_fps_changed_during_play(v);
        });
    }
    for (const auto& [col, b] : _bg_tb_btns) {
        const QString c = col;
        QPushButton* btn = b;
        connect(b, &QPushButton::clicked, this, [this, c, btn] { _apply_bg_color(c, btn); });
        // With no paper colour, or one outside the presets, every swatch starts unchecked.
        b->setChecked(canvas->bg_color && canvas->bg_color->name() == col);
    }
    connect(_bg_custom_btn, &QPushButton::clicked, this, [this] { _pick_custom_bg(); });
}

namespace {
void set_paper(Canvas* canvas, CanvasView* view, const QColor& c) {
    canvas->bg_color = c;
    // The cached background goes before the view is asked to repaint, so the repaint cannot reuse
    // the old colour.
    if (view) view->_paint_bg_cache.reset();
    canvas->update();
    if (view) view->update();
}
}  // namespace

void MainWindow::_apply_bg_color(const QString& col_str, QPushButton* clicked_btn) {
    set_paper(canvas, canvas_view, QColor(col_str));
    // Checkable buttons flip on each click, so clicking the current swatch would switch it off;
    // setting every state from clicked_btn keeps it on.
    for (const auto& [col, b] : _bg_tb_btns) b->setChecked(b == clicked_btn);
    _bg_custom_btn->setStyleSheet(CUSTOM_PLAIN);
}

void MainWindow::_pick_custom_bg() {
    const QColor start = canvas->bg_color.value_or(QColor(Qt::white));
    const QColor c = prompt().color(this, start, QStringLiteral("背景色を選択"));
    // A cancelled dialog gives an invalid colour; the paper and the buttons then stay as they
    // were.
    if (!c.isValid()) return;
    set_paper(canvas, canvas_view, c);
    for (const auto& [col, b] : _bg_tb_btns) b->setChecked(false);
    _bg_custom_btn->setStyleSheet(custom_chosen_style(c));
}

void MainWindow::_on_fps_btn_tb(bool, int f, QPushButton* b, const QString& ss_on,
                                const QString& ss_off) {
    if (!timeline) return;
    // When the value differs, valueChanged runs the synchronisation and the playback update from
    // inside this call.
    timeline->fps_spin->setValue(f);
    // Needed when the rate is unchanged: clicking 12 at 12 fps unchecks the button and setValue
    // emits nothing, so this loop checks it again.
    for (QPushButton* x : timeline->_fps_preset_btns) {
        x->setChecked(x == b);
        x->setStyleSheet(x == b ? ss_on : ss_off);
    }
}

// Matches by the number on the button. A rate such as 10, which has no preset, leaves all of them
// off.
void MainWindow::_sync_fps_btns_tb(int val, const QString& ss_on, const QString& ss_off) {
    if (!timeline) return;
    for (QPushButton* x : timeline->_fps_preset_btns) {
        const bool on = x->text().toInt() == val;
        x->setChecked(on);
        x->setStyleSheet(on ? ss_on : ss_off);
    }
}

void MainWindow::_on_fps_changed_during_play(int val) {
    // The interval is in whole milliseconds, rounded down: 12 fps gives 83 and 24 gives 41. The
    // lower bound of 1 prevents a division by zero.
    if (timeline && timeline->playing) timeline->timer->setInterval(1000 / std::max(1, val));
}
