#pragma once
// Fixtures of the selection tests: small documents with painted rectangles,
// pixel counts and byte-exact comparisons of a frame's layers.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "app/cell_names.h"
#include "app/layer_image.h"
#include "document/canvas.h"

namespace sel_test {

inline const QColor INK{0, 0, 0};
inline const QColor RED{220, 30, 30};
inline const QColor BLUE{30, 30, 220};
inline const QColor PAINT{240, 180, 120};
inline const QColor HALF{40, 80, 120, 100};  // partial alpha

// A document of w x h with `n_cells` cells (A first).
inline std::unique_ptr<Canvas> make_doc(int w = 40, int h = 30, int n_cells = 1) {
    auto c = std::make_unique<Canvas>(w, h);
    while (static_cast<int>(c->cells.size()) < n_cells) c->_add_cell();
    return c;
}

// Paints `r` of layer `li` of the current frame with `col`, alpha included.
inline void paint(Canvas& c, int li, const QRect& r, const QColor& col) {
    QImage& img = c.current_layers()[li];
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, col);
}

inline quint32 raw(const QImage& img, int x, int y) {
    return reinterpret_cast<const quint32*>(img.constScanLine(y))[x];
}
inline quint32 raw_at(Canvas& c, int li, int x, int y) { return raw(c.current_layers()[li], x, y); }
inline int alpha_at(Canvas& c, int li, int x, int y) { return static_cast<int>(raw_at(c, li, x, y) >> 24); }

inline int opaque_count(const QImage& img_in) {
    if (img_in.isNull()) return 0;
    const QImage img = to_layer_format(img_in);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += raw(img, x, y) >> 24 ? 1 : 0;
    return n;
}

inline int opaque_in_pieces(const Canvas& c) {
    int n = 0;
    for (auto& [li, piece] : c.sel_pixmap_layers) n += opaque_count(piece);
    return n;
}

inline int mask_count(const cv::Mat& m) {
    if (m.empty()) return 0;
    int n = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) n += m.at<uchar>(y, x) ? 1 : 0;
    return n;
}

inline cv::Mat rect_mask(const Canvas& c, const QRect& r) {
    cv::Mat m = cv::Mat::zeros(c.H, c.W, CV_8UC1);
    const QRect k = r & QRect(0, 0, c.W, c.H);
    if (!k.isEmpty()) m(cv::Rect(k.x(), k.y(), k.width(), k.height())).setTo(MASK_ON);
    return m;
}

// Every layer of the current frame as its stored bytes.
inline std::vector<QByteArray> frame_bytes(Canvas& c) {
    std::vector<QByteArray> out;
    for (const QImage& img : c.current_layers()) {
        const QImage l = to_layer_format(img);
        QByteArray b;
        for (int y = 0; y < l.height(); ++y)
            b.append(reinterpret_cast<const char*>(l.constScanLine(y)), l.width() * 4);
        out.push_back(b);
    }
    return out;
}

// A drawing over every cell: each cell's line, colour and fill layers hold
// rectangles of their own colours, one of them half transparent.
inline void draw_scene(Canvas& c) {
    int k = 0;
    for (const CellInfo& cell : c.cells) {
        paint(c, cell.line, QRect(2 + k, 3, 12, 2), INK);
        paint(c, cell.line, QRect(2 + k, 3, 2, 10), INK);
        paint(c, cell.color, QRect(5 + k, 6, 6, 5), RED);
        paint(c, cell.shadow, QRect(4, 5 + k, 20, 8), PAINT);
        paint(c, cell.shadow, QRect(20, 14, 5, 4), HALF);
        k += 3;
    }
    paint(c, LAYER_ROUGH, QRect(0, 0, c.W, c.H), QColor(200, 100, 100, 180));
}

inline bool floating(const Canvas& c) { return c.sel_origin.has_value() && !c.sel_pixmap_layers.empty(); }

}  // namespace sel_test
