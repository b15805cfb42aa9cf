#include "raster/area_scale.h"

#include <algorithm>
#include <new>
#include <optional>

#include "app/layer_image.h"
#include "app/parallel.h"

namespace {

// Source rows are drawn and summed in bands of about this many bytes a
// layer, large enough to keep the painter's own cost per band small, small
// enough that the layers under a band stay in the cache while every
// picture made of them is drawn.
constexpr qsizetype BAND_BYTES = 256 * 1024;

// Along one axis, source pixel x spans [x * t, (x + 1) * t) and small pixel
// j spans [j * s, (j + 1) * s) (s source pixels, t small ones), so every
// overlap is a whole number and each small pixel's weights add up to s.
// Along an axis that grows (t > s) each pixel takes the one source pixel
// its centre lies in, with the whole weight s: a mean there would blend
// every pixel edge of pixel art.
std::vector<AreaScale::Span> spans(int s, int t) {
    std::vector<AreaScale::Span> out(static_cast<size_t>(std::max(0, t)));
    const qint64 S = s, T = t;
    if (t > s) {
        for (int j = 0; j < t; ++j) {
            const int x = static_cast<int>((2 * j + 1) * S / (2 * T));
            out[static_cast<size_t>(j)] = {x, x, static_cast<uint32_t>(S), static_cast<uint32_t>(S)};
        }
        return out;
    }
    for (int j = 0; j < t; ++j) {
        const qint64 lo = j * S, hi = (j + 1) * S;
        AreaScale::Span& sp = out[static_cast<size_t>(j)];
        sp.first = static_cast<int>(lo / T);
        sp.last = static_cast<int>((hi - 1) / T);
        auto overlap = [&](qint64 x) { return static_cast<uint32_t>(std::min((x + 1) * T, hi) - std::max(x * T, lo)); };
        sp.w_first = overlap(sp.first);
        sp.w_last = overlap(sp.last);
    }
    return out;
}

// The four channels of a pixel in 16-bit lanes (b, r, g, a from the low
// end), so that one addition sums them all; 257 pixels fit before a lane
// could overflow.
inline uint64_t lanes(uint32_t p) { return (p & 0x00ff00ffu) | (uint64_t(p & 0xff00ff00u) << 24); }
constexpr int LANE_PIXELS = 256;

struct Channels {
    uint64_t b = 0, g = 0, r = 0, a = 0;
    void add_lanes(uint64_t v) {
        b += v & 0xffff;
        r += (v >> 16) & 0xffff;
        g += (v >> 32) & 0xffff;
        a += v >> 48;
    }
    void add(uint32_t p, uint64_t weight) {
        b += weight * (p & 0xff);
        g += weight * ((p >> 8) & 0xff);
        r += weight * ((p >> 16) & 0xff);
        a += weight * (p >> 24);
    }
};

// n / d rounded half to even.
inline uint32_t rounded(uint64_t n, uint64_t d) {
    uint64_t q = n / d;
    const uint64_t r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;
    return static_cast<uint32_t>(q);
}

}  // namespace

QSize area_fit_size(int w, int h, int box_w, int box_h) {
    const QSize s = QSize(std::max(1, w), std::max(1, h)).scaled(std::max(1, box_w), std::max(1, box_h),
                                                                  Qt::KeepAspectRatio);
    return QSize(std::max(1, s.width()), std::max(1, s.height()));
}

AreaScale::AreaScale(int w, int h, int tw, int th)
    : w_(w), h_(h), tw_(tw), th_(th), cols_(spans(w, tw)), rows_(spans(h, th)) {}

AreaRowSum::AreaRowSum(const AreaScale& s, int i)
    : s_(s), i_(i), acc_(static_cast<size_t>(s.tw()) * 4, 0) {}

void AreaRowSum::add(int y, const uchar* row) {
    const AreaScale::Span& rs = s_.row(i_);
    if (y < rs.first || y > rs.last) return;
    const uint64_t wy = y == rs.first ? rs.w_first : y == rs.last ? rs.w_last : s_.full_y();
    const uint64_t full = s_.full_x();
    const auto* px = reinterpret_cast<const uint32_t*>(row);
    uint64_t* acc = acc_.data();
    for (int j = 0; j < s_.tw(); ++j, acc += 4) {
        const AreaScale::Span& c = s_.column(j);
        Channels sum;
        if (c.first == c.last) {
            sum.add(px[c.first], c.w_first);
        } else {
            Channels inner;
            for (int x = c.first + 1; x < c.last;) {
                const int end = std::min(c.last, x + LANE_PIXELS);
                uint64_t v = 0;
                for (; x < end; ++x) v += lanes(px[x]);
                inner.add_lanes(v);
            }
            sum.b = inner.b * full;
            sum.g = inner.g * full;
            sum.r = inner.r * full;
            sum.a = inner.a * full;
            sum.add(px[c.first], c.w_first);
            sum.add(px[c.last], c.w_last);
        }
        acc[0] += wy * sum.b;
        acc[1] += wy * sum.g;
        acc[2] += wy * sum.r;
        acc[3] += wy * sum.a;
    }
}

void AreaRowSum::merge(const AreaRowSum& other) {
    for (size_t k = 0; k < acc_.size(); ++k) acc_[k] += other.acc_[k];
}

void AreaRowSum::finish(uchar* out) const {
    const uint64_t d = uint64_t(s_.w()) * uint64_t(s_.h());
    auto* dst = reinterpret_cast<uint32_t*>(out);
    const uint64_t* acc = acc_.data();
    for (int j = 0; j < s_.tw(); ++j, acc += 4)
        dst[j] = rounded(acc[3], d) << 24 | rounded(acc[2], d) << 16 | rounded(acc[1], d) << 8 | rounded(acc[0], d);
}

std::vector<QImage> area_scaled(int w, int h, const std::vector<AreaPicture>& pictures, QThreadPool* pool,
                                int max_helpers) {
    const size_t np = pictures.size();
    std::vector<QImage> out;
    std::vector<AreaScale> scales;
    out.reserve(np);
    scales.reserve(np);
    for (const AreaPicture& pic : pictures) {
        QImage img(std::max(1, pic.tw), std::max(1, pic.th), LAYER_FORMAT);
        if (img.isNull()) throw std::bad_alloc();
        img.fill(0);
        out.push_back(img);
        scales.emplace_back(std::max(0, w), std::max(0, h), std::max(0, pic.tw), std::max(0, pic.th));
    }
    if (w <= 0 || h <= 0 || np == 0) return out;
    // One item is one band of source rows, drawn once for every picture
    // while the layers under it are still in the cache; its rows go into
    // sums of its own for each small row they meet, added together at the
    // end (whole numbers: the order does not matter).
    const int band = static_cast<int>(std::max<qsizetype>(1, BAND_BYTES / (qsizetype(w) * 4)));
    const int items = (h + band - 1) / band;
    std::vector<std::vector<AreaRowSum>> sums(static_cast<size_t>(items) * np);
    parallel_for(pool, items, [&](int k) {
        const int y0 = k * band, n = std::min(band, h - y0);
        QImage scratch(w, n, LAYER_FORMAT);
        if (scratch.isNull()) throw std::bad_alloc();
        for (size_t p = 0; p < np; ++p) {
            const AreaScale& s = scales[p];
            if (s.tw() <= 0 || s.th() <= 0) continue;
            const QImage got = pictures[p].rows(y0, n, scratch);
            // The small rows these source rows fall in.
            const int i0 = static_cast<int>(qint64(y0) * s.th() / h);
            const int i1 = static_cast<int>((qint64(y0 + n) * s.th() - 1) / h);
            std::vector<AreaRowSum>& mine = sums[static_cast<size_t>(k) * np + p];
            mine.reserve(static_cast<size_t>(i1 - i0 + 1));
            for (int i = i0; i <= i1; ++i) {
                AreaRowSum& sum = mine.emplace_back(s, i);
                for (int y = std::max(y0, s.row_first(i)); y <= std::min(y0 + n - 1, s.row_last(i)); ++y)
                    sum.add(y, got.constScanLine(y - y0));
            }
        }
    }, max_helpers);
    for (size_t p = 0; p < np; ++p) {
        const AreaScale& s = scales[p];
        if (s.tw() <= 0 || s.th() <= 0) continue;
        std::vector<std::optional<AreaRowSum>> total(static_cast<size_t>(s.th()));
        for (int k = 0; k < items; ++k)
            for (AreaRowSum& sum : sums[static_cast<size_t>(k) * np + p]) {
                std::optional<AreaRowSum>& t = total[static_cast<size_t>(sum.row())];
                if (t) t->merge(sum);
                else t.emplace(std::move(sum));
            }
        uchar* base = out[p].bits();
        const qsizetype bpl = out[p].bytesPerLine();
        for (int i = 0; i < s.th(); ++i)
            if (total[static_cast<size_t>(i)]) total[static_cast<size_t>(i)]->finish(base + i * bpl);
    }
    return out;
}

QImage area_scaled(int w, int h, int tw, int th, const AreaRows& rows, QThreadPool* pool) {
    return area_scaled(w, h, {AreaPicture{rows, tw, th}}, pool).front();
}

QImage area_scaled(const QImage& img_in, int tw, int th, QThreadPool* pool) {
    QImage img = img_in;
    if (img.format() != LAYER_FORMAT && img.format() != QImage::Format_RGB32) img = img.convertToFormat(LAYER_FORMAT);
    return area_scaled(
        img.width(), img.height(), tw, th,
        [&img](int y0, int n, QImage&) {
            return QImage(img.constScanLine(y0), img.width(), n, img.bytesPerLine(), LAYER_FORMAT);
        },
        pool);
}
