#pragma once
// Selection masks meeting layer images: the clip region of a mask and the
// restore of a layer outside a mask from a copy taken before drawing.
// Masks are CV_8UC1, nonzero for set, the size of the layer.
#include <QImage>
#include <QRect>
#include <QRegion>
#include <opencv2/core.hpp>

// The region of exactly the set pixels of `mask`: one rectangle per run of
// set pixels, rows with the same runs merged into one band, so the region
// is built in a single call in the toolkit's own banded form (uniting
// rectangles one by one costs quadratic time on large masks).
QRegion mask_to_region(const cv::Mat& mask);

// Whether `mask` exists and has a set pixel.
bool mask_has_any(const cv::Mat& mask);

// Inside `area` (clipped to the layer), every pixel of `layer` where `mask`
// is not set takes the stored value of `backup` (the same size and format:
// the layer as it was before drawing). Pixels under set mask entries keep
// the drawing. An empty area, or a backup of another size or format,
// changes nothing; returns whether anything was compared.
bool restore_outside_within(QImage& layer, const QImage& backup, const cv::Mat& mask,
                          const QRect& area);

// Bounding box of the set pixels of `mask` (empty when none).
QRect mask_bounds(const cv::Mat& mask);
