/*
 * Saves the current frame as a still picture. The dialog collects format, JPEG quality, background
 * colour and file name; _export reads them when the button is pressed, asks for a path and hands
 * the settings to encode_still. That function needs no dialog: it composes the frame and returns
 * the file's bytes, which _export writes atomically. The format buttons drive _on_fmt, which shows
 * the JPEG settings only while they apply.
 */
#include "export/still_export_dialog.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "formats/file_io.h"
#include "export/png_parallel.h"

// Any fmt other than exactly "JPEG" is encoded as PNG, and then bg and quality have no effect.
QByteArray encode_still(Canvas& c, const QString& fmt, const QColor& bg, int quality) {
    const bool jpeg = fmt == "JPEG";
    // A JPEG has no transparency: its cells are drawn over the chosen
    // colour as the view draws them over the paper.
    const QColor base = jpeg ? QColor(bg.red(), bg.green(), bg.blue()) : QColor(0, 0, 0, 0);
    const QImage img = compose_export(export_params(c, true, base), c.frames.snapshot(c.current_frame), c.work_pool());
    if (img.isNull()) return {};
    if (!jpeg) return encode_png_parallel(img, c.work_pool());
    // Opaque after the background, so the JPEG writer gets plain RGB.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    // The buffer writes straight into out, so out must outlive it and holds the finished file once
    // the writer is done.
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "JPEG");
    w.setQuality(quality);
    // A failed conversion or write returns empty bytes rather than whatever part had already
    // reached out.
    if (rgb.isNull() || !w.write(rgb)) return {};
    return out;
}

// The label has no parent yet; the layout it is added to hands it to the dialog's widgets, which
// delete it.
QLabel* StillExportDialog::_lbl(const QString& txt) {
    auto* l = new QLabel(txt);
    l->setStyleSheet("color:#ccc;font-size:12px;");
    return l;
}

StillExportDialog::StillExportDialog(QWidget* parent, Canvas* cv) : QDialog(parent), canvas(cv) {
    setWindowTitle(QStringLiteral("静止画出力"));
    setStyleSheet("background:#2b2b2b;color:white;");
    setMinimumWidth(360);
    _fs_off = "QPushButton{color:#aaa;background:#2a2a2a;border:1px solid #555;font-size:13px;border-radius:4px;padding:4px 10px;}QPushButton:hover{background:#333;}";
    _fs_on = "QPushButton{color:#fff;background:#1a5276;border:2px solid #5dade2;font-size:13px;font-weight:bold;border-radius:4px;padding:4px 10px;}";
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    lay->addWidget(_lbl(QStringLiteral("静止画出力（現在フレーム）")));

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    fmt_group = new QButtonGroup(this);
    fmt_group->setExclusive(true);
    const std::pair<QString, QString> fmts[] = {{"PNG", QStringLiteral("透過PNG")}, {"JPEG", QStringLiteral("非透過JPEG")}};
    for (const auto& [key, desc] : fmts) {
        auto* b = new QPushButton(key + "\n" + desc);
        b->setCheckable(true);
        b->setFixedHeight(48);
        b->setStyleSheet(_fs_off);
        fmt_group->addButton(b);
        // The key doubles as the button's caption, its place in this map and the fmt value given
        // to encode_still, so the spelling must match in all of them.
        fmt_btns[key] = b;
        fmt_order << key;
        const QString k = key;
        // The handler runs long after this loop, so it captures its own copy of the key.
        connect(b, &QPushButton::clicked, this, [this, k] { _on_fmt(k); });
        row->addWidget(b);
    }
    // setChecked does not emit clicked, so _on_fmt does not run here; the highlight is set by
    // hand, and the JPEG rows are hidden further down.
    fmt_btns["PNG"]->setChecked(true);
    fmt_btns["PNG"]->setStyleSheet(_fs_on);
    lay->addLayout(row);

    _quality_widget = new QWidget;
    auto* ql = new QHBoxLayout(_quality_widget);
    ql->setContentsMargins(0, 0, 0, 0);
    ql->setSpacing(6);
    ql->addWidget(_lbl(QStringLiteral("品質:")));
    _quality_sl = new QSlider(Qt::Horizontal);
    _quality_sl->setRange(1, 100);
    _quality_sl->setValue(92);
    _quality_sl->setStyleSheet("QSlider::groove:horizontal{background:#333;height:5px;border-radius:2px;}QSlider::handle:horizontal{background:#aaa;width:11px;height:11px;border-radius:5px;margin:-3px 0;}QSlider::sub-page:horizontal{background:#5588cc;border-radius:2px;}");
    ql->addWidget(_quality_sl, 1);
    // The label is connected to the slider only afterwards, so its first text must repeat the
    // slider's starting value.
    _quality_lbl = new QLabel("92");
    _quality_lbl->setStyleSheet("color:#ffcc44;min-width:28px;");
    ql->addWidget(_quality_lbl);
    connect(_quality_sl, &QSlider::valueChanged, this, [this](int v) { _quality_lbl->setText(QString::number(v)); });
    // The JPEG rows keep their room while PNG is chosen, so choosing JPEG
    // neither grows the dialog nor moves its export button.
    const auto keep_room = [](QWidget* w) {
        // Takes effect through the layout: a hidden widget normally gives up its space, and this
        // flag makes the layout keep it.
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    };
    keep_room(_quality_widget);
    _quality_widget->hide();
    lay->addWidget(_quality_widget);

    _bg_widget = new QWidget;
    auto* bl = new QHBoxLayout(_bg_widget);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(6);
    bl->addWidget(_lbl(QStringLiteral("背景色:")));
    _bg_btn = new QPushButton;
    _bg_btn->setFixedSize(36, 22);
    // Matches the initial white of _bg_color; from then on _pick_bg changes both together.
    _bg_btn->setStyleSheet("background:#ffffff;border:1px solid #888;border-radius:3px;");
    connect(_bg_btn, &QPushButton::clicked, this, [this] { _pick_bg(); });
    bl->addWidget(_bg_btn);
    bl->addStretch();
    keep_room(_bg_widget);
    _bg_widget->hide();
    lay->addWidget(_bg_widget);

    auto* fr = new QHBoxLayout;
    fr->setSpacing(6);
    fr->addWidget(_lbl(QStringLiteral("ファイル名:")));
    fn = new QLineEdit(QStringLiteral("frame"));
    fn->setStyleSheet("background:#3a3a3a;color:white;border:1px solid #666;padding:4px;");
    fr->addWidget(fn, 1);
    lay->addLayout(fr);

    auto* go = new QPushButton(QStringLiteral("書き出し"));
    go->setStyleSheet("QPushButton{color:#fff;background:#1a5276;border:2px solid #5dade2;font-size:14px;font-weight:bold;border-radius:4px;padding:6px;}QPushButton:hover{background:#2471a3;}");
    connect(go, &QPushButton::clicked, this, [this] { _export(); });
    lay->addWidget(go);
}

// Only restyles the buttons and shows or hides the JPEG rows. Which button is checked is left to
// the exclusive group, and that checked state is what _export reads.
void StillExportDialog::_on_fmt(const QString& fmt) {
    for (const QString& k : fmt_order) fmt_btns[k]->setStyleSheet(k == fmt ? _fs_on : _fs_off);
    const bool jpeg = fmt == "JPEG";
    _quality_widget->setVisible(jpeg);
    _bg_widget->setVisible(jpeg);
}

void StillExportDialog::_pick_bg() {
    const QColor c = prompt().color(this, _bg_color);
    // An invalid colour means nothing was chosen, so the former colour and its swatch stay.
    if (!c.isValid()) return;
    _bg_color = c;
    _bg_btn->setStyleSheet("background:" + c.name() + ";border:1px solid #888;border-radius:3px;");
}

void StillExportDialog::_export() {
    // Starts from PNG, so a format is set even if no button is found checked.
    QString fmt = "PNG";
    for (const QString& k : fmt_order)
        if (fmt_btns[k]->isChecked()) {
            fmt = k;
            break;
        }
    QString name = fn->text().trimmed();
    // A name of blanks only is empty after trimming and falls back to the field's initial text.
    if (name.isEmpty()) name = "frame";
    const bool jpeg = fmt == "JPEG";
    const QString filter = jpeg ? QStringLiteral("JPEG Image (*.jpg *.jpeg)") : QStringLiteral("PNG Image (*.png)");
    const QString path = prompt().save_file(this, QStringLiteral("静止画保存"), name + (jpeg ? ".jpg" : ".png"), filter);
    // Cancelling the save dialog leaves this one open with its settings intact.
    if (path.isEmpty()) return;
    const QByteArray bytes = encode_still(*canvas, fmt, _bg_color, _quality_sl->value());
    // Empty bytes are turned into a failure here, so an encoding that failed never replaces an
    // existing file with an empty one.
    const Status st = bytes.isEmpty() ? Status::fail(QStringLiteral("画像を符号化できませんでした"))
                                      : write_file_atomically(path, bytes);
    if (st)
        prompt().message(MessageKind::Information, this, QStringLiteral("完了"), QStringLiteral("静止画を保存しました:\n") + path);
    else
        prompt().message(MessageKind::Critical, this, QStringLiteral("エラー"), save_failed_text(path, st));
    // Closes the dialog after either message, whether the file was saved or not.
    accept();
}
