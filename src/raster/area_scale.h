#pragma once
// Scaling a picture down by area averaging: each pixel of the small picture
// is the mean of the source pixels it covers, a pixel cut by its border
// counting by the part of it that lies inside. A line much thinner than the
// scale step still leaves its tint, where picking one source pixel per step
// drops it or keeps it by chance. Along an axis where the small picture is
// the larger (pixel art), each pixel takes the source pixel its centre lies
// in, so pixel edges stay sharp.
//
// Pixels are premultiplied 32-bit (the layer format). Averaging
// premultiplied values weighs every colour by its own coverage, so a line on
// transparency keeps its colour and only its alpha thins out (averaging
// straight values would darken it towards the black of transparent pixels).
//
// The arithmetic is exact integer arithmetic, rounded once at the end (half
// to even), so the result does not depend on how the rows are cut into bands
// or shared out between threads. Widget-free; any thread.
#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <vector>

class QThreadPool;

// The size a w x h picture takes inside a box_w x box_h box, its aspect
// kept and one side equal to the box's (the toolkit's keep-aspect rule), at
// least 1 x 1.
QSize area_fit_size(int w, int h, int box_w, int box_h);

// Where the source columns and rows fall in a scale of w x h to tw x th.
class AreaScale {
public:
    AreaScale(int w, int h, int tw, int th);
    int w() const { return w_; }
    int h() const { return h_; }
    int tw() const { return tw_; }
    int th() const { return th_; }
    // The source rows that small row i covers (wholly or in part): [first, last].
    int row_first(int i) const { return rows_[static_cast<size_t>(i)].first; }
    int row_last(int i) const { return rows_[static_cast<size_t>(i)].last; }

    // One small column or row: source pixels first..last, the inner ones
    // whole (weight `full`), the two ends weighted by the part inside.
    struct Span {
        int first = 0, last = 0;
        uint32_t w_first = 0, w_last = 0;  // equal when first == last
    };
    const Span& column(int j) const { return cols_[static_cast<size_t>(j)]; }
    const Span& row(int i) const { return rows_[static_cast<size_t>(i)]; }
    // Weight of a whole source pixel along x (tw) and along y (th).
    uint32_t full_x() const { return static_cast<uint32_t>(tw_); }
    uint32_t full_y() const { return static_cast<uint32_t>(th_); }

private:
    int w_, h_, tw_, th_;
    std::vector<Span> cols_, rows_;
};

// The sums of one small row while its source rows come in, in any order.
class AreaRowSum {
public:
    AreaRowSum(const AreaScale& s, int i);
    // Adds source row y (row_first(i) <= y <= row_last(i)): w premultiplied
    // pixels. Rows never added count as transparent.
    void add(int y, const uchar* row);
    // Adds the rows another sum of the same small row has taken in.
    void merge(const AreaRowSum& other);
    // The small row: tw premultiplied pixels.
    void finish(uchar* out) const;
    int row() const { return i_; }

private:
    const AreaScale& s_;
    int i_;
    std::vector<uint64_t> acc_;  // tw x (b, g, r, a)
};

// Source rows [y0, y0 + n) of the picture being scaled: drawn into
// `scratch` (w x n, the layer format, contents undefined) and returned, or
// any other image of those rows (a view of rows already at hand). Called on
// several threads at once, each with its own scratch.
using AreaRows = std::function<QImage(int y0, int n, QImage& scratch)>;

// The tw x th area mean of a w x h picture that `rows` draws a band at a
// time; small rows are made in parallel on `pool` (the program's pool when
// null), so the whole picture never exists at once. `rows` may throw; the
// exception comes out here.
QImage area_scaled(int w, int h, int tw, int th, const AreaRows& rows, QThreadPool* pool = nullptr);
// Several pictures of the same w x h made in one pass: each band of source
// rows is drawn for every picture while what they are drawn from is still
// in the cache (a frame and its cells read the same layers).
struct AreaPicture {
    AreaRows rows;
    int tw = 0, th = 0;
};
std::vector<QImage> area_scaled(int w, int h, const std::vector<AreaPicture>& pictures, QThreadPool* pool = nullptr,
                                int max_helpers = 64);
// The same of a whole picture (any 32-bit format is read as the layer
// format's bytes; other formats are converted first).
QImage area_scaled(const QImage& img, int tw, int th, QThreadPool* pool = nullptr);
