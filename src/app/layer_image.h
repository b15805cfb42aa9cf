#pragma once
// The one place that decides how layer images are kept in memory.
//
// Layers are QImages in premultiplied ARGB32: the painter draws into that
// format without conversion (it is what a raster QPixmap holds), composites
// need no per-pixel multiply, and a pixel written with alpha 0 reads back as
// (0, 0, 0, 0), as a layer should. Conversions to straight-alpha BgraArrays go
// through _qimage_to_array / _array_to_qimage.
#include <QImage>

inline constexpr QImage::Format LAYER_FORMAT = QImage::Format_ARGB32_Premultiplied;

// A new fully transparent layer of w x h. Every call allocates; the document
// keeps one shared blank per canvas size where sharing serves.
QImage make_blank_layer(int w, int h);

// `img` in the layer format (a shallow copy when it already is).
QImage to_layer_format(const QImage& img);
