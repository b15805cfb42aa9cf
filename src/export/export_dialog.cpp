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

QLabel* ExportDialog::_lbl(const QString& t) {
    auto* l = new QLabel(t);
    l->setStyleSheet("color:#ccc;font-size:13px;font-weight:bold;");
    return l;
}

void ExportDialog::_fs(QPushButton* btn, bool sel) {
    btn->setStyleSheet(sel ? "color:white;background:#0060aa;border:2px solid #44aaff;padding:4px;font-size:13px;border-radius:4px;"
                           : "color:#aaa;background:#3a3a3a;border:1px solid #555;padding:4px;font-size:13px;border-radius:4px;");
}

ExportDialog::ExportDialog(QWidget* parent, Canvas* cv) : QDialog(parent), canvas(cv) {
    setWindowTitle(QStringLiteral("出力"));
    setStyleSheet("background:#2b2b2b;color:white;");
    setMinimumWidth(400);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    lay->addWidget(_lbl(QStringLiteral("出力形式")));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    fmt_group = new QButtonGroup(this);
    const std::pair<QString, QString> fmts[] = {{QStringLiteral("PNG連番"), QStringLiteral("透明PNG連番")},
                                                {QStringLiteral("MP4(H264)"), QStringLiteral("動画MP4")},
                                                {QStringLiteral("WebM(VP9)"), QStringLiteral("動画WebM")}};
    for (const auto& [key, desc] : fmts) {
        auto* b = new QPushButton(key + "\n" + desc);
        b->setCheckable(true);
        b->setFixedHeight(48);
        _fs(b, false);
        fmt_group->addButton(b);
        fmt_btns[key] = b;
        fmt_order << key;
        const QString k = key;
        connect(b, &QPushButton::clicked, this, [this, k] { _on_fmt(k); });
        row->addWidget(b);
    }
    fmt_btns[fmt_order.front()]->setChecked(true);
    _fs(fmt_btns[fmt_order.front()], true);
    lay->addLayout(row);

    lay->addWidget(_lbl(QStringLiteral("ファイル名")));
    fn = new QLineEdit(QStringLiteral("output"));
    fn->setStyleSheet("background:#3a3a3a;color:white;border:1px solid #666;padding:4px;");
    lay->addWidget(fn);

    auto* fr = new QHBoxLayout;
    fr->addWidget(_lbl(QStringLiteral("FPS(動画)")));
    fps_spin = new QSpinBox;
    fps_spin->setRange(1, 60);
    fps_spin->setValue(canvas->timeline && canvas->timeline->fps_spin ? canvas->timeline->fps_spin->value() : 12);
    fps_spin->setStyleSheet("background:#444;color:white;border:1px solid #666;");
    fps_spin->setFixedWidth(70);
    fr->addWidget(fps_spin);
    fr->addStretch();
    lay->addLayout(fr);

    auto* go = new QPushButton(QStringLiteral("フォルダを選んでエクスポート"));
    go->setFixedHeight(40);
    go->setStyleSheet("background:#0078d7;color:white;font-size:13px;border:none;border-radius:4px;");
    connect(go, &QPushButton::clicked, this, [this] { _export(); });
    lay->addWidget(go);

    status = new QLabel;
    status->setStyleSheet("color:#8f8;font-size:13px;");
    status->setWordWrap(true);
    lay->addWidget(status);
}

void ExportDialog::_on_fmt(const QString& fmt) {
    for (const QString& k : fmt_order) _fs(fmt_btns[k], k == fmt);
}

QString ExportDialog::_basename() const { return export_stem(fn->text()); }

void ExportDialog::_export() {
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
    const bool mp4 = key.contains("MP4");
    const QString ext = mp4 ? "mp4" : "webm";
    const QString path = prompt().save_file(this, key + QStringLiteral("保存"), stem + "." + ext, QString());
    if (path.isEmpty()) return;
    _export_video(path, mp4 ? "mp4v" : "VP90");
}

void ExportDialog::_export_png_sequence(const QString& stem) {
    const QString folder = prompt().folder(this, QStringLiteral("出力フォルダ"), QString());
    if (folder.isEmpty()) return;
    PngSequencePlan plan;
    plan.folder = folder;
    plan.base = stem;
    plan.streams = png_streams(PngExportMode::comp, canvas->cells, {});
    for (int i = 0; i < canvas->frames.size(); ++i) plan.frames.push_back(i);
    plan.min_digits = 4;
    plan.honour_visibility = false;  // this dialog draws hidden layers too
    auto prog = prompt().progress(this, windowTitle(), QStringLiteral("PNG出力中..."), QStringLiteral("キャンセル"), 0,
                                  static_cast<int>(plan.frames.size()));
    const PngSequenceResult r = write_png_sequence(*canvas, plan, *prog);
    prog.reset();
    status->setText(png_sequence_status(r, QStringLiteral("枚保存: "), folder, stem + QStringLiteral("_XXXX.png")));
}

void ExportDialog::_export_video(const QString& path, const QString& codec) {
    const QString done = export_video_file(this, *canvas, path, codec, fps_spin->value());
    if (!done.isEmpty()) status->setText(done);
}
