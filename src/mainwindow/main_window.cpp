#include "mainwindow/main_window.h"

#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/ui/window_fit.h"
#include "document/canvas.h"
#include "mainwindow/shortcut_overlay.h"
#include "panels/brush_size_panel.h"
#include "panels/color_button.h"
#include "panels/color_palette_panel.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

namespace {
// Holds the document as the window's last child, so it outlives the panels
// while the window's children are deleted.
class CanvasOwner : public QObject {
public:
    CanvasOwner(std::unique_ptr<Canvas> c, QObject* parent) : QObject(parent), canvas_(std::move(c)) {}
private:
    std::unique_ptr<Canvas> canvas_;
};

// Narrowest the view gets when the window is made small: room to see and
// draw on the canvas beside the two side panels.
constexpr int MIN_VIEW_WIDTH = 240;
}  // namespace

const std::vector<std::pair<QString, QString>> MainWindow::PEN_COLORS = {
    {QStringLiteral("黒"), QStringLiteral("#000000")}, {QStringLiteral("青"), QStringLiteral("#0000ff")},
    {QStringLiteral("赤"), QStringLiteral("#ff0000")}, {QStringLiteral("緑"), QStringLiteral("#00aa00")},
    {QStringLiteral("黄"), QStringLiteral("#ffdd00")}, {QStringLiteral("M"), QStringLiteral("#ff00ff")},
    {QStringLiteral("水"), QStringLiteral("#00ccff")}, {QStringLiteral("白"), QStringLiteral("#ffffff")},
};

MainWindow::MainWindow(int canvas_w, int canvas_h, int fps, const QColor& bg_color,
                       int initial_hold) {
    // 1, 2.
    setWindowTitle(WINDOW_TITLE);
    _current_file.reset();
    _eraser_hold_prev_tool.reset();
    // 3. The document: never shown; the window owns it.
    auto doc = std::make_unique<Canvas>(canvas_w, canvas_h,
                                        bg_color.isValid() ? std::optional<QColor>(bg_color)
                                                           : std::nullopt);
    canvas = doc.get();
    _canvas_owner = new CanvasOwner(std::move(doc), this);
    // 4.
    canvas->_eyedropper_callback = [this](const QColor& c) { _on_eyedropper(c); };
    // 5.
    menuBar()->hide();
    // 6. The tool bar and its contents.
    _build_tool_bar();
    // 7.
    _build_unplaced_controls();
    // 8.
    layer_panel = new LayerPanel(canvas);
    canvas->layer_panel = layer_panel;
    // 9.
    palette_panel = new ColorPalettePanel(
        [this](const QColor& c) { _palette_color_picked(c); }, [this] { _set_tool(TOOL_FILL); },
        [this] { _pick_fill_color(); }, [this] { _toggle_fill_eval(); },
        [this] { _set_tool(TOOL_ROUGH_PEN); }, [this] { _set_tool(TOOL_LASSO_FILL); },
        [this] { _set_tool(TOOL_ENCLOSED_FILL); }, [this] { _set_tool(TOOL_SHADOW_PEN); },
        [this] { _replace_fill_color_all_frames(); }, canvas);
    // 10.
    brush_panel = new BrushSizePanel(canvas, this);
    // 11. The view links itself into the document.
    canvas_view = new CanvasView(canvas);
    canvas->main_window = this;
    canvas_view->main_window = this;
    // 12 to 21.
    _build_layout();
    // 16. The frame-rate and paper-colour buttons of the tool bar.
    _connect_presets(fps);
    // 17. Initial hold.
    if (initial_hold != 1) {
        timeline->_set_hold_val(initial_hold);
        canvas->frame_hold[0] = initial_hold;
    }
    _build_layout_docks();
    // 22, 23.
    shortcut_overlay = new ShortcutOverlay(centralWidget());
    _panels_visible = true;
    // 24. The shortcut table.
    _make_shortcut_table();
    // 25. The key filter: from here on every key the bindings do not take
    // passes it first.
    qApp->installEventFilter(this);
    // Releases that go to another application never come here.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive) _release_held_keys();
    });
    // 26.
    _make_number_shortcuts();

    // Open at a usable size: the contents alone ask for a strip of a window,
    // and a bar wider than the screen would hide its right end.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) _fit_tool_bar(screen->availableGeometry().width());
    // What the contents ask for, but never smaller than a comfortable working
    // area; on a smaller screen, its free area.
    open_within_screen(this, sizeHint().expandedTo(QSize(1280, 800)));
    // A new project has nothing to lose until it is changed.
    _mark_saved();
}

MainWindow::~MainWindow() {
    // No key reaches a window whose panels are being taken down.
    qApp->removeEventFilter(this);
    // Move the owner behind every child made since, so the document goes last.
    _canvas_owner->setParent(nullptr);
    _canvas_owner->setParent(this);
}

void MainWindow::_build_unplaced_controls() {
    auto spin = [this](int lo, int hi, int value, const QString& tip, int ToolSettings::*field) {
        auto* s = new QSpinBox(this);
        s->setRange(lo, hi);
        s->setToolTip(tip);
        s->setValue(value);
        s->hide();
        connect(s, &QSpinBox::valueChanged, this, [this, field](int v) { canvas->*field = v; });
        return s;
    };
    brush_spin = spin(1, 100, 3, QStringLiteral("ブラシサイズ"), &ToolSettings::brush_size);
    eraser_spin = spin(1, 200, 20, QStringLiteral("消しゴムサイズ"), &ToolSettings::eraser_size);
    rough_size_spin = spin(1, 20, 3, QStringLiteral("ラフペンサイズ"), &ToolSettings::rough_pen_size);

    for (const auto& [name, hex] : PEN_COLORS) {
        auto* b = new ColorButton(QColor(hex), 22, std::nullopt, this);
        b->setToolTip(name);
        b->hide();
        const QColor col(hex);
        connect(b, &QPushButton::clicked, this, [this, col, b] { _set_pen_color(col, b); });
        pen_color_btns.append(b);
    }
    pen_color_btns.first()->set_selected(true);

    fill_indicator = new ColorButton(QColor(Qt::black), 26, std::nullopt, this);
    fill_indicator->setToolTip(QStringLiteral("塗り色（クリックで変更）"));
    fill_indicator->hide();
    connect(fill_indicator, &QPushButton::clicked, this, [this] { _pick_fill_color(); });

    rough_color_btn = new ColorButton(QColor(200, 100, 100), 18, std::nullopt, this);
    rough_color_btn->hide();
    connect(rough_color_btn, &QPushButton::clicked, this, [this] { _pick_rough_color(); });
}

void MainWindow::_build_layout() {
    // 12. The left column: tool options above the palette, scrolling.
    left_panel = new QWidget;
    left_panel->setStyleSheet(QStringLiteral("background:#1e1e1e;"));
    left_panel->setFixedWidth(280);
    auto* left_layout = new QVBoxLayout(left_panel);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    auto* left_scroll = new QScrollArea;
    left_scroll->setWidgetResizable(true);
    left_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left_scroll->setStyleSheet(QStringLiteral("QScrollArea{border:none;background:#1e1e1e;}"));
    auto* left_inner = new QWidget;
    left_inner->setStyleSheet(QStringLiteral("background:#1e1e1e;"));
    auto* inner_layout = new QVBoxLayout(left_inner);
    inner_layout->setContentsMargins(0, 0, 0, 0);
    inner_layout->setSpacing(0);
    inner_layout->addWidget(brush_panel);
    inner_layout->addWidget(palette_panel);
    inner_layout->addStretch();
    left_scroll->setWidget(left_inner);
    left_layout->addWidget(left_scroll);

    // 13. The view takes all the room the centre has.
    _canvas_area = new QWidget;
    auto* area_layout = new QHBoxLayout(_canvas_area);
    area_layout->setContentsMargins(0, 0, 0, 0);
    area_layout->setSpacing(0);
    area_layout->addWidget(canvas_view, 1);
    _canvas_area->setMinimumWidth(MIN_VIEW_WIDTH);

    // 14.
    canvas->hide();
    // 15.
    timeline = new Timeline(canvas, this);
    canvas->timeline = timeline;
}

void MainWindow::_build_layout_docks() {
    auto dock = [this](QWidget* content) {
        auto* d = new QDockWidget(this);
        d->setWidget(content);
        d->setFeatures(QDockWidget::NoDockWidgetFeatures);
        // An empty title bar; its layout gives it a size of nothing.
        auto* title = new QWidget(d);
        auto* tl = new QHBoxLayout(title);
        tl->setContentsMargins(0, 0, 0, 0);
        d->setTitleBarWidget(title);
        return d;
    };
    // 18.
    _left_dock = dock(left_panel);
    _left_dock->setFixedWidth(280);
    addDockWidget(Qt::LeftDockWidgetArea, _left_dock);
    // 19.
    _timeline_dock = dock(timeline);
    addDockWidget(Qt::BottomDockWidgetArea, _timeline_dock);
    // 20. The timeline runs beneath the left dock as well.
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    // 21. The cell panel stands against the right edge.
    auto* top_row = new QWidget;
    auto* row_layout = new QHBoxLayout(top_row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(0);
    row_layout->addWidget(_canvas_area, 1);
    row_layout->addWidget(layer_panel, 0);
    setCentralWidget(top_row);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (shortcut_overlay) shortcut_overlay->reposition();
}
