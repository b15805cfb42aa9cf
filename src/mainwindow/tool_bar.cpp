// The tool bar along the top of the window: file buttons with their menus,
// selection tools, select by colour, pixel zoom, undo and redo, and the hint,
// shortcut-list and manual buttons; the strips of the other commands are
// placed between them in bar order.
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QSizePolicy>
#include <QToolBar>
#include <algorithm>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "view/canvas_view.h"

namespace {

// Builds the top bar and spreads it over up to three rows when the window is too narrow for one.
// Widgets are appended one after another, so the order of calls in _build_tool_bar is the order on
// the bar, and the strip builders are called in between for that reason. _fit_tool_bar later moves
// the resulting actions between the first bar and the extra rows, without creating or deleting an
// entry. The input, save and output buttons make a new menu for a click, run it below themselves
// and drop it, and its entries call the window's commands.
const QString MENU_BTN = QStringLiteral(
    "QPushButton{color:#ddd;background:#252535;border:1px solid #445;padding:3px 8px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#334466;border-color:#668;}"
    "QPushButton:pressed{background:#1a2a3a;}");
const QString NEW_BTN = QStringLiteral(
    "QPushButton{color:#adf;background:#223344;border:1px solid #446688;padding:2px 8px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#2a4a66;}");
const QString SAVE_BTN = QStringLiteral(
    "QPushButton{color:#aaffaa;background:#1e2e1e;border:1px solid #336633;padding:3px 8px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#2a3e2a;border-color:#55aa55;}"
    "QPushButton:pressed{background:#111e11;}");
// The checked rule stands after the hover rule because the later of two equally specific rules
// wins: a chosen tool keeps its green look while the pointer is over it.
const QString TB_SEL = QStringLiteral(
    "QPushButton{color:#ccc;background:#2a3a2a;border:1px solid #557755;padding:3px 7px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#3a4a3a;}"
    "QPushButton:checked{color:#fff;background:#336633;border:2px solid #66cc66;font-weight:bold;}");
// No side padding, because these buttons are fixed at 24 px. With 8 px on each side and the 1 px
// borders only 24 - 16 - 2 = 6 px would be left for the sign.
const QString SEL_PM = QStringLiteral(
    "QPushButton{color:#aaddaa;background:#1e2e1e;border:1px solid #446644;font-size:14px;"
    "font-weight:bold;padding:2px 0px;border-radius:3px;}"
    "QPushButton:hover{background:#2a3e2a;border-color:#66aa66;}"
    "QPushButton:pressed{background:#111e11;}");
const QString PIXEL_ZOOM = QStringLiteral(
    "QPushButton{color:#ccc;background:#333;border:1px solid #666;padding:3px 8px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#444;}"
    "QPushButton:checked{color:#fff;background:#2a3a2a;border:2px solid #66cc66;font-weight:bold;}");
// Pressed comes after hover for the same reason as checked does above: a button held down by the
// mouse is also hovered, and the last matching rule decides its background.
const QString UR = QStringLiteral(
    "QPushButton{color:#ccc;background:#333;border:1px solid #666;padding:3px 8px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#444;}"
    "QPushButton:pressed{background:#222;}");
const QString HINT = QStringLiteral(
    "QPushButton{color:#88aaff;background:#2a2a3a;border:1px solid #446;padding:3px 4px;"
    "font-size:13px;border-radius:3px;}"
    "QPushButton:hover{background:#333355;}"
    "QPushButton:checked{color:#aaccff;background:#3a4055;border:1px solid #66aaff;font-weight:bold;}");
const QString HELP = QStringLiteral(
    "QPushButton{color:#88ccff;background:#1a2a3a;border:1px solid #336699;padding:3px 4px;"
    "font-size:13px;font-weight:bold;border-radius:3px;}"
    "QPushButton:hover{background:#1f3a55;border-color:#55aadd;}"
    "QPushButton:pressed{background:#0f1a2a;}");
const QString DOC = QStringLiteral(
    "QPushButton{color:#ffdd88;background:#2a2a1a;border:1px solid #665522;padding:3px 6px;"
    "font-size:14px;font-weight:bold;border-radius:3px;}"
    "QPushButton:hover{background:#3a3a1a;border-color:#997733;}"
    "QPushButton:pressed{background:#1a1a0a;}");
const QString MENU_STYLE = QStringLiteral(
    "QMenu{background:#2b2b2b;color:white;border:1px solid #555;font-size:13px;}"
    "QMenu::item{padding:6px 22px;}"
    "QMenu::item:selected{background:#0078d7;}");
// Kept apart from MENU_STYLE so that new_menu can append it for the menus that have separators.
const QString MENU_SEPARATOR = QStringLiteral(
    "QMenu::separator{height:1px;background:#444;margin:2px 0px;}");

const QString SEL_SWATCH_REST =
    QStringLiteral("background:#888888;border:2px solid #666;border-radius:3px;");
// Differs from the resting style in the border colour alone. The fill and the 2 px width must stay
// equal in both, or the swatch would seem to change colour or size when armed.
const QString SEL_SWATCH_ARMED =
    QStringLiteral("background:#888888;border:2px solid #ffff00;border-radius:3px;");

// The button starts without a parent; adding it to a tool bar gives it one, which then owns it. An
// empty style or tip is left unset.
QPushButton* make_button(const QString& text, const QString& style, const QString& tip = {}) {
    auto* b = new QPushButton(text);
    if (!style.isEmpty()) b->setStyleSheet(style);
    if (!tip.isEmpty()) b->setToolTip(tip);
    return b;
}

// The window is the parent, so a menu lives as long as the window unless it is deleted sooner, as
// pop_under does.
QMenu* new_menu(MainWindow* w, bool separators) {
    auto* m = new QMenu(w);
    m->setStyleSheet(separators ? MENU_STYLE + MENU_SEPARATOR : MENU_STYLE);
    return m;
}

// The lambda drops the checked flag that triggered sends, so commands without parameters fit. Key
// names inside the text are only words for the reader: no shortcut is set on the action here.
void add_entry(QMenu* m, const QString& text, MainWindow* w, void (MainWindow::*command)()) {
    QAction* a = m->addAction(text);
    QObject::connect(a, &QAction::triggered, w, [w, command] { (w->*command)(); });
}

// Runs a menu under its button and deletes it afterwards.
void pop_under(QMenu* m, QPushButton* b) {
    // The point (0, height) is the button's lower left corner, so the menu opens directly below
    // it.
    prompt().exec_menu(m, b->mapToGlobal(QPoint(0, b->height())));
    // Each click builds another menu with the window as parent, so without this they would pile up
    // until the window closes. Deletion waits for the event loop, which leaves the menu valid for
    // events still being handled.
    m->deleteLater();
    // The menu took the pointer when it opened, so the button never heard it
    // leave: without this it keeps its hover look until crossed again.
    if (!b->rect().contains(b->mapFromGlobal(QCursor::pos()))) {
        // Clears the flag that the hover look is drawn from, then the pressed state, and repaints.
        // When the pointer still rests on the button this is skipped, since the hover look is then
        // right.
        b->setAttribute(Qt::WA_UnderMouse, false);
        b->setDown(false);
        b->update();
    }
}

}  // namespace

void MainWindow::_build_tool_bar() {
    _tool_bar = new QToolBar(this);
    _tool_bar->setMovable(false);
    // Swallows right clicks on the bar. Otherwise they would reach the main window, whose standard
    // menu lets the user hide tool bars.
    _tool_bar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, _tool_bar);
    QToolBar* tb = _tool_bar;

    // 1 to 6: new, input, save, output.
    _new_btn = make_button(QStringLiteral("新規"), NEW_BTN, QStringLiteral("新規プロジェクト (Ctrl+N)"));
    connect(_new_btn, &QPushButton::clicked, this, [this] { _file_new(); });
    tb->addWidget(_new_btn);
    tb->addSeparator();
    file_btn = make_button(QStringLiteral("入力"), MENU_BTN,
                           QStringLiteral("新規 / 開く / 保存 (Ctrl+N / Ctrl+O / Ctrl+S)"));
    connect(file_btn, &QPushButton::clicked, this, [this] { _show_file_menu(); });
    tb->addWidget(file_btn);
    _save_btn = make_button(QStringLiteral("保存"), SAVE_BTN,
                            QStringLiteral("上書き保存 Ctrl+S / 別名で保存 Ctrl+Shift+S"));
    _save_btn->setContextMenuPolicy(Qt::PreventContextMenu);
    connect(_save_btn, &QPushButton::clicked, this, [this] { _save_btn_clicked(); });
    tb->addWidget(_save_btn);
    exp_btn = make_button(QStringLiteral("出力"), MENU_BTN,
                          QStringLiteral("書き出し: PNG連番 / GIF / MP4 / WebM / スプライトシート"));
    connect(exp_btn, &QPushButton::clicked, this, [this] { _show_export_menu(); });
    tb->addWidget(exp_btn);
    tb->addSeparator();
    _make_early_shortcuts();

    // 7. Selection tools.
    const std::pair<QString, ToolId> sel_tools[] = {
        {QStringLiteral("投縄 Q"), TOOL_LASSO},
        {QStringLiteral("四角 R"), TOOL_RECT},
        {QStringLiteral("丸 Sh+R"), TOOL_ELLIPSE},
        {QStringLiteral("自動 Alt+Q"), TOOL_AUTO_SEL},
    };
    for (const auto& [text, tool] : sel_tools) {
        QPushButton* b = make_button(text, TB_SEL);
        // A click on a checkable button flips it before clicked is sent, so clicking the active
        // tool first unchecks it. _set_tool then sets the check of every button in tool_btns from
        // the tool, which turns it on again.
        b->setCheckable(true);
        // A copy for the lambda to hold: the loop variables refer to the local array, which is
        // gone when the button is clicked.
        const ToolId t = tool;
        connect(b, &QPushButton::clicked, this, [this, t] { _set_tool(t); });
        // Registers the button so that _set_tool can check or uncheck it, also when the tool
        // changes by another way than this button.
        tool_btns[tool] = b;
        tb->addWidget(b);
    }
    // 8, 9. Select by colour and the mask buttons.
    _sel_color_val = QColor(QStringLiteral("#888888"));
    _sel_color_eyedrop = false;
    _sel_color_btn = new QPushButton;
    _sel_color_btn->setFixedSize(24, 24);
    _sel_color_btn->setStyleSheet(SEL_SWATCH_REST);
    _sel_color_btn->setToolTip(QStringLiteral(
        "色選択: クリックするとスポイト待機\nキャンバスをクリックした色のピクセル全域を選択"));
    connect(_sel_color_btn, &QPushButton::clicked, this, [this] { _on_sel_color_btn(); });
    tb->addWidget(_sel_color_btn);
    const struct {
        const char* text;
        const char* tip;
        void (*run)(Canvas*);
    } mask_btns[] = {
        {"＋", "選択領域を1px拡大", [](Canvas* c) { c->expand_selection(1); }},
        {"－", "選択領域を1px縮小", [](Canvas* c) { c->shrink_selection(1); }},
        {"反", "選択範囲を反転", [](Canvas* c) { c->invert_selection(); }},
    };
    for (const auto& m : mask_btns) {
        QPushButton* b = make_button(QString::fromUtf8(m.text), SEL_PM, QString::fromUtf8(m.tip));
        b->setFixedWidth(24);
        // Copies the function pointer, since the table it comes from is local and ends with this
        // method.
        auto run = m.run;
        connect(b, &QPushButton::clicked, this, [this, run] {
            // The held stroke is closed before the mask changes, so it belongs wholly to the
            // selection it was drawn under.
            canvas->_end_open_stroke();
            run(canvas);
        });
        tb->addWidget(b);
    }
    tb->addSeparator();
    // 11. Colour replacement.
    _build_replace_strip();
    // 12. Pixel zoom.
    _pixel_zoom_btn = make_button(
        QStringLiteral("倍拡縮"), PIXEL_ZOOM,
        QStringLiteral("ピクセル整数倍ズーム ON/OFF\nCtrl+Space で切替\n1/4 / 1/2 / 1 / 2 / 4倍にスナップ"));
    _pixel_zoom_btn->setCheckable(true);
    // clicked carries the new state and is sent for clicks only, not for setChecked. Code that
    // sets the check directly must call the handler itself.
    connect(_pixel_zoom_btn, &QPushButton::clicked, this, [this](bool c) { _on_pixel_zoom_toggle(c); });
    tb->addWidget(_pixel_zoom_btn);
    tb->addSeparator();
    // 14. Hue, saturation and lightness, hidden.
    _build_hsl_strip();
    // 15 to 21. Pressure, smoothing, light table.
    _build_drawing_settings();
    // 22. Undo and redo.
    _undo_btn = make_button(QStringLiteral("取消"), UR, QStringLiteral("取消 Ctrl+Z"));
    connect(_undo_btn, &QPushButton::clicked, this, [this] { canvas->undo(); });
    tb->addWidget(_undo_btn);
    _redo_btn = make_button(QStringLiteral("戻す"), UR, QStringLiteral("やり直し Ctrl+Shift+Z"));
    connect(_redo_btn, &QPushButton::clicked, this, [this] { canvas->redo(); });
    tb->addWidget(_redo_btn);
    // 23 to 25. Paper colours and frame rates.
    _build_presets();
    // 26, 27.
    tb->addSeparator();
    tb->addSeparator();
    tb->addSeparator();
    _hint_btn = make_button(QStringLiteral("ヒント"), HINT);
    _hint_btn->setCheckable(true);
    // Hints start switched on. setChecked sends no clicked signal, so nothing is repainted at this
    // point.
    _hint_btn->setChecked(true);
    // The checked style is bold; a fixed width keeps the buttons to the right from shifting when
    // the hint is switched.
    _hint_btn->setFixedWidth(44);
    // The handler stores nothing: the button's own checked state is the setting, and the view is
    // only asked to paint again.
    connect(_hint_btn, &QPushButton::clicked, this, [this] {
        if (canvas_view) canvas_view->update();
    });
    tb->addWidget(_hint_btn);
    _help_btn = make_button(QStringLiteral("S一覧"), HELP, QStringLiteral("ショートカット一覧を表示"));
    _help_btn->setFixedWidth(46);
    connect(_help_btn, &QPushButton::clicked, this, [this] { _toggle_help(); });
    tb->addWidget(_help_btn);
    _doc_btn = make_button(QStringLiteral("Doc"), DOC, QStringLiteral("マニュアルを開く (PDF)"));
    _doc_btn->setFixedWidth(38);
    connect(_doc_btn, &QPushButton::clicked, this, [this] { _open_manual(); });
    tb->addWidget(_doc_btn);
}

// Can be called for any new width, because it first undoes the previous split and then measures
// afresh. A bar that fits stays on one row. Otherwise it may break only before _hsl_action and
// before _stretch_action; a group that is still too wide on its own row is not split further.
void MainWindow::_fit_tool_bar(int width) {
    // Every entry back on the first row, in bar order.
    for (QToolBar* row : _tool_bar_rows) {
        // actions() returns a copy, so removing entries inside the loop is harmless. The first bar
        // holds the front of the order and the rows hold the rest in sequence, so appending them
        // row by row restores the full order.
        for (QAction* a : row->actions()) {
            row->removeAction(a);
            _tool_bar->addAction(a);
        }
        // The break is found through the row that follows it, so it must go while the row is still
        // in the window's layout.
        removeToolBarBreak(row);
        removeToolBar(row);
        row->deleteLater();
    }
    _tool_bar_rows.clear();
    _tool_bar_right = nullptr;
    // Applies the style before measuring; an unpolished bar could report a width that differs from
    // the one it is drawn with.
    _tool_bar->ensurePolished();
    if (_tool_bar->sizeHint().width() <= width) return;
    // Too wide: the strip, then the right-hand group, each go on the row
    // above while it still holds them, else begin a row of their own.
    const QList<QAction*> acts = _tool_bar->actions();
    std::vector<qsizetype> starts;
    for (const QAction* first : {static_cast<QAction*>(_hsl_action), _stretch_action}) {
        const qsizetype i = acts.indexOf(first);
        // indexOf gives -1 for an action that is not on the bar, and a break at 0 would leave the
        // first row empty, so both are skipped. Starts must also rise, or a group would have a
        // negative length.
        if (i > 0 && (starts.empty() || i > starts.back())) starts.push_back(i);
    }
    if (starts.empty()) return;
    // Takes off everything from the first break on, to be put back group by group. With 50 entries
    // and starts 20 and 40, the bar keeps 0 to 19 and the groups are 20 to 39 and 40 to 49.
    for (qsizetype i = starts.front(); i < acts.size(); ++i) _tool_bar->removeAction(acts[i]);
    QToolBar* last = _tool_bar;
    for (size_t g = 0; g < starts.size(); ++g) {
        const qsizetype end = g + 1 < starts.size() ? starts[g + 1] : acts.size();
        const QList<QAction*> group = acts.mid(starts[g], end - starts[g]);
        // Tries the group on the current last row, since the size hint can only be read with the
        // entries in place.
        for (QAction* a : group) last->addAction(a);
        last->ensurePolished();
        const bool shows = std::any_of(group.begin(), group.end(), [](const QAction* a) { return a->isVisible(); });
        // A group with no visible entry adds no width of its own and stays where it is, so a
        // hidden strip never opens an empty row.
        if (!shows || last->sizeHint().width() <= width) continue;
        for (QAction* a : group) last->removeAction(a);
        last = new QToolBar(this);
        last->setMovable(false);
        last->setContextMenuPolicy(Qt::PreventContextMenu);
        // The break has to be added before the bar, or the new bar would join the row above.
        addToolBarBreak(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, last);
        for (QAction* a : group) last->addAction(a);
        _tool_bar_rows.push_back(last);
    }
    if (!_tool_bar_rows.empty() && _tool_bar_rows.back()->actions().contains(_stretch_action))
        _tool_bar_right = _tool_bar_rows.back();
}

QMenu* MainWindow::_build_file_menu() {
    QMenu* m = new_menu(this, true);
    add_entry(m, QStringLiteral("読み込み…            Ctrl+O"), this, &MainWindow::_file_open);
    m->addSeparator();
    add_entry(m, QStringLiteral("インポート: Aseprite (.ase/.aseprite)…"), this, &MainWindow::_import_ase);
    add_entry(m, QStringLiteral("インポート: PSD (.psd)…"), this, &MainWindow::_import_psd);
    add_entry(m, QStringLiteral("インポート: GIF (.gif)…"), this, &MainWindow::_import_gif);
    add_entry(m, QStringLiteral("インポート: 画像連番をラフに読み込み…"), this,
              &MainWindow::_import_seq_to_rough);
    return m;
}

QMenu* MainWindow::_build_save_menu() {
    QMenu* m = new_menu(this, false);
    add_entry(m, QStringLiteral("上書き保存        Ctrl+S"), this, &MainWindow::_file_save);
    add_entry(m, QStringLiteral("別名で保存…      Ctrl+Shift+S"), this, &MainWindow::_file_saveas);
    return m;
}

QMenu* MainWindow::_build_export_menu() {
    QMenu* m = new_menu(this, true);
    add_entry(m, QStringLiteral("PNG連番出力…"), this, &MainWindow::_export_png);
    add_entry(m, QStringLiteral("GIF出力…"), this, &MainWindow::_export_gif);
    add_entry(m, QStringLiteral("スプライトシート出力…"), this, &MainWindow::_export_spritesheet);
    m->addSeparator();
    add_entry(m, QStringLiteral("静止画出力（現在フレーム）…"), this, &MainWindow::_export_still);
    add_entry(m, QStringLiteral("PSD書き出し（現在フレーム）…"), this, &MainWindow::_export_psd);
    add_entry(m, QStringLiteral("Aseprite書き出し（全フレーム）…"), this, &MainWindow::_export_ase);
    m->addSeparator();
    add_entry(m, QStringLiteral("MP4出力…"), this, &MainWindow::_export_video_dialog);
    add_entry(m, QStringLiteral("WebM出力…"), this, &MainWindow::_export_video_dialog);
    return m;
}

// Menu and button must belong together in these three, as pop_under both places the menu by the
// button and resets that button's hover look.
void MainWindow::_show_file_menu() { pop_under(_build_file_menu(), file_btn); }
void MainWindow::_save_btn_clicked() { pop_under(_build_save_menu(), _save_btn); }
void MainWindow::_show_export_menu() { pop_under(_build_export_menu(), exp_btn); }

// Arms the colour pick and does not toggle it: a second click leaves it armed. The flag, the cross
// cursor and the yellow border all mark the same state, so whatever ends the pick has to reset all
// three.
void MainWindow::_on_sel_color_btn() {
    _sel_color_eyedrop = true;
    if (canvas_view) canvas_view->setCursor(Qt::CrossCursor);
    _sel_color_btn->setStyleSheet(SEL_SWATCH_ARMED);
}

void MainWindow::_on_pixel_zoom_toggle(bool checked) {
    // Snaps only when switched on; switching off leaves the zoom where it is.
    if (checked && canvas_view) canvas_view->_snap_zoom_to_power2();
}
