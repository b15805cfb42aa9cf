#pragma once
// Straight-alpha reads of layer images without converting the whole image.
//
// Layers are kept premultiplied, but the region operations compare straight
// colour values. Converting a 4096 x 4096 layer costs a full pass and a full
// copy; most of its pixels are opaque or fully transparent, where the two
// forms agree or are trivial, so reads un-premultiply only the pixels that
// need it, with the toolkit's own per-channel results.
#include <QImage>

#include <array>
#include <cstdint>

// unpremultiply_table()[a][c]: the straight value the toolkit's conversion
// from Format_ARGB32_Premultiplied to Format_ARGB32 gives a channel stored as
// c in a pixel of alpha a. Built once from that conversion itself (its
// vector path rounds differently from qUnpremultiply in a few hundred cases).
using UnpremultiplyTable = std::array<std::array<uint8_t, 256>, 256>;
const UnpremultiplyTable& unpremultiply_table();

// Read-only straight-alpha ARGB32 access to an image of any format. ARGB32
// and ARGB32_Premultiplied images are read in place (the image is held, so
// the memory stays valid); other formats are converted once.
class StraightPixels {
public:
    explicit StraightPixels(const QImage& img);

    int width() const { return w_; }
    int height() const { return h_; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

    // The stored word of row y (premultiplied when premultiplied() holds).
    const QRgb* row(int y) const {
        return reinterpret_cast<const QRgb*>(bits_ + static_cast<qsizetype>(y) * bpl_);
    }
    bool premultiplied() const { return table_ != nullptr; }

    // Pixel (x, y), in range, as the Format_ARGB32 conversion would hold it.
    QRgb at(int x, int y) const { return straighten(row(y)[x]); }
    int alpha(int x, int y) const { return qAlpha(row(y)[x]); }

    QRgb straighten(QRgb p) const {
        if (!table_) return p;
        const unsigned a = qAlpha(p);
        if (a == 255) return p;
        const auto& t = (*table_)[a];
        return qRgba(t[qRed(p)], t[qGreen(p)], t[qBlue(p)], static_cast<int>(a));
    }

private:
    QImage img_;
    int w_ = 0;
    int h_ = 0;
    const uchar* bits_ = nullptr;
    qsizetype bpl_ = 0;
    const UnpremultiplyTable* table_ = nullptr;
};
