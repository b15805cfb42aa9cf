/*
 * Builds the new-project dialog as a scrolling column of rows (title, size presets, custom size,
 * frame rate, hold, background) above a start button that stays in view. A click on a choice
 * writes the matching chosen_ field at once and restyles its button group, so the start button has
 * nothing left to gather and just accepts. Preset clicks also fill the two size boxes, while a
 * size typed there reaches the chosen size only through the apply or swap button or Enter. When
 * the view's height changes, the event filter measures the rows again and widens the gaps between
 * them, so that the first view doesn't cut a row in half.
 */
#include "project/startup_dialog.h"

#include "app/ui/prompt.h"
#include "app/ui/window_fit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

// The text is only what the button shows; the size comes from w and h, so the two must be kept in
// step by hand. The arrays have a fixed length of 8: an entry left out would still compile and
// give a blank button of size 0×0.
const std::array<ResolutionPreset, 8> StartupDialog::RESOLUTIONS_TOP = {{
    {QStringLiteral("640×480\n4:3"), 640, 480},
    {QStringLiteral("720×480\nDVD(NTSC)"), 720, 480},
    {QStringLiteral("720×576\nDVD(PAL)"), 720, 576},
    {QStringLiteral("854×480\n16:9"), 854, 480},
    {QStringLiteral("960×540\nqFHD"), 960, 540},
    {QStringLiteral("1280×720\nHD"), 1280, 720},
    {QStringLiteral("1600×900\nHD+"), 1600, 900},
    {QStringLiteral("1920×1080\nFHD"), 1920, 1080},
}};

const std::array<ResolutionPreset, 8> StartupDialog::RESOLUTIONS_BOT = {{
    {QStringLiteral("160×120\nQQVGA"), 160, 120},
    {QStringLiteral("160×144\nゲームボーイ"), 160, 144},
    {QStringLiteral("200×100\n2:1"), 200, 100},
    {QStringLiteral("240×160\nGBA"), 240, 160},
    {QStringLiteral("320×240\nQVGA"), 320, 240},
    {QStringLiteral("400×240\nニンテンドー3DS"), 400, 240},
    {QStringLiteral("480×270\nqHD"), 480, 270},
    {QStringLiteral("512×384\n512px"), 512, 384},
}};

// Sides of 32 lie below the size boxes' minimum of 64, so these sizes can be had only through
// their buttons.
const std::array<ResolutionPreset, 8> StartupDialog::RESOLUTIONS_SQ = {{
    {QStringLiteral("32×32\n32px"), 32, 32},
    {QStringLiteral("32×64\n縦長"), 32, 64},
    {QStringLiteral("64×64\n64px"), 64, 64},
    {QStringLiteral("64×128\n縦長"), 64, 128},
    {QStringLiteral("100×100\n100px"), 100, 100},
    {QStringLiteral("128×128\n128px"), 128, 128},
    {QStringLiteral("256×256\n256px"), 256, 256},
    {QStringLiteral("512×512\n512px"), 512, 512},
}};

const std::array<ResolutionPreset, 8> StartupDialog::RESOLUTIONS_PORTRAIT = {{
    {QStringLiteral("595×842\nA4(72dpi)"), 595, 842},
    {QStringLiteral("640×960\niPhone4"), 640, 960},
    {QStringLiteral("750×1334\niPhone8"), 750, 1334},
    {QStringLiteral("800×1200\n2:3"), 800, 1200},
    {QStringLiteral("1080×1350\nInstagram"), 1080, 1350},
    {QStringLiteral("1080×1920\nFHD縦"), 1080, 1920},
    {QStringLiteral("1200×1600\n3:4"), 1200, 1600},
    {QStringLiteral("1240×1748\nA4(150dpi)"), 1240, 1748},
}};

// A selection change replaces a button's whole style sheet, so both strings must be complete: a
// property given in one alone would vanish on the switch to the other.
const QString StartupDialog::_btn_off = QStringLiteral(
    "color:white;background:#444;border:1px solid #666;padding:2px 4px;font-size:13px;"
    "border-radius:3px;");
const QString StartupDialog::_btn_on = QStringLiteral(
    "color:white;background:#0078d7;border:2px solid #55aaff;padding:2px 4px;font-size:13px;"
    "border-radius:3px;font-weight:bold;");

namespace {

struct BgPreset {
    const char16_t* name;
    const char* color;
};

// Plain literals let the table be constexpr; they become QStrings when the buttons are made.
constexpr std::array<BgPreset, 4> BG_PRESETS = {{
    {u"白", "#ffffff"},
    {u"薄黄", "#fffde7"},
    {u"グレー", "#aaaaaa"},
    {u"薄桃", "#ffe4e8"},
}};

// Compared as text with the BG_PRESETS colours to find the swatch that starts selected, so it must
// match one of them letter for letter, case included.
const char* const INITIAL_BG = "#fffde7";

// The least room between the rows on a low screen.
constexpr int COMPACT_SPACING = 5;

// The text goes into the style sheet as it is, so it must be a colour that style sheets can parse,
// such as "#fffde7".
QString preview_style(const QString& hex) {
    return QStringLiteral("background:") + hex +
           QStringLiteral(";border:2px solid #55aaff;border-radius:3px;");
}

}  // namespace

StartupDialog::StartupDialog() : QDialog(nullptr), chosen_bg(QString::fromLatin1(INITIAL_BG)) {
    setWindowTitle(QStringLiteral("ぬるこま - FrameKiln — 新規プロジェクト"));
    // Without a selector the sheet also reaches the child widgets, so plain labels such as the "×"
    // between the size boxes turn white on dark without a style of their own.
    setStyleSheet(QStringLiteral("background:#2b2b2b;color:white;"));
    setMinimumWidth(820);

    // Everything above the start button scrolls when the screen is too low
    // for it, so the start button is always in view; on a screen tall enough
    // nothing scrolls and the rows stand as they would in one layout.
    auto* outer = new QVBoxLayout(this);
    // The room above the start button comes from the body's bottom margin instead, which scrolls
    // along with the rows.
    outer->setSpacing(0);
    const QMargins margins = outer->contentsMargins();
    // The side and top margins move to the body and the start row, so the scroll area reaches the
    // dialog's edges and its scroll bar stands at the border.
    outer->setContentsMargins(0, 0, 0, margins.bottom());
    auto* body = new QWidget;
    auto* lay = new QVBoxLayout(body);
    lay->setSpacing(10);
    lay->setContentsMargins(margins.left(), margins.top(), margins.right(), lay->spacing());
    _body_lay = lay;
    auto* scroll = new QScrollArea;
    _scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The body takes the view's width and can't be scrolled sideways, so the dialog has to open at
    // least as wide as the body asks; wanted() below sees to that.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* title = new QLabel(QStringLiteral("ぬるこま - FrameKiln"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral(
        "color:#b8c8e8;font-size:28px;font-weight:bold;letter-spacing:4px;padding:8px 0 2px 0;"));
    lay->addWidget(title);
    // Each further row (a section label with its row of controls counts as
    // one) begins with a gap that widens where the view would cut it.
    const auto next_row = [&] {
        // A spacer counts as empty in a box layout and gets no spacing of its own, so at height 0
        // it leaves the rows where they would stand without it.
        auto* gap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        lay->addItem(gap);
        // Gap k stands directly before row k + 1, the title being row 0. _end_view_between_rows
        // relies on this order, so a new row must call next_row() once, before its first widget.
        _row_gaps.push_back(gap);
    };

    auto* sub = new QLabel(QStringLiteral("- Pixel Animation Tool -"));
    sub->setAlignment(Qt::AlignCenter);
    sub->setStyleSheet(
        QStringLiteral("color:#6888aa;font-size:12px;letter-spacing:3px;padding:0 0 8px 0;"));
    next_row();
    lay->addWidget(sub);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#555;"));
    next_row();
    lay->addWidget(line);

    struct Row {
        const char16_t* label;
        // A pointer rather than a copy, since the address also tells the standard row from the
        // others when the starting button is chosen.
        const std::array<ResolutionPreset, 8>* presets;
    };
    const std::array<Row, 4> rows = {{
        {u"標準解像度", &RESOLUTIONS_TOP},
        {u"ミニ・レトロ解像度", &RESOLUTIONS_BOT},
        {u"正方形・ゲーム用", &RESOLUTIONS_SQ},
        {u"縦長・イラスト用", &RESOLUTIONS_PORTRAIT},
    }};
    for (const Row& row : rows) {
        next_row();
        lay->addWidget(_lbl(QString::fromUtf16(row.label)));
        auto* h = new QHBoxLayout;
        h->setSpacing(4);
        for (const ResolutionPreset& p : *row.presets) {
            auto* b = new QPushButton(p.text);
            b->setCheckable(true);
            b->setFixedHeight(48);
            b->setMinimumWidth(90);
            // Only the standard row holds the starting size.
            const bool initial = row.presets == &RESOLUTIONS_TOP && p.w == 854 && p.h == 480;
            // The starting size stands in three places that must agree: here, in the first values
            // of the two size boxes, and in the defaults of chosen_w and chosen_h.
            b->setChecked(initial);
            b->setStyleSheet(initial ? _btn_on : _btn_off);
            // Copied so that the click handler, which runs long after this loop, holds plain
            // numbers instead of a reference to the loop variable.
            const int w = p.w, hh = p.h;
            connect(b, &QPushButton::clicked, this, [this, w, hh, b] { _set_res(w, hh, b); });
            h->addWidget(b);
            _res_btns.push_back(b);
        }
        h->addStretch();
        lay->addLayout(h);
    }

    // Custom size.
    {
        auto* h = new QHBoxLayout;
        h->setSpacing(6);
        h->addWidget(_lbl(QStringLiteral("カスタム:")));
        // The step arrows come from the application's style.
        const QString box_style = QStringLiteral(
            "background:#3a3a3a;color:white;border:1px solid #666;padding:2px;font-size:13px;");
        _cw = new QSpinBox;
        _cw->setRange(64, 4096);
        _cw->setValue(854);
        _cw->setToolTip(QStringLiteral("キャンバス幅 (px)"));
        _cw->setFixedWidth(80);
        _cw->setStyleSheet(box_style);
        h->addWidget(_cw);
        h->addWidget(new QLabel(QStringLiteral("×")));
        _ch = new QSpinBox;
        _ch->setRange(64, 4096);
        _ch->setValue(480);
        _ch->setFixedWidth(80);
        _ch->setStyleSheet(box_style);
        h->addWidget(_ch);
        // Key presses go to the box that has the focus, so the dialog has to filter them there to
        // catch Enter before the box handles it.
        _cw->installEventFilter(this);
        _ch->installEventFilter(this);

        auto* swap = new QPushButton(QStringLiteral("縦横"));
        swap->setFixedHeight(30);
        swap->setStyleSheet(QStringLiteral(
            "background:#445;color:#adf;border:1px solid #66a;border-radius:3px;font-size:13px;"
            "padding:2px 8px;"));
        swap->setToolTip(QStringLiteral("横と縦のサイズを入れ替え（縦書き）"));
        connect(swap, &QPushButton::clicked, this, [this] { _swap_wh(); });
        h->addWidget(swap);

        auto* apply = new QPushButton(QStringLiteral("決定"));
        apply->setFixedHeight(30);
        apply->setStyleSheet(QStringLiteral(
            "background:#0078d7;color:white;border:none;border-radius:3px;font-size:13px;"
            "padding:2px 8px;"));
        connect(apply, &QPushButton::clicked, this, [this] { _apply_custom(); });
        h->addWidget(apply);
        h->addStretch();
        next_row();
        lay->addLayout(h);
    }

    // Frame rate.
    next_row();
    lay->addWidget(_lbl(QStringLiteral("FPS")));
    {
        auto* h = new QHBoxLayout;
        h->setSpacing(4);
        for (int fps : FPS_LIST) {
            auto* b = new QPushButton(QString::number(fps));
            b->setCheckable(true);
            b->setFixedSize(52, 34);
            // Selected by comparison with the field's default, so a changed default moves the
            // highlight by itself, provided the new value is in FPS_LIST.
            b->setChecked(fps == chosen_fps);
            b->setStyleSheet(fps == chosen_fps ? _btn_on : _btn_off);
            connect(b, &QPushButton::clicked, this, [this, fps, b] { _set_fps(fps, b); });
            h->addWidget(b);
            _fps_btns.push_back(b);
        }
        h->addStretch();
        lay->addLayout(h);
    }

    // Initial hold.
    next_row();
    lay->addWidget(_lbl(QStringLiteral("初期フレーム尺")));
    {
        auto* h = new QHBoxLayout;
        h->setSpacing(4);
        for (int hold : HOLD_LIST) {
            auto* b = new QPushButton(QString::number(hold));
            b->setCheckable(true);
            b->setFixedSize(52, 34);
            b->setChecked(hold == chosen_hold);
            b->setStyleSheet(hold == chosen_hold ? _btn_on : _btn_off);
            connect(b, &QPushButton::clicked, this, [this, hold, b] { _set_hold(hold, b); });
            h->addWidget(b);
            _hold_btns.push_back(b);
        }
        h->addStretch();
        lay->addLayout(h);
    }

    // Background colour.
    next_row();
    lay->addWidget(_lbl(QStringLiteral("背景色（出力は透明）")));
    {
        auto* h = new QHBoxLayout;
        h->setSpacing(4);
        for (const BgPreset& p : BG_PRESETS) {
            const QString col = QString::fromLatin1(p.color);
            auto* b = new QPushButton(QString::fromUtf16(p.name));
            b->setCheckable(true);
            b->setFixedHeight(32);
            // Each swatch carries its own colours, so _swatch_style can rebuild its look from the
            // button alone whenever the selection changes.
            b->setProperty("_base_col", col);
            b->setProperty("_txt_col", col == QLatin1String("#000000") ? QStringLiteral("white")
                                                                        : QStringLiteral("black"));
            const bool initial = col == QLatin1String(INITIAL_BG);
            b->setChecked(initial);
            b->setStyleSheet(_swatch_style(b, initial));
            connect(b, &QPushButton::clicked, this, [this, col, b] { _set_bg(col, b); });
            h->addWidget(b);
            _bg_btns.push_back(b);
        }
        auto* custom = new QPushButton(QStringLiteral("カスタム..."));
        custom->setFixedHeight(32);
        custom->setToolTip(QStringLiteral("カスタム背景色を選択"));
        custom->setStyleSheet(QStringLiteral(
            "background:#444;color:white;border:1px solid #888;border-radius:3px;"));
        connect(custom, &QPushButton::clicked, this, [this] { _pick_bg(); });
        h->addWidget(custom);

        bg_prev = new QLabel;
        bg_prev->setFixedSize(32, 32);
        bg_prev->setStyleSheet(preview_style(QString::fromLatin1(INITIAL_BG)));
        h->addWidget(bg_prev);
        lay->addLayout(h);
    }

    auto* start = new QPushButton(QStringLiteral("▶ 開始"));
    start->setFixedHeight(44);
    start->setStyleSheet(QStringLiteral(
        "background:#0078d7;color:white;font-size:16px;font-weight:bold;border:none;"
        "border-radius:5px;"));
    connect(start, &QPushButton::clicked, this, [this] { accept(); });
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto* start_row = new QHBoxLayout;
    start_row->setContentsMargins(margins.left(), 0, margins.right(), 0);
    start_row->addWidget(start);
    outer->addLayout(start_row);

    // Enter must not click the first preset (a dialog's push buttons are
    // auto-default): only the start button answers Enter, except in a size
    // box, where Enter applies the size (eventFilter).
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
    start->setAutoDefault(true);
    start->setDefault(true);

    // The size the whole body asks for, within the screen's free area. On a
    // low screen the rows first close up a little, so that most laptops show
    // every row without scrolling.
    const auto wanted = [&] {
        // Asked afresh on each call, because the loop below changes the spacing and with it the
        // body's height.
        const QSize body_size = body->sizeHint();
        return QSize(std::max(minimumWidth(), body_size.width()),
                     body_size.height() + start->minimumHeight() + margins.bottom());
    };
    // Asks for a height no screen has, so what comes back is the height the screen can give.
    const int room = bounded_to_screen(QSize(0, QWIDGETSIZE_MAX), screen()).height();
    // The spacing goes from 10 down to 5 at most. With 18 items in the column, each step saves 18
    // px (17 spaces and the bottom margin), 90 px in all; if that isn't enough, the body scrolls.
    while (wanted().height() > room && lay->spacing() > COMPACT_SPACING) {
        lay->setSpacing(lay->spacing() - 1);
        lay->setContentsMargins(margins.left(), margins.top(), margins.right(), lay->spacing());
    }
    open_within_screen(this, wanted());
    // Installed last, when the rows and their gaps are all in place for _end_view_between_rows to
    // measure.
    scroll->viewport()->installEventFilter(this);
}

// Adds up the rows' natural positions, looks for the one the view's lower edge cuts, and spreads
// the missing room over the gaps above it. The positions are computed rather than read from the
// widgets, whose geometry may still be that of the old height.
void StartupDialog::_end_view_between_rows() {
    // Gaps widened for an earlier height are closed first, so each early return below leaves the
    // rows at their plain spacing.
    for (QSpacerItem* gap : _row_gaps) gap->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer's new size takes effect only once its layout is invalidated.
    _body_lay->invalidate();
    // Top and bottom of every row at the body's own height, as the scroll
    // area lays it out once it scrolls.
    std::vector<std::pair<int, int>> rows(1, {-1, -1});
    const QMargins m = _body_lay->contentsMargins();
    int y = m.top();
    bool first = true;
    for (int i = 0; i < _body_lay->count(); ++i) {
        QLayoutItem* item = _body_lay->itemAt(i);
        if (item->spacerItem()) {
            // A spacer opens the next row, so a section label and the controls after it share one
            // entry, from the label's top to the controls' bottom.
            rows.emplace_back(-1, -1);
            continue;
        }
        // The box layout gives an empty item neither height nor spacing, so counting one would
        // push the sum off the real positions.
        if (item->isEmpty()) continue;
        if (!first) y += _body_lay->spacing();
        first = false;
        if (rows.back().first < 0) rows.back().first = y;
        y += item->sizeHint().height();
        rows.back().second = y;
    }
    const int seen = _scroll->viewport()->height();
    if (y + m.bottom() <= seen) return;  // nothing scrolls
    // Starts after the title, which has no gap above it that could widen.
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto [top, bottom] = rows[r];
        if (top < 0 || bottom <= seen) continue;
        // The first row not fully in view starts at or below the edge, so the edge already falls
        // between two rows.
        if (top >= seen) return;
        // The cut row moves down to begin at the edge, the gaps above it
        // sharing the room evenly.
        const int room = seen - top;
        // Row r has exactly r gaps above it. With a view of 400 and row 5 from 383 to 450, the
        // room is 17 over 5 gaps: 17 / 5 = 3 with 2 left over, so the gaps become 4, 4, 3, 3 and 3
        // and the row begins at 400.
        const int gaps = static_cast<int>(r);
        for (int k = 0; k < gaps; ++k)
            _row_gaps[k]->changeSize(0, room / gaps + (k < room % gaps ? 1 : 0), QSizePolicy::Minimum,
                                     QSizePolicy::Fixed);
        _body_lay->invalidate();
        return;
    }
}

bool StartupDialog::eventFilter(QObject* watched, QEvent* event) {
    if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        const auto* e = static_cast<QResizeEvent*>(event);
        // Only a new height moves the edge. Widening the gaps can bring in the vertical scroll
        // bar, but that changes the view's width alone, so the layout doesn't set itself off
        // again.
        if (e->size().height() != e->oldSize().height()) _end_view_between_rows();
    }
    if ((watched == _cw || watched == _ch) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The box takes the typed text first (fixed up to its range).
            static_cast<QSpinBox*>(watched)->interpretText();
            _apply_custom();
            // The key stops here; passed on, it could reach the dialog's default button and start
            // the project while a size is still being entered.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QLabel* StartupDialog::_lbl(const QString& t) {
    auto* l = new QLabel(t);
    l->setStyleSheet(QStringLiteral("color:#ccc;font-size:13px;font-weight:bold;"));
    return l;
}

// The chosen size keeps the preset's exact numbers whatever the boxes show: 32×64 stays 32×64
// while both boxes read 64. With clicked left null no button matches, and the whole group turns
// off.
void StartupDialog::_set_res(int w, int h, QPushButton* clicked) {
    chosen_w = w;
    chosen_h = h;
    // The boxes clamp to their range, so a 32 px preset shows as 64.
    _cw->setValue(w);
    _ch->setValue(h);
    for (QPushButton* b : _res_btns) b->setStyleSheet(b == clicked ? _btn_on : _btn_off);
}

// A custom size belongs to no button, even when it equals a preset. setChecked doesn't emit
// clicked, so this can't call back into _set_res.
void StartupDialog::_clear_res_selection() {
    for (QPushButton* b : _res_btns) {
        b->setChecked(false);
        b->setStyleSheet(_btn_off);
    }
}

void StartupDialog::_apply_custom() {
    chosen_w = _cw->value();
    chosen_h = _ch->value();
    _clear_res_selection();
}

void StartupDialog::_swap_wh() {
    // Works on the box values, not the chosen size, and applies at once.
    const int w = _cw->value();
    // Both values are read before either box is written, or the second read would return the value
    // just set. The boxes share one range, so a swapped value is never clamped: 720 and 480 become
    // 480 and 720.
    const int h = _ch->value();
    _cw->setValue(h);
    _ch->setValue(w);
    chosen_w = h;
    chosen_h = w;
    _clear_res_selection();
}

void StartupDialog::_set_fps(int fps, QPushButton* clicked) {
    chosen_fps = fps;
    for (QPushButton* b : _fps_btns) b->setStyleSheet(b == clicked ? _btn_on : _btn_off);
}

void StartupDialog::_set_hold(int hold, QPushButton* clicked) {
    chosen_hold = hold;
    for (QPushButton* b : _hold_btns) b->setStyleSheet(b == clicked ? _btn_on : _btn_off);
}

// Needs both dynamic properties on the button; a missing one gives an empty string and with it a
// broken style sheet.
QString StartupDialog::_swatch_style(const QPushButton* b, bool selected) {
    return QStringLiteral("background:") + b->property("_base_col").toString() +
           QStringLiteral(";color:") + b->property("_txt_col").toString() +
           (selected ? QStringLiteral(";border:3px solid #55aaff;border-radius:3px;font-weight:bold;")
                     : QStringLiteral(";border:1px solid #888;border-radius:3px;"));
}

// Takes the colour as text because the same string serves the QColor and the preview's style
// sheet.
void StartupDialog::_set_bg(const QString& col, QPushButton* clicked) {
    chosen_bg = QColor(col);
    bg_prev->setStyleSheet(preview_style(col));
    for (QPushButton* b : _bg_btns) b->setStyleSheet(_swatch_style(b, b == clicked));
}

void StartupDialog::_pick_bg() {
    const QColor c = prompt().color(this, chosen_bg);
    // An invalid colour means nothing was picked, so the earlier choice, its preview and its
    // highlighted swatch all stay.
    if (!c.isValid()) return;
    chosen_bg = c;
    // name() gives the "#rrggbb" form that the style sheet can take.
    bg_prev->setStyleSheet(preview_style(c.name()));
    // No swatch stays highlighted after a custom pick, even if the colour equals a preset's.
    for (QPushButton* b : _bg_btns) b->setStyleSheet(_swatch_style(b, false));
}
