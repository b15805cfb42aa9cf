// Pointer gestures of the selection tools (lasso, rectangle, ellipse,
// auto-select, the lasso points of the lasso-type fills), their Ctrl
// transforms, and the move and rotate tools.
#include <QPainter>
#include <QtMath>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "app/cell_names.h"
#include "app/numeric.h"
#include "document/canvas.h"
#include "timeline/timeline.h"
#include "tools/selection_pixels.h"


namespace {
// The rectangle spanned by two dragged corners, both included, whichever way
// the drag went (Qt 6's QRect::normalized() drops a pixel at each end of a
// right-to-left or bottom-to-top drag).
QRect corner_rect(const QPoint& a, const QPoint& b) {
    // QRect's two-point constructor counts both corners, so a drag from (10, 5) to (4, 9) gives x
    // 4 to 10 and y 5 to 9, 7 by 5 pixels, and a press without movement gives 1 by 1. The
    // release's size test relies on this count.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}
}  // namespace

namespace {

// The press picks one of these modes from the modifiers and the release acts on it. Add and
// subtract are chosen only when a mask already exists, so Shift or Alt without one starts a new
// selection.
const QString MODE_NEW = QStringLiteral("new");
const QString MODE_ADD = QStringLiteral("add");
const QString MODE_SUBTRACT = QStringLiteral("subtract");

bool has_alt(Qt::KeyboardModifiers m) { return (m & Qt::AltModifier) != 0; }

// These tools share only the collecting of points. Ctrl transforms, the add and subtract modes and
// the release handling belong to TOOL_LASSO alone; for the two fills _sel_release falls through
// and returns false.
bool is_lasso_type(const ToolId& t) {
    return t == TOOL_LASSO || t == TOOL_LASSO_FILL || t == TOOL_ENCLOSED_FILL;
}

// With y growing downwards a positive angle runs clockwise on screen, the same sense as
// QTransform::rotate, so differences of these angles can be passed to it unchanged.
double angle_deg(double y, double x) { return qRadiansToDegrees(std::atan2(y, x)); }

// The smallest box centred on `c` (whole or half pixels) that holds `art`;
// with no art, one or two pixels about `c`.
QRect box_about(const QPointF& c, const QRect& art) {
    // Works on one axis: takes the larger distance from the centre to either end of the art and
    // returns the start and length of a span reaching that far both ways. Centre 10 with art from
    // 7 up to 12 gives e = 3, so start 7 and length 6. A whole or half centre makes 2 * e a whole
    // number, so the cast loses nothing.
    auto span = [](double centre, int lo, int hi, bool any) {
        double e = any ? std::max(centre - lo, hi - centre) : 0.0;
        // The minimum keeps the box from being empty while its edges stay on whole pixels: centre
        // 10 gives start 9 and length 2, centre 10.5 gives start 10 and length 1.
        e = std::max(e, centre == std::floor(centre) ? 1.0 : 0.5);
        return std::pair{static_cast<int>(std::floor(centre - e)), static_cast<int>(2 * e)};
    };
    const bool any = !art.isEmpty();
    // The upper end is left plus width, one past the last pixel, because QRect::right() is the
    // last pixel itself and would make the span too short.
    const auto [x, w] = span(c.x(), art.left(), art.left() + art.width(), any);
    const auto [y, h] = span(c.y(), art.top(), art.top() + art.height(), any);
    return QRect(x, y, w, h);
}

}  // namespace

// ---- Press ----

void Canvas::_sel_press(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    const bool shift = _has_shift(modifiers);
    const bool alt = has_alt(modifiers);
    const bool ctrl = _has_ctrl(modifiers);
    const bool has_mask = !auto_sel_mask.empty();

    if (is_lasso_type(tool)) {
        // A Ctrl transform gets the first say. Once it has started, the press must not reach the
        // code below, which would commit the floating pieces the transform is to act on.
        if (tool == TOOL_LASSO && _start_sel_xform(pos, modifiers)) {
            _lasso_ctrl_move = _sel_xform == QLatin1String("move");
            return;
        }
        if (tool == TOOL_LASSO && shift && has_mask) {
            _lasso_mode = MODE_ADD;
            // A cv::Mat assignment shares its pixels, so the base is cloned: the release combines
            // the new shape with the mask as it stood at the press, whatever happens to
            // auto_sel_mask during the drag.
            _lasso_base_mask = auto_sel_mask.clone();
        } else if (tool == TOOL_LASSO && alt && has_mask) {
            _lasso_mode = MODE_SUBTRACT;
            _lasso_base_mask = auto_sel_mask.clone();
        } else {
            _lasso_mode = MODE_NEW;
            _lasso_base_mask = cv::Mat();
            if (_has_floating()) _commit_sel();
        }
        _lasso_ctrl_move = false;
        // The first point is set after the commit above, because _commit_sel empties lasso_pts.
        lasso_pts = {QPointF(pos)};
        lasso_modifiers = modifiers;
        drawing = true;
        return;
    }

    if (tool == TOOL_RECT) {
        if (_start_sel_xform(pos, modifiers)) {
            _rect_ctrl_move = _sel_xform == QLatin1String("move");
            return;
        }
        if (shift && has_mask) {
            _rect_mode = MODE_ADD;
            _shift_sel_base_mask = auto_sel_mask.clone();
        } else if (alt && has_mask) {
            _rect_mode = MODE_SUBTRACT;
            _shift_sel_base_mask = auto_sel_mask.clone();
        } else {
            if (_has_floating()) _commit_sel();
            _rect_mode = MODE_NEW;
            _shift_sel_base_mask = cv::Mat();
            // The commit clears the mask too, but it runs only when something floats, so a mask
            // left on its own has to be dropped here.
            auto_sel_mask = cv::Mat();
        }
        _rect_ctrl_move = false;
        // This has to follow the commit, which resets sel_rect. The marquee starts as one pixel
        // and grows with the drag.
        sel_rect = QRect(pos, pos);
        sel_pixmap.reset();
        drawing = true;
        return;
    }

    if (tool == TOOL_ELLIPSE) {  // no Ctrl transform
        if (shift && has_mask) {
            _ellipse_mode = MODE_ADD;
            _ellipse_base_mask = auto_sel_mask.clone();
        } else if (alt && has_mask) {
            _ellipse_mode = MODE_SUBTRACT;
            _ellipse_base_mask = auto_sel_mask.clone();
        } else {
            if (_has_floating()) _commit_sel();
            _ellipse_mode = MODE_NEW;
            _ellipse_base_mask = cv::Mat();
        }
        sel_rect = QRect(pos, pos);
        drawing = true;
        return;
    }

    if (tool == TOOL_AUTO_SEL) {
        if (ctrl && _start_sel_xform(pos, modifiers)) return;
        const cv::Mat region = _auto_sel_flood(pos.x(), pos.y());
        const cv::Mat base = auto_sel_mask;  // the header, so the rules can replace the field
        if (shift && has_mask) {
            _sel_combine_add(region, base);
            const QRect mb = mask_bbox(auto_sel_mask);
            if (!mb.isNull()) sel_rect = mb;
        } else if (alt && has_mask) {
            _sel_combine_subtract(region, base);
            const QRect mb = mask_bbox(auto_sel_mask);
            if (!mb.isNull()) {
                sel_rect = mb;
            } else {
                sel_rect.reset();
                sel_pixmap.reset();
                sel_pixmap_layers.clear();
            }
        } else {
            // _auto_sel_apply commits as well, but only after it has found a usable region.
            // Committing here means that a click which finds no open pixel still ends the old
            // selection.
            if (_has_floating()) _commit_sel();
            _auto_sel_apply(region);
        }
        update();
        return;
    }

    if (tool == TOOL_MOVE) {
        // The snapshot is taken at the press, before the first drag step overwrites any layer, so
        // one undo step covers the whole drag.
        _push_undo();
        _sel_drag_changed_layers = false;
        drawing = true;
        return;
    }

    if (tool == TOOL_ROTATE) {
        _push_undo();
        _sel_drag_changed_layers = false;
        const bool floating = !sel_pixmap_layers.empty() && sel_origin;
        if (floating) {
            // sel_pixmap can be unset while pieces float, for instance after a rectangle press in
            // add mode. Any piece will do as a measure because they share one size.
            const QImage& ref = sel_pixmap ? *sel_pixmap : sel_pixmap_layers.front().second;
            // Dividing by 2.0 keeps half pixels: a piece 5 wide at x 10 has its centre at 12.5.
            // box_about depends on the centre being whole or half.
            rotate_center = QPointF(sel_origin->x() + ref.width() / 2.0, sel_origin->y() + ref.height() / 2.0);
        } else {
            rotate_center = QPointF(floor_div(W, 2), floor_div(H, 2));
        }
        // Origin, mask and images are kept as they were at the press. Each move turns these copies
        // by the full angle since then, so resampling losses do not pile up over a drag.
        _rotate_origin = sel_origin;
        _rotate_mask_backup = floating && !auto_sel_mask.empty() ? auto_sel_mask.clone() : cv::Mat();
        rotate_backup_layers.clear();
        if (!sel_pixmap_layers.empty()) {
            rotate_backup_layers = sel_pixmap_layers;
        } else {
            const Frame& f = current_layers();
            const CellInfo& c = _cell_for_layer(current_layer);
            // Only the current cell's layers turn here, even when cell_mode is "all". Storing the
            // QImage is cheap, as it shares its pixels, and the copy stays intact when a move
            // assigns a new image to the frame's slot.
            for (int li : {c.line, c.color, c.shadow})
                if (li >= 0 && li < f.size()) rotate_backup_layers.insert_or_assign(li, f[li]);
        }
        // The angle at which the pointer took hold. Moves subtract it, so the picture does not
        // jump when the drag begins away from angle zero.
        rotate_start_angle = angle_deg(pos.y() - rotate_center.y(), pos.x() - rotate_center.x());
        drawing = true;
        return;
    }
}

// ---- Move ----

namespace {
// Covers only turning and scaling. A Ctrl move is tracked by the tool's own _rect_ctrl_move or
// _lasso_ctrl_move flag, so callers test both.
bool xform_turning(const std::optional<QString>& x) {
    return x && (*x == QLatin1String("rotate") || *x == QLatin1String("scale"));
}
}  // namespace

void Canvas::_sel_move(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    Q_UNUSED(modifiers);
    // One step of a Ctrl transform: a turn, a scaling or a move.
    auto xform_step = [&] {
        // Anything other than "rotate" or "scale", including no transform at all, ends up as a
        // drag step.
        if (_sel_xform == QLatin1String("rotate"))
            _apply_sel_xform_rotate(pos);
        else if (_sel_xform == QLatin1String("scale"))
            _apply_sel_xform_scale(pos);
        else
            _sel_drag_step(pos, false);
        update();
    };

    if (tool == TOOL_RECT) {
        if (_rect_ctrl_move || xform_turning(_sel_xform)) return xform_step();
        if (drag_start) sel_rect = corner_rect(*drag_start, pos);
        update();
        return;
    }
    if (is_lasso_type(tool)) {
        if (_lasso_ctrl_move || xform_turning(_sel_xform)) return xform_step();
        lasso_pts.append(QPointF(pos));
        update();
        return;
    }
    if (tool == TOOL_ELLIPSE) {
        if (drawing && drag_start) sel_rect = corner_rect(*drag_start, pos);
        update();
        return;
    }
    if (tool == TOOL_AUTO_SEL) return xform_step();

    if (tool == TOOL_MOVE) {
        if (xform_turning(_sel_xform)) return xform_step();
        // Without a last point the step is zero, so the first event moves nothing.
        const QPoint prev = last_point ? last_point->toPoint() : pos;
        const int dx = pos.x() - prev.x();
        const int dy = pos.y() - prev.y();
        if (!sel_pixmap_layers.empty() && sel_origin) {
            _sel_drag_step(pos, true);
        } else if (dx || dy) {
            // Nothing floats: the current cell's layers move, and what is
            // pushed past the edge is gone.
            Frame& f = current_layers();
            const CellInfo& c = _cell_for_layer(current_layer);
            for (int li : {c.line, c.color, c.shadow}) {
                // Skipping a blank layer saves the painting and also keeps it on the shared blank
                // buffer, by which other code recognises it as empty.
                if (li < 0 || li >= f.size() || same_buffer(f[li], _blank_image)) continue;
                // Painting into a fresh transparent image leaves the uncovered strip clear: with
                // dx = 5, columns 0 to 4 become empty and the last 5 columns are lost.
                QImage moved(W, H, LAYER_FORMAT);
                moved.fill(0);
                QPainter p(&moved);
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.drawImage(QPoint(dx, dy), f[li]);
                p.end();
                f[li] = moved;
            }
            _sel_drag_changed_layers = true;
        }
        _base_layer_cache = false;
        // Steps are relative to the previous event, so the point must advance each time. From x 10
        // to 13 the layers move by 3; without this line the next event would add those 3 again.
        last_point = QPointF(pos);
        update();
        return;
    }

    if (tool == TOOL_ROTATE) {
        const double angle =
            angle_deg(pos.y() - rotate_center.y(), pos.x() - rotate_center.x()) - rotate_start_angle;
        // QTransform applies the last call first: the pivot is brought to the origin, the turn is
        // made, and the pivot is put back.
        QTransform t;
        t.translate(rotate_center.x(), rotate_center.y());
        t.rotate(angle);
        t.translate(-rotate_center.x(), -rotate_center.y());
        const bool floating = !sel_pixmap_layers.empty() && sel_origin;
        if (floating) {
            _rotate_tool_turn_pieces(t, angle);
        } else {
            Frame& f = current_layers();
            for (auto& [li, img] : rotate_backup_layers) {
                if (li < 0 || li >= f.size()) continue;
                if (same_buffer(img, _blank_image)) {
                    f[li] = img;
                    continue;
                }
                // QImage::transformed sizes its result to the whole turned picture and drops the
                // translation, so the position has to be restored by centring below. The fast mode
                // picks nearest pixels and blends no new colours into the edges.
                const QImage r = img.transformed(t, Qt::FastTransformation);
                QImage out(W, H, LAYER_FORMAT);
                out.fill(0);
                QPainter p(&out);
                // The turned picture is usually larger than the canvas, making the offset
                // negative: W = 100 and a result 140 wide give -20. Corners falling outside are
                // missing from the layer, but the backup still holds them for the next move.
                p.drawImage(QPoint(floor_div(W - r.width(), 2), floor_div(H - r.height(), 2)), r);
                p.end();
                f[li] = out;
            }
            _sel_drag_changed_layers = true;
        }
        _base_layer_cache = false;
        update();
        return;
    }
}

void Canvas::_rotate_tool_turn_pieces(const QTransform& t, double angle) {
    // Each piece keeps its whole turned box (nothing is cut off at the
    // press-time box). The pieces are then trimmed to what they hold, but
    // evenly about the pivot, so their box stays centred on the selection's
    // centre: the next turn pivots about the same point, and repeated turns
    // do not grow the pieces without end.
    const QPoint o0 = _rotate_origin.value_or(*sel_origin);
    struct Item {
        int li;
        QImage img;
        QPoint at;
    };
    std::vector<Item> items;
    QRect used;
    for (auto& [li, piece] : rotate_backup_layers) {
        QImage r;
        QPoint at = o0;
        // A transparent piece is not turned. Its image stays null, which marks it for the shared
        // clear piece in the second loop.
        if (!_is_transparent_piece(piece)) {
            r = to_layer_format(piece.transformed(t, Qt::FastTransformation));
            // Keeps the turned piece's centre where it was. A 10 by 4 piece turned by 90 degrees
            // becomes 4 by 10, so it shifts by (3, -3) from the press-time origin.
            at = o0 + QPoint(floor_div(piece.width() - r.width(), 2), floor_div(piece.height() - r.height(), 2));
            const QRect ob = opaque_bbox(r);
            if (!ob.isNull()) used = used.isEmpty() ? ob.translated(at) : (used | ob.translated(at));
        }
        items.push_back({li, r, at});
    }
    // One box serves all pieces, since they must share a size and an origin. It is not clipped to
    // the canvas, so art turned past the edge is kept while it floats.
    const QRect box = box_about(rotate_center, used);
    const QImage clear_piece = _transparent_piece(box.width(), box.height());
    LayerMap turned;
    for (const Item& it : items) {
        if (it.img.isNull()) {
            turned.insert_or_assign(it.li, clear_piece);
            continue;
        }
        const QRect own(it.at, it.img.size());
        if (own == box) {
            turned.insert_or_assign(it.li, it.img);
            continue;
        }
        // Pads or trims the piece to the common box. Trimming removes only transparent pixels,
        // because the box holds the opaque bounds of every piece.
        QImage img(box.size(), LAYER_FORMAT);
        img.fill(0);
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(it.at - box.topLeft(), it.img);
        p.end();
        turned.insert_or_assign(it.li, img);
    }
    sel_pixmap_layers = std::move(turned);
    // The origin changes with every step, which is why the offsets above start from _rotate_origin
    // and not from this field.
    sel_origin = box.topLeft();
    if (const QImage* cur = sel_pixmap_layers.find(current_layer))
        sel_pixmap = *cur;
    else if (sel_pixmap)
        sel_pixmap = clear_piece;  // the rough layer's stand-in keeps the pieces' size
    sel_rect = box;

    // The mask turns with the pieces about the same pivot, from its copy at
    // the press, so the ants, the drawing clip and the next re-cut all see
    // the turned shape. Mask pixels are indexed by their corners, hence the
    // half-pixel shift of the centre.
    if (!_rotate_mask_backup.empty()) {
        // OpenCV counts positive angles anticlockwise and Qt clockwise on screen, hence the minus
        // sign. For the shift, a centre of 12.5 is the middle of pixel 12, whose mask index is 12.
        const cv::Mat m = cv::getRotationMatrix2D(
            cv::Point2f(static_cast<float>(rotate_center.x() - 0.5), static_cast<float>(rotate_center.y() - 0.5)),
            -angle, 1.0);
        cv::Mat turned_mask;
        // Nearest sampling introduces no in-between values into the mask. The result stays
        // canvas-sized, as is_canvas_mask demands for a re-cut.
        cv::warpAffine(_rotate_mask_backup, turned_mask, m, cv::Size(W, H), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        auto_sel_mask = turned_mask;
    }
}

// ---- Release ----

bool Canvas::_sel_release(const QPoint& pos, Qt::KeyboardModifiers modifiers, bool was_drawing) {
    Q_UNUSED(modifiers);
    const bool floating = !sel_pixmap_layers.empty() && sel_origin;

    // Row 1: the end of a transform or move of a floating selection.
    if ((tool == TOOL_AUTO_SEL || tool == TOOL_MOVE) && floating) {
        // The scale is applied once more at the release position. This must come before _sel_xform
        // is cleared and before the commit, which would otherwise work on the size from the last
        // move.
        if (_sel_xform == QLatin1String("scale")) _apply_sel_xform_scale(pos, true);
        _sel_xform.reset();
        _commit_sel_recut();
        // Without a mask the re-cut commit only commits, which repaints
        // nothing; the drag has changed layers either way.
        if (tool == TOOL_MOVE) update();
        _sel_drag_changed_layers = false;
        return true;
    }
    if (tool == TOOL_MOVE) {
        // Nothing floated: the drag moved the cell's layers themselves.
        if (_sel_drag_changed_layers) {
            if (timeline) timeline->refresh_current_thumb();
            update();
        }
        _sel_drag_changed_layers = false;
        return false;
    }

    // Takes the flag by reference because the rectangle and the lasso each have their own.
    auto finish_xform = [&](bool& ctrl_move) {
        ctrl_move = false;
        if (_sel_xform == QLatin1String("scale")) _apply_sel_xform_scale(pos, true);
        _sel_xform.reset();
        _commit_sel_recut();
    };
    // The add and subtract rules of the rectangle and the lasso, with the
    // marquee taken from the resulting mask.
    auto combine = [&](const cv::Mat& shape, const QString& mode, const cv::Mat& base) -> bool {
        // Returns true when the shape was merged into the existing mask. False tells the caller to
        // make a fresh cut, which is also the outcome when no base was stored at the press.
        if (mode == MODE_ADD && !base.empty()) {
            _sel_combine_add(shape, base);
            const QRect mb = mask_bbox(auto_sel_mask);
            if (!mb.isNull()) sel_rect = mb;
            return true;
        }
        if (mode == MODE_SUBTRACT && !base.empty()) {
            _sel_combine_subtract(shape, base);
            const QRect mb = mask_bbox(auto_sel_mask);
            if (!mb.isNull()) {
                sel_rect = mb;
            } else {
                sel_rect.reset();
                sel_pixmap.reset();
                sel_pixmap_layers.clear();
            }
            return true;
        }
        return false;
    };

    if (tool == TOOL_RECT) {  // row 2
        // A release without a drag in progress leaves the selection as it is.
        if (!was_drawing) return true;
        if (_rect_ctrl_move || xform_turning(_sel_xform)) {
            finish_xform(_rect_ctrl_move);
            return true;
        }
        const QRect r = corner_rect(drag_start.value_or(pos), pos);
        // Both corners count, so a drag from x 10 to 13 is 4 wide and is treated as a click that
        // deselects, while 10 to 14 is 5 wide and can select.
        if (r.width() <= 4 || r.height() <= 4) {
            deselect();
        } else {
            const cv::Mat shape = mask_of_rect(W, H, r);
            if (!combine(shape, _rect_mode, _shift_sel_base_mask)) {
                _cut_rect(r);
                // Set after the cut, because _cut_rect commits whatever still floats and that
                // commit clears the mask.
                auto_sel_mask = shape;
            }
        }
        _rect_mode = MODE_NEW;
        _shift_sel_base_mask = cv::Mat();
        return true;
    }

    if (tool == TOOL_LASSO) {  // row 3
        if (!was_drawing) return true;
        if (_lasso_ctrl_move || xform_turning(_sel_xform)) {
            finish_xform(_lasso_ctrl_move);
            return true;
        }
        // With three points or fewer nothing is cut and only the lasso state is reset.
        if (lasso_pts.size() > 3) {
            std::vector<cv::Point> poly;
            poly.reserve(static_cast<size_t>(lasso_pts.size()));
            // The same rounding as in _cut_lasso, so the mask and the lifted pixels follow the
            // same outline.
            for (const QPointF& p : lasso_pts) poly.emplace_back(round_half_even(p.x()), round_half_even(p.y()));
            cv::Mat shape = cv::Mat::zeros(H, W, CV_8UC1);
            const cv::Point* pp = poly.data();
            const int n = static_cast<int>(poly.size());
            cv::fillPoly(shape, &pp, &n, 1, cv::Scalar(MASK_ON));
            // The area is measured on the filled shape, clipped to the canvas, so a long stroke
            // lying outside it also counts as a click.
            if (cv::countNonZero(shape) <= 4) {
                _lasso_mode = MODE_NEW;
                _lasso_base_mask = cv::Mat();
                lasso_pts.clear();
                deselect();
                return true;
            }
            if (!combine(shape, _lasso_mode, _lasso_base_mask)) {
                _cut_lasso(lasso_pts);
                auto_sel_mask = shape;
            }
        }
        _lasso_mode = MODE_NEW;
        _lasso_base_mask = cv::Mat();
        lasso_pts.clear();
        return true;
    }

    if (tool == TOOL_ELLIPSE) {  // row 4
        if (!was_drawing) return true;
        const QRect r = corner_rect(drag_start.value_or(pos), pos);
        if (r.width() > 4 && r.height() > 4) {
            cv::Mat shape = cv::Mat::zeros(H, W, CV_8UC1);
            // Centre and half-axes come from whole divisions: a drag from x 10 to 20 is 11 wide,
            // giving centre 15 and half-axis 5, which spans 10 to 20 again.
            cv::ellipse(shape, cv::Point(r.x() + r.width() / 2, r.y() + r.height() / 2),
                        cv::Size(std::max(1, r.width() / 2), std::max(1, r.height() / 2)), 0, 0, 360,
                        cv::Scalar(MASK_ON), cv::FILLED);
            _apply_sel_shape_mask(shape, _ellipse_mode, _ellipse_base_mask);
        } else {
            deselect();
        }
        drawing = false;
        update();
        return true;
    }

    if (tool == TOOL_ROTATE) {  // row 8
        // The turned pieces stay floating; turned layers stay in the frame.
        if (_sel_drag_changed_layers && timeline) timeline->refresh_current_thumb();
        if (was_drawing) update();
        _sel_drag_changed_layers = false;
        return true;
    }
    // Reached by the lasso-type fills and by the auto-select tool when nothing floats.
    return false;
}
