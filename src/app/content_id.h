#pragma once
// Content identity of images: what every cache, sharing and staleness check
// of the program keys on when it asks "is this still the same pixels?".
//
// QImage::cacheKey() alone cannot answer that over a long session: its
// serial half is a 32-bit counter of image buffers, which the toolkit wraps
// after 2^32 of them (a few million frame steps), so a new layer can report
// the key that a layer parked hours ago had. Here an image gets a 64-bit
// number from a counter of our own instead, and keeps it only while it is
// provably the same buffer, unwritten: the same key, the same memory and
// geometry, and no serial that could repeat its key handed out since it was
// last seen. Anything in doubt gets a new number: a cache misses or a layer
// is packed again, never is one picture taken for another.
//
// Widget-free (Qt Gui only); any thread.
#include <QImage>

using ContentId = qint64;  // 0 for a null image, else at least 1; never reused

// Equal for an image and its shallow copies while none of them is written;
// a write through any of them (bits(), scanLine(), fill(), a painter) gives
// the writer a new identity.
ContentId content_id(const QImage& img);

// A fresh identity, for a picture of our own that keeps one through the
// writes that build it (the view's tiled pictures).
ContentId new_content_id();

// Whether `a` and `b` are, now, one image: the same buffer, unwritten since
// they were copied from each other. Both being alive makes this exact and
// cheap; for an image that may be gone, remember content_id() instead.
bool same_buffer(const QImage& a, const QImage& b);

namespace content_id_testing {
// Makes the toolkit's image serials look `bits` wide (32 is the toolkit's
// own width), so that tests see serials repeat after 2^bits images instead
// of 2^32; 32 restores the real keys.
void set_serial_bits(int bits);
// The next identity handed out (ids must not be squeezed into 32 bits anywhere).
void set_next_id(ContentId next);
// QImage::cacheKey() as the program sees it (with the narrowed serial).
qint64 cache_key(const QImage& img);
}  // namespace content_id_testing
