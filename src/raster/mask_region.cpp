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

}  // namespace

bool mask_has_any(const cv::Mat& mask) { return !mask.empty() && cv::countNonZero(mask) > 0; }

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
    // Find the first pixel that differs before writing, so an untouched
    // layer is not detached from images that share it.
    bool writing = false;
    uint32_t* lrow_base = nullptr;
    qsizetype lbpl = layer.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const auto* b = reinterpret_cast<const uint32_t*>(backup.constScanLine(y));
        const auto* lc = reinterpret_cast<const uint32_t*>(layer.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            if (m[x] || lc[x] == b[x]) continue;
            if (!writing) {
                lrow_base = reinterpret_cast<uint32_t*>(layer.bits());
                lbpl = layer.bytesPerLine();
                writing = true;
            }
            uint32_t* l = reinterpret_cast<uint32_t*>(reinterpret_cast<uchar*>(lrow_base) + y * lbpl);
            l[x] = b[x];
            lc = l;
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
