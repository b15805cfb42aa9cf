/*
 * Builds the PNG sequence dialog, shows example file names for the current choices and turns those
 * choices into a plan for write_png_sequence. The radio buttons carry their meaning as dynamic
 * properties, which _mode and _fmt_idx read back, so preview and export use the same source. Every
 * change of a choice or of the prefix runs _update_preview, which shows or hides the cell list and
 * refits the dialog's height. The constructor creates the status label last, and its presence
 * tells _update_preview that the layout is complete and may be fitted.
 */
#include "export/png_export_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"

namespace {

const char* RADIO_STYLE = "color:#ddd;font-size:13px;";

// A tag id is either text or a 64-bit number; the number is shown in decimal.
QString tag_text(const TagId& id) {
    if (const auto* s = std::get_if<QString>(&id)) return *s;
    return QString::number(std::get<qint64>(id));
}

}  // namespace

QString png_mode_closing(PngExportMode m) {
    switch (m) {
    case PngExportMode::comp: return QStringLiteral("枚保存: ");
    case PngExportMode::layer_type: return QStringLiteral("枚保存 (主線/色線/塗り): ");
    case PngExportMode::cell_comp: return QStringLiteral("枚保存 (セル別合成): ");
    case PngExportMode::cell_layer: return QStringLiteral("枚保存 (セル×レイヤー別): ");
    }
    // Reached only by a value outside the enumeration, since each named mode returns above.
    return {};
}

QString png_sequence_status(const PngSequenceResult& r, const QString& closing, const QString& folder,
                            const QString& tail) {
    const QString body = QString::number(r.saved) + closing + folder + "/" + tail;
    if (r.failed == 0) return QStringLiteral("OK ") + body;
    // The first failure as the other exports report theirs: the file and,
    // on a line of its own, why.
    const QString first =
        r.failed_paths.isEmpty() ? QString() : u'\n' + save_failed_text(r.failed_paths.front(), r.first_failure);
    // The count is filled in before the body is appended, so a "%1" in a folder name stays as it
    // is. Two failures beside four saved files read "NG 書き込み失敗 2件 / 4枚保存: folder/", followed by
    // the first failure.
    return QStringLiteral("NG 書き込み失敗 %1件 / ").arg(r.failed) + body + first;
}

QLabel* PngExportDialog::_lbl(const QString& t) {
    auto* l = new QLabel(t);
    l->setStyleSheet("color:#ccc;font-size:13px;font-weight:bold;");
    return l;
}

PngExportDialog::PngExportDialog(QWidget* parent, Canvas* cv) : QDialog(parent), canvas(cv) {
    setWindowTitle(QStringLiteral("PNG連番出力"));
    setStyleSheet("background:#2b2b2b;color:white;");
    setMinimumWidth(420);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(8);
    lay->setContentsMargins(14, 14, 14, 14);

    lay->addWidget(_lbl(QStringLiteral("PNG連番出力（透過PNG）")));
    lay->addWidget(_lbl(QStringLiteral("ファイル名プレフィックス")));
    fn = new QLineEdit(QStringLiteral("output"));
    fn->setStyleSheet("background:#3a3a3a;color:white;border:1px solid #666;padding:4px;border-radius:3px;");
    lay->addWidget(fn);

    lay->addWidget(_lbl(QStringLiteral("出力範囲")));
    _tag_combo = new QComboBox;
    _tag_combo->setStyleSheet("background:#3a3a3a;color:#ddd;border:1px solid #666;padding:3px;border-radius:3px;");
    // This item carries no data, and _tag_frames takes the missing data to mean every frame.
    _tag_combo->addItem(QStringLiteral("全フレーム"));
    for (const auto& [id, def] : canvas->frame_tag_defs) {
        // The item stores the position its id is about to take in _tag_ids, so the push_back must
        // come after it: the first tag gets 0, the second 1. A tag with a null name is listed by
        // its id.
        _tag_combo->addItem(def.name.isNull() ? tag_text(id) : def.name, static_cast<int>(_tag_ids.size()));
        _tag_ids.push_back(id);
    }
    lay->addWidget(_tag_combo);

    lay->addWidget(_lbl(QStringLiteral("出力モード")));
    _mode_grp = new QButtonGroup(this);
    const std::pair<const char*, const char*> modes[] = {
        {"合成（全レイヤー重ね）", "comp"},
        {"レイヤー種別別（主線 / 色線 / 塗り）", "layer_type"},
        {"セル別合成（AE向け・セル選択可）", "cell_comp"},
        {"セル×レイヤー別（AE向け詳細）", "cell_layer"},
    };
    for (const auto& [text, key] : modes) {
        auto* b = new QRadioButton(QString::fromUtf8(text));
        b->setStyleSheet(RADIO_STYLE);
        // The key ties the button to a mode in _mode(); a new mode needs a key here and a case
        // there.
        b->setProperty("mode_key", QString::fromLatin1(key));
        _mode_grp->addButton(b);
        lay->addWidget(b);
    }
    // Set before the signals are connected, so no preview runs while the dialog is half built.
    _mode_grp->buttons().front()->setChecked(true);

    lay->addWidget(_lbl(QStringLiteral("連番の桁数")));
    auto* dig_row = new QHBoxLayout;
    dig_row->setSpacing(8);
    _dig_grp = new QButtonGroup(this);
    const char* digs[] = {"1桁", "3桁", "4桁"};
    for (int k = 0; k < 3; ++k) {
        auto* b = new QRadioButton(QString::fromUtf8(digs[k]));
        b->setStyleSheet(RADIO_STYLE);
        // 0, 1 and 2 stand for one, three and four digits, as _fmt_idx reads them. The last
        // button, four digits, is the one chosen at the start.
        b->setProperty("dig_key", k);
        _dig_grp->addButton(b);
        dig_row->addWidget(b);
    }
    dig_row->addStretch();
    _dig_grp->buttons().back()->setChecked(true);
    lay->addLayout(dig_row);

    _preview_lbl = new QLabel;
    _preview_lbl->setStyleSheet("color:#aaddff;font-size:12px;background:#1a2a3a;padding:5px;border-radius:3px;");
    _preview_lbl->setWordWrap(true);
    lay->addWidget(_preview_lbl);

    _cell_sel_lbl = _lbl(QStringLiteral("出力するセル（セル別モード時）"));
    lay->addWidget(_cell_sel_lbl);
    _cells_widget = new QWidget;
    _cells_widget->setStyleSheet("background:#222;border-radius:4px;");
    auto* cl = new QVBoxLayout(_cells_widget);
    cl->setContentsMargins(8, 6, 8, 6);
    cl->setSpacing(3);
    for (const CellInfo& ci : canvas->cells) {
        auto* cb = new QCheckBox(QStringLiteral("セル ") + ci.name);
        cb->setChecked(true);
        cb->setStyleSheet(RADIO_STYLE);
        // Tested before the map entry is made, so a repeated name enters _cell_order only once.
        if (!_cell_checks.contains(ci.name)) _cell_order.push_back(ci.name);
        _cell_checks[ci.name] = cb;
        cl->addWidget(cb);
    }
    _cells_scroll = new QScrollArea;
    _cells_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list of boxes follow the width of the scroll area, which matters because sideways
    // scrolling is turned off.
    _cells_scroll->setWidgetResizable(true);
    _cells_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _cells_scroll->setWidget(_cells_widget);
    lay->addWidget(_cells_scroll);

    connect(_tag_combo, &QComboBox::currentIndexChanged, this, [this] { _update_preview(); });
    for (QAbstractButton* b : _mode_grp->buttons())
        connect(b, &QAbstractButton::toggled, this, [this] { _update_preview(); });
    for (QAbstractButton* b : _dig_grp->buttons())
        connect(b, &QAbstractButton::toggled, this, [this] { _update_preview(); });
    connect(fn, &QLineEdit::textChanged, this, [this] { _update_preview(); });
    // The first call fills in the example and hides the cell list for the starting mode. It does
    // not fit the dialog yet, because status is still null; the call at the end of the constructor
    // does that.
    _update_preview();

    auto* go = new QPushButton(QStringLiteral("フォルダを選んで出力"));
    go->setFixedHeight(40);
    go->setStyleSheet("QPushButton{background:#226644;color:#aaffcc;font-size:13px;border:1px solid #4a8;border-radius:4px;}QPushButton:hover{background:#2a7a55;}");
    connect(go, &QPushButton::clicked, this, [this] { _export(); });
    lay->addWidget(go);

    status = new QLabel;
    status->setStyleSheet("color:#8f8;font-size:12px;");
    status->setWordWrap(true);
    lay->addWidget(status);
    _fit_to_screen();
}

// Works in three steps: size the cell list to the height left over, raise the minimum height to
// what the layout then asks for, and, once the dialog is visible, resize it and bring its frame
// inside the free area.
void PngExportDialog::_fit_within(const QRect& free, bool snug) {
    // Style sheet fonts and padding must be applied before the size hints below are read.
    ensurePolished();
    QLayout* lay = layout();
    if (!lay) return;
    // Before it is first shown the dialog opens at what it asks for.
    const int w = testAttribute(Qt::WA_Resized) || isVisible() ? width()
                                                               : std::max(minimumWidth(), sizeHint().width());
    // Cached sizes are dropped first, because the scroll area's height changes between calls. The
    // height is asked for at width w, since wrapped labels need more lines in a narrow dialog.
    const auto wanted = [&] {
        lay->invalidate();
        return lay->hasHeightForWidth() ? lay->totalHeightForWidth(w) : lay->totalSizeHint().height();
    };
    const QWindow* handle = windowHandle();
    const QMargins frame = handle && isVisible() ? handle->frameMargins() : QMargins();
    const int room = free.height() - frame.top() - frame.bottom();
    // isHidden() looks at the list's own flag. isVisible() would be false for every child until
    // the dialog is shown, and the first fit would skip the list.
    if (!_cells_scroll->isHidden()) {
        // The boxes as tall as they are, or as the room left by the rest.
        const int list = _cells_widget->sizeHint().height();
        // At full height the list's share of the total is known, so subtracting it leaves the
        // height of all the other parts.
        _cells_scroll->setFixedHeight(list);
        const int rest = wanted() - list;
        const QList<QCheckBox*> boxes = _cells_widget->findChildren<QCheckBox*>();
        // The 12 equals the top and bottom margins of the list's layout, 6 each. Taking the
        // smaller value keeps the lower bound of the clamp below from passing the upper one.
        const int one_row = boxes.isEmpty() ? list : std::min(list, boxes.front()->sizeHint().height() + 12);
        // With 700 pixels of room, 560 taken by the rest and a list of 300, the list gets 140 and
        // scrolls. If the rest takes only 300, it gets its full 300. When hardly any room is left,
        // one row stays visible.
        _cells_scroll->setFixedHeight(std::clamp(room - rest, one_row, list));
    }
    // A window does not follow the height its wrapped labels ask for at
    // its width: it is kept at least that tall.
    setMinimumHeight(wanted());
    if (!isVisible()) return;
    // A dialog that is too short always grows, but a taller one shrinks only with snug, so a
    // height the user has dragged out survives an ordinary refit. The width stays the same, so
    // resizeEvent does not start another fit.
    if (height() < minimumHeight() || (snug && height() > minimumHeight())) resize(width(), minimumHeight());
    const QRect f = frameGeometry();
    // right() is the last pixel inside, hence the + 1. On a free area 1920 wide starting at 0, a
    // frame 440 wide at x 1600 moves to 1480. A frame wider than the area is placed at its left
    // edge.
    const int x = std::clamp(f.x(), free.left(), std::max(free.left(), free.right() + 1 - f.width()));
    const int y = std::clamp(f.y(), free.top(), std::max(free.top(), free.bottom() + 1 - f.height()));
    if (x != f.x() || y != f.y()) move(x, y);  // a top-level's position is its frame's
}

void PngExportDialog::_fit_to_screen(bool snug) {
    if (const QScreen* s = screen()) _fit_within(s->availableGeometry(), snug);
}

void PngExportDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The dialog counts as visible by now, so this fit can also resize and move it, which the one
    // in the constructor could not.
    _fit_to_screen();
}

void PngExportDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // Wrapped lines take more or less height at another width.
    if (e->oldSize().width() != e->size().width()) _fit_to_screen();
}

QString PngExportDialog::_basename() const { return export_stem(fn->text()); }

QString PngExportDialog::_fmt_idx(int idx) const {
    // Four digits also apply if no button is checked.
    int key = 2;
    for (QAbstractButton* b : _dig_grp->buttons())
        if (b->isChecked()) {
            key = b->property("dig_key").toInt();
            break;
        }
    return sequence_number(idx, key == 0 ? 1 : key == 1 ? 3 : 4);
}

PngExportMode PngExportDialog::_mode() const {
    for (QAbstractButton* b : _mode_grp->buttons())
        if (b->isChecked()) {
            const QString k = b->property("mode_key").toString();
            if (k == "layer_type") return PngExportMode::layer_type;
            if (k == "cell_comp") return PngExportMode::cell_comp;
            if (k == "cell_layer") return PngExportMode::cell_layer;
            return PngExportMode::comp;
        }
    // With no button checked the mode is the same as the first button's.
    return PngExportMode::comp;
}

// No list and an empty list differ: nullopt means every frame, while an empty vector means a tag
// that no frame carries, and _export then plans no frames at all.
std::pair<std::optional<std::vector<int>>, QString> PngExportDialog::_tag_frames() const {
    const QVariant pick = _tag_combo->currentData();
    if (!pick.isValid()) return {std::nullopt, QString()};
    const TagId& id = _tag_ids[static_cast<size_t>(pick.toInt())];
    QString name = tag_text(id);
    // The name is looked up afresh by id; if the definition is gone or its name is null, the id's
    // text is used.
    if (const TagDef* def = canvas->frame_tag_defs.find(id); def && !def->name.isNull()) name = def->name;
    std::vector<int> out;
    // Positions in frame_tag_map are used as frame indices, so the result is in ascending order.
    // Entries without a tag are passed over.
    for (int i = 0; i < canvas->frame_tag_map.size(); ++i) {
        const std::optional<TagId>& t = canvas->frame_tag_map[i];
        if (t && *t == id) out.push_back(i);
    }
    return {out, name};
}

void PngExportDialog::_update_preview() {
    const PngExportMode m = _mode();
    const bool per_cell = m == PngExportMode::cell_comp || m == PngExportMode::cell_layer;
    _cell_sel_lbl->setVisible(per_cell);
    _cells_widget->setVisible(per_cell);
    if (_cells_scroll) _cells_scroll->setVisible(per_cell);
    const QString bn = _basename();
    const QString n = _fmt_idx(1);
    // The first cell stands for all of them in the example, or "A" when the document has none.
    const QString cell = _cell_order.empty() ? QStringLiteral("A") : _cell_order.front();
    QStringList ex;
    switch (m) {
    case PngExportMode::comp: ex << bn + "_" + n + ".png"; break;
    case PngExportMode::layer_type:
        ex << bn + "_主線_" + n + ".png" << bn + "_色線_" + n + ".png" << bn + "_塗り_" + n + ".png";
        break;
    case PngExportMode::cell_comp: ex << bn + "_" + cell + "_" + n + ".png" << QStringLiteral("…（セルごと）"); break;
    case PngExportMode::cell_layer:
        ex << bn + "_" + cell + "_主線_" + n + ".png" << bn + "_" + cell + "_色線_" + n + ".png" << QStringLiteral("…");
        break;
    }
    _preview_lbl->setText(QStringLiteral("例:  ") + ex.join(QStringLiteral("  /  ")));
    // Built in full, the dialog takes the room its shown parts ask for; in
    // another mode (the cell list come or gone, the example line of
    // another length), just that room.
    const bool mode_turns = m != _fitted_mode;
    _fitted_mode = m;
    if (status) _fit_to_screen(mode_turns);
}

// The choices are read only after the folder has been picked, and closing the folder window leaves
// everything as it was, the status line included.
void PngExportDialog::_export() {
    const QString folder = prompt().folder(this, QStringLiteral("出力フォルダ"), QString());
    if (folder.isEmpty()) return;
    const PngExportMode mode = _mode();
    auto [tagged, tag_name] = _tag_frames();
    PngSequencePlan plan;
    plan.folder = folder;
    plan.base = _basename();
    // With the prefix "output" and a tag "walk" that safe_file_part leaves unchanged, the base
    // becomes "output_walk".
    if (tagged && !tag_name.isEmpty()) plan.base += "_" + safe_file_part(tag_name);
    if (tagged) {
        plan.frames = *tagged;
    } else {
        for (int i = 0; i < canvas->frames.size(); ++i) plan.frames.push_back(i);
    }
    std::vector<CellInfo> targets;
    if (mode == PngExportMode::cell_comp || mode == PngExportMode::cell_layer) {
        // Going through the canvas's cells, not the map of check boxes, keeps the targets in cell
        // order. In the other two modes targets stays empty and the check for an empty selection
        // does not apply.
        for (const CellInfo& ci : canvas->cells) {
            QCheckBox* cb = _cell_checks.value(ci.name);
            if (cb && cb->isChecked()) targets.push_back(ci);
        }
        if (targets.empty()) {
            status->setText(QStringLiteral("NG 出力するセルが選択されていません"));
            _fit_to_screen();
            return;
        }
    }
    plan.streams = png_streams(mode, canvas->cells, targets);
    // Measured from a formatted number, so the plan follows the same digit choice as the preview.
    plan.min_digits = _fmt_idx(0).size();
    auto prog = prompt().progress(this, windowTitle(), QStringLiteral("PNG出力中..."), QStringLiteral("キャンセル"), 0,
                                  static_cast<int>(plan.frames.size()));
    const PngSequenceResult r = write_png_sequence(*canvas, plan, *prog);
    prog.reset();
    status->setText(png_sequence_status(r, png_mode_closing(mode), folder));
    // The result may wrap onto more lines than the text before it, so the height is fitted again.
    _fit_to_screen();
}
