#pragma once
// The colour adjustment of one layer image, on worker threads.
#include <QImage>

#include "raster/hsl_adjust.h"

class QThreadPool;

// `layer` with every pixel of alpha above 0 shifted; `layer` itself (the
// same image) when it has none.
QImage shift_layer_hsl(const QImage& layer, const HslShift& s, QThreadPool* pool);
