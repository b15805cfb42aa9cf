#pragma once
// Region masks of the fill tools besides the bucket fill: alpha tests of
// layers, the wall image, the gap-closed open area, the same-colour area, the
// enclosed areas and the alternate-cell areas; and writing a colour through
// a mask.
//
// Masks are CV_8UC1, 0 or MASK_ON. A region comes with the bounding box of
// its pixels so writers scan only that box; an empty box means no pixel.
#include <QColor>
#include <QImage>
#include <opencv2/core.hpp>

struct RegionMask {
    cv::Mat mask;  // canvas-sized; zero outside `box`
    cv::Rect box;
    bool empty() const { return box.empty(); }
};

// ORs MASK_ON into `acc` (CV_8UC1) where the alpha of `img` is above `above`.
// Only the part of the image that overlaps `acc` is read, so a layer of
// another size counts as transparent where it does not reach.
void or_alpha_above(cv::Mat& acc, const QImage& img, int above);

// The canvas-sized (w x h) mask of alpha above `above`.
cv::Mat alpha_above_mask(const QImage& img, int above, int w, int h);

bool any_pixel(const cv::Mat& mask);

// The wall picture of a wall mask: opaque black on the mask, opaque white
// elsewhere, in the layer format.
QImage wall_image(const cv::Mat& wall_mask);

// The 4-connected open area (pixels not in `dark`) at (x, y) after closing
// gaps: with gap > 0 the dark pixels are first dilated, with gap < 0 eroded,
// by an elliptic kernel of size 2|gap| + 1; a click that is not open is then
// moved to the first open pixel of the squares of half-size 1 to |gap| + 2
// (row by row from the top left). With gap 0 a click on a dark pixel gives
// nothing. A click outside the mask gives nothing.
RegionMask gap_closed_area(const cv::Mat& dark, int x, int y, int gap);

// The 4-connected area at (x, y) of pixels with alpha above 10 whose straight
// blue, green and red equal those of the clicked pixel exactly. Nothing when
// the click is outside the image or its alpha is 10 or less.
RegionMask same_color_area(const QImage& layer, int x, int y);

// Open pixels (not in `dark`) whose 4-connected area does not reach the
// first or last row or column: the closed regions of a line drawing.
cv::Mat enclosed_open_mask(const cv::Mat& dark);

// The alternate-cell areas. The areas are the 4-connected parts of the
// canvas off both line masks; labels are grown into the colour lines (never
// into black lines) by `radius_for_color_lines` steps, areas whose grown
// labels touch are neighbours, and the result holds the areas at an even
// number of steps from the clicked one. Empty when the click lies on a line
// or outside the masks.
cv::Mat alternate_cells_mask(const cv::Mat& black_mask, const cv::Mat& color_mask, int x, int y);

// Steps of the label growth for a colour-line mask: half the width of its
// thickest line plus 2 (from the Euclidean 5 x 5 distance transform),
// between 2 and 30.
int radius_for_color_lines(const cv::Mat& color_mask);

// The straight-alpha colour as a layer-format (premultiplied) word.
QRgb layer_word(const QColor& c);

// Writes `word` (a layer-format pixel) into `layer` on the mask's pixels
// inside `box` whose alpha is at most `max_alpha`, in place; returns how many
// were written. The image is touched (a shared one detaches, a layer in
// another format is converted) only when there is a pixel to write.
int write_masked(QImage& layer, const cv::Mat& mask, const cv::Rect& box, QRgb word,
                 int max_alpha = 255);
int write_masked(QImage& layer, const cv::Mat& mask, QRgb word);
