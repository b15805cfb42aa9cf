#include "panels/palette_grid.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

namespace {

const QColor BACKGROUND(0x1e, 0x1e, 0x1e);
const QColor NORMAL_BORDER(0x22, 0x22, 0x22);
const QColor SELECTED_BORDER(0xff, 0xff, 0xff);

// The room a grid layout gives to `n` fixed items of `size` with `spacing`
// between them inside `length` and its two margins: what is left over goes
// in equal parts before each item, and the remainder after the last.
int spare_per_gap(int length, int n, int size, int spacing, int margin) {
    if (n <= 0) return 0;
    const int used = 2 * margin + n * size + (n - 1) * spacing;
    return std::max(0, length - used) / (n + 1);
}

// A border of `width` pixels and `radius` at the corners round `fill`, as
// a style sheet's border and background draw it.
void paint_swatch(QPainter& p, const QRect& r, const QColor& fill, const QColor& border, int width, qreal radius) {
    const QRectF outer(r);
    const QRectF inner = outer.adjusted(width, width, -width, -width);
    QPainterPath edge;
    edge.addRoundedRect(outer, radius, radius);
    p.fillPath(edge, border);
    const qreal inner_radius = std::max<qreal>(0, radius - width);
    if (inner_radius <= 0) {
        p.fillRect(inner, fill);
        return;
    }
    QPainterPath face;
    face.addRoundedRect(inner, inner_radius, inner_radius);
    p.fillPath(face, fill);
}

}  // namespace

PaletteGrid::PaletteGrid(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A swatch button took the focus when pressed, and Tab reached it.
    setFocusPolicy(Qt::StrongFocus);
}

void PaletteGrid::set_entries(const Palette& entries) {
    _entries = entries;
    _pressed = -1;
    setMinimumSize(sizeHint());
    updateGeometry();
    update();
}

void PaletteGrid::set_mark(int idx, const Palette& colors) {
    const int before = _mark;
    const bool same_colors = colors.isSharedWith(_colors) || colors == _colors;
    _mark = idx >= 0 && idx < count() && idx < colors.size() ? idx : -1;
    _colors = colors;
    if (!same_colors) {
        update();
        return;
    }
    if (before != _mark) {
        if (before >= 0) update(swatch_rect(before));
        if (_mark >= 0) update(swatch_rect(_mark));
    }
}

int PaletteGrid::extra_x() const { return spare_per_gap(width(), COLUMNS, SWATCH, SPACING, MARGIN); }

int PaletteGrid::extra_y() const { return spare_per_gap(height(), rows(), SWATCH, SPACING, MARGIN); }

QRect PaletteGrid::swatch_rect(int idx) const {
    const int ex = extra_x(), ey = extra_y();
    const int col = idx % COLUMNS, row = idx / COLUMNS;
    return QRect(MARGIN + ex + col * (SWATCH + SPACING + ex), MARGIN + ey + row * (SWATCH + SPACING + ey), SWATCH,
                 SWATCH);
}

int PaletteGrid::swatch_at(QPoint pos) const {
    const int ex = extra_x(), ey = extra_y();
    const int x = pos.x() - MARGIN - ex, y = pos.y() - MARGIN - ey;
    if (x < 0 || y < 0) return -1;
    const int step_x = SWATCH + SPACING + ex, step_y = SWATCH + SPACING + ey;
    const int col = x / step_x, row = y / step_y;
    if (col >= COLUMNS || row >= rows() || x % step_x >= SWATCH || y % step_y >= SWATCH) return -1;
    const int idx = row * COLUMNS + col;
    return idx < count() ? idx : -1;
}

QString PaletteGrid::tool_tip(int idx) const {
    if (idx < 0 || idx >= count()) return {};
    const PaletteEntry& e = _entries[idx];
    return e.name + u'\n' + e.color + QStringLiteral("\nCtrl+クリック: 色を変更");
}

QString PaletteGrid::shown_hex(int idx) const {
    return idx < _colors.size() ? _colors[idx].color : _entries[idx].color;
}

QSize PaletteGrid::sizeHint() const {
    const int n = rows();
    const int w = 2 * MARGIN + COLUMNS * SWATCH + (COLUMNS - 1) * SPACING;
    const int h = 2 * MARGIN + (n > 0 ? n * SWATCH + (n - 1) * SPACING : 0);
    return QSize(w, h);
}

bool PaletteGrid::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const int idx = swatch_at(he->pos());
        if (idx >= 0) {
            QToolTip::showText(he->globalPos(), tool_tip(idx), this, swatch_rect(idx));
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    return QWidget::event(e);
}

void PaletteGrid::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect area = e->rect();
    p.fillRect(area, BACKGROUND);
    const int n = count();
    if (n == 0) return;
    const int ex = extra_x(), ey = extra_y();
    const int step_x = SWATCH + SPACING + ex, step_y = SWATCH + SPACING + ey;
    const int top = MARGIN + ey, left = MARGIN + ex;
    // Only the rows and columns the paint reaches: a long palette is
    // painted a screenful at a time.
    const int row0 = std::max(0, (area.top() - top) / step_y);
    const int row1 = std::min(rows() - 1, std::max(0, area.bottom() - top) / step_y);
    const int col0 = std::max(0, (area.left() - left) / step_x);
    const int col1 = std::min(COLUMNS - 1, std::max(0, area.right() - left) / step_x);
    const QColor button_face = palette().color(QPalette::Button);
    p.setRenderHint(QPainter::Antialiasing);
    for (int row = row0; row <= row1; ++row)
        for (int col = col0; col <= col1; ++col) {
            const int idx = row * COLUMNS + col;
            if (idx >= n) break;
            QColor fill(shown_hex(idx));
            // A colour a style sheet cannot read left the button's own face.
            if (!fill.isValid()) fill = button_face;
            if (idx == _mark) paint_swatch(p, swatch_rect(idx), fill, SELECTED_BORDER, 2, 3);
            else paint_swatch(p, swatch_rect(idx), fill, NORMAL_BORDER, 1, 1);
        }
}

// A swatch acts on the press itself, for any button (the right one then
// also asks for the context menu), and never shows a pressed state.
void PaletteGrid::mousePressEvent(QMouseEvent* e) {
    const int idx = swatch_at(e->position().toPoint());
    if (idx < 0) {
        e->ignore();
        return;
    }
    _pressed = idx;
    // The hex as of the rebuild: what the swatch under the pointer shows.
    const QString hex = _entries[idx].color;
    if (on_press) on_press(idx, hex, e->modifiers().testFlag(Qt::ControlModifier));
    e->accept();
}

void PaletteGrid::mouseReleaseEvent(QMouseEvent* e) {
    if (swatch_at(e->position().toPoint()) < 0) e->ignore();
    else e->accept();
}

void PaletteGrid::contextMenuEvent(QContextMenuEvent* e) {
    const int idx = e->reason() == QContextMenuEvent::Mouse ? swatch_at(e->pos()) : _pressed;
    if (idx < 0 || idx >= count()) {
        e->ignore();
        return;
    }
    e->accept();
    if (on_context_menu) on_context_menu(idx);
}
