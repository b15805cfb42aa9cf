#pragma once
// Layer images as the file writers take them (RgbaImage: straight alpha,
// red, green, blue, alpha). Un-premultiplying goes through the toolkit's own
// tables (app/premul_tables.h), so each pixel is exactly what converting the
// image to straight ARGB and reordering its bytes gives.
#include <QImage>

#include "document/frame_list.h"
#include "formats/rgba_image.h"

// W x H of any 32-bit image; a null image gives an empty result.
RgbaImage layer_to_rgba(const QImage& img);

// A layer as the frame storage holds it: a whole image converted row by
// row, a parked record read a band of rows at a time (never made whole),
// a blank record as all zero. Any thread. Throws std::bad_alloc when
// memory runs out, std::runtime_error when a record does not unpack.
RgbaImage stored_layer_to_rgba(const StoredLayer& layer, int W, int H);
