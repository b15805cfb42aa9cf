#pragma once
// Hue, saturation and lightness shift of layer pixels, in 32-bit floating
// point: the hue in degrees (added, then taken mod 360), saturation and
// lightness on their 0..1 scale (added, then clamped), back to red, green
// and blue truncated to whole values.
#include <QImage>
#include <QRgb>

struct HslShift {
    int hue = 0;  // degrees, -180..180
    int sat = 0;  // hundredths, -100..100
    int lgt = 0;  // hundredths, -100..100
};

// The shifted straight colour of a straight-alpha pixel; alpha is kept.
QRgb hsl_shift_pixel(QRgb straight, const HslShift& s);
// Rows [y0, y1) of `src` (premultiplied ARGB32) shifted into the rows of
// `dst` (the same width, `dst_bpl` bytes apart; premultiplied); pixels with
// alpha 0 are copied as they are. Safe on worker threads for disjoint rows
// (raw rows, so no image is detached there).
void hsl_shift_rows(const QImage& src, uchar* dst, qsizetype dst_bpl, const HslShift& s, int y0,
                    int y1);
// Whether any pixel of `img` (32 bits a pixel) has alpha above 0.
bool any_alpha(const QImage& img);
