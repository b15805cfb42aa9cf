#pragma once
// A PNG writer for one large picture (a 4096 x 4096 still, a sprite sheet):
// the rows are cut into strips that are filtered and deflated on the free
// threads of a pool and joined into one zlib stream (each strip ends on a
// byte boundary with a sync flush; the checksums are combined). Same pixels
// as encode_png_fast (8-bit RGBA, straight alpha, Up filter, run-length
// search of zlib).
#include <QByteArray>
#include <QImage>

class QThreadPool;

// Empty bytes when the image is null or memory runs out.
QByteArray encode_png_parallel(const QImage& img, QThreadPool* pool);
