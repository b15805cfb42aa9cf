/*
 * Builds the export dialog and runs the export chosen in it. Two free functions lay out the
 * widgets and report them through an ExportForm, from which the constructor fills the dialog's
 * members. The go button leads to _export, which finds the checked format and branches to the PNG
 * sequence or the video export. The order of the formats matters: the first is both the one chosen
 * at the start and the one that means PNG sequence.
 */
#include "export/export_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "export/png_export_dialog.h"
#include "export/png_sequence.h"
#include "export/video_export_entry.h"
#include "timeline/timeline.h"

QLabel* export_form_label(const QString& text) {
    auto* l = new QLabel(text);
    l->setStyleSheet("color:#ccc;font-size:13px;font-weight:bold;");
    return l;
}

void export_form_mark(QPushButton* button, bool chosen) {
    button->setStyleSheet(
        chosen ? "color:white;background:#0060aa;border:2px solid #44aaff;padding:4px;font-size:13px;border-radius:4px;"
               : "color:#aaa;background:#3a3a3a;border:1px solid #555;padding:4px;font-size:13px;border-radius:4px;");
}

// `formats` must hold at least one entry, because the first is selected at the end. Keys serve as
// button text and as the lookup in `form.buttons`, so they must differ from each other.
void add_export_formats(QDialog* dialog, QVBoxLayout* lay, const std::vector<std::pair<QString, QString>>& formats,
                        const std::function<void(const QString&)>& pick, ExportForm& form) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // A button group is exclusive by default: checking one button unchecks the others, so at most
    // one format is checked at a time.
    form.group = new QButtonGroup(dialog);
    for (const auto& [key, desc] : formats) {
        auto* b = new QPushButton(key + "\n" + desc);
        b->setCheckable(true);
        b->setFixedHeight(48);
        // The colours do not follow the checked state by themselves; `pick` has to repaint the
        // buttons after a click.
        export_form_mark(b, false);
        form.group->addButton(b);
        form.buttons[key] = b;
        form.order << key;
        // `key` refers into the caller's list, which may be gone when a click arrives, so the
        // handler keeps a copy.
        const QString k = key;
        QObject::connect(b, &QPushButton::clicked, dialog, [pick, k] { pick(k); });
        row->addWidget(b);
    }
    // setChecked does not emit clicked, so `pick` does not run here and the first button has to be
    // marked by hand.
    form.buttons[form.order.front()]->setChecked(true);
    export_form_mark(form.buttons[form.order.front()], true);
    // The buttons were made without a parent; joining the dialog's layout gives them to the
    // dialog, which deletes them with itself.
    lay->addLayout(row);
}

void add_export_name_rate_and_go(QDialog* dialog, QVBoxLayout* lay, const Canvas* canvas, const QString& rate_label,
                                 const QString& go_text, const QString& go_style, const std::function<void()>& go,
                                 ExportForm& form) {
    lay->addWidget(export_form_label(QStringLiteral("ファイル名")));
    form.name = new QLineEdit(QStringLiteral("output"));
    form.name->setStyleSheet("background:#3a3a3a;color:white;border:1px solid #666;padding:4px;");
    lay->addWidget(form.name);

    auto* fr = new QHBoxLayout;
    fr->addWidget(export_form_label(rate_label));
    form.fps = new QSpinBox;
    // Set before the value, which is clamped to it: a timeline rate of 90 would show as 60. The
    // lower end also keeps a rate of 0 from reaching an export.
    form.fps->setRange(1, 60);
    // Starts from the timeline's present rate, or 12 when there is no timeline or spin box to ask.
    // It is read once, so later changes in the timeline do not show here.
    form.fps->setValue(canvas->timeline && canvas->timeline->fps_spin ? canvas->timeline->fps_spin->value() : 12);
    form.fps->setStyleSheet("background:#444;color:white;border:1px solid #666;");
    form.fps->setFixedWidth(70);
    fr->addWidget(form.fps);
    fr->addStretch();
    lay->addLayout(fr);

    auto* b = new QPushButton(go_text);
    b->setFixedHeight(40);
    b->setStyleSheet(go_style);
    // `go` is copied into the handler because the caller's function object need not outlive this
    // call.
    QObject::connect(b, &QPushButton::clicked, dialog, [go] { go(); });
    lay->addWidget(b);

    // Empty until an export writes its result here.
    form.status = new QLabel;
    form.status->setStyleSheet("color:#8f8;font-size:13px;");
    form.status->setWordWrap(true);
    lay->addWidget(form.status);
}

QLabel* ExportDialog::_lbl(const QString& t) { return export_form_label(t); }

void ExportDialog::_fs(QPushButton* btn, bool sel) { export_form_mark(btn, sel); }

ExportDialog::ExportDialog(QWidget* parent, Canvas* cv) : QDialog(parent), canvas(cv) {
    setWindowTitle(QStringLiteral("出力"));
    setStyleSheet("background:#2b2b2b;color:white;");
    setMinimumWidth(400);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    lay->addWidget(_lbl(QStringLiteral("出力形式")));
    // Only carries the pointers from the two builders to the members below; the widgets themselves
    // belong to the dialog.
    ExportForm form;
    // _export takes the first entry as the PNG sequence and looks for "MP4" in the others, so
    // reordering or renaming these changes what is exported.
    add_export_formats(this, lay,
                       {{QStringLiteral("PNG連番"), QStringLiteral("透明PNG連番")},
                        {QStringLiteral("MP4(H264)"), QStringLiteral("動画MP4")},
                        {QStringLiteral("WebM(VP9)"), QStringLiteral("動画WebM")}},
                       [this](const QString& k) { _on_fmt(k); }, form);
    add_export_name_rate_and_go(this, lay, canvas, QStringLiteral("FPS(動画)"),
                                QStringLiteral("フォルダを選んでエクスポート"),
                                "background:#0078d7;color:white;font-size:13px;border:none;border-radius:4px;",
                                [this] { _export(); }, form);
    fmt_group = form.group;
    fmt_btns = form.buttons;
    fmt_order = form.order;
    fn = form.name;
    fps_spin = form.fps;
    status = form.status;
}

void ExportDialog::_on_fmt(const QString& fmt) {
    // Repaints every button, so the one chosen before loses its mark. The checked state is left to
    // the button group.
    for (const QString& k : fmt_order) _fs(fmt_btns[k], k == fmt);
}

// Cleaned because the PNG path uses the stem directly as the base of its file names: "a/b" becomes
// "a_b", and an empty field gives "output".
QString ExportDialog::_basename() const { return export_stem(fn->text()); }

void ExportDialog::_export() {
    // Stands if no button is checked, so an export always has a format.
    QString key = fmt_order.front();
    for (const QString& k : fmt_order)
        if (fmt_btns[k]->isChecked()) {
            key = k;
            break;
        }
    const QString stem = _basename();
    if (key == fmt_order.front()) {
        _export_png_sequence(stem);
        return;
    }
    // Decided by the button's text; a key without "MP4" is exported as WebM.
    const bool mp4 = key.contains("MP4");
    const QString ext = mp4 ? "mp4" : "webm";
    // The stem is only a suggestion here, such as "output.mp4"; the path that comes back is used
    // as it is.
    const QString path = prompt().save_file(this, key + QStringLiteral("保存"), stem + "." + ext, QString());
    if (path.isEmpty()) return;
    _export_video(path, mp4 ? "mp4v" : "VP90");
}

void ExportDialog::_export_png_sequence(const QString& stem) {
    const QString folder = prompt().folder(this, QStringLiteral("出力フォルダ"), QString());
    // A cancelled folder prompt ends the export before anything is written, and the status text
    // stays.
    if (folder.isEmpty()) return;
    PngSequencePlan plan;
    plan.folder = folder;
    plan.base = stem;
    plan.streams = png_streams(PngExportMode::comp, canvas->cells, {});
    // Each frame is listed once by index, in order; holds add no entries to this list.
    for (int i = 0; i < canvas->frames.size(); ++i) plan.frames.push_back(i);
    // Matches the four X in the file pattern shown in the status text below.
    plan.min_digits = 4;
    plan.honour_visibility = false;  // this dialog draws hidden layers too
    auto prog = prompt().progress(this, windowTitle(), QStringLiteral("PNG出力中..."), QStringLiteral("キャンセル"), 0,
                                  static_cast<int>(plan.frames.size()));
    // Runs to its end before returning, with `prog` passed in for the progress; the result then
    // supplies the status text.
    const PngSequenceResult r = write_png_sequence(*canvas, plan, *prog);
    prog.reset();
    status->setText(png_sequence_status(r, QStringLiteral("枚保存: "), folder, stem + QStringLiteral("_XXXX.png")));
}

void ExportDialog::_export_video(const QString& path, const QString& codec) {
    // Unlike the video dialog, hidden layers are drawn here, as in this
    // dialog's PNG sequence.
    if (export_video_file(this, *canvas, path, codec, fps_spin->value(), true))
        status->setText(QStringLiteral("OK 保存: ") + path);
}
