#include "raster/mask_region.h"

#include <QList>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace {

// The runs [x0, x1) of set pixels of one row, appended as pairs.
void row_runs(const uchar* row, int w, std::vector<int>& runs) {
    runs.clear();
    int x = 0;
    while (x < w) {
        // Skip zeros quickly, eight at a time.
        while (x + 8 <= w) {
            uint64_t v;
            std::memcpy(&v, row + x, 8);
            if (v) break;
            x += 8;
        }
        while (x < w && !row[x]) ++x;
        if (x >= w) break;
        const int x0 = x;
        while (x < w && row[x]) ++x;
        runs.push_back(x0);
        runs.push_back(x);
    }
}

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// The first x in [x, end) whose mask byte is zero (set == false) or
// nonzero (set == true), eight bytes at a time where it can.
int skip_while(const uchar* m, int x, int end, bool set) {
    while (x + 8 <= end) {
        uint64_t v;
        std::memcpy(&v, m + x, 8);
        const bool all = set ? ((v - ONES) & ~v & HIGHS) == 0 : v == 0;
        if (!all) break;
        x += 8;
    }
    while (x < end && (m[x] != 0) == set) ++x;
    return x;
}

}  // namespace

bool mask_has_any(const cv::Mat& mask) {
    if (mask.empty() || mask.depth() != CV_8U) return false;
    // Stops at the first set byte; a full count would walk the whole mask
    // at every segment that asks.
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* row = mask.ptr<uchar>(y);
        const size_t n = static_cast<size_t>(mask.cols) * mask.channels();
        size_t x = 0;
        for (; x + 8 <= n; x += 8) {
            uint64_t v;
            std::memcpy(&v, row + x, 8);
            if (v) return true;
        }
        for (; x < n; ++x)
            if (row[x]) return true;
    }
    return false;
}

QRegion mask_to_region(const cv::Mat& mask) {
    if (mask.empty() || mask.type() != CV_8UC1) return QRegion();
    const int w = mask.cols;
    const int h = mask.rows;
    std::vector<QRect> rects;
    std::vector<int> band, cur;
    int band_top = 0;
    auto flush = [&](int bottom) {
        const int height = bottom - band_top;
        for (size_t i = 0; i < band.size(); i += 2)
            rects.emplace_back(band[i], band_top, band[i + 1] - band[i], height);
    };
    for (int y = 0; y < h; ++y) {
        row_runs(mask.ptr<uchar>(y), w, cur);
        if (cur == band && y > 0) continue;  // the band grows by this row
        flush(y);
        band.swap(cur);
        band_top = y;
    }
    flush(h);
    if (rects.empty()) return QRegion();
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

bool restore_outside_within(QImage& layer, const QImage& backup, const cv::Mat& mask,
                          const QRect& area) {
    if (backup.size() != layer.size() || backup.format() != layer.format() || layer.depth() != 32)
        return false;
    if (mask.rows != layer.height() || mask.cols != layer.width() || mask.type() != CV_8UC1)
        return false;
    const QRect r = area.intersected(layer.rect());
    if (r.isEmpty()) return false;
    // Runs of unset mask pixels are compared as a whole and copied only when
    // they differ, so an untouched layer is not detached from images that
    // share it and most of the work is two streaming reads.
    const int x_end = r.right() + 1;
    uchar* wbits = nullptr;
    qsizetype wbpl = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const uchar* b = backup.constScanLine(y);
        int x = r.left();
        while (x < x_end) {
            x = skip_while(m, x, x_end, true);  // inside the mask: the drawing stays
            const int x0 = x;
            x = skip_while(m, x, x_end, false);
            if (x == x0) continue;
            const size_t off = static_cast<size_t>(x0) * 4;
            const size_t len = static_cast<size_t>(x - x0) * 4;
            const uchar* l = (wbits ? wbits + y * wbpl : layer.constScanLine(y)) + off;
            if (std::memcmp(l, b + off, len) == 0) continue;
            if (!wbits) {
                wbits = layer.bits();
                wbpl = layer.bytesPerLine();
            }
            std::memcpy(wbits + y * wbpl + off, b + off, len);
        }
    }
    return true;
}

QRect mask_bounds(const cv::Mat& mask) {
    if (mask.empty() || mask.type() != CV_8UC1) return QRect();
    // A single-channel image reads as the set of its nonzero pixels.
    const cv::Rect b = cv::boundingRect(mask);
    if (b.width <= 0 || b.height <= 0) return QRect();
    return QRect(b.x, b.y, b.width, b.height);
}
