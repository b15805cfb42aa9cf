#pragma once
// Premultiplying and un-premultiplying single pixels exactly as the
// toolkit's whole-image conversions do (its vector code rounds differently
// from the inline helpers of qrgb.h), so a pixel worked on alone agrees
// with the same pixel of a converted image.
#include <QRgb>

struct PremulTables {
    unsigned char straight[256][256];  // [alpha][premultiplied channel]
    unsigned char premul[256][256];    // [alpha][straight channel]
};

// Built once, on first use, from the toolkit's conversions; any thread.
const PremulTables& premul_tables();

inline QRgb to_straight(QRgb px, const PremulTables& t) {
    const unsigned a = qAlpha(px);
    const auto& row = t.straight[a];
    return qRgba(row[qRed(px)], row[qGreen(px)], row[qBlue(px)], int(a));
}

inline QRgb to_premul(QRgb px, const PremulTables& t) {
    const unsigned a = qAlpha(px);
    const auto& row = t.premul[a];
    return qRgba(row[qRed(px)], row[qGreen(px)], row[qBlue(px)], int(a));
}
