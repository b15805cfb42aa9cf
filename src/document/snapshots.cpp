// Packing a frame's layers into an undo snapshot and back.
#include "document/canvas.h"

CompressedLayers Canvas::_compress_layers(const Frame& layers) {
    _blank_layer();  // makes sure the packer knows the current blank
    CompressedLayers out;
    out.reserve(static_cast<size_t>(layers.size()));
    for (const QImage& img : layers) out.push_back(_packer->pack(img));
    return out;
}

Frame Canvas::_decompress_layers(const CompressedLayers& compressed) {
    Frame out;
    out.reserve(static_cast<qsizetype>(compressed.size()));
    for (const CompressedLayer& rec : compressed) out.append(_packer->unpack(rec));
    return out;
}
