// The GIF import: every frame of the animation, as the reader composes it,
// into cell A's fill layer through the frame import, and the working palette
// from the GIF's most frequent colours.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/constants.h"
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

bool ColorCounter::add(const RgbaImage& img) {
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
    if (pictures_ > 0 && last_.w == img.w && last_.h == img.h && last_.bytes.size() == img.bytes.size() &&
        img.bytes.size() == qsizetype(w * h * 4)) {
        // Only the pixels that changed: out as they were, in as they are.
        const size_t row = w * 4;
        const uint8_t* was = last_.data();
        const uint8_t* now = img.data();
        if (was != now)
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* a = was + y * row;
                const uint8_t* b = now + y * row;
                if (std::memcmp(a, b, row) == 0) continue;
                for (size_t x = 0; x < row; x += 4) {
                    if (std::memcmp(a + x, b + x, 4) == 0) continue;
                    count(a + x, 1, -1);
                    count(b + x, 1, +1);
                }
            }
    } else {
        if (pictures_ > 0) count(last_.data(), size_t(std::max(0, last_.w)) * size_t(std::max(0, last_.h)), -1);
        count(img.data(), w * h, +1);
    }
    last_ = img;  // shares the picture's bytes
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
    QByteArray previous;  // the last frame's bytes: an unchanged frame shares its layer
    QImage previous_layer;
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
        // Each frame is converted and packed as the reader makes it, so
        // the import holds about as much as opening a project of the frames.
        info = parse_gif_stream(*raw, project_budget::MAX_LAYER_BYTES, [&](const RgbaImage& frame) -> QString {
            if (!keep_going()) return QStringLiteral("キャンセルされました");
            ++read_frames;
            if (!d) d.emplace(frame_import_document(c.frames, frame.w, frame.h));
            const bool same = !previous_layer.isNull() && previous.size() == frame.bytes.size() &&
                              (previous.constData() == frame.bytes.constData() ||
                               std::memcmp(previous.constData(), frame.bytes.constData(), size_t(previous.size())) == 0);
            if (!same) {
                previous_layer = layer_from_rgba(frame);
                if (previous_layer.isNull()) return import_memory_error();
                previous = frame.bytes;  // shares the reader's bytes until it draws again
            }
            d->add_frame(ImportedDocument::layer_count(d->cells));
            d->set_layer(d->frames.size() - 1, LAYER_SHADOW, previous_layer);
            colors.add(frame);
            return QString();
        });
        if (info && d) d->complete_lists();
    } catch (const std::bad_alloc&) {
        info = Result<GifStreamInfo>::fail(import_memory_error());
    }
    previous = QByteArray();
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
