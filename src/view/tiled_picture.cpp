/*
 * Keeps a picture whose square tiles are painted only when asked for. A flag per tile and a count
 * of the missing ones record what is built; ensure gathers the missing tiles of a rectangle into
 * runs and has the caller's recipe paint them through parallel_for. Flags, count and identity
 * change before the painting starts, so the parallel part writes nothing but pixels.
 */
#include "view/tiled_picture.h"

#include <QPainter>

#include <algorithm>

#include "app/layer_image.h"
#include "app/parallel.h"

TiledPicture::TiledPicture(int w, int h) {
    if (w <= 0 || h <= 0) return;
    img_ = QImage(w, h, LAYER_FORMAT);
    if (img_.isNull()) return;
    id_ = new_content_id();
    buffer_ = img_.constBits();
    cols_ = (w + TILE - 1) / TILE;
    rows_ = (h + TILE - 1) / TILE;
    done_.assign(static_cast<size_t>(cols_) * static_cast<size_t>(rows_), 0);
    missing_ = cols_ * rows_;
}

TiledPicture::TiledPicture(QImage made, const QRect& built) {
    if (made.isNull() || made.format() != LAYER_FORMAT) return;
    img_ = std::move(made);
    id_ = new_content_id();
    buffer_ = img_.constBits();
    cols_ = (img_.width() + TILE - 1) / TILE;
    rows_ = (img_.height() + TILE - 1) / TILE;
    done_.assign(static_cast<size_t>(cols_) * static_cast<size_t>(rows_), 0);
    missing_ = cols_ * rows_;
    for (int row = 0; row < rows_; ++row)
        for (int col = 0; col < cols_; ++col)
            if (built.contains(QRect(col * TILE, row * TILE, TILE, TILE) & img_.rect())) {
                // A tile counts as done only when `built` holds all of it, cut at the picture's
                // edge; one covered in part is painted again in full when needed.
                done_[static_cast<size_t>(row * cols_ + col)] = 1;
                --missing_;
            }
}

QRect tiles_meeting(const QRect& r, int w, int h) {
    if (r.isEmpty()) return QRect();
    constexpr int T = TiledPicture::TILE;
    // The corners are inclusive, hence the - 1. With tiles of 100, a rectangle from x = 150 to 250
    // grows to 100 to 299 before being cut to the picture.
    const QRect tiles(QPoint(r.left() / T * T, r.top() / T * T),
                      QPoint((r.right() / T + 1) * T - 1, (r.bottom() / T + 1) * T - 1));
    return tiles & QRect(0, 0, w, h);
}

void paint_rows(QImage& img, uchar* bits, const QRect& rect,
                const std::function<void(QPainter&)>& paint) {
    // A view of whole rows: a painter on it keeps its own engine, which a
    // painter on `img` itself would not allow next to another.
    QImage rows(bits + static_cast<qsizetype>(rect.top()) * img.bytesPerLine(), img.width(),
                rect.height(), img.bytesPerLine(), img.format());
    QPainter p(&rows);
    p.translate(0, -rect.top());
    paint(p);
}

bool TiledPicture::missing_in(const QRect& need) const {
    if (img_.isNull() || missing_ == 0) return false;
    const QRect r = need & img_.rect();
    if (r.isEmpty()) return false;
    for (int row = r.top() / TILE; row <= r.bottom() / TILE; ++row)
        for (int col = r.left() / TILE; col <= r.right() / TILE; ++col)
            if (!done_[static_cast<size_t>(row * cols_ + col)]) return true;
    return false;
}

void TiledPicture::ensure(const QRect& need, const Recipe& build, QThreadPool* pool) {
    if (img_.isNull() || missing_ == 0) return;
    const QRect r = need & img_.rect();
    if (r.isEmpty()) return;
    const int c0 = r.left() / TILE, c1 = r.right() / TILE;
    const int r0 = r.top() / TILE, r1 = r.bottom() / TILE;
    std::vector<QRect> runs;
    for (int row = r0; row <= r1; ++row) {
        int col = c0;
        while (col <= c1) {
            if (done_[static_cast<size_t>(row * cols_ + col)]) {
                ++col;
                continue;
            }
            // Joins neighbouring missing tiles: with 0 to 4 asked for and 2 done, the runs are 0
            // to 1 and 3 to 4.
            int end = col;
            while (end + 1 <= c1 && !done_[static_cast<size_t>(row * cols_ + end + 1)]) ++end;
            runs.push_back(QRect(col * TILE, row * TILE, (end - col + 1) * TILE, TILE) & img_.rect());
            for (int k = col; k <= end; ++k) done_[static_cast<size_t>(row * cols_ + k)] = 1;
            missing_ -= end - col + 1;
            col = end + 1;
        }
    }
    if (runs.empty()) return;
    // Taken once, before the parallel part, because bits() gives a shared image its own memory and
    // so moves the pixels.
    uchar* bits = img_.bits();
    if (bits != buffer_) {  // a copy of the picture that just got memory of its own
        id_ = new_content_id();
        buffer_ = bits;
    }
    parallel_for(pool, static_cast<int>(runs.size()), [&](int i) {
        const QRect& run = runs[static_cast<size_t>(i)];
        // The painter covers whole rows and is not clipped to the run, so the recipe must stay
        // inside `run`; tiles beside it may be in painting at the same time.
        paint_rows(img_, bits, run, [&](QPainter& p) {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            // New image memory is uninitialised, and a recipe may leave pixels of the run
            // untouched.
            p.fillRect(run, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            build(p, run);
        });
    });
}
