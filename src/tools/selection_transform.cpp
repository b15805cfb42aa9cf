// Ctrl transforms of the floating selection: start, rotation and scaling
// steps, and one drag step of a move.
//
// Every step resamples the pieces from their press-time backups. A turned or
// scaled piece covers its whole turned or scaled box, so no art is cut off at
// the press-time box; only the part that can land on the canvas is made,
// since the release writes the pieces back and the commit drops what lies
// off the canvas. That keeps a select-all scaled by 20 within a few
// canvas-sized images.
#include <QPainter>
#include <QtMath>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "app/cell_names.h"
#include "app/numeric.h"
#include "document/canvas.h"
#include "tools/selection_pixels.h"

namespace {

bool has_alt(Qt::KeyboardModifiers m) { return (m & Qt::AltModifier) != 0; }

double angle_deg(double y, double x) { return qRadiansToDegrees(std::atan2(y, x)); }

// `part` (the piece's own window, in canvas coordinates) placed into a
// transparent image of `vis`; `part` lies within `vis`.
QImage placed_in(const QImage& part, const QRect& part_rect, const QRect& vis) {
    if (part_rect == vis) return part;
    QImage img(vis.size(), LAYER_FORMAT);
    img.fill(0);
    if (!part.isNull()) {
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(part_rect.topLeft() - vis.topLeft(), part);
    }
    return img;
}

}  // namespace

void Canvas::_release_shown_piece() {
    // The steps give up the previous step's pieces, so that their memory
    // can take the new ones; `sel_pixmap` shares the current layer's piece
    // and lets go of it here (it is set again after the step).
    const QImage* cur = sel_pixmap_layers.find(current_layer);
    if (sel_pixmap && cur && same_buffer(*sel_pixmap, *cur)) sel_pixmap.reset();
}

bool Canvas::_start_sel_xform(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    if (!_has_ctrl(modifiers)) return false;
    if (!sel_origin) {
        if (!mask_any(auto_sel_mask)) return false;
        _push_undo();
        _recut_by_mask(auto_sel_mask);
    }
    if (sel_pixmap_layers.empty() || !sel_origin) return false;
    const QImage& ref = sel_pixmap ? *sel_pixmap : sel_pixmap_layers.front().second;
    _sel_xform_center = QPointF(sel_origin->x() + ref.width() / 2.0, sel_origin->y() + ref.height() / 2.0);
    _sel_xform_start = QPointF(pos);
    // Shallow copies: the steps replace pieces and never write into them.
    _sel_xform_backup = sel_pixmap_layers;
    _sel_xform_mask_backup = auto_sel_mask.empty() ? cv::Mat() : auto_sel_mask.clone();
    _sel_xform_origin_backup = sel_origin;
    _sel_xform_rect_backup = sel_rect;
    const bool shift = _has_shift(modifiers);
    const bool alt = has_alt(modifiers);
    if (shift && !alt)
        _sel_xform = QStringLiteral("rotate");
    else if (alt && !shift)
        _sel_xform = QStringLiteral("scale");
    else
        _sel_xform = QStringLiteral("move");
    last_point = QPointF(pos);
    drawing = true;
    return true;
}

void Canvas::_cancel_sel_xform() {
    // The backups are the pieces, mask, origin and marquee of the press
    // (a mask lifted at the press stays lifted, as after a click without a
    // drag); the steps only ever replaced them, never wrote into them.
    if (_sel_xform && !_sel_xform_backup.empty() && sel_origin) {
        _release_shown_piece();
        sel_pixmap_layers = _sel_xform_backup;
        sel_origin = _sel_xform_origin_backup.value_or(*sel_origin);
        auto_sel_mask = _sel_xform_mask_backup.empty() ? cv::Mat() : _sel_xform_mask_backup.clone();
        sel_rect = _sel_xform_rect_backup;
        if (const QImage* cur = sel_pixmap_layers.find(current_layer)) sel_pixmap = *cur;
        _base_layer_cache = false;
    }
    _sel_xform.reset();
    _rect_ctrl_move = false;
    _lasso_ctrl_move = false;
    drawing = false;
}

void Canvas::_apply_sel_xform_rotate(const QPoint& pos) {
    if (_sel_xform_backup.empty() || !_sel_xform_center) return;
    const double cx = _sel_xform_center->x();
    const double cy = _sel_xform_center->y();
    const QPointF start = _sel_xform_start.value_or(*_sel_xform_center);
    const double delta = angle_deg(pos.y() - cy, pos.x() - cx) - angle_deg(start.y() - cy, start.x() - cx);
    QTransform t;
    t.translate(cx, cy);
    t.rotate(delta);
    t.translate(-cx, -cy);
    if (sel_pixmap_layers.empty() || !sel_origin) return;

    // Each turned piece keeps its whole turned box, centred where the
    // press-time box was (the toolkit's offset, rounded down).
    const QPoint o0 = _sel_xform_origin_backup.value_or(*sel_origin);
    struct Item {
        int li;
        QImage src;
        QRect full;  // canvas rectangle of the whole turned piece
    };
    std::vector<Item> items;
    QRect all;
    for (auto& [li, piece] : _sel_xform_backup) {
        const QSize rs = transformed_size(piece.size(), t);
        const QPoint at = o0 + QPoint(floor_div(piece.width() - rs.width(), 2),
                                      floor_div(piece.height() - rs.height(), 2));
        const QRect full(at, rs);
        items.push_back({li, piece, full});
        if (!full.isEmpty()) all = all.isEmpty() ? full : (all | full);
    }
    QRect vis = all & QRect(0, 0, W, H);
    if (vis.isEmpty()) vis = QRect(all.topLeft(), QSize(1, 1));  // wholly off the canvas
    const QImage clear_piece = _transparent_piece(vis.width(), vis.height());
    _release_shown_piece();
    LayerMap turned;
    for (const Item& it : items) {
        QImage* prev = sel_pixmap_layers.find(it.li);
        if (_is_transparent_piece(it.src)) {
            turned.insert_or_assign(it.li, clear_piece);
            continue;
        }
        const QRect part = it.full & vis;
        QImage img;
        if (!part.isEmpty())
            img = transformed_window(it.src, t, part.translated(-it.full.topLeft()), true,
                                     part == vis ? prev : nullptr);
        turned.insert_or_assign(it.li, placed_in(img, part, vis));
    }
    sel_pixmap_layers = std::move(turned);
    sel_origin = vis.topLeft();
    if (const QImage* cur = sel_pixmap_layers.find(current_layer)) sel_pixmap = *cur;

    if (!_sel_xform_mask_backup.empty()) {
        const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)),
                                                  -delta, 1.0);
        // The last step's mask is written over when nothing else holds it.
        cv::Mat turned_mask;
        if (auto_sel_mask.u && auto_sel_mask.u->refcount == 1 && auto_sel_mask.rows == H &&
            auto_sel_mask.cols == W && auto_sel_mask.type() == CV_8UC1)
            turned_mask = auto_sel_mask;
        cv::warpAffine(_sel_xform_mask_backup, turned_mask, m, cv::Size(W, H), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        auto_sel_mask = turned_mask;
        const QRect mb = mask_bbox(turned_mask);
        if (!mb.isNull()) sel_rect = mb;
    }
    _base_layer_cache = false;
}

void Canvas::_apply_sel_xform_scale(const QPoint& pos, bool final) {
    if (_sel_xform_backup.empty() || !_sel_xform_center) return;
    const QPointF c = *_sel_xform_center;
    const QPointF start = _sel_xform_start.value_or(c);
    const double d_start = std::hypot(start.x() - c.x(), start.y() - c.y());
    const double d_cur = std::hypot(pos.x() - c.x(), pos.y() - c.y());
    if (d_start < 1) return;
    const double scale = std::clamp(d_cur / d_start, 0.05, 20.0);
    if (sel_pixmap_layers.empty() || !sel_origin) return;

    auto scaled_len = [scale](int n) { return std::max(1, static_cast<int>(n * scale)); };
    const QImage& first = _sel_xform_backup.front().second;
    const int nw0 = scaled_len(first.width());
    const int nh0 = scaled_len(first.height());
    const QPoint o0 = _sel_xform_origin_backup.value_or(*sel_origin);
    const QPoint at(static_cast<int>(o0.x() + (first.width() - nw0) / 2.0),
                    static_cast<int>(o0.y() + (first.height() - nh0) / 2.0));
    QRect all;
    for (auto& [li, piece] : _sel_xform_backup) {
        const QRect full(at, QSize(scaled_len(piece.width()), scaled_len(piece.height())));
        all = all.isEmpty() ? full : (all | full);
    }
    // Only what can land on the canvas is made.
    QRect vis = all & QRect(0, 0, W, H);
    if (vis.isEmpty()) vis = QRect(at, QSize(1, 1));
    const QImage clear_piece = _transparent_piece(vis.width(), vis.height());
    _release_shown_piece();
    LayerMap scaled;
    for (auto& [li, piece] : _sel_xform_backup) {
        if (_is_transparent_piece(piece)) {
            scaled.insert_or_assign(li, clear_piece);
            continue;
        }
        const QRect full(at, QSize(scaled_len(piece.width()), scaled_len(piece.height())));
        const QRect part = full & vis;
        QImage img;
        if (!part.isEmpty())
            img = scale_window(piece, full.width(), full.height(), part.translated(-at),
                               part == vis ? sel_pixmap_layers.find(li) : nullptr);
        scaled.insert_or_assign(li, placed_in(img, part, vis));
    }
    sel_pixmap_layers = std::move(scaled);
    sel_origin = vis.topLeft();
    if (const QImage* cur = sel_pixmap_layers.find(current_layer)) sel_pixmap = *cur;

    if (!_sel_xform_mask_backup.empty()) {
        if (final) {
            const cv::Mat m = cv::getRotationMatrix2D(
                cv::Point2f(static_cast<float>(c.x()), static_cast<float>(c.y())), 0.0, scale);
            cv::Mat scaled_mask;
            cv::warpAffine(_sel_xform_mask_backup, scaled_mask, m, cv::Size(W, H), cv::INTER_NEAREST,
                           cv::BORDER_CONSTANT, cv::Scalar(0));
            auto_sel_mask = scaled_mask;
        }
        if (sel_pixmap) sel_rect = QRect(*sel_origin, vis.size());
    }
    _base_layer_cache = false;
}

void Canvas::_sel_drag_step(const QPoint& pos, bool move_tool) {
    const QPoint prev = last_point ? last_point->toPoint() : pos;
    const int dx = pos.x() - prev.x();
    const int dy = pos.y() - prev.y();
    if (!sel_pixmap_layers.empty() && sel_origin) {
        *sel_origin += QPoint(dx, dy);
        const QImage& ref = sel_pixmap ? *sel_pixmap : sel_pixmap_layers.front().second;
        sel_rect = QRect(*sel_origin, ref.size());
        if (move_tool && sel_pixmap)
            if (const QImage* cur = sel_pixmap_layers.find(current_layer)) sel_pixmap = *cur;
        // Moving the origin moves every piece; the mask follows in one pass,
        // losing what leaves the canvas.
        if (!auto_sel_mask.empty() && (dx || dy)) auto_sel_mask = mask_shifted(auto_sel_mask, dx, dy);
    }
    _base_layer_cache = false;
    last_point = QPointF(pos);
}
