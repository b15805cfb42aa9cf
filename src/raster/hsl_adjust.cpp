/*
 * Shifts layer rows in hue, saturation and lightness: each premultiplied pixel is made straight,
 * taken through HSL in floats and premultiplied again. hsl_shift_rows drives the loop and
 * hsl_shift_pixel does the colour arithmetic, leaning on floored_mod to keep hues from going
 * negative. Nothing is kept between calls, so a row comes out the same however the rows are
 * divided. any_alpha is a separate scan that stops at the first row with a non-transparent pixel.
 */
#include "raster/hsl_adjust.h"

#include <algorithm>

#include "app/premul_tables.h"
#include <cmath>

namespace {

// The floored modulo of the array arithmetic: the result takes the sign of
// the divisor (and can round up to the divisor itself).
inline float floored_mod(float a, float b) {
    float m = std::fmod(a, b);
    if (m != 0.0f) {
        // fmod keeps the sign of a, so a hue of -30 mod 360 arrives as -30 and becomes 330 here.
        if ((b < 0.0f) != (m < 0.0f)) m += b;
    } else {
        m = std::copysign(0.0f, b);
    }
    return m;
}

inline float clip01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

inline int to_byte(float v) {
    v = std::min(std::max(v, 0.0f), 255.0f);
    return static_cast<int>(v);
}

}  // namespace

QRgb hsl_shift_pixel(QRgb px, const HslShift& s) {
    const float eps = static_cast<float>(1e-09);
    const float r = static_cast<float>(qRed(px)) / 255.0f;
    const float g = static_cast<float>(qGreen(px)) / 255.0f;
    const float b = static_cast<float>(qBlue(px)) / 255.0f;
    const float cmax = std::max(std::max(r, g), b);
    const float cmin = std::min(std::min(r, g), b);
    const float delta = cmax - cmin;
    float L = (cmax + cmin) / 2.0f;
    float S = delta == 0.0f ? 0.0f : delta / (1.0f - std::fabs(2.0f * L - 1.0f) + eps);
    S = clip01(S);
    float H = 0.0f;
    // A grey has no hue and stays at 0, so raising its saturation with no hue shift tints it red.
    // When two channels tie for the maximum the later test wins, with the same angle: yellow gives
    // 60 from both.
    if (delta > 0.0f) {
        if (cmax == r) H = 60.0f * floored_mod((g - b) / (delta + eps), 6.0f);
        if (cmax == g) H = 60.0f * ((b - r) / (delta + eps) + 2.0f);
        if (cmax == b) H = 60.0f * ((r - g) / (delta + eps) + 4.0f);
    }
    H = floored_mod(H + static_cast<float>(s.hue), 360.0f);
    S = clip01(S + static_cast<float>(s.sat / 100.0));
    L = clip01(L + static_cast<float>(s.lgt / 100.0));

    const float C = (1.0f - std::fabs(2.0f * L - 1.0f)) * S;
    const float X = C * (1.0f - std::fabs(floored_mod(H / 60.0f, 2.0f) - 1.0f));
    const float m = L - C / 2.0f;
    // The % 6 folds a hue that rounded up to 360 back into sector 0. Pure red shifted by 90 has C
    // = 1, X = 0.5, m = 0 and sector 1, giving (127, 255, 0).
    const int sector = static_cast<int>(H / 60.0f) % 6;
    float r1 = 0, g1 = 0, b1 = 0;
    switch (sector) {
        case 0: r1 = C; g1 = X; break;
        case 1: r1 = X; g1 = C; break;
        case 2: g1 = C; b1 = X; break;
        case 3: g1 = X; b1 = C; break;
        case 4: r1 = X; b1 = C; break;
        default: r1 = C; b1 = X; break;
    }
    return qRgba(to_byte((r1 + m) * 255.0f), to_byte((g1 + m) * 255.0f), to_byte((b1 + m) * 255.0f),
                 qAlpha(px));
}

void hsl_shift_rows(const QImage& src, uchar* dst, qsizetype dst_bpl, const HslShift& s, int y0,
                    int y1) {
    const int w = src.width();
    const PremulTables& t = premul_tables();
    // Fill layers are mostly runs of one colour: the last result is kept.
    QRgb last_in = 0, last_out = 0;
    bool have_last = false;
    for (int y = y0; y < y1; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        // y counts from the top of the image, so dst must point at row 0, not at row y0.
        auto* out = reinterpret_cast<QRgb*>(dst + y * dst_bpl);
        for (int x = 0; x < w; ++x) {
            const QRgb px = in[x];
            if (qAlpha(px) == 0) {
                out[x] = px;
                continue;
            }
            if (!have_last || px != last_in) {
                last_in = px;
                last_out = to_premul(hsl_shift_pixel(to_straight(px, t), s), t);
                have_last = true;
            }
            out[x] = last_out;
        }
    }
}

bool any_alpha(const QImage& img) {
    if (img.isNull() || img.depth() != 32) return false;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QRgb acc = 0;
        // OR-ing whole pixels leaves the alpha byte non-zero exactly when some pixel of the row
        // has alpha.
        for (int x = 0; x < img.width(); ++x) acc |= row[x];
        if (acc & 0xff000000u) return true;
    }
    return false;
}
