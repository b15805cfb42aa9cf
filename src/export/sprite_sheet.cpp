/*
 * Lays frames out in a grid on one large image and saves it as a PNG. export_spritesheet lets the
 * user pick all frames or one tag, turns the choice into a list of frame indices, and asks for a
 * path before drawing starts. build_sprite_sheet then composes the frames one by one into the
 * sheet, which goes through encode_png_parallel to an atomic file write. sprite_grid is used both
 * for the layout and for the closing message, so the two agree.
 */
#include "export/sprite_sheet.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/layer_image.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "export/export_composite.h"
#include "formats/file_io.h"
#include "export/png_parallel.h"

// Seven frames give 3 columns and 3 rows, with two places left over; five give 3 columns and 2
// rows. Zero or fewer frames give an empty grid, which also avoids dividing by zero columns.
std::pair<int, int> sprite_grid(int n) {
    if (n <= 0) return {0, 0};
    int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    while (qint64(cols) * cols < n) ++cols;            // guard against rounding
    while (cols > 1 && qint64(cols - 1) * (cols - 1) >= n) --cols;
    const int rows = (n + cols - 1) / cols;
    return {cols, rows};
}

QImage build_sprite_sheet(Canvas& c, const std::vector<int>& frames, Progress& progress, bool* cancelled) {
    *cancelled = false;
    const int n = static_cast<int>(frames.size());
    const auto [cols, rows] = sprite_grid(n);
    // The size in 64 bits first: a sheet the toolkit cannot hold is refused
    // before anything is allocated.
    const qint64 sw = qint64(c.W) * cols, sh = qint64(c.H) * rows;
    // The first tests keep a row's byte count within int and the final product within 64 bits, so
    // the order matters. The last one caps the pixels at 2 GiB: 256 frames of 1920 x 1080 (16 x
    // 16) need 2,123,366,400 bytes and pass, while 257 frames (17 x 16) need 2,256,076,800 and are
    // refused.
    if (n == 0 || sw <= 0 || sh <= 0 || sw > std::numeric_limits<int>::max() / 4 ||
        sh > std::numeric_limits<int>::max() || sw * 4 * sh > (qint64(1) << 31))
        return QImage();
    QImage sheet;
    try {
        sheet = QImage(static_cast<int>(sw), static_cast<int>(sh), LAYER_FORMAT);
    } catch (const std::bad_alloc&) {
        return QImage();
    }
    if (sheet.isNull()) return sheet;
    // A new QImage has undefined contents; clearing it leaves the places after the last frame
    // transparent.
    sheet.fill(0);
    const CompositeParams prm = export_params(c);
    for (int i = 0; i < n; ++i) {
        progress.set_value(i);
        if (progress.was_canceled()) {
            *cancelled = true;
            // Drops the partly filled sheet. The flag is what lets the caller tell a cancel from a
            // failure, since both return a null image.
            return QImage();
        }
        const QImage img = compose_export(prm, c.frames.snapshot(frames[static_cast<size_t>(i)]), c.work_pool());
        if (img.isNull()) return QImage();
        // Places run left to right, then down: with 3 columns, frame 5 of the list goes to column
        // 2, row 1. The copy below takes four bytes per pixel and c.H rows, so the composed image
        // must be canvas-sized with 32-bit pixels.
        const int x0 = (i % cols) * c.W, y0 = (i / cols) * c.H;
        for (int y = 0; y < c.H; ++y)
            std::memcpy(sheet.scanLine(y0 + y) + qsizetype(x0) * 4, img.constScanLine(y), size_t(c.W) * 4);
    }
    return sheet;
}

namespace {

// A tag id holds either text or a number; this gives a readable form for tags whose name is null.
QString tag_text(const TagId& id) {
    if (const auto* s = std::get_if<QString>(&id)) return *s;
    return QString::number(std::get<qint64>(id));
}

}  // namespace

void export_spritesheet(QWidget* parent, Canvas* c) {
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("スプライトシート出力"));
    // Wide enough for the window frame to show the whole title.
    dlg.setMinimumWidth(320);
    dlg.setStyleSheet("background:#2a2a2a; color:#ddd;");
    auto* lay = new QVBoxLayout(&dlg);
    lay->setSpacing(8);
    lay->addWidget(new QLabel(QStringLiteral("出力範囲:")));
    auto* combo = new QComboBox;
    combo->setStyleSheet("background:#333; color:#ddd; border:1px solid #555; padding:2px;");
    // -1 marks the choice of all frames; the tag entries carry their index in ids, which starts at
    // 0.
    combo->addItem(QStringLiteral("全フレーム"), -1);
    std::vector<TagId> ids;
    for (const auto& [id, def] : c->frame_tag_defs) {
        combo->addItem(def.name.isNull() ? tag_text(id) : def.name, static_cast<int>(ids.size()));
        ids.push_back(id);
    }
    lay->addWidget(combo);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->setStyleSheet("QPushButton{background:#444;color:#ddd;border:1px solid #666;border-radius:3px;padding:4px 12px;}");
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    lay->addWidget(box);
    if (prompt().exec_dialog(&dlg) != QDialog::Accepted) return;

    std::vector<int> frames;
    QString def_name = QStringLiteral("spritesheet.png");
    const int pick = combo->currentData().toInt();
    if (pick < 0) {
        // Indices are gathered in document order, and that order decides each frame's place in the
        // sheet.
        for (int i = 0; i < c->frames.size(); ++i) frames.push_back(i);
    } else {
        const TagId& id = ids[static_cast<size_t>(pick)];
        for (int i = 0; i < c->frame_tag_map.size(); ++i)
            if (c->frame_tag_map[i] == id) frames.push_back(i);
        const TagDef* def = c->frame_tag_defs.find(id);
        const QString name = def && !def->name.isNull() ? def->name : tag_text(id);
        // Only a suggestion for the save dialog, but made safe all the same.
        def_name = QStringLiteral("spritesheet_") + safe_file_part(name) + QStringLiteral(".png");
    }
    // Reached for a tag that no frame carries, or a document without frames; stops before a file
    // name is asked for.
    if (frames.empty()) {
        prompt().message(MessageKind::Warning, parent, QStringLiteral("警告"), QStringLiteral("出力するフレームがありません"));
        return;
    }
    const QString path = prompt().save_file(parent, QStringLiteral("スプライトシート保存"), def_name,
                                            QStringLiteral("PNG Image (*.png)"));
    if (path.isEmpty()) return;
    const int n = static_cast<int>(frames.size());
    auto prog = prompt().progress(parent, QStringLiteral("スプライトシート出力"), QStringLiteral("スプライトシート出力中..."),
                                  QStringLiteral("キャンセル"), 0, n);
    bool cancelled = false;
    const QImage sheet = build_sprite_sheet(*c, frames, *prog, &cancelled);
    // A cancel ends quietly, with no file written and no message.
    if (cancelled) return;
    // Stands as the outcome when the sheet comes back null without a cancel; otherwise the
    // encoding or the file write replaces it.
    Status st = Status::fail(QStringLiteral("メモリが足りません"));
    if (!sheet.isNull()) {
        const QByteArray bytes = encode_png_parallel(sheet, c->work_pool());
        st = bytes.isEmpty() ? Status::fail(QStringLiteral("画像を符号化できませんでした")) : write_file_atomically(path, bytes);
    }
    prog->set_value(n);
    // Lets go of the progress window before a message box opens.
    prog.reset();
    const auto [cols, rows] = sprite_grid(n);
    if (st)
        prompt().message(MessageKind::Information, parent, QStringLiteral("完了"),
                         QStringLiteral("スプライトシートを保存しました:\n%1列 x %2行\n").arg(cols).arg(rows) + path);
    else
        prompt().message(MessageKind::Critical, parent, QStringLiteral("エラー"), save_failed_text(path, st));
}
