#pragma once
// A canvas-sized picture made on demand, tile by tile: a paint asks for the
// part of the canvas it shows and only the tiles still missing there are
// built, each by the owner's recipe. Built tiles stay until the picture is
// dropped, so the cost of a picture follows what has been looked at, not the
// canvas size.
//
// The image is allocated without being cleared; a tile's pixels are defined
// once it is built. Only complete pictures are ever shared (handed to the
// document's composite cache): building never runs on a shared image.
#include <QImage>
#include <QRect>
#include <functional>
#include <vector>

class QPainter;

class TiledPicture {
public:
    static constexpr int TILE = 128;
    // Draws the picture's content of one rectangle (a run of missing tiles
    // in one tile row) with the painter given. The rectangle has been
    // cleared to transparent and the painter is in source-over.
    using Recipe = std::function<void(QPainter&, const QRect&)>;

    TiledPicture() = default;
    TiledPicture(int w, int h);

    bool is_null() const { return img_.isNull(); }
    QSize size() const { return img_.size(); }
    const QImage& image() const { return img_; }
    bool complete() const { return !img_.isNull() && missing_ == 0; }
    // Identity of the picture for its whole life (tiles being built do not
    // change it); never shared with another picture.
    qint64 serial() const { return img_.cacheKey() >> 32; }

    // Builds every missing tile that meets `need`.
    void ensure(const QRect& need, const Recipe& build);

private:
    QImage img_;
    std::vector<unsigned char> done_;
    int cols_ = 0;
    int rows_ = 0;
    int missing_ = 0;
};
