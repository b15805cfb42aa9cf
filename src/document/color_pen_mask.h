#pragma once
// Hiding colour-pen colours: a copy of a colour-line layer in which every
// pixel within 30 per channel of a hidden colour (straight colour values,
// alpha above 10) is fully transparent. Widget-free and thread-safe.
#include <QImage>
#include <QSet>
#include <QString>

inline constexpr int COLOR_PEN_TOLERANCE = 30;
inline constexpr int COLOR_PEN_MIN_ALPHA = 10;  // alpha must be above this to match

// A new LAYER_FORMAT image; `layer` is left unchanged. Colours are "#rrggbb".
QImage color_pen_masked(const QImage& layer, const QSet<QString>& hidden);
