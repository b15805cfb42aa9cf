#pragma once
// Exact colour replacement in premultiplied ARGB32 layer pixels, compared
// as straight (not premultiplied) colour: a pixel matches when its alpha is
// above 0 and its straight red, green and blue equal the source's.
#include <QImage>
#include <QRgb>

// Whether any of `rows` rows of `width` premultiplied pixels, `bpl` bytes
// apart, matches `src_rgb` (alpha ignored).
bool rows_hold_color(const uchar* data, qsizetype bpl, int width, int rows, QRgb src_rgb);
// Whether `layer` (32 bits a pixel, premultiplied) holds a match in rows
// [y0, y1).
bool layer_holds_color(const QImage& layer, QRgb src_rgb, int y0, int y1);
// Writes `dst` (straight ARGB, premultiplied on the way in) over every
// match of `rows` rows of `width` premultiplied pixels at `data`, `bpl`
// bytes apart; returns the number of pixels written. Safe on worker threads
// for disjoint rows.
qint64 replace_color_rows(uchar* data, qsizetype bpl, int width, int rows, QRgb src_rgb, QRgb dst);
