// The GIF import: every frame of the animation, as the reader composes it,
// into cell A's fill layer through the frame import, and the working palette
// from the GIF's most frequent colours.
#include <QFileInfo>
#include <algorithm>
#include <cstring>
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
constexpr uint32_t SPILL_UNIT = uint32_t(1) << 31;

}  // namespace

bool ColorCounter::add(const RgbaImage& img) {
    if (failed_) return false;
    if (!counts_) {
        counts_.reset(new (std::nothrow) uint32_t[size_t(1) << 24]());
        if (!counts_) {
            failed_ = true;
            return false;
        }
    }
    const uint8_t* p = img.data();
    const size_t n = size_t(std::max(0, img.w)) * size_t(std::max(0, img.h));
    uint32_t* counts = counts_.get();
    for (size_t i = 0; i < n; ++i, p += 4) {
        if (p[3] == 0) continue;
        const uint32_t rgb = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
        // A counter that reaches 2^31 hands that much to the spill list, so
        // no count wraps however many frames there are.
        if (++counts[rgb] == SPILL_UNIT) {
            counts[rgb] = 0;
            auto it = std::find_if(spill_.begin(), spill_.end(), [rgb](const auto& e) { return e.first == rgb; });
            if (it == spill_.end()) spill_.emplace_back(rgb, 1);
            else ++it->second;
        }
    }
    return true;
}

Palette ColorCounter::top(int limit) const {
    Palette out;
    if (!counts_ || failed_) return out;
    std::vector<std::pair<uint64_t, uint32_t>> seen;  // (count, colour)
    for (uint32_t rgb = 0; rgb < (uint32_t(1) << 24); ++rgb)
        if (counts_[rgb]) seen.emplace_back(counts_[rgb], rgb);
    for (const auto& entry : spill_) {
        const uint32_t rgb = entry.first;  // named, not bound: a lambda below takes it
        const uint64_t units = entry.second;
        auto it = std::find_if(seen.begin(), seen.end(), [rgb](const auto& e) { return e.second == rgb; });
        const uint64_t extra = units * uint64_t(SPILL_UNIT);
        if (it == seen.end()) seen.emplace_back(extra, rgb);
        else it->first += extra;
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
    try {
        // Each frame is converted and packed as the reader makes it, so
        // the import holds about as much as opening a project of the frames.
        info = parse_gif_stream(*raw, project_budget::MAX_LAYER_BYTES, [&](const RgbaImage& frame) -> QString {
            if (!d) d.emplace(frame_import_document(c.frames, frame.w, frame.h));
            const bool same = !previous_layer.isNull() && previous.size() == frame.bytes.size() &&
                              std::memcmp(previous.constData(), frame.bytes.constData(), size_t(previous.size())) == 0;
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
