#include "tools/selection_pixels.h"

#include <QPainter>
#include <QPolygonF>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstring>
#include <numeric>

#include "app/cell_names.h"
#include "app/layer_image.h"

namespace {

using Px = quint32;

inline const Px* row_of(const QImage& img, int y) {
    return reinterpret_cast<const Px*>(img.constScanLine(y));
}
inline Px* row_of_mut(QImage& img, int y) { return reinterpret_cast<Px*>(img.scanLine(y)); }

QImage in_layer_format(const QImage& img) {
    return img.format() == LAYER_FORMAT ? img : img.convertToFormat(LAYER_FORMAT);
}

// Whether a mask row has a set pixel, eight bytes at a time.
bool row_any(const uchar* r, int w) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        quint64 v;
        std::memcpy(&v, r + x, 8);
        if (v) return true;
    }
    for (; x < w; ++x)
        if (r[x]) return true;
    return false;
}

// Row bands of about `rows_per_band` rows covering [0, rows).
int band_count(int rows, int rows_per_band) {
    return std::max(1, std::min(rows / std::max(1, rows_per_band), 4 * QThread::idealThreadCount()));
}
inline int band_start(int rows, int bands, int b) {
    return static_cast<int>(static_cast<qint64>(rows) * b / bands);
}

}  // namespace

void sel_parallel_for(int n, qint64 pixels_per_item, const std::function<void(int)>& fn) {
    if (n <= 0) return;
    // Below about a megapixel of work the pool costs more than it saves.
    if (n == 1 || pixels_per_item * n < (qint64(1) << 20)) {
        for (int i = 0; i < n; ++i) fn(i);
        return;
    }
    std::vector<int> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    QtConcurrent::blockingMap(idx, [&fn](int i) { fn(i); });
}

bool mask_any(const cv::Mat& mask) {
    if (mask.empty()) return false;
    for (int y = 0; y < mask.rows; ++y)
        if (row_any(mask.ptr<uchar>(y), mask.cols)) return true;
    return false;
}

QRect mask_bbox(const cv::Mat& mask) {
    if (mask.empty()) return QRect();
    const int w = mask.cols;
    int top = 0;
    while (top < mask.rows && !row_any(mask.ptr<uchar>(top), w)) ++top;
    if (top == mask.rows) return QRect();
    int bottom = mask.rows - 1;
    while (bottom > top && !row_any(mask.ptr<uchar>(bottom), w)) --bottom;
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
    const QRect c = r & QRect(0, 0, w, h);
    if (!c.isEmpty()) m(cv::Rect(c.x(), c.y(), c.width(), c.height())).setTo(MASK_ON);
    return m;
}

cv::Mat mask_shifted(const cv::Mat& mask, int dx, int dy) {
    const int w = mask.cols;
    const int h = mask.rows;
    cv::Mat out(h, w, CV_8UC1);
    // Source columns [sx0, sx0 + n) land at [dx0, dx0 + n).
    const int n = std::max(0, w - std::abs(dx));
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
template <class Op>
cv::Mat mask_combine(const cv::Mat& a, const cv::Mat& b, Op op) {
    cv::Mat out(a.rows, a.cols, CV_8UC1);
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

bool lift_pixels(QImage& layer, const QRect& box, const cv::Mat& mask, QImage* piece,
                 const QPoint& mask_at) {
    *piece = QImage();
    if (box.isEmpty()) return false;
    if (layer.format() != LAYER_FORMAT) layer = layer.convertToFormat(LAYER_FORMAT);
    const QImage& src = layer;
    const int bw = box.width();
    QImage out(box.size(), LAYER_FORMAT);
    Px acc = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const Px* s = row_of(src, y) + box.x();
        Px* d = row_of_mut(out, y - box.y());
        if (mask.empty()) {
            for (int x = 0; x < bw; ++x) {
                d[x] = s[x];
                acc |= s[x];
            }
        } else {
            const uchar* m = mask.ptr<uchar>(y - mask_at.y()) + (box.x() - mask_at.x());
            for (int x = 0; x < bw; ++x) {
                const Px v = m[x] ? s[x] : 0u;
                d[x] = v;
                acc |= v;
            }
        }
    }
    if (!acc) return false;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        Px* l = row_of_mut(layer, y) + box.x();
        if (mask.empty()) {
            std::memset(l, 0, static_cast<size_t>(bw) * 4);
        } else {
            const uchar* m = mask.ptr<uchar>(y - mask_at.y()) + (box.x() - mask_at.x());
            for (int x = 0; x < bw; ++x)
                if (m[x]) l[x] = 0;
        }
    }
    *piece = std::move(out);
    return true;
}

cv::Mat pieces_footprint(const std::vector<QImage>& pieces, const QPoint& origin, const QRect& win,
                         bool* any) {
    *any = false;
    if (win.isEmpty()) return cv::Mat();
    cv::Mat fp = cv::Mat::zeros(win.height(), win.width(), CV_8UC1);
    std::vector<const QImage*> live;
    for (const QImage& p : pieces)
        if (!p.isNull() && !(QRect(origin, p.size()) & win).isEmpty()) live.push_back(&p);
    if (live.empty()) return fp;
    std::vector<uchar> band_any(64, 0);
    const int bands = std::min<int>(64, band_count(win.height(), 128));
    sel_parallel_for(bands, static_cast<qint64>(win.width()) * win.height() / bands *
                                static_cast<qint64>(live.size()),
                     [&](int b) {
        const int y0 = win.y() + band_start(win.height(), bands, b);
        const int y1 = win.y() + band_start(win.height(), bands, b + 1);
        uchar seen = 0;
        for (const QImage* p : live) {
            const QImage pc = in_layer_format(*p);
            const QRect r = QRect(origin, pc.size()) & win & QRect(win.x(), y0, win.width(), y1 - y0);
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const Px* s = row_of(pc, y - origin.y()) + (r.x() - origin.x());
                uchar* d = fp.ptr<uchar>(y - win.y()) + (r.x() - win.x());
                for (int x = 0; x < r.width(); ++x) {
                    if (s[x] >> 24) {
                        d[x] = MASK_ON;
                        seen = 1;
                    }
                }
            }
        }
        band_any[static_cast<size_t>(b)] = seen;
    });
    *any = std::any_of(band_any.begin(), band_any.end(), [](uchar v) { return v != 0; });
    return fp;
}

void write_piece(QImage& layer, const QImage& piece_in, const QPoint& origin, const QRect& win,
                 const cv::Mat& fp) {
    if (win.isEmpty()) return;
    const QImage piece = piece_in.isNull() ? piece_in : in_layer_format(piece_in);
    const QRect pr = piece.isNull() ? QRect() : (QRect(origin, piece.size()) & win);
    if (fp.empty() && pr.isEmpty()) return;
    if (layer.format() != LAYER_FORMAT) layer = layer.convertToFormat(LAYER_FORMAT);
    const int wl = win.left();
    const int wr = win.right();
    for (int y = win.top(); y <= win.bottom(); ++y) {
        const bool in_piece_rows = !pr.isEmpty() && y >= pr.top() && y <= pr.bottom();
        if (fp.empty() && !in_piece_rows) continue;
        Px* l = row_of_mut(layer, y);
        const uchar* f = fp.empty() ? nullptr : fp.ptr<uchar>(y - win.y()) - wl;
        auto clear_span = [&](int x0, int x1) {  // inclusive
            if (!f) return;
            for (int x = x0; x <= x1; ++x)
                if (f[x]) l[x] = 0;
        };
        if (!in_piece_rows) {
            clear_span(wl, wr);
            continue;
        }
        clear_span(wl, pr.left() - 1);
        const Px* s = row_of(piece, y - origin.y()) - origin.x();
        for (int x = pr.left(); x <= pr.right(); ++x) {
            const Px v = s[x];
            if (v >> 24)
                l[x] = v;
            else if (f && f[x])
                l[x] = 0;
        }
        clear_span(pr.right() + 1, wr);
    }
}

QImage scale_window(const QImage& src_in, int nw, int nh, const QRect& win) {
    if (win.isEmpty() || src_in.isNull()) return QImage();
    const QImage src = in_layer_format(src_in);
    const qint64 sw = src.width();
    const qint64 sh = src.height();
    // floor((X + 0.5) * sw / nw), exactly, in integers.
    std::vector<int> xs(static_cast<size_t>(win.width()));
    for (int i = 0; i < win.width(); ++i) {
        const qint64 X = win.x() + i;
        xs[static_cast<size_t>(i)] =
            static_cast<int>(std::min<qint64>(sw - 1, ((2 * X + 1) * sw) / (2 * qint64(nw))));
    }
    QImage out(win.size(), LAYER_FORMAT);
    // Rows are written through one pointer taken here, so no thread runs
    // the image's detach check.
    uchar* base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    const int bands = band_count(win.height(), 64);
    sel_parallel_for(bands, static_cast<qint64>(win.width()) * win.height() / bands, [&](int b) {
        const int r0 = band_start(win.height(), bands, b);
        const int r1 = band_start(win.height(), bands, b + 1);
        for (int r = r0; r < r1; ++r) {
            const qint64 Y = win.y() + r;
            const int sy = static_cast<int>(std::min<qint64>(sh - 1, ((2 * Y + 1) * sh) / (2 * qint64(nh))));
            const Px* s = row_of(src, sy);
            Px* d = reinterpret_cast<Px*>(base + static_cast<qsizetype>(r) * bpl);
            for (int i = 0; i < win.width(); ++i) d[i] = s[xs[static_cast<size_t>(i)]];
        }
    });
    return out;
}

namespace {
// The toolkit's cheap exact paths of QImage::transformed: no turn, half a
// turn, a quarter turn either way.
bool exact_turn(const QTransform& mat) {
    if (mat.type() <= QTransform::TxScale)
        return mat.type() == QTransform::TxNone || (mat.m11() == -1. && mat.m22() == -1.);
    return mat.type() <= QTransform::TxRotate && mat.m11() == 0 && mat.m22() == 0 &&
           ((mat.m12() == 1. && mat.m21() == -1.) || (mat.m12() == -1. && mat.m21() == 1.));
}
}  // namespace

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

QImage transformed_window(const QImage& src_in, const QTransform& m, const QRect& win, bool smooth) {
    if (win.isEmpty() || src_in.isNull()) return QImage();
    const QImage src = in_layer_format(src_in);
    const QTransform mat = QImage::trueMatrix(m, src.width(), src.height());
    if (exact_turn(mat) || mat.type() <= QTransform::TxScale) {
        const QImage full =
            src.transformed(m, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
        return in_layer_format(full).copy(win);
    }
    QImage out(win.size(), LAYER_FORMAT);
    out.fill(0);
    uchar* base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    // The same drawing QImage::transformed does, band by band: each band is
    // a view of the result's rows with the transform moved to match.
    const int bands = band_count(win.height(), 64);
    sel_parallel_for(bands, static_cast<qint64>(win.width()) * win.height() / bands, [&](int b) {
        const int r0 = band_start(win.height(), bands, b);
        const int r1 = band_start(win.height(), bands, b + 1);
        if (r1 <= r0) return;
        QImage band(base + static_cast<qsizetype>(r0) * bpl, win.width(), r1 - r0, bpl, LAYER_FORMAT);
        QPainter p(&band);
        if (smooth) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
        }
        p.setTransform(mat * QTransform::fromTranslate(-win.x(), -(win.y() + r0)));
        p.drawImage(QPoint(0, 0), src);
    });
    return out;
}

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
    return QRect(left, top, right - left + 1, bottom - top + 1);
}
