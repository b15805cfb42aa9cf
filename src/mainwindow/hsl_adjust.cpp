// Hue, saturation and lightness adjustment of the current frame's fill
// layers (the current cell's, or every cell's), from a hidden tool-bar strip.
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QToolBar>
#include <algorithm>
#include <cstring>
#include <vector>
#include <tuple>

#include "app/layer_image.h"
#include "document/canvas.h"
#include "app/parallel.h"
#include "mainwindow/main_window.h"
#include "mainwindow/hsl_layer.h"
#include "raster/hsl_adjust.h"
#include "timeline/timeline.h"

namespace {

// The colour #88aaff doubles as a marker that _build_hsl_strip replaces with each slider's own
// colour. Changing it here alone would leave all three sliders in the same colour.
const QString SL_STYLE = QStringLiteral(
    "QSlider::groove:horizontal{background:#444;height:5px;border-radius:2px;}"
    "QSlider::handle:horizontal{background:#aaa;width:12px;height:12px;border-radius:6px;"
    "margin:-4px 0;}"
    "QSlider::sub-page:horizontal{background:#88aaff;border-radius:2px;}");

constexpr int HSL_ROWS = 32;  // rows one worker shifts at a time

}  // namespace

// Works in two passes over the same bands: the first finds which bands have visible pixels, the
// second shifts those and copies the rest. A layer with no alpha anywhere is returned as it came,
// sharing its buffer, which is how _apply_hsl_adjust recognises that nothing changed.
QImage shift_layer_hsl(const QImage& layer, const HslShift& s, QThreadPool* pool) {
    const QImage src = layer.format() == LAYER_FORMAT ? layer : layer.convertToFormat(LAYER_FORMAT);
    const int h = src.height();
    // Rounds up so that the last, shorter band is counted: 70 rows give 3 bands, of 32, 32 and 6
    // rows. A height of 0 gives no bands, and the layer is returned untouched.
    const int bands = (h + HSL_ROWS - 1) / HSL_ROWS;
    // Whether any pixel has alpha, found band by band on the workers.
    std::vector<char> painted(static_cast<size_t>(bands), 0);
    parallel_for(pool, bands, [&](int k) {
        const int y0 = k * HSL_ROWS;
        // This image only borrows the rows of src, without a copy, so it must not outlive src.
        QImage band(src.constScanLine(y0), src.width(), std::min(h, y0 + HSL_ROWS) - y0,
                    src.bytesPerLine(), src.format());
        // Each worker writes just its own element. The elements are chars because the packed bits
        // of a vector<bool> would share bytes between workers.
        painted[static_cast<size_t>(k)] = any_alpha(band);
    });
    // Returns the argument rather than src, which may be a converted copy with a buffer of its
    // own.
    if (std::none_of(painted.begin(), painted.end(), [](char p) { return p != 0; })) return layer;
    // Every pixel of the result is written by the workers.
    QImage dst(src.size(), LAYER_FORMAT);
    // Fetched once before the workers start, because bits() may detach the image and must not be
    // called from several threads at once.
    uchar* bits = dst.bits();
    const qsizetype bpl = dst.bytesPerLine();
    parallel_for(pool, bands, [&](int k) {
        const int y0 = k * HSL_ROWS;
        const int y1 = std::min(h, y0 + HSL_ROWS);
        // Bands without alpha still have to be copied, since the new image starts with undefined
        // contents.
        if (painted[static_cast<size_t>(k)])
            hsl_shift_rows(src, bits, bpl, s, y0, y1);
        else
            std::memcpy(bits + y0 * bpl, src.constScanLine(y0), static_cast<size_t>(bpl) * (y1 - y0));
    });
    return dst;
}

void MainWindow::_build_hsl_strip() {
    _hsl_widget = new QWidget;
    // Only the tool bar's spacer takes its free width.
    _hsl_widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* lay = new QHBoxLayout(_hsl_widget);
    lay->setContentsMargins(4, 0, 4, 0);
    lay->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("色調整:"));
    title->setStyleSheet(QStringLiteral("color:#ffcc88;font-size:13px;font-weight:bold;"));
    lay->addWidget(title);

    // Builds one labelled slider row and hands back the row, the slider and its number label. The
    // label starts at "0" whatever init is, so another start value would need its text set as
    // well.
    auto _make_hsl_sl = [](const QString& label, int lo, int hi, int init, const QString& color) {
        auto* row = new QWidget;
        row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(2);
        auto* l = new QLabel(label);
        l->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(color));
        l->setFixedWidth(16);
        auto* sl = new QSlider(Qt::Horizontal);
        sl->setRange(lo, hi);
        sl->setValue(init);
        sl->setFixedSize(80, 18);
        QString style = SL_STYLE;
        // The replacement alters the local copy, so SL_STYLE keeps its marker for the next slider.
        sl->setStyleSheet(style.replace(QStringLiteral("#88aaff"), color));
        auto* val = new QLabel(QStringLiteral("0"));
        val->setStyleSheet(QStringLiteral("color:%1;font-size:12px;font-weight:bold;").arg(color));
        val->setFixedWidth(30);
        rl->addWidget(l);
        rl->addWidget(sl);
        rl->addWidget(val);
        return std::make_tuple(row, sl, val);
    };
    // Moving a slider changes only the number beside it. The layers stay as they are until
    // _apply_hsl_adjust reads the three values.
    auto _hsl_sl_changed = [this](QSlider* sl, QLabel* lbl) {
        connect(sl, &QSlider::valueChanged, this, [lbl](int v) { lbl->setText(QString::number(v)); });
    };
    QWidget* row;
    std::tie(row, _hsl_hue_sl, _hsl_hue_lbl) =
        _make_hsl_sl(QStringLiteral("H"), -180, 180, 0, QStringLiteral("#ffaaaa"));
    lay->addWidget(row);
    std::tie(row, _hsl_sat_sl, _hsl_sat_lbl) =
        _make_hsl_sl(QStringLiteral("S"), -100, 100, 0, QStringLiteral("#aaffaa"));
    lay->addWidget(row);
    std::tie(row, _hsl_lgt_sl, _hsl_lgt_lbl) =
        _make_hsl_sl(QStringLiteral("L"), -100, 100, 0, QStringLiteral("#aaaaff"));
    lay->addWidget(row);
    _hsl_sl_changed(_hsl_hue_sl, _hsl_hue_lbl);
    _hsl_sl_changed(_hsl_sat_sl, _hsl_sat_lbl);
    _hsl_sl_changed(_hsl_lgt_sl, _hsl_lgt_lbl);

    _hsl_target_btn = new QPushButton(QStringLiteral("現セル"));
    _hsl_target_btn->setCheckable(true);
    _hsl_target_btn->setFixedWidth(52);
    _hsl_target_btn->setStyleSheet(QStringLiteral(
        "QPushButton{color:#ccc;background:#333;border:1px solid #666;font-size:12px;"
        "border-radius:3px;padding:2px 4px;}"
        "QPushButton:checked{color:#fff;font-weight:bold;background:#554400;border:1px solid #cc8800;}"));
    _hsl_target_btn->setToolTip(QStringLiteral("OFF=現セル / ON=全セル"));
    // Uses toggled rather than clicked, so the caption also follows a change made from code.
    connect(_hsl_target_btn, &QPushButton::toggled, this, [this](bool c) { _on_hsl_target(c); });
    lay->addWidget(_hsl_target_btn);
    auto* apply = new QPushButton(QStringLiteral("適用"));
    apply->setFixedWidth(46);
    apply->setStyleSheet(QStringLiteral(
        "QPushButton{color:#fff;background:#224488;border:1px solid #446699;font-size:12px;"
        "border-radius:3px;padding:2px 4px;}"
        "QPushButton:hover{background:#336699;}"));
    apply->setToolTip(QStringLiteral("色調整を適用してスライダーをリセット"));
    connect(apply, &QPushButton::clicked, this, [this] { _apply_hsl_adjust(); });
    lay->addWidget(apply);
    auto* reset = new QPushButton(QStringLiteral("×"));
    reset->setFixedWidth(26);
    reset->setStyleSheet(QStringLiteral(
        "QPushButton{color:#ff8888;background:#332222;border:1px solid #664444;font-size:13px;"
        "border-radius:3px;padding:1px;}"
        "QPushButton:hover{background:#553333;}"));
    reset->setToolTip(QStringLiteral("スライダーをリセット（適用なし）"));
    connect(reset, &QPushButton::clicked, this, [this] { _hsl_reset(); });
    lay->addWidget(reset);

    // The bar shows and hides its widgets through their entries.
    _hsl_action = _tool_bar->addWidget(_hsl_widget);
    // The strip starts hidden and _toggle_hsl_panel shows it. Visibility is set on the action, not
    // on the widget.
    _hsl_action->setVisible(false);
}

void MainWindow::_toggle_hsl_panel() {
    if (!_hsl_action) return;
    _hsl_action->setVisible(!_hsl_action->isVisible());
    // The rows were made for the bar as it was; the shown strip would land
    // in the overflow of a full row.
    if (const QScreen* s = screen()) _fit_tool_bar(s->availableGeometry().width());
}

// Changes the caption only; which cells are adjusted is read from the button's checked state when
// the shift is applied.
void MainWindow::_on_hsl_target(bool checked) {
    _hsl_target_btn->setText(checked ? QStringLiteral("全セル") : QStringLiteral("現セル"));
}

// Puts the sliders and their numbers back to 0 without touching any layer. The choice between
// current cell and all cells is kept.
void MainWindow::_hsl_reset() {
    for (auto [sl, lbl] : {std::pair{_hsl_hue_sl, _hsl_hue_lbl}, std::pair{_hsl_sat_sl, _hsl_sat_lbl},
                           std::pair{_hsl_lgt_sl, _hsl_lgt_lbl}}) {
        // With signals blocked the label is not updated by the slider, so it is set by hand below.
        // The earlier blocking state is put back instead of simply unblocking.
        const bool was = sl->blockSignals(true);
        sl->setValue(0);
        sl->blockSignals(was);
        lbl->setText(QStringLiteral("0"));
    }
}

// Shifts the layer at each target cell's shadow index, in the current frame only; the cells' color
// and line layers are not touched. One undo step covers all the targets.
void MainWindow::_apply_hsl_adjust() {
    const HslShift s{_hsl_hue_sl->value(), _hsl_sat_sl->value(), _hsl_lgt_sl->value()};
    // Leaves before the stroke, the selection or the undo history is touched, so applying with all
    // sliders at 0 adds no undo step.
    if (s.hue == 0 && s.sat == 0 && s.lgt == 0) return;
    Canvas& c = *canvas;
    // A held stroke ends and a floating selection goes back first, so the
    // snapshot and the adjustment see the whole frame.
    c._end_open_stroke();
    c._commit_sel();
    std::vector<CellInfo> targets;
    if (_hsl_target_btn->isChecked())
        targets.assign(c.cells.begin(), c.cells.end());
    else
        targets.push_back(c._cell_for_layer(c.current_layer));
    // Must come before the loop, so that the step holds the frame as it was before the first layer
    // is replaced.
    c._push_undo();
    for (const CellInfo& cell : targets) {
        if (!c.frames.has_layer(c.current_frame, cell.shadow)) continue;
        const QImage layer = c.frames.layer(c.current_frame, cell.shadow);
        const QImage out = shift_layer_hsl(layer, s, c.work_pool());
        // A shared buffer means the layer had nothing to shift, so the stored one is left in
        // place.
        if (!same_buffer(out, layer)) c.frames.set_layer(c.current_frame, cell.shadow, out);
    }
    // The shift is now part of the pixels. Back at 0, a second press of the apply button returns
    // early instead of shifting the colours again.
    _hsl_reset();
    // Composites made before the shift still hold the old colours, so they are dropped before the
    // thumbnail and the canvas are refreshed.
    c._invalidate_all_composite_cache();
    if (c.timeline) c.timeline->refresh_current_thumb();
    c.update();
}
