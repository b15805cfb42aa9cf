// The masks the region tools work on: the fill walls (cached), the painted
// test and the lasso polygon.
#include <QStringList>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

#include "app/cell_names.h"
#include "document/canvas.h"
#include "raster/dark_mask.h"
#include "raster/fill_regions.h"
#include "tools/fill_support.h"

namespace {

// In "all" mode every cell bounds a fill; otherwise only the current one.
std::vector<const CellInfo*> evaluated_cells(const Canvas& c) {
    std::vector<const CellInfo*> out;
    if (c.cell_mode == QLatin1String("all")) {
        for (const CellInfo& ci : c.cells) out.push_back(&ci);
    } else {
        out.push_back(&c._cell_for_layer(c.current_layer));
    }
    return out;
}

// The hidden colour-pen colours change what a colour line walls off, so they
// are part of the key, in a stable order.
QString wall_key(const Canvas& c, bool include_color, bool include_shadow) {
    QStringList hidden(c.color_pen_hidden_colors.begin(), c.color_pen_hidden_colors.end());
    hidden.sort();
    const bool all = c.cell_mode == QLatin1String("all");
    const QString cell = all ? QStringLiteral("*") : QString::number(c._cell_for_layer(c.current_layer).line);
    return QStringLiteral("%1%2|%3|%4|%5")
        .arg(include_color ? 'c' : '-')
        .arg(include_shadow ? 's' : '-')
        .arg(c.cell_mode, hidden.join(QLatin1Char(',')), cell);
}

}  // namespace

namespace {

// The union of the alpha tests of the chosen layers: the black of the wall.
cv::Mat wall_union(Canvas& c, bool include_color, bool include_shadow) {
    cv::Mat wall = cv::Mat::zeros(c.H, c.W, CV_8UC1);
    const Frame& layers = c.current_layers();
    auto add = [&](int li, bool color_line) {
        if (li < 0 || li >= layers.size() || !c.is_layer_visible(li)) return;
        const QImage& img = layers[li];
        if (img.isNull()) return;
        // Colour lines in a hidden colour-pen colour are no walls.
        if (color_line)
            or_alpha_above(wall, c._apply_color_pen_mask(img), 0);
        else
            or_alpha_above(wall, img, 0);
    };
    for (const CellInfo* ci : evaluated_cells(c)) {
        if (include_shadow) add(ci->shadow, false);
        add(ci->line, false);
        if (include_color) add(ci->color, true);
    }
    return wall;
}

}  // namespace

QImage Canvas::_build_wall_pm(bool include_color, bool include_shadow) {
    const QString key = wall_key(*this, include_color, include_shadow);
    auto it = _wall_pm_cache.constFind(key);
    if (it != _wall_pm_cache.constEnd()) return it.value();
    const QImage pm = wall_image(wall_union(*this, include_color, include_shadow));
    _wall_pm_cache.insert(key, pm);
    return pm;
}

cv::Mat Canvas::_build_wall_dark(bool include_color, bool include_shadow) {
    const QString key = wall_key(*this, include_color, include_shadow);
    auto it = _wall_pm_cache.constFind(key);
    if (it != _wall_pm_cache.constEnd()) return _build_dark_mask(it.value());
    // A WallPixmap's dark pixels are exactly its black ones, the union.
    cv::Mat wall = wall_union(*this, include_color, include_shadow);
    _wall_pm_cache.insert(key, wall_image(wall));
    return wall;
}

cv::Mat Canvas::_build_eval_alpha() {
    cv::Mat painted = cv::Mat::zeros(H, W, CV_8UC1);
    const Frame& layers = current_layers();
    for (const CellInfo* ci : evaluated_cells(*this)) {
        const int li = ci->shadow;
        if (li < 0 || li >= layers.size() || !is_layer_visible(li)) continue;
        or_alpha_above(painted, layers[li], FILL_PAINTED_ALPHA);
    }
    return painted;
}

cv::Mat Canvas::_build_poly_mask() {
    cv::Mat mask = cv::Mat::zeros(H, W, CV_8UC1);
    if (lasso_pts.isEmpty()) return mask;
    std::vector<cv::Point> pts;
    pts.reserve(static_cast<size_t>(lasso_pts.size()));
    for (const QPointF& p : lasso_pts) {
        const QPoint q = canvas_point(p);
        pts.emplace_back(q.x(), q.y());
    }
    const std::vector<std::vector<cv::Point>> polys{pts};
    cv::fillPoly(mask, polys, cv::Scalar(MASK_ON));
    return mask;
}
