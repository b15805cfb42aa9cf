/*
 * Builds the timeline panel: a row of control buttons on top and the frame strip in its own scroll
 * area below. The constructor does nearly all of the work, in a fixed order: style strings, the
 * left, centre and right button groups, the scrolling holder for the row, the strip, then the
 * playback timer. Clicks and slider moves are passed on to the panel's command methods through
 * lambdas, so little is decided here beyond the starting state. Heights depend on each other: when
 * the control row gains or loses its scroll bar, it calls back into the panel to size the strip
 * again. The destructor stops playback ticks before it lets go of the composer.
 */
#include "timeline/timeline.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "timeline/play_composer.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

// Each entry has the seven-character "#rrggbb" form, the one form that _lighten and _darken can
// shift.
const QStringList Timeline::TAG_COLORS = {
    QStringLiteral("#4477cc"), QStringLiteral("#44aa66"), QStringLiteral("#cc4444"), QStringLiteral("#aa6600"),
    QStringLiteral("#7744aa"), QStringLiteral("#448899"), QStringLiteral("#cc6688"), QStringLiteral("#667733")};

namespace {

// Fills all seven places in one arg call, so a percent sign inside a value is not taken for a
// later place. The bold part has to end with its own semicolon, because border-radius follows it
// directly.
QString switch_style(const QString& fg, const QString& bg, const QString& border, int font_px, bool bold,
                     const QString& padding, const QString& hover) {
    return QStringLiteral("QPushButton{color:%1;background:%2;border:%3;font-size:%4px;%5border-radius:4px;"
                          "padding:%6;}QPushButton:hover{background:%7;}")
        .arg(fg, bg, border, QString::number(font_px), bold ? QStringLiteral("font-weight:bold;") : QString(),
             padding, hover);
}

// Colours of the previous and next frame at one distance from the current one; both sides share
// the starting opacity.
struct OnionStep {
    std::array<int, 3> prev, next;
    int opacity;
};
// Index 0 is the row labelled 1. The opacity falls from 60 to 20 down the table, so the later
// steps start fainter. These values only set up the swatches and sliders; the panel has three rows
// because its loop runs over these indexes.
constexpr std::array<OnionStep, 3> ONION_STEPS = {{
    {{255, 80, 80}, {80, 120, 255}, 60},
    {{255, 140, 40}, {40, 180, 220}, 40},
    {{220, 200, 0}, {60, 200, 120}, 20},
}};

// A horizontally scrolling holder for the control row: as tall as the row,
// plus the scroll bar only while the row does not fit.
class ControlRowScroll : public QScrollArea {
public:
    // `on_height` runs whenever the holder changes its own height, so the
    // panel can make room for it.
    explicit ControlRowScroll(std::function<void()> on_height) : _on_height(std::move(on_height)) {
        setObjectName(QStringLiteral("timeline_controls"));
        setFrameShape(QFrame::NoFrame);
        // Lets the row grow to the holder's width, so that the stretches between its groups can
        // take up the spare room. Below its minimum width the row stops shrinking and the scroll
        // bar appears.
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // With a fixed vertical policy the layout takes the height from sizeHint and gives the row
        // no spare height, which is then left to the strip.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The height depends on the holder's present width, so the hint can change after a resize
    // without any change in the row itself.
    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {content.width(), height_for(content)};
    }
    // A minimum width of 0 is what lets the window become narrower than the buttons; the height is
    // still asked for in full, scroll bar included.
    QSize minimumSizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {0, height_for(content)};
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        // The wanted height follows from the width alone. Setting it may send another resize
        // event, but that one finds the height already right and stops, so the calls do not go
        // round in a loop.
        const int want = height_for(widget() ? widget()->sizeHint() : QSize());
        if (want != height()) {
            setFixedHeight(want);
            // Runs only after the new height is set, so the panel measures the holder as it now
            // stands.
            if (_on_height) _on_height();
        }
    }

private:
    std::function<void()> _on_height;
    // Compares widths strictly: a row exactly as wide as the holder needs no bar. For a row 1500
    // wide and 36 high with a bar 14 high, a holder of 1200 gives 36 + 14 = 50, and one of 1500
    // gives 36.
    int height_for(const QSize& content) const {
        const bool needs_bar = content.width() > width();
        return content.height() + (needs_bar ? horizontalScrollBar()->sizeHint().height() : 0);
    }
};

}  // namespace

// Works on two hex digits at a time, from positions 1, 3 and 5. "#2a3a1a" becomes "#425232": 42,
// 58 and 26 turn into 66, 82 and 50. A short form such as "#334" fails the length test and comes
// back as it is, as does text with a pair that is not hex.
QString Timeline::_lighten(const QString& c) {
    if (c.size() != 7 || !c.startsWith(QLatin1Char('#'))) return c;
    QString out = QStringLiteral("#");
    for (int i = 1; i < 7; i += 2) {
        bool ok = false;
        const int v = c.mid(i, 2).toInt(&ok, 16);
        if (!ok) return c;
        out += QStringLiteral("%1").arg(std::min(255, v + 24), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// The counterpart of _lighten for the pressed look, with the smaller step of 16 and a floor of 0.
// "#2a1010" becomes "#1a0000".
QString Timeline::_darken(const QString& c) {
    if (c.size() != 7 || !c.startsWith(QLatin1Char('#'))) return c;
    QString out = QStringLiteral("#");
    for (int i = 1; i < 7; i += 2) {
        bool ok = false;
        const int v = c.mid(i, 2).toInt(&ok, 16);
        if (!ok) return c;
        // The padding to two digits matters here: a channel of 16 or less drops to 0 and must be
        // written "00", or the result would be too short to be a colour of this form.
        out += QStringLiteral("%1").arg(std::max(0, v - 16), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Hovering changes only the border, so the swatch goes on showing its exact colour under the
// mouse.
QString Timeline::_swatch_style(int r, int g, int b) {
    return QStringLiteral("QPushButton{background:rgb(%1,%2,%3);border:1px solid #666;border-radius:2px;}"
                          "QPushButton:hover{border:1px solid #aaa;}")
        .arg(r).arg(g).arg(b);
}

// Only the part of the groove before the handle takes the given colour, so the slider fills up
// with its onion colour. The handle's margin of -3px lets it stand out of the groove: 4 + 3 + 3 is
// its height of 10.
QString Timeline::_slider_style(const QString& col) {
    return QStringLiteral(
               "QSlider::groove:horizontal{background:#333;height:4px;border-radius:2px;}"
               "QSlider::handle:horizontal{background:#aaa;width:10px;height:10px;border-radius:5px;margin:-3px 0;}"
               "QSlider::sub-page:horizontal{background:%1;border-radius:2px;}")
        .arg(col);
}

// The button has no parent yet; it gets one when the layout it is added to is set on a widget. The
// hover and pressed colours are derived from `bg`, so a caller gives only the resting look.
QPushButton* Timeline::_mk_btn(const QString& line1, const QString& line2, std::function<void()> slot,
                               const QString& bg, const QString& border, const QString& fg) {
    auto* b = new QPushButton(line1 + QLatin1Char('\n') + line2);
    b->setFixedHeight(34);
    b->setStyleSheet(QStringLiteral("QPushButton{color:") + fg + QStringLiteral(";background:") + bg +
                     QStringLiteral(";border:1px solid ") + border +
                     QStringLiteral(";font-size:11px;border-radius:3px;padding:0px 4px;line-height:1.1;}"
                                    "QPushButton:hover{background:") +
                     _lighten(bg) + QStringLiteral(";}QPushButton:pressed{background:") + _darken(bg) +
                     QStringLiteral(";}"));
    // An empty `slot` leaves a button that does nothing. With the panel as context the connection
    // ends with the panel, and the lambda drops the checked flag that clicked carries.
    if (slot) connect(b, &QPushButton::clicked, this, [slot] { slot(); });
    return b;
}

// `canvas` must not be null, since its onion counts are written below; `main_window` may be null
// and is tested before use. Members are filled in as the widgets are made, so a callback that can
// run early has to test for those that come later.
Timeline::Timeline(Canvas* canvas_, MainWindow* main_window_)
    : QWidget(nullptr), canvas(canvas_), main_window(main_window_) {
    // 1, 2.
    setStyleSheet(QStringLiteral("background:#2b2b2b;"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 1, 4, 1);
    root->setSpacing(1);
    // 3.
    _ab_a = _ab_b = -1;
    _ab_loop_active = false;

    // The style strings are built before the first button, because the starting look of the
    // switches is taken from them below. They stay in members so that a switch can change its look
    // later.
    _tl_hold_on_style = switch_style(QStringLiteral("white"), QStringLiteral("#0078d7"),
                                     QStringLiteral("2px solid #55aaff"), 12, true, QStringLiteral("1px 3px"),
                                     QStringLiteral("#0088f7"));
    _tl_hold_off_style = switch_style(QStringLiteral("white"), QStringLiteral("#444"), QStringLiteral("1px solid #666"),
                                      12, false, QStringLiteral("1px 3px"), QStringLiteral("#555"));
    const QString off = switch_style(QStringLiteral("#aaa"), QStringLiteral("#333"), QStringLiteral("1px solid #666"),
                                     11, false, QStringLiteral("2px 6px"), QStringLiteral("#444"));
    // Five switches share one resting look; each has its own string, so one can be changed without
    // touching the rest.
    _ab_off_style = _onion_off_style = _lonly_off_style = _conly_off_style = _loop_off_style = off;
    _ab_on_style = switch_style(QStringLiteral("#ffcc44"), QStringLiteral("#443300"), QStringLiteral("2px solid #ffaa00"),
                                11, true, QStringLiteral("2px 6px"), QStringLiteral("#664400"));
    _ab_loop_on_style = switch_style(QStringLiteral("#ffcc44"), QStringLiteral("#554400"),
                                     QStringLiteral("2px solid #ffaa00"), 11, true, QStringLiteral("2px 4px"),
                                     QStringLiteral("#664400"));
    _ab_loop_off_style = switch_style(QStringLiteral("#886644"), QStringLiteral("#2a2218"),
                                      QStringLiteral("1px solid #554422"), 11, false, QStringLiteral("2px 4px"),
                                      QStringLiteral("#3a3020"));
    _onion_on_style = switch_style(QStringLiteral("white"), QStringLiteral("#1a5a7a"), QStringLiteral("2px solid #44aadd"),
                                   11, true, QStringLiteral("2px 6px"), QStringLiteral("#2a7aaa"));
    _lonly_on_style = switch_style(QStringLiteral("#fff"), QStringLiteral("#5a2a2a"), QStringLiteral("2px solid #ff6666"),
                                   11, true, QStringLiteral("2px 6px"), QStringLiteral("#7a3a3a"));
    _conly_on_style = switch_style(QStringLiteral("#fff"), QStringLiteral("#1a3a5a"), QStringLiteral("2px solid #44aaff"),
                                   11, true, QStringLiteral("2px 6px"), QStringLiteral("#2a5a7a"));
    _loop_on_style = switch_style(QStringLiteral("white"), QStringLiteral("#1a6a3a"), QStringLiteral("2px solid #44cc77"),
                                  11, true, QStringLiteral("2px 6px"), QStringLiteral("#2a8a4a"));

    // 4.
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    // 5. Left group.
    auto* left = new QHBoxLayout;
    left->setSpacing(2);
    left->addWidget(_mk_btn(QStringLiteral("ﾌﾚｰﾑ前追加"), QStringLiteral("Alt+A"), [this] { insert_frame_before(); }));
    left->addWidget(_mk_btn(QStringLiteral("ﾌﾚｰﾑ後追加"), QStringLiteral("Alt+D"), [this] { insert_frame_after(); }));
    left->addWidget(_mk_btn(QStringLiteral("ﾌﾚｰﾑ複製"), QStringLiteral("Alt+F"), [this] { duplicate_frame(); },
                            QStringLiteral("#2a3a1a"), QStringLiteral("#557733"), QStringLiteral("#aaddaa")));
    left->addWidget(_mk_btn(QStringLiteral("複製ﾘﾊﾞｰｽ"), QStringLiteral("Ctrl+Alt+F"),
                            [this] { duplicate_frame_reverse(); }, QStringLiteral("#1a2a3a"),
                            QStringLiteral("#335577"), QStringLiteral("#aaccff")));
    left->addWidget(_mk_btn(QStringLiteral("ﾌﾚｰﾑ削除"), QStringLiteral("Shift+Del"), [this] { delete_frame(); },
                            QStringLiteral("#3a1a1a"), QStringLiteral("#773333"), QStringLiteral("#ffaaaa")));
    left->addSpacing(4);
    auto* hold_lbl = new QLabel(QStringLiteral("尺:"));
    hold_lbl->setStyleSheet(QStringLiteral("color:#aaa;font-size:13px;"));
    left->addWidget(hold_lbl);
    // The number is captured by value, so each button keeps its own hold. The button for hold n
    // lies at index n - 1 of _hold_btns_tl.
    for (int n = 1; n <= 3; ++n) {
        auto* b = new QPushButton(QString::number(n));
        b->setFixedSize(26, 34);
        // Button 1 starts lit to match the initial value 1 of _hold_val; the two have to be
        // changed together.
        b->setStyleSheet(n == 1 ? _tl_hold_on_style : _tl_hold_off_style);
        b->setToolTip(QStringLiteral("新規フレームの尺を%1に設定 (Alt+%1)").arg(n));
        connect(b, &QPushButton::clicked, this, [this, n] { _set_hold_val(n); });
        _hold_btns_tl.append(b);
        left->addWidget(b);
    }
    left->addSpacing(2);
    auto* split = _mk_btn(QStringLiteral("尺分割"), QStringLiteral("Shift+V"), [this] { _split_current_frame(); },
                          QStringLiteral("#3a3000"), QStringLiteral("#887700"), QStringLiteral("#ffcc44"));
    split->setToolTip(QStringLiteral("現在フレームの尺を分割 (Shift+V)"));
    left->addWidget(split);
    auto* tag_add = _mk_btn(QStringLiteral("選択範囲"), QStringLiteral("タグ追加"), [this] { add_tag_from_selection(); }, QStringLiteral("#2a1a3a"),
                            QStringLiteral("#7755aa"), QStringLiteral("#ccaaff"));
    tag_add->setFixedWidth(62);
    left->addWidget(tag_add);
    auto* tag_del = _mk_btn(QStringLiteral("選択"), QStringLiteral("タグ消去"), [this] { remove_tag_from_selection(); }, QStringLiteral("#2a1010"),
                            QStringLiteral("#aa5555"), QStringLiteral("#ffaaaa"));
    tag_del->setFixedWidth(54);
    left->addWidget(tag_del);
    left->addSpacing(4);
    const QString ab_tip2 = QStringLiteral("クリックで現在フレームに設定、再クリックで解除");
    // Makes a switch of height 34; a width of 0 or less leaves the width to the text. The checked
    // state and the style are set separately, so code that flips one has to set the other as well.
    auto checkable = [](const QString& text, int w, const QString& style, const QString& tip) {
        auto* b = new QPushButton(text);
        if (w > 0) b->setFixedSize(w, 34);
        else b->setFixedHeight(34);
        b->setCheckable(true);
        b->setStyleSheet(style);
        b->setToolTip(tip);
        return b;
    };
    ab_a_btn = checkable(QStringLiteral("A\nA点"), 36, _ab_off_style,
                         QStringLiteral("ABループ: A点（開始）\n") + ab_tip2);
    connect(ab_a_btn, &QPushButton::clicked, this, [this] { _toggle_ab_a(); });
    ab_b_btn = checkable(QStringLiteral("B\nB点"), 36, _ab_off_style,
                         QStringLiteral("ABループ: B点（終了）\n") + ab_tip2);
    connect(ab_b_btn, &QPushButton::clicked, this, [this] { _toggle_ab_b(); });
    ab_loop_btn = checkable(QStringLiteral("AB\nOn/Off"), 48, _ab_loop_off_style, QStringLiteral("ABループ再生 ON/OFF"));
    connect(ab_loop_btn, &QPushButton::clicked, this, [this] { _toggle_ab_loop(); });
    // A plain button, not a checkable one: it resets the others and has no state of its own to
    // show.
    ab_clear_btn = new QPushButton(QStringLiteral("AB\n消"));
    ab_clear_btn->setFixedSize(28, 34);
    ab_clear_btn->setStyleSheet(QStringLiteral(
        "QPushButton{color:#ff6666;background:#2a1a1a;border:1px solid #553333;font-size:10px;border-radius:3px;"
        "padding:0px 3px;}QPushButton:hover{background:#3a2020;border-color:#884444;}"));
    ab_clear_btn->setToolTip(QStringLiteral("A・B・ABOn/Offをすべてリセット"));
    connect(ab_clear_btn, &QPushButton::clicked, this, [this] { _clear_ab(); });
    for (QPushButton* b : {ab_a_btn, ab_b_btn, ab_loop_btn, ab_clear_btn}) left->addWidget(b);

    // 6. Centre group: transport.
    auto* centre = new QHBoxLayout;
    centre->setSpacing(3);
    auto fixed_w = [](QPushButton* b, int w) {
        b->setFixedWidth(w);
        return b;
    };
    centre->addWidget(fixed_w(_mk_btn(QStringLiteral("最初"), QStringLiteral("Shift+A"), [this] { go_first(); }), 52));
    centre->addWidget(fixed_w(_mk_btn(QStringLiteral("◀ 前へ"), QStringLiteral("A"), [this] { go_prev(); }), 44));
    // Passes an explicit false for `loop`, which is not the same as the default of no value. The
    // pointer is kept in play_btn, unlike those of the other transport buttons.
    play_btn = fixed_w(_mk_btn(QStringLiteral("▶ 再生"), QStringLiteral("F/Shift+F"), [this] { toggle_play(false); }), 80);
    centre->addWidget(play_btn);
    centre->addWidget(fixed_w(_mk_btn(QStringLiteral("次へ ▶"), QStringLiteral("D"), [this] { go_next(); }), 44));
    centre->addWidget(fixed_w(_mk_btn(QStringLiteral("最後"), QStringLiteral("Shift+D"), [this] { go_last(); }), 52));
    centre->addSpacing(4);
    // As the label is in no layout, the parent given here is what makes the panel own it.
    frame_label = new QLabel(QStringLiteral("1 / 1"), this);
    frame_label->hide();

    // 7. Right group.
    auto* right = new QHBoxLayout;
    right->setSpacing(3);
    fps_spin = new QSpinBox(this);
    // The lower bound of 1 keeps the rate from ever being 0, so it can be used as a divisor.
    fps_spin->setRange(1, 60);
    fps_spin->setValue(12);
    // Hidden explicitly, since a child that is in no layout would otherwise appear at the panel's
    // corner when the panel is shown. The spin box still holds its value and sends its signals.
    fps_spin->hide();
    onion_btn = checkable(QStringLiteral("オニオン\nSP+Z"), 0, _onion_on_style,
                          QStringLiteral("オニオンスキン ON/OFF (Shift+X)\n前後フレームを半透明で重ねて表示"));
    // Agrees with the "on" style given above. setChecked does not send clicked, so _toggle_onion
    // would not run from here whatever the order of these lines.
    onion_btn->setChecked(true);
    connect(onion_btn, &QPushButton::clicked, this, [this] { _toggle_onion(); });
    line_onion_btn = checkable(QStringLiteral("黒原画\nSP+X"), 0, _lonly_off_style,
                               QStringLiteral("黒原画オニオン: 黒線レイヤーのみ表示 (G)"));
    connect(line_onion_btn, &QPushButton::clicked, this, [this] { _toggle_line_onion(); });
    color_onion_btn = checkable(QStringLiteral("色原画\nSP+C"), 0, _conly_off_style,
                                QStringLiteral("色原画オニオン: 影線＋色線レイヤー合成表示 (Shift+G)"));
    connect(color_onion_btn, &QPushButton::clicked, this, [this] { _toggle_color_onion(); });
    for (QPushButton* b : {onion_btn, line_onion_btn, color_onion_btn}) right->addWidget(b);
    // Three frames on each side, the same number as the step rows built below.
    canvas->onion_line_prev_count = 3;
    canvas->onion_line_next_count = 3;

    // 9. The onion step panel, step 1 at the top.
    auto* steps = new QWidget;
    auto* steps_layout = new QVBoxLayout(steps);
    steps_layout->setContentsMargins(2, 0, 2, 0);
    steps_layout->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        auto* step_row = new QHBoxLayout;
        step_row->setSpacing(2);
        // Side 0 is the previous frame and side 1 the next, so each row reads swatch, label and
        // slider for one, then the same for the other.
        for (int side = 0; side < 2; ++side) {
            const bool prev = side == 0;
            const auto& rgb = prev ? ONION_STEPS[static_cast<size_t>(i)].prev : ONION_STEPS[static_cast<size_t>(i)].next;
            const QString col = QStringLiteral("rgb(%1,%2,%3)").arg(rgb[0]).arg(rgb[1]).arg(rgb[2]);
            if (!prev) step_row->addSpacing(3);
            auto* sw = new QPushButton;
            sw->setFixedSize(14, 14);
            sw->setStyleSheet(_swatch_style(rgb[0], rgb[1], rgb[2]));
            // `prev` and `i` are captured by value because both change as the loops go on. Buttons
            // and sliders are appended in step order, so index i in each of the four lists is step
            // i.
            connect(sw, &QPushButton::clicked, this, [this, prev, i] { _pick_onion_color(prev, i); });
            auto* lbl = new QLabel((prev ? QStringLiteral("前") : QStringLiteral("後")) + QString::number(i + 1));
            lbl->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(col));
            lbl->setFixedWidth(22);
            auto* sl = new QSlider(Qt::Horizontal);
            sl->setRange(0, 100);
            // Set before the signal is connected, so building the panel does not call the opacity
            // handlers while the slider lists are still incomplete.
            sl->setValue(ONION_STEPS[static_cast<size_t>(i)].opacity);
            sl->setFixedHeight(12);
            sl->setFixedWidth(54);
            sl->setStyleSheet(_slider_style(col));
            connect(sl, &QSlider::valueChanged, this,
                    [this, prev, i](int v) { prev ? _on_lo_prev_opac(i, v) : _on_lo_next_opac(i, v); });
            (prev ? _lo_prev_color_btns : _lo_next_color_btns).append(sw);
            (prev ? _lo_prev_sliders : _lo_next_sliders).append(sl);
            step_row->addWidget(sw);
            step_row->addWidget(lbl);
            step_row->addWidget(sl);
        }
        steps_layout->addLayout(step_row);
    }
    right->addWidget(steps);
    loop_btn = checkable(QStringLiteral("ループ\nSP+V"), 0, _loop_off_style,
                         QStringLiteral("ループ再生 ON/OFF (L)\nON時: D/Aキーで端まで行くと折り返す"));
    connect(loop_btn, &QPushButton::clicked, this, [this] { _toggle_loop(); });
    right->addWidget(loop_btn);
    right->addSpacing(6);
    const QString cell_bg = QStringLiteral("#1a3a4a"), cell_bd = QStringLiteral("#44aacc"),
                  cell_fg = QStringLiteral("#88ddff");
    right->addWidget(_mk_btn(QStringLiteral("▲セル追加"), QStringLiteral("Alt+W"),
                             [this] { _add_cell_above_from_timeline(); }, cell_bg, cell_bd, cell_fg));
    right->addWidget(_mk_btn(QStringLiteral("▼セル追加"), QStringLiteral("Alt+S"),
                             [this] { _add_cell_below_from_timeline(); }, cell_bg, cell_bd, cell_fg));
    right->addWidget(_mk_btn(QStringLiteral("レイヤ結合"), QStringLiteral("塗りに統合"),
                             [this] { _merge_layers_to_shadow_from_timeline(); }, QStringLiteral("#2a3a2a"),
                             QStringLiteral("#447744"), QStringLiteral("#99dd99")));
    right->addWidget(_mk_btn(QStringLiteral("下セル結合"), QStringLiteral("Ctrl+E"),
                             [this] { _merge_cell_down_from_timeline(); }, QStringLiteral("#2a2a3a"),
                             QStringLiteral("#556688"), QStringLiteral("#aabbdd")));
    right->addWidget(_mk_btn(QStringLiteral("セル分割"), QStringLiteral("選択→分割"), [this] { _split_cell_from_timeline(); },
                             QStringLiteral("#2a3a2a"), QStringLiteral("#558855"), QStringLiteral("#aaddaa")));
    right->addWidget(_mk_btn(QStringLiteral("セル削除"), QStringLiteral("Ctrl+Sh+Del"),
                             [this] { _delete_current_cell_from_timeline(); }, QStringLiteral("#3a2020"),
                             QStringLiteral("#773333"), QStringLiteral("#ffaaaa")));

    row->addLayout(left);
    // This stretch and the one after the centre group share the spare width equally. The transport
    // buttons therefore sit midway between the outer groups, not necessarily at the middle of the
    // window.
    row->addStretch();
    row->addLayout(centre);
    row->addStretch();
    row->addLayout(right);
    // 8.
    // The row is wider than many screens; in a scroll area of its own it
    // no longer sets the window's minimum width, so nothing is pushed off
    // the screen's right edge, and a narrow window scrolls the buttons.
    auto* row_widget = new QWidget;
    // The layout has to be on the widget before the holder takes it with setWidget; a layout added
    // afterwards could leave the row unseen.
    row_widget->setLayout(row);
    // Without the default margins the holder is just as tall as the tallest group in the row.
    row->setContentsMargins(0, 0, 0, 0);
    // The row changes its height from inside a layout pass, which does not
    // place the strip again: the panel's heights follow, then its layout
    // runs anew once the pass is over.
    auto* row_scroll = new ControlRowScroll([this] {
        // The holder can be resized before the strip's scroll area exists, and _ts_scroll is still
        // null then.
        if (_ts_scroll) _update_ts_h();
        // A delay of 0 waits for the event loop, so this runs after the current layout pass. With
        // the panel as context, the call is dropped if the panel is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (!layout()) return;
            _update_ts_h();
            // activate does nothing for a layout that counts as up to date, so it is invalidated
            // first to force the strip to be placed again.
            layout()->invalidate();
            layout()->activate();
        });
    });
    row_scroll->setWidget(row_widget);
    root->addWidget(row_scroll);
    _ctrl_row = row_scroll;

    // 10. The strip in its scroll area.
    _ts_scroll = new QScrollArea;
    // A bar that is always there takes the same height for any number of frames, so adding frames
    // does not make the rows jump.
    _ts_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _ts_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _ts_scroll->setStyleSheet(QStringLiteral("background:#1e1e1e;border:none;"));
    // The strip keeps the size it gives itself, which may exceed the visible part; a resizable
    // widget would be fitted to the viewport instead.
    _ts_scroll->setWidgetResizable(false);
    ts_widget = new TimelineWidget(canvas);
    _ts_scroll->setWidget(ts_widget);
    root->addWidget(_ts_scroll);
    // The strip takes its own size first, then the heights around it are set; both scroll areas
    // exist by now.
    ts_widget->update_size();
    _update_ts_h();
    // The rows shown follow the room the view is given.
    if (main_window && main_window->canvas_view) main_window->canvas_view->installEventFilter(this);
    // The viewport is watched, not the scroll area, since its size is the room left inside the
    // scroll bars.
    _ts_scroll->viewport()->installEventFilter(this);
    // Down, the strip moves in whole cell rows under its bands.
    QScrollBar* rows_bar = _ts_scroll->verticalScrollBar();
    // One step of the bar is one cell row, which keeps arrow clicks on row boundaries.
    rows_bar->setSingleStep(TimelineWidget::CELL_H);
    // valueChanged comes for drags and for values set from code as well, so positions between two
    // rows reach the handler whatever moved the bar.
    connect(rows_bar, &QScrollBar::valueChanged, this, [this](int v) { _on_rows_scrolled(v); });

    // 11.
    timer = new QTimer(this);
    // Only connected here; the timer is not started, in line with `playing` being false.
    connect(timer, &QTimer::timeout, this, [this] { _on_timer(); });
    playing = false;
}

// Defined in this source because destroying the unique_ptr needs the full PlayComposer type, which
// the header only declares.
Timeline::~Timeline() {
    // Pictures composed ahead belong to this playback; workers still at it
    // drop their results.
    if (timer) timer->stop();
    // Released after the timer has stopped, so no tick can ask for a picture from a composer that
    // is gone, and while the panel's other members still exist.
    _composer.reset();
}
