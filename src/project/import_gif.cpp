// The GIF import: every frame of the animation, as the reader composes it,
// into cell A's fill layer through the frame import, and the working palette
// from the GIF's most frequent colours.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/constants.h"
#include "app/content_id.h"
#include "app/layer_image.h"
#include "app/parallel.h"
#include "app/file_read.h"
#include "app/ui/prompt.h"
#include "formats/budgets.h"
#include "formats/gif_reader.h"
#include "mainwindow/main_window.h"
#include "project/import_document.h"
#include "project/imports.h"
#include "project/project_record.h"

namespace {

constexpr int PALETTE_LIMIT = 45;
constexpr size_t COLOURS = size_t(1) << 24;
// An import that has run this long shows its progress, with a cancel button.
constexpr qint64 PROGRESS_AFTER_MS = 1000;

inline uint32_t rgb_of(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]); }

// The animation's picture in the layer format, kept up to date from the
// rectangle each frame changes, and the packed record of it: a frame that
// changes a few pixels converts and packs only the rows it changed and
// shares the rest of the record before it; a frame that changes nothing
// shares that record whole. Nothing canvas-sized is copied per frame.
class PackedPicture {
public:
    // The record of `frame`, which differs from the frame before only inside
    // `changed`. Throws std::bad_alloc when memory runs out.
    std::shared_ptr<ParkedLayer> next(const RgbaImage& frame, const QRect& changed);

private:
    static constexpr qint64 CHUNK_BYTES = qint64(256) << 10;  // rows converted at a time
    QImage layer_;  // own bytes: no record keeps them
    std::shared_ptr<ParkedLayer> record_;
};

std::shared_ptr<ParkedLayer> PackedPicture::next(const RgbaImage& frame, const QRect& changed) {
    if (layer_.isNull() || layer_.width() != frame.w || layer_.height() != frame.h) {
        layer_ = QImage(frame.w, frame.h, LAYER_FORMAT);
        if (layer_.isNull()) throw std::bad_alloc();
        record_.reset();
    }
    const QRect r = record_ ? (changed & layer_.rect()) : layer_.rect();
    const bool compare = record_ != nullptr;
    const size_t span = size_t(std::max(0, r.width())) * 4;
    const int rows_per = int(std::max<qint64>(1, CHUNK_BYTES / qint64(std::max<size_t>(1, span))));
    const int chunks = r.isEmpty() ? 0 : (r.height() + rows_per - 1) / rows_per;
    std::vector<std::pair<int, int>> hit(size_t(chunks), {INT_MAX, -1});  // rows changed, per chunk
    uchar* bits = layer_.bits();
    const qsizetype bpl = layer_.bytesPerLine();
    parallel_for(
        nullptr, chunks,
        [&](int k) {
            const int y0 = r.y() + k * rows_per, n = std::min(rows_per, r.y() + r.height() - y0);
            // The same conversion as a whole picture's, on a view of its rows.
            const QImage view(frame.data() + (size_t(y0) * size_t(frame.w) + size_t(r.x())) * 4, r.width(), n,
                              qsizetype(frame.w) * 4, QImage::Format_RGBA8888);
            const QImage part = view.convertToFormat(LAYER_FORMAT);
            if (part.isNull()) throw std::bad_alloc();
            auto& [first, end] = hit[size_t(k)];
            for (int y = 0; y < n; ++y) {
                uchar* d = bits + qsizetype(y0 + y) * bpl + qsizetype(r.x()) * 4;
                const uchar* src = part.constScanLine(y);
                if (compare && std::memcmp(d, src, span) == 0) continue;
                std::memcpy(d, src, span);
                first = std::min(first, y0 + y);
                end = y0 + y + 1;
            }
        },
        ParallelBound::at_least(CHUNK_BYTES, 4 * CHUNK_BYTES));
    int y0 = INT_MAX, y1 = -1;
    for (const auto& [first, end] : hit) {
        y0 = std::min(y0, first);
        y1 = std::max(y1, end);
    }
    if (record_ && y1 < 0) return record_;
    record_ = ParkedLayer::park_rows(record_.get(), layer_, y0, y1, new_content_id());
    return record_;
}

}  // namespace

void ColorCounter::Free::operator()(void* p) const { std::free(p); }

ColorCounter::ColorCounter() = default;
ColorCounter::~ColorCounter() = default;

// `sign` +1 counts the pixels in, -1 takes them out, for the picture being added.
void ColorCounter::count(const uint8_t* px, size_t n, int sign) {
    uint32_t* current = current_.get();
    int64_t* weighted = weighted_.get();
    const int64_t k = pictures_ * sign;
    for (size_t i = 0; i < n; ++i, px += 4) {
        if (px[3] == 0) continue;
        const uint32_t rgb = rgb_of(px);
        current[rgb] += static_cast<uint32_t>(sign);
        weighted[rgb] += k;
    }
}

bool ColorCounter::add(const RgbaImage& img) { return add(img, QRect(0, 0, img.w, img.h)); }

bool ColorCounter::add(const RgbaImage& img, const QRect& changed) {
    if (failed_) return false;
    if (!current_) {
        // Zeroed by the system as they are touched: a picture of few colours
        // costs few pages.
        current_.reset(static_cast<uint32_t*>(std::calloc(COLOURS, sizeof(uint32_t))));
        weighted_.reset(static_cast<int64_t*>(std::calloc(COLOURS, sizeof(int64_t))));
        if (!current_ || !weighted_) {
            failed_ = true;
            return false;
        }
    }
    const size_t w = size_t(std::max(0, img.w)), h = size_t(std::max(0, img.h));
    const bool whole = img.bytes.size() == qsizetype(w * h * 4);
    if (pictures_ > 0 && whole && last_.w == img.w && last_.h == img.h && last_.bytes.size() == img.bytes.size()) {
        // Only the pixels that changed: out as they were, in as they are.
        const QRect r = changed & QRect(0, 0, img.w, img.h);
        const size_t row = w * 4, x0 = size_t(std::max(0, r.x())) * 4, span = size_t(std::max(0, r.width())) * 4;
        uint8_t* was = last_.data();
        const uint8_t* now = img.data();
        for (int y = r.y(); y < r.y() + r.height(); ++y) {
            uint8_t* a = was + size_t(y) * row + x0;
            const uint8_t* b = now + size_t(y) * row + x0;
            if (std::memcmp(a, b, span) == 0) continue;
            for (size_t x = 0; x < span; x += 4) {
                if (std::memcmp(a + x, b + x, 4) == 0) continue;
                count(a + x, 1, -1);
                count(b + x, 1, +1);
            }
            std::memcpy(a, b, span);
        }
    } else {
        if (pictures_ > 0) count(last_.data(), size_t(std::max(0, last_.w)) * size_t(std::max(0, last_.h)), -1);
        count(img.data(), w * h, +1);
        // A copy of our own, so that the next picture's changes are written
        // into it instead of keeping the caller's bytes.
        try {
            last_ = RgbaImage{img.w, img.h, QByteArray(img.bytes.constData(), img.bytes.size())};
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return false;
        }
    }
    ++pictures_;
    return true;
}

Palette ColorCounter::top(int limit) const {
    Palette out;
    if (!current_ || failed_) return out;
    std::vector<std::pair<uint64_t, uint32_t>> seen;  // (count, colour)
    for (uint32_t rgb = 0; rgb < COLOURS; ++rgb) {
        const int64_t n = pictures_ * int64_t(current_[rgb]) - weighted_[rgb];
        if (n > 0) seen.emplace_back(uint64_t(n), rgb);
    }
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    const size_t keep = std::min(seen.size(), size_t(std::max(0, limit)));
    for (size_t i = 0; i < keep; ++i) {
        const uint32_t rgb = seen[i].second;
        const QString hex = hex_color(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
        out.append(PaletteEntry{hex, hex});
    }
    return out;
}

void import_gif(MainWindow& mw) {
    const QString path = prompt().open_file(&mw, QStringLiteral("GIFファイルを開く"), QString(),
                                            QStringLiteral("GIF Animation (*.gif);;すべて (*)"));
    if (path.isEmpty()) return;
    auto read_error = [&mw](const QString& text) {
        prompt().message(MessageKind::Critical, &mw, QStringLiteral("読み込みエラー"), text);
    };
    auto raw = read_whole_file(path, format_budget::MAX_FILE_BYTES);
    if (!raw) return read_error(raw.error);

    Canvas& c = *mw.canvas;
    std::optional<ImportedDocument> d;
    ColorCounter colors;
    PackedPicture picture;
    Result<GifStreamInfo> info;
    // A long import shows its progress and can be cancelled; a cancelled
    // one changes nothing.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Progress> progress;
    bool asked_progress = false;
    bool cancelled = false;
    int read_frames = 0;
    auto keep_going = [&]() {
        if (!asked_progress && clock.elapsed() >= PROGRESS_AFTER_MS) {
            asked_progress = true;
            progress = prompt().progress(&mw, QStringLiteral("GIFインポート"), QStringLiteral("GIFを読み込み中..."),
                                         QStringLiteral("キャンセル"), 0, 0);
        }
        if (!progress) return true;
        progress->set_label(QStringLiteral("GIFを読み込み中... (%1 フレーム)").arg(read_frames));
        QCoreApplication::processEvents();
        cancelled = progress->was_canceled();
        return !cancelled;
    };
    try {
        // Each frame is converted and packed as the reader makes it, and
        // only where it differs from the frame before: frames share the
        // packed bands they have in common.
        info = parse_gif_stream(*raw, project_budget::MAX_LAYER_BYTES,
                                [&](const RgbaImage& frame, const QRect& changed) -> QString {
                                    if (!keep_going()) return QStringLiteral("キャンセルされました");
                                    ++read_frames;
                                    if (!d) d.emplace(frame_import_document(c.frames, frame.w, frame.h));
                                    d->add_frame(ImportedDocument::layer_count(d->cells));
                                    d->set_parked_layer(d->frames.size() - 1, LAYER_SHADOW,
                                                        picture.next(frame, changed));
                                    colors.add(frame, changed);
                                    return QString();
                                });
        if (info && d) d->complete_lists();
    } catch (const std::bad_alloc&) {
        info = Result<GifStreamInfo>::fail(import_memory_error());
    }
    picture = PackedPicture();
    raw = Result<QByteArray>();
    progress.reset();
    if (cancelled) return;
    if (!info) return read_error(info.error);
    if (!d) return read_error(QStringLiteral("GIFからフレームを読み込めませんでした"));

    apply_imported_frames(mw, std::move(*d), info->fps, QFileInfo(path).fileName());
    // A palette that cannot be counted leaves the working palette as it was.
    try {
        if (colors.ok()) set_working_palette(mw, colors.top(PALETTE_LIMIT));
    } catch (const std::bad_alloc&) {
    }
    mw._mark_saved();  // the palette too is the file's now
}
