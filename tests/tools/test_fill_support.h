#pragma once
// Fixtures of the fill tests: small documents whose layers are drawn as text.
#include <QColor>
#include <QImage>
#include <QPointF>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/constants.h"
#include "app/layer_image.h"
#include "common/pixel_fixture.h"
#include "document/canvas.h"

namespace fill_test {

inline const QColor BLACK{0, 0, 0};
inline const QColor BLUE{0, 0, 255};
inline const QColor RED{255, 0, 0};
inline const QColor PAINT{200, 100, 50};
inline const QColor FILL{10, 200, 30};

// Characters: '#' black, 'b' blue, 'r' red, 'p' PAINT; anything else clear.
inline const std::map<char, QColor>& palette() {
    static const std::map<char, QColor> p{{'#', BLACK}, {'b', BLUE}, {'r', RED}, {'p', PAINT}};
    return p;
}

// Rows of text as a layer of the canvas's size (short rows and missing rows
// are transparent).
inline QImage layer_from(const Canvas& c, const char* text,
                         const std::map<char, QColor>& colors = palette()) {
    const QImage small = from_ascii(text, colors);
    QImage img(c.W, c.H, LAYER_FORMAT);
    img.fill(Qt::transparent);
    for (int y = 0; y < std::min(c.H, small.height()); ++y)
        for (int x = 0; x < std::min(c.W, small.width()); ++x) img.setPixelColor(x, y, small.pixelColor(x, y));
    return img;
}

inline void set_layer(Canvas& c, int li, const char* text,
                      const std::map<char, QColor>& colors = palette()) {
    c.current_layers()[li] = layer_from(c, text, colors);
}

inline QColor pixel(const Canvas& c, int li, int x, int y) {
    return c.current_layers()[li].pixelColor(x, y);
}

// '#' where the layer's alpha is above 0, '.' elsewhere.
inline std::string painted_ascii(const Canvas& c, int li) {
    const QImage& img = c.current_layers()[li];
    std::string s;
    for (int y = 0; y < img.height(); ++y) {
        if (y) s += '\n';
        for (int x = 0; x < img.width(); ++x) s += img.pixelColor(x, y).alpha() > 0 ? '#' : '.';
    }
    return s;
}

inline size_t undo_depth(const Canvas& c) {
    return c.undo_stack[static_cast<size_t>(c.current_frame)].size();
}

inline std::unique_ptr<Canvas> make_canvas(int w, int h) {
    auto c = std::make_unique<Canvas>(w, h);
    c->fill_color = FILL;
    return c;
}

inline void set_lasso(Canvas& c, const std::vector<QPoint>& pts, Qt::KeyboardModifiers press_mods) {
    c.lasso_pts.clear();
    for (const QPoint& p : pts) c.lasso_pts.append(QPointF(p));
    c.lasso_modifiers = press_mods;
}

// A canvas-sized selection mask holding the rectangle.
inline cv::Mat rect_mask(const Canvas& c, int x, int y, int w, int h) {
    cv::Mat m = cv::Mat::zeros(c.H, c.W, CV_8UC1);
    m(cv::Rect(x, y, w, h)).setTo(255);
    return m;
}

}  // namespace fill_test
