/*
 * Does the pixel work behind selections: it measures, shifts and combines byte masks, cuts pixels
 * out of layers, writes pieces back, and draws a window of a scaled or turned piece. A lift splits
 * a layer into a piece and a layer cleared under it; a write places pieces at an origin and can
 * clear the pixels they cover. The banded loops share one pattern: writable pointers are taken on
 * the calling thread from images with a single owner, then parallel_for fills disjoint rows.
 * Pixels are handled as 32-bit words, so images are brought to LAYER_FORMAT first.
 */
#include "tools/selection_pixels.h"

#include <QPainter>
#include <QPolygonF>
#include <QRegion>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "app/cell_names.h"
#include "app/layer_image.h"

namespace {

using Px = quint32;

// Reads through constScanLine, which never detaches, so several threads may call this on a shared
// image. The cast holds for formats of 32 bits per pixel.
inline const Px* row_of(const QImage& img, int y) {
    return reinterpret_cast<const Px*>(img.constScanLine(y));
}
inline Px* row_of_mut(QImage& img, int y) { return reinterpret_cast<Px*>(img.scanLine(y)); }

// An image already in the layer format comes back as a shared handle, so calling this on every
// entry costs no pixel copy.
QImage in_layer_format(const QImage& img) {
    return img.format() == LAYER_FORMAT ? img : img.convertToFormat(LAYER_FORMAT);
}

// Whether a mask row has a set pixel, eight bytes at a time.
bool row_any(const uchar* r, int w) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        quint64 v;
        // Copied with memcpy because r + x need not be aligned for a 64-bit read. With w = 20 this
        // loop covers bytes 0 to 15 and the loop below the last 4.
        std::memcpy(&v, r + x, 8);
        if (v) return true;
    }
    for (; x < w; ++x)
        if (r[x]) return true;
    return false;
}

// Row bands of about `rows_per_band` rows covering [0, rows).
int band_count(int rows, int rows_per_band) {
    // The count is capped at four bands per thread and is at least 1, so callers can divide by it.
    // 1000 rows at 64 per band give 15 bands on a machine with 8 threads, and 20 rows give 1.
    return std::max(1, std::min(rows / std::max(1, rows_per_band), 4 * QThread::idealThreadCount()));
}
// Band b runs from band_start(b) up to, but not including, band_start(b + 1), so the bands tile
// all rows without gap or overlap: 100 rows in 3 bands start at 0, 33 and 66 and end at 100. The
// product is taken in 64 bits so it can't overflow.
inline int band_start(int rows, int bands, int b) {
    return static_cast<int>(static_cast<qint64>(rows) * b / bands);
}

}  // namespace

bool mask_any(const cv::Mat& mask) {
    if (mask.empty()) return false;
    for (int y = 0; y < mask.rows; ++y)
        if (row_any(mask.ptr<uchar>(y), mask.cols)) return true;
    return false;
}

// Trims empty rows from the top and bottom, then narrows the columns over the rows left. An empty
// mask and a mask with nothing set both give a null rectangle.
QRect mask_bbox(const cv::Mat& mask) {
    if (mask.empty()) return QRect();
    const int w = mask.cols;
    int top = 0;
    while (top < mask.rows && !row_any(mask.ptr<uchar>(top), w)) ++top;
    if (top == mask.rows) return QRect();
    int bottom = mask.rows - 1;
    while (bottom > top && !row_any(mask.ptr<uchar>(bottom), w)) --bottom;
    // Both start past the opposite edge, and each row scans just the columns that could still
    // widen the box. Once left is 5, later rows look at columns 0 to 4 alone. The top row has a
    // set pixel, so both are valid after the first pass.
    int left = w, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uchar* r = mask.ptr<uchar>(y);
        for (int x = 0; x < left; ++x)
            if (r[x]) {
                left = x;
                break;
            }
        for (int x = w - 1; x > right; --x)
            if (r[x]) {
                right = x;
                break;
            }
    }
    return QRect(left, top, right - left + 1, bottom - top + 1);
}

cv::Mat mask_of_rect(int w, int h, const QRect& r) {
    cv::Mat m = cv::Mat::zeros(h, w, CV_8UC1);
    // A rectangle reaching outside the mask has to be clipped first, since OpenCV rejects a
    // submatrix that leaves its parent. One entirely outside gives an all-zero mask.
    const QRect c = r & QRect(0, 0, w, h);
    if (!c.isEmpty()) m(cv::Rect(c.x(), c.y(), c.width(), c.height())).setTo(MASK_ON);
    return m;
}

// Moves the mask by (dx, dy) on a canvas of the same size; what leaves is lost and what enters is
// 0. The output starts uninitialised, so each row is written in full: zeros before the copied run,
// the run, zeros after it.
cv::Mat mask_shifted(const cv::Mat& mask, int dx, int dy) {
    const int w = mask.cols;
    const int h = mask.rows;
    cv::Mat out(h, w, CV_8UC1);
    // Source columns [sx0, sx0 + n) land at [dx0, dx0 + n).
    const int n = std::max(0, w - std::abs(dx));
    // With w = 10, dx = 3 gives n = 7 and copies columns 0 to 6 to 3 to 9; dx = -3 copies 3 to 9
    // to 0 to 6. A shift of w or more makes n 0, and the row loop then clears the row before these
    // offsets are used.
    const int sx0 = dx >= 0 ? 0 : -dx;
    const int dx0 = dx >= 0 ? dx : 0;
    for (int y = 0; y < h; ++y) {
        uchar* d = out.ptr<uchar>(y);
        const int sy = y - dy;
        if (sy < 0 || sy >= h || n == 0) {
            std::memset(d, 0, static_cast<size_t>(w));
            continue;
        }
        const uchar* s = mask.ptr<uchar>(sy);
        if (dx0 > 0) std::memset(d, 0, static_cast<size_t>(dx0));
        std::memcpy(d + dx0, s + sx0, static_cast<size_t>(n));
        if (dx0 + n < w) std::memset(d + dx0 + n, 0, static_cast<size_t>(w - dx0 - n));
    }
    return out;
}

namespace {
// Applies a per-pixel rule to two masks, reading any non-zero byte as set and writing just 0 or
// MASK_ON. The result has the size of `a`.
template <class Op>
cv::Mat mask_combine(const cv::Mat& a, const cv::Mat& b, Op op) {
    cv::Mat out(a.rows, a.cols, CV_8UC1);
    // A `b` that is empty or of another size counts as having nothing set. Then mask_or and
    // mask_and_not return `a` with its set bytes made MASK_ON, and mask_and returns all zeros.
    const bool has_b = !b.empty() && b.size() == a.size();
    for (int y = 0; y < a.rows; ++y) {
        const uchar* pa = a.ptr<uchar>(y);
        const uchar* pb = has_b ? b.ptr<uchar>(y) : nullptr;
        uchar* d = out.ptr<uchar>(y);
        for (int x = 0; x < a.cols; ++x) d[x] = op(pa[x] != 0, pb && pb[x] != 0) ? MASK_ON : 0;
    }
    return out;
}
}  // namespace

cv::Mat mask_and_not(const cv::Mat& a, const cv::Mat& b) {
    return mask_combine(a, b, [](bool x, bool y) { return x && !y; });
}
cv::Mat mask_or(const cv::Mat& a, const cv::Mat& b) {
    return mask_combine(a, b, [](bool x, bool y) { return x || y; });
}
cv::Mat mask_and(const cv::Mat& a, const cv::Mat& b) {
    return mask_combine(a, b, [](bool x, bool y) { return x && y; });
}

namespace {

// A read-only image of `box` of `img` sharing its pixels; the view keeps a
// reference to `img`, so the pixels live as long as the view.
QImage view_of(const QImage& img, const QRect& box) {
    // This copy of the handle shares the pixels and holds a reference to them. It lives on the
    // heap so the view's clean-up function can delete it when the last user of the view is gone.
    auto keep = std::make_unique<QImage>(img);
    const qsizetype bpl = keep->bytesPerLine();
    const uchar* data = keep->constBits() + box.y() * bpl + static_cast<qsizetype>(box.x()) * 4;
    QImage v(data, box.width(), box.height(), bpl, keep->format(),
             [](void* info) { delete static_cast<QImage*>(info); }, keep.get());
    // If no view could be made, `keep` still owns the handle and frees it on return, and the
    // caller gets a real copy.
    if (v.isNull()) return img.copy(box);
    keep.release();  // the view's clean-up owns it now
    return v;
}

// Whether any pixel inside `box` where `mask` is set is not 0; stops at the
// first one.
bool region_has_pixels(const QImage& img, const QRect& box, const cv::Mat& mask, const QPoint& mask_at) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const Px* s = row_of(img, y) + box.x();
        // The row is OR-ed together and tested once at its end, which keeps a branch out of the
        // inner loop.
        Px acc = 0;
        if (mask.empty()) {
            for (int x = 0; x < box.width(); ++x) acc |= s[x];
        } else {
            const uchar* m = mask.ptr<uchar>(y - mask_at.y()) + (box.x() - mask_at.x());
            for (int x = 0; x < box.width(); ++x) acc |= m[x] ? s[x] : 0u;
        }
        if (acc) return true;
    }
    return false;
}

// `img` made the sole owner of its pixels, copying in parallel when shared.
void detach_parallel(QImage& img) {
    // Writing through bits() on a shared image would make Qt copy it on one thread, so the copy is
    // made here in bands before callers take their pointer.
    if (img.isDetached()) return;
    QImage out(img.size(), img.format());
    const uchar* src = img.constBits();
    uchar* dst = out.bits();
    const qsizetype sbpl = img.bytesPerLine();
    const qsizetype dbpl = out.bytesPerLine();
    const qsizetype row = std::min(sbpl, dbpl);
    const int bands = band_count(img.height(), 64);
    parallel_for(nullptr, bands, [&](int b) {
        for (int y = band_start(img.height(), bands, b); y < band_start(img.height(), bands, b + 1); ++y)
            std::memcpy(dst + y * dbpl, src + y * sbpl, static_cast<size_t>(row));
    }, sel_bound(static_cast<qint64>(img.width()) * img.height() / bands));
    // Both handles share the new pixels for a moment; `out` goes away on return and leaves `img`
    // the sole owner.
    img = out;
}

}  // namespace

void lift_layers(std::vector<LiftJob>& jobs, const QRect& box, const cv::Mat& mask, const QPoint& mask_at,
                 const std::function<void()>& before_store) {
    // Results of an earlier use are dropped first, so a job that lifts nothing ends with took
    // false and a null piece on every path.
    for (LiftJob& j : jobs) {
        j.took = false;
        j.piece = QImage();
    }
    if (box.isEmpty() || jobs.empty()) {
        // `before_store` runs exactly once on each path, even when there is nothing to lift, so a
        // caller can rely on it having happened.
        if (before_store) before_store();
        return;
    }
    for (LiftJob& j : jobs)
        if (j.slot->format() != LAYER_FORMAT) *j.slot = j.slot->convertToFormat(LAYER_FORMAT);
    // One char per job, not vector<bool>, whose packed bits would make tasks for neighbouring jobs
    // write the same byte.
    std::vector<char> has(jobs.size(), 0);
    parallel_for(nullptr, static_cast<int>(jobs.size()), [&](int i) {
        has[static_cast<size_t>(i)] = region_has_pixels(*jobs[static_cast<size_t>(i)].slot, box, mask, mask_at);
    }, sel_bound(static_cast<qint64>(box.width()) * box.height()));

    // The raw pointers stay valid because the images they point into are held by this struct, by
    // the job's piece or by the slot. Copying a Plan adds references and moves no pixels.
    struct Plan {
        LiftJob* job;
        QImage old;        // the shared layer being rebuilt (kept while rows are made)
        QImage rebuilt;    // its replacement; null when cleared in place
        const uchar* src;
        qsizetype sbpl;
        uchar* dst;
        qsizetype dbpl;
        uchar* piece;      // null when the piece is a view of the old pixels
        qsizetype pbpl;
    };
    std::vector<Plan> plans;
    // Layers may differ in height, so the bands cover the tallest one and each rebuilt layer stops
    // at its own last row.
    int height = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!has[i]) continue;
        LiftJob& j = jobs[i];
        Plan p{&j, QImage(), QImage(), nullptr, 0, nullptr, 0, nullptr, 0};
        // Clearing in place needs a sole owner, or other holders would see the change. It also
        // needs no callback, because `before_store` runs after the rows are made and must still
        // find the old pixels in the slots.
        if (j.slot->isDetached() && !before_store) {
            p.dst = j.slot->bits();  // sole owner: no copy
            p.dbpl = j.slot->bytesPerLine();
            p.src = p.dst;
            p.sbpl = p.dbpl;
        } else {
            p.old = *j.slot;
            p.src = p.old.constBits();
            p.sbpl = p.old.bytesPerLine();
            p.rebuilt = QImage(p.old.size(), LAYER_FORMAT);
            p.dst = p.rebuilt.bits();
            p.dbpl = p.rebuilt.bytesPerLine();
        }
        // A view keeps the whole old layer alive, so only a box of a good
        // part of the layer is worth one; smaller boxes are copied.
        const qint64 area = static_cast<qint64>(box.width()) * box.height();
        const qint64 layer_area = static_cast<qint64>(j.slot->width()) * j.slot->height();
        if (!j.keep_piece) {
            // cleared only
        } else if (mask.empty() && !p.old.isNull() && 4 * area >= layer_area) {
            // A view fits when there is no mask, since a masked piece needs zeros between its
            // pixels, and when the layer is rebuilt, since clearing in place would wipe the view
            // too. For a 1000 x 1000 layer, a 500 x 500 box just reaches the quarter that allows a
            // view; a 400 x 400 box is copied.
            j.piece = view_of(p.old, box);
        } else {
            j.piece = QImage(box.size(), LAYER_FORMAT);
            p.piece = j.piece.bits();
            p.pbpl = j.piece.bytesPerLine();
        }
        height = std::max(height, j.slot->height());
        plans.push_back(p);
    }
    if (plans.empty()) {
        if (before_store) before_store();
        return;
    }

    const int bw = box.width();
    const int bands = band_count(height, 32);
    parallel_for(nullptr, bands, [&](int b) {
        const int y0 = band_start(height, bands, b);
        const int y1 = band_start(height, bands, b + 1);
        for (const Plan& p : plans) {
            const bool in_place = p.rebuilt.isNull();
            const int w = in_place ? 0 : p.rebuilt.width();
            const int h = in_place ? height : p.rebuilt.height();
            for (int y = y0; y < std::min(y1, h); ++y) {
                const Px* s = reinterpret_cast<const Px*>(p.src + y * p.sbpl);
                Px* d = reinterpret_cast<Px*>(p.dst + y * p.dbpl);
                // Rows outside the box are copied to a rebuilt layer, whose memory starts
                // uninitialised; in place they are already right.
                if (y < box.top() || y > box.bottom()) {
                    if (!in_place) std::memcpy(d, s, static_cast<size_t>(w) * 4);
                    continue;
                }
                // The parts left and right of the box are copied as they are. The box must lie
                // within the layer's width, or these lengths would go wrong.
                if (!in_place) {
                    std::memcpy(d, s, static_cast<size_t>(box.x()) * 4);
                    const int r0 = box.right() + 1;
                    std::memcpy(d + r0, s + r0, static_cast<size_t>(w - r0) * 4);
                }
                const Px* sb = s + box.x();
                Px* db = d + box.x();
                Px* pc = p.piece ? reinterpret_cast<Px*>(p.piece + (y - box.y()) * p.pbpl) : nullptr;
                if (mask.empty()) {
                    // The piece has to be filled before the clear below, because `sb` and `db` are
                    // the same memory when the layer is cleared in place.
                    if (pc) std::memcpy(pc, sb, static_cast<size_t>(bw) * 4);
                    std::memset(db, 0, static_cast<size_t>(bw) * 4);
                } else {
                    const uchar* m = mask.ptr<uchar>(y - mask_at.y()) + (box.x() - mask_at.x());
                    for (int x = 0; x < bw; ++x) {
                        // Read once before either write, as `db[x]` may be the same pixel as
                        // `sb[x]`. Each pixel goes to exactly one side: to the piece where the
                        // mask is set, else it stays in the layer, with 0 on the other side.
                        const Px v = sb[x];
                        if (pc) pc[x] = m[x] ? v : 0u;
                        db[x] = m[x] ? 0u : v;
                    }
                }
            }
        }
    }, sel_bound(static_cast<qint64>(box.width()) * height / bands * static_cast<qint64>(plans.size())));
    // All rows are done and no rebuilt layer is stored yet, so the callback sees the layers with
    // their pixels still in them.
    if (before_store) before_store();
    for (Plan& p : plans) {
        p.job->took = true;
        if (!p.rebuilt.isNull()) *p.job->slot = p.rebuilt;
    }
}

// Runs lift_layers for a single layer and without a callback, so a layer with one owner is cleared
// in place. `*piece` is replaced in any case, by a null image when false is returned.
bool lift_pixels(QImage& layer, const QRect& box, const cv::Mat& mask, QImage* piece, const QPoint& mask_at) {
    std::vector<LiftJob> jobs{LiftJob{&layer, QImage(), false, true}};
    lift_layers(jobs, box, mask, mask_at);
    *piece = jobs[0].piece;
    return jobs[0].took;
}

// Writes each job's piece into its layer inside `win`, in layer coordinates, with the pieces' top
// left at `origin`. A job with `clear` set also loses its pixels wherever any image in `all` is
// not fully transparent, so pieces from other layers punch through it. `win` must lie inside every
// layer.
void write_pieces(std::vector<WriteJob>& jobs, const std::vector<QImage>& all, const QPoint& origin,
                  const QRect& win) {
    if (win.isEmpty() || jobs.empty()) return;
    std::vector<QImage> fps;
    for (const QImage& p : all)
        if (!p.isNull() && !(QRect(origin, p.size()) & win).isEmpty()) fps.push_back(in_layer_format(p));

    struct Plan {
        uchar* dst;
        qsizetype dbpl;
        QImage piece;
        QRect pr;  // the piece's part of the window
        bool clear;
    };
    std::vector<Plan> plans;
    bool any_clear = false;
    for (WriteJob& j : jobs) {
        if (j.slot->format() != LAYER_FORMAT) *j.slot = j.slot->convertToFormat(LAYER_FORMAT);
        // Conversion comes first because it may replace the image; the pointer taken below must
        // belong to the final, unshared pixels.
        detach_parallel(*j.slot);
        Plan p{j.slot->bits(), j.slot->bytesPerLine(), QImage(), QRect(), j.clear};
        if (!j.piece.isNull()) {
            p.piece = in_layer_format(j.piece);
            p.pr = QRect(origin, p.piece.size()) & win;
        }
        any_clear = any_clear || j.clear;
        plans.push_back(std::move(p));
    }

    const int wl = win.left();
    const int ww = win.width();
    const int bands = band_count(win.height(), 32);
    parallel_for(nullptr, bands, [&](int b) {
        const int y0 = win.top() + band_start(win.height(), bands, b);
        const int y1 = win.top() + band_start(win.height(), bands, b + 1);
        if (y1 <= y0) return;
        // The band's footprint, kept small enough to stay in cache.
        std::vector<uchar> fp;
        // One byte per window pixel of this band, set where at least one piece has alpha above 0.
        // It is shared by all layers, so the pieces are scanned once per band and not once per
        // layer.
        if (any_clear) {
            fp.assign(static_cast<size_t>(ww) * static_cast<size_t>(y1 - y0), 0);
            for (const QImage& pc : fps) {
                const QRect r = QRect(origin, pc.size()) & QRect(wl, y0, ww, y1 - y0);
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    const Px* s = row_of(pc, y - origin.y()) + (r.x() - origin.x());
                    uchar* f = fp.data() + static_cast<size_t>(y - y0) * ww + (r.x() - wl);
                    for (int x = 0; x < r.width(); ++x) f[x] |= (s[x] >> 24) ? 1 : 0;
                }
            }
        }
        for (const Plan& p : plans) {
            for (int y = y0; y < y1; ++y) {
                const bool in_piece = !p.pr.isEmpty() && y >= p.pr.top() && y <= p.pr.bottom();
                if (!p.clear && !in_piece) continue;
                Px* l = reinterpret_cast<Px*>(p.dst + y * p.dbpl);
                // Shifted back by the window's left edge so that f[x], like l[x], is indexed by
                // layer column.
                const uchar* f = p.clear ? fp.data() + static_cast<size_t>(y - y0) * ww - wl : nullptr;
                auto clear_span = [&](int x0, int x1) {  // inclusive
                    if (!f) return;
                    for (int x = x0; x <= x1; ++x)
                        if (f[x]) l[x] = 0;
                };
                if (!in_piece) {
                    clear_span(wl, win.right());
                    continue;
                }
                clear_span(wl, p.pr.left() - 1);
                // Shifted by the origin for the same reason: with origin.x() = 100, layer column
                // 130 reads piece column 30.
                const Px* s = row_of(p.piece, y - origin.y()) - origin.x();
                for (int x = p.pr.left(); x <= p.pr.right(); ++x) {
                    const Px v = s[x];
                    // The top byte is the alpha. A pixel with any alpha replaces the layer's pixel
                    // outright, without blending; a fully transparent one leaves it alone unless
                    // the footprint clears it.
                    if (v >> 24)
                        l[x] = v;
                    else if (f && f[x])
                        l[x] = 0;
                }
                clear_span(p.pr.right() + 1, win.right());
            }
        }
    }, sel_bound(static_cast<qint64>(ww) * win.height() / bands *
                                static_cast<qint64>(plans.size() + fps.size())));
}

namespace {
// An image of `size` in the layer format: `reuse` when it fits and has no
// other owner (its old pixels are left for the caller to overwrite), else
// a new one.
QImage take_or_make(const QSize& size, QImage* reuse) {
    // The owner check matters because bits() on a shared image would copy the old pixels just to
    // have them overwritten.
    if (reuse && reuse->size() == size && reuse->format() == LAYER_FORMAT && reuse->isDetached()) {
        QImage out = std::move(*reuse);
        *reuse = QImage();
        return out;
    }
    return QImage(size, LAYER_FORMAT);
}
}  // namespace

// Returns the part `win` of `src_in` scaled to nw x nh by nearest neighbour, without making the
// full scaled image. Column indexes are worked out once and shared by all rows. `win` is in scaled
// coordinates and must not start below 0, as the source index is limited at its upper end alone.
QImage scale_window(const QImage& src_in, int nw, int nh, const QRect& win, QImage* reuse) {
    if (win.isEmpty() || src_in.isNull()) return QImage();
    const QImage src = in_layer_format(src_in);
    const qint64 sw = src.width();
    const qint64 sh = src.height();
    // floor((X + 0.5) * sw / nw), exactly, in integers.
    std::vector<int> xs(static_cast<size_t>(win.width()));
    for (int i = 0; i < win.width(); ++i) {
        // Sampling is at pixel centres: shrinking 10 columns to 3 reads columns 10/6 = 1, 30/6 = 5
        // and 50/6 = 8.
        const qint64 X = win.x() + i;
        xs[static_cast<size_t>(i)] =
            static_cast<int>(std::min<qint64>(sw - 1, ((2 * X + 1) * sw) / (2 * qint64(nw))));
    }
    QImage out = take_or_make(win.size(), reuse);
    // Rows are written through one pointer taken here, so no thread runs
    // the image's detach check.
    uchar* base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    const int bands = band_count(win.height(), 64);
    parallel_for(nullptr, bands, [&](int b) {
        const int r0 = band_start(win.height(), bands, b);
        const int r1 = band_start(win.height(), bands, b + 1);
        for (int r = r0; r < r1; ++r) {
            const qint64 Y = win.y() + r;
            const int sy = static_cast<int>(std::min<qint64>(sh - 1, ((2 * Y + 1) * sh) / (2 * qint64(nh))));
            const Px* s = row_of(src, sy);
            Px* d = reinterpret_cast<Px*>(base + static_cast<qsizetype>(r) * bpl);
            for (int i = 0; i < win.width(); ++i) d[i] = s[xs[static_cast<size_t>(i)]];
        }
    }, sel_bound(static_cast<qint64>(win.width()) * win.height() / bands));
    return out;
}

namespace {
// Which 32 x 32 blocks of an image hold a pixel that is not 0.
class Occupancy {
public:
    // Sizes are rounded up so a partial block at the edge counts: 70 pixels need 3 blocks. Each
    // task fills one row of blocks, with a byte per block, so tasks never write the same byte.
    static constexpr int BS = 32;
    explicit Occupancy(const QImage& img)
        : cols_((img.width() + BS - 1) / BS), rows_((img.height() + BS - 1) / BS),
          bits_(static_cast<size_t>(cols_) * rows_, 0), w_(img.width()), h_(img.height()) {
        parallel_for(nullptr, rows_, [&](int br) {
            uchar* out = bits_.data() + static_cast<size_t>(br) * cols_;
            for (int y = br * BS; y < std::min(h_, (br + 1) * BS); ++y) {
                const Px* r = row_of(img, y);
                for (int bc = 0; bc < cols_; ++bc) {
                    // One non-zero pixel settles a block, so its remaining rows are skipped.
                    if (out[bc]) continue;
                    Px acc = 0;
                    for (int x = bc * BS; x < std::min(w_, (bc + 1) * BS); ++x) acc |= r[x];
                    if (acc) out[bc] = 1;
                }
            }
        }, sel_bound(static_cast<qint64>(img.width()) * BS));
    }
    // Whether any block meeting `r` (image coordinates) is occupied.
    bool any(const QRect& r_in) const {
        const QRect r = r_in & QRect(0, 0, w_, h_);
        if (r.isEmpty()) return false;
        for (int br = r.top() / BS; br <= r.bottom() / BS; ++br)
            for (int bc = r.left() / BS; bc <= r.right() / BS; ++bc)
                if (bits_[static_cast<size_t>(br) * cols_ + bc]) return true;
        return false;
    }

private:
    int cols_, rows_;
    std::vector<uchar> bits_;
    int w_, h_;
};

// The toolkit's cheap exact paths of QImage::transformed: no turn, half a
// turn, a quarter turn either way.
bool exact_turn(const QTransform& mat) {
    if (mat.type() <= QTransform::TxScale)
        return mat.type() == QTransform::TxNone || (mat.m11() == -1. && mat.m22() == -1.);
    return mat.type() <= QTransform::TxRotate && mat.m11() == 0 && mat.m22() == 0 &&
           ((mat.m12() == 1. && mat.m21() == -1.) || (mat.m12() == -1. && mat.m21() == 1.));
}
}  // namespace

// Works out the size of the turned image without drawing it, taking the same cases as the drawing:
// 100 x 50 stays so after half a turn and becomes 50 x 100 after a quarter turn. Other turns take
// the box around the mapped corners, widened to whole pixels.
QSize transformed_size(const QSize& s, const QTransform& m) {
    const QTransform mat = QImage::trueMatrix(m, s.width(), s.height());
    if (exact_turn(mat)) {
        if (mat.type() <= QTransform::TxScale) return s;
        return s.transposed();
    }
    if (mat.type() <= QTransform::TxScale)
        return QSize(qRound(qAbs(mat.m11()) * s.width()), qRound(qAbs(mat.m22()) * s.height()));
    QPolygonF a(QRectF(0, 0, s.width(), s.height()));
    a = mat.map(a);
    const QRect r = a.boundingRect().toAlignedRect();
    return r.size();
}

// Returns the part `win` of the transformed image. Exact turns and plain scales go through
// QImage::transformed and are then cropped, leaving `reuse` untouched; other transforms draw just
// the window, in tiles.
QImage transformed_window(const QImage& src_in, const QTransform& m, const QRect& win, bool smooth,
                          QImage* reuse) {
    if (win.isEmpty() || src_in.isNull()) return QImage();
    const QImage src = in_layer_format(src_in);
    const QTransform mat = QImage::trueMatrix(m, src.width(), src.height());
    if (exact_turn(mat) || mat.type() <= QTransform::TxScale) {
        const QImage full =
            src.transformed(m, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
        return in_layer_format(full).copy(win);
    }
    QImage out = take_or_make(win.size(), reuse);
    const Occupancy occ(src);
    if (!occ.any(QRect(0, 0, src.width(), src.height()))) {
        out.fill(0);
        return out;
    }
    uchar* base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    // The left factor applies first: source to full result, then shifted so the window's corner is
    // at 0,0. The inverse finds which source area a tile draws from.
    const QTransform to_win = mat * QTransform::fromTranslate(-win.x(), -win.y());
    const QTransform to_src = to_win.inverted();
    // The same drawing QImage::transformed does, band by band: each band is
    // a view of the result's rows with the transform moved to match. Only
    // tiles whose source neighbourhood holds a pixel are drawn: a filtered
    // sample of transparent pixels is transparent, so the others stay 0.
    constexpr int TILE = 64;
    // Rounded up, so a window 150 rows high has three bands, the last of 22 rows.
    const int bands = (win.height() + TILE - 1) / TILE;
    parallel_for(nullptr, bands, [&](int b) {
        const int r0 = b * TILE;
        const int r1 = std::min(win.height(), r0 + TILE);
        // Zeroed here, band by band, so fresh pages fault in on every thread.
        for (int r = r0; r < r1; ++r) std::memset(base + r * bpl, 0, static_cast<size_t>(win.width()) * 4);
        QRegion todo;
        for (int c0 = 0; c0 < win.width(); c0 += TILE) {
            const QRect tile(c0, r0, std::min(TILE, win.width() - c0), r1 - r0);
            // The two extra pixels on each side cover the filter's reach past the mapped tile, so
            // a tile touched just by a neighbouring pixel is still drawn.
            const QRect from = to_src.mapRect(QRectF(tile)).toAlignedRect().adjusted(-2, -2, 2, 2);
            if (occ.any(from)) todo += tile.translated(0, -r0);
        }
        if (todo.isEmpty()) return;
        // Wraps the output rows without owning them, so the painter draws straight into `out`.
        // Bands have no rows in common, which lets each thread use its own painter.
        QImage band(base + static_cast<qsizetype>(r0) * bpl, win.width(), r1 - r0, bpl, LAYER_FORMAT);
        QPainter p(&band);
        if (smooth) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
        }
        // The clip is set before the transform because Qt reads a clip region in the coordinates
        // in force at the call; here those are the band's own pixels.
        p.setClipRegion(todo);
        p.setTransform(to_win * QTransform::fromTranslate(0, -r0));
        p.drawImage(QPoint(0, 0), src);
    }, sel_bound(static_cast<qint64>(win.width()) * TILE));
    return out;
}

// Looks at alpha alone and stops at the first row with any. A null image counts as transparent.
bool image_is_transparent(const QImage& img_in) {
    if (img_in.isNull()) return true;
    const QImage img = in_layer_format(img_in);
    for (int y = 0; y < img.height(); ++y) {
        const Px* r = row_of(img, y);
        Px acc = 0;
        for (int x = 0; x < img.width(); ++x) acc |= r[x] >> 24;
        if (acc) return false;
    }
    return true;
}

// Finds the smallest box around pixels with alpha above 0, faint ones included. A null or fully
// transparent image gives a null rectangle.
QRect opaque_bbox(const QImage& img_in) {
    if (img_in.isNull()) return QRect();
    const QImage img = in_layer_format(img_in);
    int left = img.width(), right = -1, top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        const Px* r = row_of(img, y);
        int first = -1, last = -1;
        for (int x = 0; x < img.width(); ++x)
            if (r[x] >> 24) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return QRect();
    // The edges are inclusive, hence the + 1: columns 3 to 7 are 5 wide.
    return QRect(left, top, right - left + 1, bottom - top + 1);
}
