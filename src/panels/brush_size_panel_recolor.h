#pragma once
// The line recolour on rows of premultiplied 32-bit pixels: every pixel
// with alpha above 0 takes one colour and keeps its alpha, exactly as
// converting to straight ARGB, setting red, green and blue and converting
// back would give; pixels of alpha 0 keep their stored values.
#include <QColor>
#include <QRgb>
#include <array>

struct LineRecolor {
    std::array<QRgb, 256> by_alpha{};  // the premultiplied result for each alpha
    explicit LineRecolor(const QColor& color);
};

// Whether any of `rows` rows of `width` pixels, `bpl` bytes apart, has a
// pixel with alpha above 0 that the recolour changes (one not in its
// colour already).
bool rows_need_recolor(const uchar* data, qsizetype bpl, int width, int rows, const LineRecolor& r);
// Recolours those rows in place.
void recolor_line_rows(uchar* data, qsizetype bpl, int width, int rows, const LineRecolor& r);
