#include "app/pixel_array.h"

#include <cstring>

BgraArray _qimage_to_array(const QImage& qimg, bool /*copy*/) {
    const int w = qimg.width();
    const int h = qimg.height();
    BgraArray arr(h, w, CV_8UC4);
    if (w == 0 || h == 0) return arr;
    // One pass: convert straight into the array's rows without an
    // intermediate image when the source already is ARGB32.
    if (qimg.format() == QImage::Format_ARGB32) {
        const qsizetype row = static_cast<qsizetype>(w) * 4;
        for (int y = 0; y < h; ++y) std::memcpy(arr.ptr(y), qimg.constScanLine(y), row);
        return arr;
    }
    // The toolkit's own conversion (un-premultiplying, expanding palettes,
    // adding alpha 255), so results match every other converted image.
    QImage conv = qimg.convertToFormat(QImage::Format_ARGB32);
    const qsizetype row = static_cast<qsizetype>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(arr.ptr(y), conv.constScanLine(y), row);
    return arr;
}

QImage _array_to_qimage(const BgraArray& arr) {
    if (arr.type() != CV_8UC4 || arr.dims != 2) return QImage();
    const int w = arr.cols;
    const int h = arr.rows;
    QImage img(w, h, QImage::Format_ARGB32);
    if (img.isNull()) return img;
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), arr.ptr(y), row);
    return img;
}

cv::Mat image_view(const QImage& img) {
    Q_ASSERT(img.depth() == 32);
    return cv::Mat(img.height(), img.width(), CV_8UC4, const_cast<uchar*>(img.constBits()),
                   static_cast<size_t>(img.bytesPerLine()));
}

cv::Mat image_view_mut(QImage& img) {
    Q_ASSERT(img.depth() == 32);
    return cv::Mat(img.height(), img.width(), CV_8UC4, img.bits(),
                   static_cast<size_t>(img.bytesPerLine()));
}
