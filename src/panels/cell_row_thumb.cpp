// Cell thumbnails: the cell's layers over white, scaled down by nearest
// neighbour. Nearest-neighbour scaling only picks pixels, and compositing
// works pixel by pixel, so picking the pixels of each layer first and
// compositing the few picked ones gives the same picture as compositing
// the whole canvas and scaling it, at a cost that does not grow with the
// canvas.
#include <QPainter>
#include <algorithm>

#include "app/layer_image.h"
#include "panels/cell_row.h"

namespace {

// The composite's format: the layer format, which the painter blends
// without conversion.
constexpr QImage::Format THUMB_FORMAT = QImage::Format_ARGB32_Premultiplied;

// Source index of every target pixel along one axis, read back from the
// toolkit's own scaling of an image whose pixels spell their index (opaque,
// so the premultiplied values are the index itself).
std::vector<int> sampled_indices(int source, int target, bool along_x) {
    QImage index(along_x ? source : 1, along_x ? 1 : source, THUMB_FORMAT);
    for (int i = 0; i < source; ++i) {
        const QRgb v = 0xff000000u | static_cast<QRgb>(i);
        if (along_x)
            reinterpret_cast<QRgb*>(index.scanLine(0))[i] = v;
        else
            reinterpret_cast<QRgb*>(index.scanLine(i))[0] = v;
    }
    const QImage scaled = index.scaled(along_x ? target : 1, along_x ? 1 : target,
                                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
    std::vector<int> out(static_cast<size_t>(target));
    for (int t = 0; t < target; ++t) {
        const QRgb v = along_x ? reinterpret_cast<const QRgb*>(scaled.constScanLine(0))[t]
                               : reinterpret_cast<const QRgb*>(scaled.constScanLine(t))[0];
        out[static_cast<size_t>(t)] = std::clamp(static_cast<int>(v & 0xffffffu), 0, source - 1);
    }
    return out;
}

}  // namespace

ThumbSampling thumb_sampling(QSize source, QSize bound) {
    ThumbSampling s;
    s.source = source;
    if (source.isEmpty()) return s;
    s.target = source.scaled(bound, Qt::KeepAspectRatio);
    if (s.target.isEmpty()) return s;
    if (s.target == source) {  // the toolkit returns the picture itself
        for (int i = 0; i < source.width(); ++i) s.xs.push_back(i);
        for (int i = 0; i < source.height(); ++i) s.ys.push_back(i);
        return s;
    }
    s.xs = sampled_indices(source.width(), s.target.width(), true);
    s.ys = sampled_indices(source.height(), s.target.height(), false);
    return s;
}

QImage cell_thumbnail(const std::vector<QImage>& layers, const ThumbSampling& sampling) {
    const QSize t = sampling.target;
    if (t.isEmpty()) return {};
    QImage out(t, THUMB_FORMAT);
    out.fill(Qt::white);
    QPainter p(&out);
    QImage picked(t, THUMB_FORMAT);
    for (const QImage& layer : layers) {
        if (layer.isNull() || layer.size() != sampling.source) continue;
        const QImage src = layer.depth() == 32 ? layer : layer.convertToFormat(THUMB_FORMAT);
        if (picked.format() != src.format()) picked = QImage(t, src.format());
        for (int y = 0; y < t.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(sampling.ys[static_cast<size_t>(y)]));
            auto* dst = reinterpret_cast<QRgb*>(picked.scanLine(y));
            for (int x = 0; x < t.width(); ++x) dst[x] = row[sampling.xs[static_cast<size_t>(x)]];
        }
        p.drawImage(0, 0, picked);
    }
    p.end();
    return out;
}

QImage cell_thumbnail_reference(const std::vector<QImage>& layers, QSize canvas, QSize bound) {
    if (canvas.isEmpty()) return {};
    QImage full(canvas, THUMB_FORMAT);
    full.fill(Qt::white);
    {
        QPainter p(&full);
        for (const QImage& layer : layers)
            if (!layer.isNull()) p.drawImage(0, 0, layer);
    }
    return full.scaled(bound, Qt::KeepAspectRatio, Qt::FastTransformation);
}
