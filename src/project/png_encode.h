#pragma once
// A fast PNG writer for layer images. Qt's writer spends about 100 ms in
// row conversion and filtering on every 1920 x 1080 layer, whatever its
// compression setting; saving a project writes thousands of layers. This
// writes the same pixels (8-bit RGBA, straight alpha, as Qt's own
// conversion gives them) as a standard PNG file any reader opens.
#include <QByteArray>
#include <QImage>

// Empty bytes when the image is null or memory runs out.
QByteArray encode_png_fast(const QImage& img);
