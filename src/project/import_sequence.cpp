// The image sequence import: numbered stills into the rough layers of
// frames 0, 1, ... as a tracing guide, fitted, centred and at 60 % opacity.
// The document is kept; every frame gets an undo snapshot first.
#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <new>

#include "app/constants.h"
#include "app/file_read.h"
#include "app/layer_image.h"
#include "app/ui/prompt.h"
#include "formats/budgets.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "project/import_document.h"
#include "project/imports.h"
#include "project/panel_links.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

namespace {

constexpr double ROUGH_OPACITY = 0.6;
constexpr int SHOWN_FAILURES = 5;
// One still read into memory, and one decoded: larger ones are listed as
// failures instead of being read.
constexpr int64_t IMAGE_FILE_BUDGET = int64_t(512) << 20;
constexpr int64_t IMAGE_PIXEL_BUDGET = int64_t(1) << 28;  // bytes of the decoded image

// The still decoded from memory, or the reason it is not placed: an empty
// reason with a null image means it does not decode.
struct Decoded {
    QImage image;
    QString error;
};

Decoded decode_still(const QString& path) {
    auto raw = read_whole_file(path, IMAGE_FILE_BUDGET);
    if (!raw) return {QImage(), raw.error};
    QBuffer buf(&*raw);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    const QSize size = reader.size();
    if (size.isValid() &&
        (size.width() > format_budget::MAX_SIDE || size.height() > format_budget::MAX_SIDE ||
         int64_t(size.width()) * size.height() * 4 > IMAGE_PIXEL_BUDGET))
        return {QImage(), QStringLiteral("画像が大きすぎます: %1 x %2").arg(size.width()).arg(size.height())};
    return {reader.read(), QString()};
}

// The still fitted into W x H, centred on a transparent layer at 60 %.
QImage rough_layer(const QImage& still, int W, int H) {
    QImage fitted = still;
    if (still.width() != W || still.height() != H)
        fitted = still.scaled(W, H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage layer = make_blank_layer(W, H);
    if (fitted.isNull() || layer.isNull()) throw std::bad_alloc();
    QPainter p(&layer);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(ROUGH_OPACITY);
    p.drawImage(QPoint((W - fitted.width()) / 2, (H - fitted.height()) / 2), fitted);
    p.end();
    return layer;
}

}  // namespace

std::vector<QString> sequence_key(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    std::vector<QString> key;
    QString run;
    bool in_run = false;
    auto close_run = [&]() {
        if (!in_run) return;
        // Leading zeros drop out; a run of zeros is the number 0.
        qsizetype first = 0;
        while (first + 1 < run.size() && run[first] == QLatin1Char('0')) ++first;
        key.push_back(run.mid(first));
        run.clear();
        in_run = false;
    };
    for (char32_t ch : name.toUcs4()) {
        if (QChar::category(ch) == QChar::Number_DecimalDigit) {
            run.append(QChar(char16_t(u'0' + QChar::digitValue(ch))));
            in_run = true;
        } else {
            close_run();
        }
    }
    close_run();
    if (key.empty()) key.push_back(QStringLiteral("0"));
    return key;
}

int compare_sequence_keys(const std::vector<QString>& a, const std::vector<QString>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Numbers without leading zeros: the longer is the larger, equal
        // lengths compare digit by digit.
        if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        if (const int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

QStringList sequence_order(const QStringList& paths) {
    std::vector<std::pair<std::vector<QString>, QString>> keyed;
    keyed.reserve(size_t(paths.size()));
    for (const QString& p : paths) keyed.emplace_back(sequence_key(p), p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compare_sequence_keys(a.first, b.first) < 0; });
    QStringList out;
    out.reserve(paths.size());
    for (auto& [key, p] : keyed) out.append(p);
    return out;
}

void import_sequence_to_rough(MainWindow& mw) {
    const QStringList chosen =
        prompt().open_files(&mw, QStringLiteral("ラフ用画像を選択（複数可）"), QString(),
                            QStringLiteral("画像ファイル (*.png *.jpg *.jpeg *.bmp *.webp);;すべて (*)"));
    if (chosen.isEmpty()) return;
    const QStringList paths = sequence_order(chosen);
    const int n = int(paths.size());
    Canvas& c = *mw.canvas;
    const int W = c.W, H = c.H;

    // The rough layers are made first, each packed as it is made, in a list
    // of their own; the document changes only once all of them exist.
    FrameList made = FrameList::like(c.frames);
    made.set_blank(c._blank_layer());
    std::vector<bool> placed(size_t(n), false);
    QStringList failures;
    try {
        for (int i = 0; i < n; ++i) {
            made.append(Frame{made.blank()});
            const QString name = QFileInfo(paths[i]).fileName();
            const Decoded still = decode_still(paths[i]);
            if (still.image.isNull()) {
                failures.append(still.error.isEmpty() ? name : name + QStringLiteral(": ") + still.error);
                continue;
            }
            made.set_layer(i, 0, rough_layer(still.image, W, H));
            made.park_outside_window();
            placed[size_t(i)] = true;
        }
    } catch (const std::bad_alloc&) {
        prompt().message(MessageKind::Critical, &mw, QStringLiteral("読み込みエラー"), import_memory_error());
        return;
    }

    finish_gestures(c);
    c._push_undo_all_frames();
    while (c.frames.size() < n) {
        c.frames.append(c._blank_frame());
        c.frame_hold.append(1);
        while (c.frame_tag_map.size() < c.frames.size() - 1) c.frame_tag_map.append(std::nullopt);
        c.frame_tag_map.append(std::nullopt);
        c.undo_stack.emplace_back();
        c.redo_stack.emplace_back();
    }
    for (int i = 0; i < n; ++i) {
        if (!placed[size_t(i)]) continue;
        while (c.frames.layer_count(i) < LAYER_ROUGH + 1) c.frames.append_layer(i, c._blank_layer());
        c.frames.set_layer(i, LAYER_ROUGH, made.layer(i, 0));
        made.set_layer(i, 0, made.blank());
        c.frames.park_outside_window();
    }

    while (c.layer_visible.size() <= LAYER_ROUGH) c.layer_visible.append(true);
    c.layer_visible[LAYER_ROUGH] = true;
    while (c.layer_opacity.size() <= LAYER_ROUGH) c.layer_opacity.append(1.0);

    c._composite_cache.clear();
    c._base_layer_cache = false;
    if (CanvasView* view = c.canvas_view) {
        view->_onion_tint_cache.clear();
        if (view->_cell_pm_cache) view->_cell_pm_cache->clear();
        view->_paint_bg_cache.reset();
    }
    c.current_frame = 0;
    c.frames.set_focus(0);

    if (Timeline* tl = c.timeline.data()) {
        project_links::forget_thumbs(tl->ts_widget);
        tl->_refresh();
    }
    if (LayerPanel* lp = mw.layer_panel.data()) lp->refresh_cell_thumbs();
    c.update();

    QString text = QStringLiteral("%1枚をラフレイヤーに読み込みました。").arg(n);
    if (!failures.isEmpty())
        text += QStringLiteral("\n\n読み込み失敗:\n") + failures.mid(0, SHOWN_FAILURES).join(QLatin1Char('\n'));
    prompt().message(MessageKind::Information, &mw, QStringLiteral("連番読み込み完了"), text);
}
