#pragma once
// A fast PNG reader for the layout layers are saved in (8-bit RGBA, not
// interlaced, see png_encode.h). Qt's reader is bound by zlib's inflate at
// about 300 MB/s; this inflates with libdeflate, several times faster, and
// undoes the row filters itself. Every file it does not take is left to
// Qt's reader, so it changes which files open nowhere: a file it decodes
// gives the same pixels Qt's reader and the conversion to LAYER_FORMAT give.
//
// It takes only IHDR (8-bit RGBA, no interlace, the expected size within
// the project's budget), IDAT chunks in one run, IEND, and ancillary chunks
// that do not change pixels (pHYs, tEXt, zTXt, iTXt, tIME). Every chunk's
// length is bounded by the bytes left and its CRC checked; the inflated rows
// must be exactly height * (1 + 4 * width) bytes, each starting with a
// filter byte 0 to 4.
#include <QByteArray>
#include <QImage>
#include <QSize>

// The layer in LAYER_FORMAT, or a null image when the file is not one this
// reader takes (the caller then asks Qt's reader, which decides). Throws
// std::bad_alloc when the layer's memory cannot be had.
QImage decode_png_fast(const QByteArray& png, QSize size);
