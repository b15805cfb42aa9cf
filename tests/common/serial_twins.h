#pragma once
// Images that report the same QImage::cacheKey() as another, as images do
// once the toolkit's 32-bit image serials have come round (after 2^32
// buffers); made in a test by narrowing the serials the program sees.
#include <QImage>
#include <functional>

#include "app/content_id.h"

struct NarrowSerials {
    explicit NarrowSerials(int bits) { content_id_testing::set_serial_bits(bits); }
    ~NarrowSerials() { content_id_testing::set_serial_bits(32); }
    NarrowSerials(const NarrowSerials&) = delete;
    NarrowSerials& operator=(const NarrowSerials&) = delete;
};

// Calls `make` until an image reports cacheKey `key` (so `make` must write
// its images as the one that had it was written); a null image if none does.
inline QImage serial_twin(qint64 key, const std::function<QImage()>& make) {
    for (int i = 0; i < (1 << 16); ++i) {
        // One serial more every other try, so a maker that uses an even
        // number of serials still meets every one.
        if (i % 2) (void)QImage(1, 1, QImage::Format_Alpha8);
        QImage img = make();
        if (content_id_testing::cache_key(img) == key) return img;
    }
    return QImage();
}

inline QImage serial_twin(const QImage& like, const std::function<QImage()>& make) {
    return serial_twin(content_id_testing::cache_key(like), make);
}
