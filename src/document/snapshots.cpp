// Packing a frame's layers into an undo snapshot and back.
#include "document/canvas.h"

CompressedLayers Canvas::_compress_layers(const Frame& layers) {
    _blank_layer();  // makes sure the packer knows the current blank
    CompressedLayers out;
    out.reserve(static_cast<size_t>(layers.size()));
    for (const QImage& img : layers) out.push_back(_packer->pack(img));
    return out;
}

Frame Canvas::_decompress_layers(const CompressedLayers& compressed, const Frame* live) {
    Frame out;
    out.reserve(static_cast<qsizetype>(compressed.size()));
    for (size_t i = 0; i < compressed.size(); ++i) {
        const QImage* candidate =
            live && static_cast<qsizetype>(i) < live->size() ? &live->at(static_cast<qsizetype>(i)) : nullptr;
        out.append(_packer->unpack(compressed[i], candidate));
    }
    return out;
}
