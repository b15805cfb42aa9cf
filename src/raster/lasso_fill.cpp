#include "raster/lasso_fill.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cstring>

#include "app/layer_image.h"

QImage lasso_fill(const QImage& pixmap, const std::vector<QPoint>& points, const QColor& fill_color) {
    // The painter detaches the shared copy before its first write, so the
    // caller's image keeps its pixels.
    QImage result = to_layer_format(pixmap);
    if (result.isNull()) return result;
    QPolygon poly;
    poly.reserve(static_cast<qsizetype>(points.size()));
    for (const QPoint& p : points) poly.append(p);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(fill_color, Qt::SolidPattern));
    painter.drawPolygon(poly, Qt::OddEvenFill);
    painter.end();
    return result;
}

void _overwrite_pixmap(QImage& dst_pixmap, const BgraArray& src_arr) {
    if (dst_pixmap.isNull() || src_arr.type() != CV_8UC4 || src_arr.dims != 2 || src_arr.empty())
        return;
    // The array's pixels as the destination stores them: a wrap of its rows
    // (no copy) converted once to the destination's format.
    const QImage wrap(src_arr.data, src_arr.cols, src_arr.rows, static_cast<qsizetype>(src_arr.step[0]),
                      QImage::Format_ARGB32);
    if (dst_pixmap.depth() % 8 != 0) {
        QPainter painter(&dst_pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, wrap);
        return;
    }
    const QImage src = wrap.convertToFormat(dst_pixmap.format());
    const int w = std::min(dst_pixmap.width(), src.width());
    const int h = std::min(dst_pixmap.height(), src.height());
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(src.depth() / 8);
    for (int y = 0; y < h; ++y) std::memcpy(dst_pixmap.scanLine(y), src.constScanLine(y), bytes);
}
