// Colour replacement: one exact fill colour swapped for another in the fill
// layers of every cell in every frame, with an undo step in each frame it
// changes.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "app/parallel.h"
#include "mainwindow/layer_rewrite.h"
#include "mainwindow/main_window.h"
#include "raster/color_replace.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"
#include "view/eyedroppers.h"

namespace {

QString swatch_waiting_css(const QColor& c) {
    return QStringLiteral("QPushButton{background:") + c.name() +
           QStringLiteral(";border:2px solid #ffff44;border-radius:3px;}");
}

constexpr int SCAN_ROWS = 64;  // rows of a whole layer one worker scans at a time

// One piece of scanning: rows of a whole layer, or one band of a parked one.
struct ScanPiece {
    int slot;  // index into the frame's fill layers
    int y0 = 0, rows = 0;
    int band = -1;  // >= 0: band of a parked layer
};

// Which of `layers` (as stored: whole or parked) hold something `pass`
// changes. Parked layers are read band by band into scratch rows and never
// made whole; blank ones are skipped.
std::vector<char> scan_layers(const std::vector<StoredLayer>& layers, const QImage& blank,
                              const LayerRowPass& pass, QThreadPool* pool) {
    std::vector<ScanPiece> pieces;
    std::vector<QImage> sources(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        const StoredLayer& l = layers[i];
        QImage img = l.image;
        if (img.isNull() && l.parked) img = l.parked->pending_source();
        if (!img.isNull()) {
            if (same_buffer(img, blank)) continue;
            sources[i] = img;
            for (int y = 0; y < img.height(); y += SCAN_ROWS)
                pieces.push_back({static_cast<int>(i), y, std::min(SCAN_ROWS, img.height() - y)});
        } else if (l.parked) {
            for (int b = 0; b < l.parked->band_count(); ++b)
                if (l.parked->band(b).block >= 0) pieces.push_back({static_cast<int>(i), 0, 0, b});
        }
    }
    std::vector<std::atomic<char>> hit(layers.size());
    for (auto& h : hit) h = 0;
    parallel_for(pool, static_cast<int>(pieces.size()), [&](int k) {
        const ScanPiece& p = pieces[static_cast<size_t>(k)];
        if (hit[static_cast<size_t>(p.slot)].load(std::memory_order_relaxed)) return;
        bool found;
        if (p.band < 0) {
            const QImage& img = sources[static_cast<size_t>(p.slot)];
            found = img.depth() == 32 &&
                    pass.holds(img.constScanLine(p.y0), img.bytesPerLine(), img.width(), p.rows);
        } else {
            const ParkedLayer& pl = *layers[static_cast<size_t>(p.slot)].parked;
            const ParkedBand& band = pl.band(p.band);
            const qsizetype bpl = qsizetype(pl.width) * 4;
            // One scratch band per thread, reused: every byte is written by the unpacking.
            thread_local std::vector<uchar> scratch;
            if (scratch.size() < static_cast<size_t>(bpl * band.rows))
                scratch.resize(static_cast<size_t>(bpl * band.rows));
            found = pl.unpack_band(p.band, scratch.data(), bpl, false) &&
                    pass.holds(scratch.data(), bpl, pl.width, band.rows);
        }
        if (found) hit[static_cast<size_t>(p.slot)] = 1;
    });
    std::vector<char> out(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) out[i] = hit[i].load();
    return out;
}

// One piece of rewriting: rows [y0, y0 + rows) of a target image; for a
// layer that was parked, its bands [band0, band1) are unpacked into those
// rows first, so each band is rewritten while it is still in the cache.
struct RewritePiece {
    int slot;
    int y0 = 0, rows = 0;
    int band0 = -1, band1 = -1;
};

// Rewrites layers of one frame in a single pass of the workers. Whole
// layers (no `parked` record) are rewritten in place in `images`; parked
// ones are unpacked band by band into the fresh images of `images`.
// Returns, per layer, whether its image is complete; a layer whose packed
// data is damaged is not.
std::vector<char> rewrite_frame_layers(const std::vector<ParkedRef>& parked,
                                       std::vector<QImage>& images, const LayerRowPass& pass,
                                       QThreadPool* pool) {
    std::vector<RewritePiece> pieces;
    std::vector<uchar*> bits(images.size(), nullptr);
    for (size_t k = 0; k < images.size(); ++k) {
        if (images[k].isNull()) continue;
        bits[k] = images[k].bits();  // detaches here, never on a worker
        const ParkedRef& rec = parked[k];
        const int h = images[k].height();
        if (rec) {
            for (int b = 0; b < rec->band_count();) {
                const int b0 = b;
                int rows = 0;
                while (b < rec->band_count() && rows < SCAN_ROWS) rows += rec->band(b++).rows;
                pieces.push_back({static_cast<int>(k), rec->band(b0).y0, rows, b0, b});
            }
        } else {
            for (int y = 0; y < h; y += SCAN_ROWS) pieces.push_back({static_cast<int>(k), y, std::min(SCAN_ROWS, h - y)});
        }
    }
    std::vector<std::atomic<char>> damaged(images.size());
    for (auto& d : damaged) d = 0;
    parallel_for(pool, static_cast<int>(pieces.size()), [&](int i) {
        const RewritePiece& p = pieces[static_cast<size_t>(i)];
        const size_t k = static_cast<size_t>(p.slot);
        const qsizetype bpl = images[k].bytesPerLine();
        const int w = images[k].width();
        if (p.band0 < 0) {
            pass.rewrite(bits[k] + p.y0 * bpl, bpl, w, p.rows);
            return;
        }
        const ParkedLayer& rec = *parked[k];
        for (int b = p.band0; b < p.band1; ++b) {
            const ParkedBand& band = rec.band(b);
            uchar* rows = bits[k] + band.y0 * bpl;
            if (!rec.unpack_band(b, rows, bpl, false)) {
                damaged[k] = 1;
                return;
            }
            // Rows of zero bytes hold nothing a pass changes.
            if (band.block >= 0) pass.rewrite(rows, bpl, w, band.rows);
        }
    });
    std::vector<char> ok(images.size());
    for (size_t k = 0; k < images.size(); ++k) ok[k] = !images[k].isNull() && !damaged[k].load();
    return ok;
}

}  // namespace

int rewrite_layers_all_frames(Canvas& c, const std::vector<int>& layer_indices,
                              const LayerRowPass& pass) {
    std::vector<int> unique_idx;
    for (int li : layer_indices)
        if (li >= 0 && std::find(unique_idx.begin(), unique_idx.end(), li) == unique_idx.end())
            unique_idx.push_back(li);
    const QImage blank = c._blank_layer();
    QThreadPool* pool = c.work_pool();

    // A content stored in several layers (copied frames, held drawings) is
    // scanned and rewritten once: its later layers take the same result.
    // Results are kept only while a later layer still has that content, and
    // only up to a bound of memory.
    constexpr qint64 SHARED_RESULTS_BYTES = qint64(512) << 20;
    std::unordered_map<ContentId, int> uses;
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        const FrameSnapshot stored = c.frames.snapshot(fi);
        for (int li : unique_idx)
            if (li < static_cast<int>(stored.size()) && stored[static_cast<size_t>(li)].identity != 0)
                ++uses[stored[static_cast<size_t>(li)].identity];
    }
    struct Result {
        bool changes = false;
        QImage image;  // the rewritten content, when it changes
    };
    std::unordered_map<ContentId, Result> results;
    qint64 result_bytes = 0;
    auto used = [&](ContentId id) {
        auto it = uses.find(id);
        if (it == uses.end() || --it->second > 0) return;
        uses.erase(it);
        if (auto r = results.find(id); r != results.end()) {
            result_bytes -= r->second.image.sizeInBytes();
            results.erase(r);
        }
    };

    int changed_frames = 0;
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        // The frame as stored: parked layers are read where they lie.
        std::vector<StoredLayer> targets;
        std::vector<int> target_idx;
        {
            const FrameSnapshot stored = c.frames.snapshot(fi);
            for (int li : unique_idx) {
                if (li >= static_cast<int>(stored.size())) continue;
                targets.push_back(stored[static_cast<size_t>(li)]);
                target_idx.push_back(li);
            }
        }
        // Contents met before are known already; the others are scanned.
        std::vector<const Result*> known(targets.size(), nullptr);
        std::vector<StoredLayer> to_scan;
        std::vector<size_t> scanned;
        for (size_t k = 0; k < targets.size(); ++k) {
            auto it = results.find(targets[k].identity);
            if (targets[k].identity != 0 && it != results.end()) {
                known[k] = &it->second;
            } else {
                to_scan.push_back(targets[k]);
                scanned.push_back(k);
            }
        }
        std::vector<char> hit(targets.size(), 0);
        {
            const std::vector<char> found = scan_layers(to_scan, blank, pass, pool);
            for (size_t j = 0; j < scanned.size(); ++j) hit[scanned[j]] = found[j];
            for (size_t k = 0; k < targets.size(); ++k)
                if (known[k]) hit[k] = known[k]->changes;
        }
        if (std::none_of(hit.begin(), hit.end(), [](char h) { return h != 0; })) {
            for (size_t k = 0; k < targets.size(); ++k) {
                const ContentId id = targets[k].identity;
                if (!known[k] && id != 0 && uses.count(id) && uses[id] > 1) results[id] = Result{};
                used(id);
            }
            continue;
        }
        // One undo step in this frame, taken before any of its layers change.
        c._push_undo_frame(fi);
        std::vector<ParkedRef> parked;
        std::vector<int> hit_idx;
        std::vector<ContentId> hit_ids;
        std::vector<QImage> images;
        bool changed = false;
        for (size_t k = 0; k < hit.size(); ++k) {
            if (!hit[k]) continue;
            if (known[k]) {
                c.frames.set_layer(fi, target_idx[k], known[k]->image);
                changed = true;
                continue;
            }
            StoredLayer& l = targets[k];
            QImage img;
            ParkedRef rec;
            if (!l.image.isNull() && l.image.depth() == 32) {
                // Only this list and the frame hold the image: the frame
                // lets go meanwhile, so the rewrite works in place instead
                // of on a copy.
                img = std::move(l.image);
                l.image = QImage();
                c.frames.set_layer(fi, target_idx[k], blank);
            } else if (l.parked) {
                rec = l.parked;
                img = QImage(rec->width, rec->height, rec->format);
            }
            parked.push_back(rec);
            hit_idx.push_back(target_idx[k]);
            hit_ids.push_back(l.identity);
            images.push_back(img.depth() == 32 ? std::move(img) : QImage());
        }
        const std::vector<char> ok = rewrite_frame_layers(parked, images, pass, pool);
        // A layer whose packed data is damaged stays as it is stored; a
        // frame none of whose layers could be rewritten has not changed.
        for (size_t k = 0; k < images.size(); ++k) {
            if (!ok[k]) continue;
            c.frames.set_layer(fi, hit_idx[k], images[k]);
            changed = true;
            const ContentId id = hit_ids[k];
            if (id != 0 && uses.count(id) && uses[id] > 1 &&
                result_bytes + images[k].sizeInBytes() <= SHARED_RESULTS_BYTES) {
                results[id] = Result{true, images[k]};
                result_bytes += images[k].sizeInBytes();
            }
        }
        for (size_t k = 0; k < targets.size(); ++k) {
            const ContentId id = targets[k].identity;
            if (!known[k] && !hit[k] && id != 0 && uses.count(id) && uses[id] > 1) results[id] = Result{};
            used(id);
        }
        if (changed) ++changed_frames;
    }
    return changed_frames;
}

void MainWindow::_build_replace_strip() {
    auto* strip = new QWidget;
    strip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* lay = new QHBoxLayout(strip);
    lay->setContentsMargins(2, 0, 2, 0);
    lay->setSpacing(3);
    auto* lbl = new QLabel(QStringLiteral("色置換:"));
    lbl->setStyleSheet(QStringLiteral("color:#ffdd88;font-size:13px;"));
    lay->addWidget(lbl);
    _rep_src_btn = new QPushButton;
    _rep_src_btn->setFixedSize(28, 24);
    _rep_src_btn->setStyleSheet(replace_swatch_css(_rep_src_color));
    _rep_src_btn->setToolTip(QStringLiteral("置換元: クリックでキャンバスからスポイット"));
    connect(_rep_src_btn, &QPushButton::clicked, this,
            [this] { _start_eyedrop_for(QStringLiteral("src")); });
    lay->addWidget(_rep_src_btn);
    auto* arrow = new QLabel(QStringLiteral("→"));
    arrow->setStyleSheet(QStringLiteral("color:#aaa;font-size:13px;"));
    lay->addWidget(arrow);
    _rep_dst_btn = new QPushButton;
    _rep_dst_btn->setFixedSize(28, 24);
    _rep_dst_btn->setStyleSheet(replace_swatch_css(_rep_dst_color));
    _rep_dst_btn->setToolTip(QStringLiteral("置換先: クリックで色選択パネルを開く"));
    connect(_rep_dst_btn, &QPushButton::clicked, this, [this] { _pick_dst_color(); });
    lay->addWidget(_rep_dst_btn);
    auto* apply = new QPushButton(QStringLiteral("適用"));
    apply->setFixedHeight(26);
    apply->setStyleSheet(QStringLiteral(
        "QPushButton{color:#fff;background:#224466;border:1px solid #4488aa;padding:1px 8px;"
        "font-size:13px;border-radius:3px;}"
        "QPushButton:hover{background:#336688;}"
        "QPushButton:pressed{background:#112233;}"));
    apply->setToolTip(QStringLiteral("全フレームの塗りレイヤーで色を置き換える"));
    connect(apply, &QPushButton::clicked, this, [this] { _apply_replace_fill_color(); });
    lay->addWidget(apply);
    _tool_bar->addWidget(strip);
}

void MainWindow::_start_eyedrop_for(const QString& target) {
    canvas->_replace_eyedrop_waiting = true;
    canvas->_replace_eyedrop_target = target;
    if (canvas_view) canvas_view->setCursor(Qt::CrossCursor);
    const bool src = target == QLatin1String("src");
    (src ? _rep_src_btn : _rep_dst_btn)->setStyleSheet(swatch_waiting_css(src ? _rep_src_color : _rep_dst_color));
}

void MainWindow::_pick_dst_color() {
    const QColor c = prompt().color(this, _rep_dst_color, QStringLiteral("置換先の色を選択"));
    if (!c.isValid()) return;
    _rep_dst_color = c;
    _rep_dst_btn->setStyleSheet(replace_swatch_css(c));
}

void MainWindow::_apply_replace_fill_color() {
    const int n = _execute_replace_fill_color(_rep_src_color, _rep_dst_color);
    prompt().message(MessageKind::Information, this, QStringLiteral("完了"),
                     _rep_src_color.name() + QStringLiteral(" → ") + _rep_dst_color.name() +
                         QStringLiteral("\n") + QString::number(n) +
                         QStringLiteral(" フレームで置き換えました。"));
}

int MainWindow::_execute_replace_fill_color(const QColor& src_color, const QColor& dst_color) {
    Canvas& c = *canvas;
    // A held stroke is finished and a floating selection goes back into its
    // layers first, so both are recoloured like the rest of the frame.
    c._end_open_stroke();
    c._commit_sel();

    std::vector<int> fill_layers;
    for (const CellInfo& cell : c.cells) fill_layers.push_back(cell.shadow);
    const QRgb src = src_color.rgb() & 0x00ffffffu;
    const QRgb dst = qRgba(dst_color.red(), dst_color.green(), dst_color.blue(), dst_color.alpha());
    LayerRowPass pass;
    pass.holds = [src](const uchar* data, qsizetype bpl, int w, int rows) {
        return rows_hold_color(data, bpl, w, rows, src);
    };
    pass.rewrite = [src, dst](uchar* data, qsizetype bpl, int w, int rows) {
        replace_color_rows(data, bpl, w, rows, src, dst);
    };
    const int changed_frames = rewrite_layers_all_frames(c, fill_layers, pass);

    c._invalidate_all_composite_cache();
    c._base_layer_cache = false;
    if (c.timeline) c.timeline->refresh_current_thumb();
    c.update();
    return changed_frames;
}
