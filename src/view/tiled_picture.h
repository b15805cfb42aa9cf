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

#include "app/content_id.h"

class QPainter;
class QThreadPool;

class TiledPicture {
public:
    static constexpr int TILE = 128;
    // Draws the picture's content of one rectangle (a run of missing tiles
    // in one tile row), in picture coordinates, with the painter given. The
    // rectangle has been cleared to transparent and the painter is in
    // source-over. Runs may be built at the same time on several threads,
    // so a recipe only reads what it was given.
    using Recipe = std::function<void(QPainter&, const QRect&)>;

    TiledPicture() = default;
    TiledPicture(int w, int h);
    // A picture made elsewhere (in LAYER_FORMAT): the tiles that `built`
    // covers whole count as built, the others are still to be built.
    TiledPicture(QImage made, const QRect& built);

    bool is_null() const { return img_.isNull(); }
    QSize size() const { return img_.size(); }
    const QImage& image() const { return img_; }
    bool complete() const { return !img_.isNull() && missing_ == 0; }
    // Identity of the picture for its whole life (tiles being built do not
    // change it); never shared with another picture.
    ContentId serial() const { return id_; }

    // Whether a tile that meets `need` is still to be built.
    bool missing_in(const QRect& need) const;
    // Builds every missing tile that meets `need`, helped by the free
    // threads of `pool` when one is given.
    void ensure(const QRect& need, const Recipe& build, QThreadPool* pool = nullptr);

private:
    QImage img_;
    ContentId id_ = 0;
    const uchar* buffer_ = nullptr;  // img_'s memory when id_ was given
    std::vector<unsigned char> done_;
    int cols_ = 0;
    int rows_ = 0;
    int missing_ = 0;
};

// The tiles of a w x h picture that meet `r`, as one rectangle.
QRect tiles_meeting(const QRect& r, int w, int h);

// Paints into rows [rect.top(), rect.bottom()] of `img` through a painter of
// its own, in `img`'s coordinates, so that several threads can paint
// different rows or columns of one image at once.
void paint_rows(QImage& img, uchar* bits, const QRect& rect,
                const std::function<void(QPainter&)>& paint);
