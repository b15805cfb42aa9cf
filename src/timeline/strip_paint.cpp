// Painting the strip: the tag band, the header with the frame numbers and
// the A/B range, the thumbnail row, the cell rows and the rough row, the
// selection and the row-drag indicator.
//
// Only the frame columns that meet the event's rectangle are painted (found
// on prefix sums of the frame widths); what a column shows depends on that
// column alone, so the picture is the same as a paint of the whole strip.
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "app/constants.h"
#include "document/canvas.h"
#include "document/thumb_builder.h"
#include "timeline/strip_thumbs.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

namespace {

// Paints back to front: the bands first, shifted to the top of the visible part, then the rows
// clipped below them, then the selection and the drag marks. Frame positions come from one list of
// edges, which also yields the range fa..fb that limits the per-frame work. Before any thumbnail
// is drawn, the builder is told which frames matter and _prepare_thumbs fills the caches or orders
// what they lack; _shown_thumb and _shown_cell_thumb then only read. A picture not yet made comes
// back null, and its place keeps the plain background.
QFont strip_font(int px, bool bold) {
    QString family = QApplication::font().family();
    if (family.isEmpty()) family = QStringLiteral("sans-serif");
    QFont f(family);
    f.setPixelSize(px);
    if (bold) f.setBold(true);
    return f;
}

QColor with_alpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

QPen wide_pen(const QColor& c) { return QPen(c, 2); }

}  // namespace

void TimelineWidget::paintEvent(QPaintEvent* event) {
    Canvas& c = *canvas;
    QPainter p(this);
    const QRect clip = event->rect();
    const int nf = c.frames.size();
    const int cur = c.current_frame;
    // Holds one more entry than there are frames: frame fi runs from ex[fi] up to, but not
    // including, ex[fi + 1], and the last entry is the strip's right end.
    const std::vector<int> ex = _frame_edges();
    const int total_w = ex.back();
    const int thumb_y = TAG_H + HEADER_H;
    const std::vector<Row> rows = _cell_rows();
    // Rows keep their place in widget coordinates however far the view is scrolled, so this is the
    // end of the whole content, not of the visible part.
    int bottom = thumb_y + THUMB_H;
    for (const Row& r : rows) bottom += _row_h(r);
    auto fx = [&](int fi) { return ex[static_cast<size_t>(fi)]; };
    auto fw = [&](int fi) { return ex[static_cast<size_t>(fi) + 1] - ex[static_cast<size_t>(fi)]; };
    // Frames whose column meets the rectangle: fa..fb (none when fa > fb).
    const auto first_edge = ex.begin(), last_edge = ex.begin() + nf;
    // The last edge at or left of the rectangle starts the first frame. With edges 60, 100 and
    // 180, a left of 100 gives frame 1; a left of 20 lies before all edges and is clamped to 0.
    const int fa = std::max(0, int(std::upper_bound(first_edge, last_edge + 1, clip.left()) - first_edge) - 1);
    // QRect's right() is the last pixel inside, hence the + 1. With the same edges, a right of 99
    // gives frame 0 and a right of 100 gives frame 1. Without frames this is -1, so the loops over
    // fa..fb do nothing.
    const int fb = std::min(nf - 1, int(std::lower_bound(first_edge, last_edge + 1, clip.right() + 1) - first_edge) - 1);
    auto shown = [&](int fi) { return fi >= fa && fi <= fb; };
    Timeline* tl = _find_timeline();
    // The bands stand at the top of the part in view; the rows scroll
    // under them and are painted only below them.
    const int band_top = _band_top();
    // The height is clamped because the bands alone can be taller than what is left of the widget.
    const QRect rows_seen(0, band_top + ROWS_TOP, width(), std::max(0, height() - band_top - ROWS_TOP));

    // 1. Background.
    p.fillRect(clip, QColor(QStringLiteral("#1e1e1e")));

    // Up to the matching restore, y counts from the top of the bands; the rows after it use plain
    // widget coordinates.
    p.save();
    p.translate(0, band_top);

    // 2. Tag band.
    p.fillRect(QRect(0, 0, total_w, TAG_H), QColor(QStringLiteral("#181818")));
    p.setFont(strip_font(11, true));
    const auto& map = c.frame_tag_map;
    // Walks all frames, not just fa..fb, so that a run starting left of the rectangle keeps its
    // true start and its name stays in place. Tags A, A, none, B give the runs 0..1 and 3..3.
    // Frames beyond the end of the map count as untagged.
    for (int fi = 0; fi < nf;) {
        const std::optional<TagId> id = fi < map.size() ? map[fi] : std::nullopt;
        if (!id) {
            ++fi;
            continue;
        }
        const int s = fi;
        while (fi + 1 < nf && fi + 1 < map.size() && map[fi + 1] == id) ++fi;
        // Takes the run's last frame and moves on to the one after it.
        const int e = fi++;
        if (e < fa || s > fb) continue;
        const TagDef* def = c.frame_tag_defs.find(*id);
        const QString name = def && !def->name.isEmpty() ? def->name : _tag_text(*id);
        QColor col(def && !def->color.isEmpty() ? def->color : QStringLiteral("#4477aa"));
        // The default covers a missing or empty colour above and, here, a text that QColor cannot
        // parse.
        if (!col.isValid()) col = QColor(QStringLiteral("#4477aa"));
        const int x0 = fx(s), x1 = fx(e) + fw(e);
        p.fillRect(QRect(x0, 0, x1 - x0, TAG_H), with_alpha(col, 210));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 180));
        // A small wedge at the left end shows where a run begins, which keeps neighbouring runs of
        // the same colour apart.
        const QPoint tri[3] = {QPoint(x0, 0), QPoint(x0 + 5, 0), QPoint(x0, TAG_H)};
        p.drawPolygon(tri, 3);
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::white);
        p.drawText(QRect(x0 + 3, 0, x1 - x0 - 4, TAG_H), Qt::AlignVCenter | Qt::AlignLeft, name);
    }
    p.setPen(QColor(QStringLiteral("#333")));
    p.drawLine(0, TAG_H - 1, total_w, TAG_H - 1);
    if (_tag_drag_active && _tag_drag_hover_tid && tl) {
        const std::vector<int> frames = tl->tag_frame_range(*_tag_drag_hover_tid);
        if (!frames.empty() && frames.front() < nf) {
            const int hx = fx(frames.front());
            // The width is the sum of the tag's frame widths measured from its first frame,
            // leaving out frames that no longer exist.
            int hw = 0;
            for (int f : frames)
                if (f < nf) hw += fw(f);
            p.fillRect(QRect(hx, 0, hw, TAG_H), QColor(255, 255, 100, 80));
            p.setPen(wide_pen(QColor(255, 255, 0)));
            p.drawRect(QRect(hx + 1, 1, hw - 2, TAG_H - 2));
        }
    }

    // 3. Header.
    p.fillRect(QRect(0, TAG_H, total_w, HEADER_H), QColor(QStringLiteral("#2a2a2a")));
    if (tl && (tl->_ab_a >= 0 || tl->_ab_b >= 0)) {
        const int a = tl->_ab_a, b = tl->_ab_b;
        // A missing end leaves the range open on that side: with ten frames, only B at 4 shades
        // 0..4, and only A at 6 shades 6..9.
        const int first = a >= 0 ? a : 0, last = b >= 0 ? b : nf - 1;
        const QColor range = tl->_ab_loop_active ? QColor(220, 120, 20, 180) : QColor(180, 90, 10, 100);
        for (int fi = std::max(first, fa); fi <= last && fi <= fb; ++fi)
            p.fillRect(QRect(fx(fi), TAG_H, fw(fi), HEADER_H), range);
        p.setPen(QColor(QStringLiteral("#ff9933")));
        p.setFont(strip_font(8, true));
        if (a >= 0 && a < nf) p.drawText(QRect(fx(a) + 1, TAG_H, 10, HEADER_H), Qt::AlignVCenter, QStringLiteral("A"));
        if (b >= 0 && b < nf)
            p.drawText(QRect(fx(b) + fw(b) - 10, TAG_H, 9, HEADER_H), Qt::AlignVCenter, QStringLiteral("B"));
    }
    p.setPen(QColor(QStringLiteral("#777")));
    p.setFont(strip_font(9, false));
    for (int fi = fa; fi <= fb; ++fi) {
        const int x = fx(fi);
        p.drawText(QRect(x + 1, TAG_H, fw(fi), HEADER_H), Qt::AlignCenter, QString::number(fi + 1));
        p.drawLine(x, TAG_H, x, thumb_y);
    }
    // Drawn after the range and the plain numbers, so the current frame stands out over both; its
    // number is written again in white.
    if (cur >= 0 && cur < nf && shown(cur)) {
        const QRect r(fx(cur), TAG_H, fw(cur), HEADER_H);
        p.fillRect(r, QColor(80, 140, 220, 120));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, QString::number(cur + 1));
    }

    // 4. Thumbnail row.
    p.fillRect(QRect(0, thumb_y, LABEL_W, THUMB_H), QColor(QStringLiteral("#252525")));
    p.setPen(QColor(QStringLiteral("#666")));
    p.setFont(strip_font(13, false));
    p.drawText(QRect(2, thumb_y, LABEL_W - 2, THUMB_H), Qt::AlignCenter,
               QStringLiteral("FILM\n%1/%2").arg(cur + 1).arg(nf));
    // What this paint shows comes from the store or is ordered from the
    // workers; orders for frames out of view are dropped.
    {
        auto frame_at = [&](int x) {
            return int(std::upper_bound(first_edge, last_edge + 1, x) - first_edge) - 1;
        };
        // An event may cover only a small part of the strip. The range to keep is widened to
        // everything visible, otherwise repainting one column would drop the orders of the other
        // columns on screen.
        const QRect seen = visibleRegion().boundingRect();
        int ka = fa, kb = fb;
        if (!seen.isEmpty()) {
            ka = std::min(ka, std::max(0, frame_at(seen.left())));
            kb = std::max(kb, std::min(nf - 1, frame_at(seen.right())));
        }
        _builder->keep_frames(ka, kb);
        _builder->set_focus(cur);
        _store->in_view = {ka, kb};
    }
    // Has to run before the drawing below, and covers the cell thumbnails of the rows as well as
    // this row's.
    _prepare_thumbs(fa, fb);
    for (int fi = fa; fi <= fb; ++fi) {
        const int x = fx(fi), w = fw(fi);
        const QColor box = fi == cur ? QColor(QStringLiteral("#2a3a4a"))
                                     : QColor(fi % 2 == 0 ? QStringLiteral("#282828") : QStringLiteral("#252525"));
        p.fillRect(QRect(x, thumb_y, w, THUMB_H), box);
        const QImage t = _shown_thumb(fi);
        if (!t.isNull()) {
            const int tx = x + (w - t.width()) / 2, ty = thumb_y + (THUMB_H - t.height()) / 2;
            // White paper under the picture, seen wherever the thumbnail is transparent.
            p.fillRect(QRect(tx, ty, t.width(), t.height()), Qt::white);
            p.drawImage(tx, ty, t);
        }
        if (fi == cur) {
            p.setPen(wide_pen(QColor(100, 180, 255)));
            p.drawRect(QRect(x + 1, thumb_y + 1, w - 2, THUMB_H - 2));
        }
        p.setPen(QColor(QStringLiteral("#333")));
        p.drawLine(x, thumb_y, x, thumb_y + THUMB_H);
    }
    p.setPen(QColor(QStringLiteral("#444")));
    p.drawLine(0, thumb_y + THUMB_H, total_w, thumb_y + THUMB_H);
    p.restore();

    // 5. Rows.
    p.save();
    // The bands are already painted, so rows scrolled up beneath them must be cut off here or they
    // would cover them.
    p.setClipRect(rows_seen, Qt::IntersectClip);
    const QFont name_font = strip_font(13, true), label_font = strip_font(11, false), hold_font = strip_font(9, true);
    int y0 = thumb_y + THUMB_H;
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        const Row& row = rows[ri];
        const int rh = _row_h(row);
        const QColor base(row.is_rough ? QStringLiteral("#884444") : cell_color_at(row.cell));
        const int cl = c.current_layer;
        // A row is active when any of its cell's three layers is current. The rough row is
        // excluded, so it never gets the active look.
        const bool active = !row.is_rough && (cl == row.line || cl == row.color || cl == row.shadow);
        p.fillRect(QRect(0, y0, LABEL_W, rh), active ? with_alpha(base, 80) : QColor(QStringLiteral("#252525")));
        p.fillRect(QRect(0, y0, active ? 4 : 2, rh), base);
        p.setPen(active ? QColor(Qt::white) : base);
        const QString label = row.label.value_or(QString());
        if (!label.isEmpty()) {
            p.setFont(name_font);
            p.drawText(QRect(6, y0, LABEL_W - 6, rh / 2), Qt::AlignVCenter, row.name);
            p.setFont(label_font);
            p.drawText(QRect(6, y0 + rh / 2, LABEL_W - 6, rh / 2), Qt::AlignVCenter, label);
        } else {
            p.setFont(name_font);
            p.drawText(QRect(6, y0, LABEL_W - 6, rh), Qt::AlignVCenter, row.name);
        }
        p.setPen(QColor(QStringLiteral("#333")));
        p.drawLine(0, y0, total_w, y0);
        p.setFont(hold_font);
        for (int fi = fa; fi <= fb; ++fi) {
            const int x = fx(fi), w = fw(fi);
            QColor fill;
            // The first match wins: active row, current frame, hovered frame, then the alternating
            // stripes.
            if (active) fill = with_alpha(base, fi == cur ? 90 : 38);
            else if (fi == cur) fill = QColor(QStringLiteral("#2a3a4a"));
            else if (fi == _hover_frame) fill = QColor(QStringLiteral("#333"));
            else fill = QColor(fi % 2 == 0 ? QStringLiteral("#222") : QStringLiteral("#242424"));
            p.fillRect(QRect(x, y0, w, rh), fill);
            if (!row.is_rough) {
                const QImage t = _shown_cell_thumb(fi, row.cell);
                if (!t.isNull()) p.drawImage(x + (w - t.width()) / 2, y0 + (rh - t.height()) / 2, t);
            }
            const int hold = c.hold_of(fi);
            // The number appears only for frames held longer than one.
            if (hold > 1) {
                p.setPen(QColor(QStringLiteral("#ffcc44")));
                p.drawText(QRect(x + 2, y0 + 2, w - 4, rh - 4), Qt::AlignTop | Qt::AlignRight, QString::number(hold));
            }
            p.setPen(QColor(QStringLiteral("#333")));
            p.drawLine(x, y0, x, y0 + rh);
        }
        // Drawn after all columns of the row, since the next column's fill and separator would
        // otherwise paint over the right side of the outline.
        if (cur >= 0 && cur < nf && shown(cur)) {
            p.setPen(wide_pen(active ? base : QColor(100, 180, 255)));
            p.drawRect(QRect(fx(cur), y0 + 1, fw(cur) - 1, rh - 2));
        }
        y0 += rh;
    }
    p.restore();

    // 6. Frame-range selection, from the thumbnail row where it stands.
    if (!_sel_frames.isEmpty()) {
        // The translation for the bands has been undone, so their offset is added by hand.
        const int sel_y = band_top + thumb_y;
        for (int s : _sel_frames)
            if (s >= 0 && s < nf && shown(s))
                p.fillRect(QRect(fx(s), sel_y, fw(s), bottom - sel_y), QColor(100, 200, 255, 55));
        // The first and last entries are taken as the outer edges, which relies on the list being
        // in ascending order, as mousePressEvent fills it.
        const int first = _sel_frames.front(), last = _sel_frames.back();
        if (first >= 0 && first < nf && last >= 0 && last < nf) {
            p.setPen(wide_pen(QColor(100, 200, 255, 200)));
            p.drawLine(fx(first), sel_y, fx(first), bottom);
            p.drawLine(fx(last) + fw(last), sel_y, fx(last) + fw(last), bottom);
        }
    }

    // 7. Bottom line.
    p.setPen(QColor(QStringLiteral("#333")));
    p.drawLine(0, bottom, total_w, bottom);

    // 8. Cell-row drag indicator.
    p.setClipRect(rows_seen, Qt::IntersectClip);
    // Shown only while a cell row is dragged over a different cell row. A drag within one row, or
    // one that starts or ends on the rough row, draws nothing here.
    if (_drag_active && _drag_start_pos) {
        const int src = _drag_start_ri, dst = _drag_ghost_ri, n = static_cast<int>(rows.size());
        if (src != dst && src >= 0 && dst >= 0 && src < n && dst < n && !rows[static_cast<size_t>(src)].is_rough &&
            !rows[static_cast<size_t>(dst)].is_rough) {
            p.setPen(wide_pen(QColor(255, 200, 60)));
            // Two lines frame the target row and a tint marks the dragged one. CELL_H is used for
            // both heights because rough rows were ruled out above.
            p.drawLine(0, _row_y(dst), total_w, _row_y(dst));
            p.drawLine(0, _row_y(dst) + CELL_H, total_w, _row_y(dst) + CELL_H);
            p.fillRect(QRect(0, _row_y(src), total_w, CELL_H), QColor(255, 200, 60, 40));
        }
    }
}
