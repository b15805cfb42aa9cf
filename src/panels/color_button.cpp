/*
 * Shows a swatch whose face and border come from one style sheet, built from the colour and the
 * selected flag; a change of either shows only once _update_style has run. The hot-key text is
 * painted over the finished button, and a Ctrl+left press goes to the callback before the base
 * class can start a click.
 */
#include "panels/color_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

ColorButton::ColorButton(const QColor& color_, int size, std::optional<QString> hotkey_,
                         QWidget* parent)
    : QPushButton(parent), color(color_), hotkey(std::move(hotkey_)) {
    setFixedSize(size, size);
    _update_style();
}

QString ColorButton::style_for(const QColor& color, bool selected) {
    // name() is the opaque #rrggbb form, so a translucent colour shows opaque.
    return QStringLiteral("background:") + color.name() + QStringLiteral(";border:") +
           (selected ? QStringLiteral("3px solid #fff") : QStringLiteral("1px solid #555")) +
           QStringLiteral(";border-radius:3px;");
}

void ColorButton::_update_style() { setStyleSheet(style_for(color, _selected)); }

void ColorButton::set_selected(bool v) {
    _selected = v;
    _update_style();
}

void ColorButton::mousePressEvent(QMouseEvent* e) {
    // Without a callback, Ctrl+left is an ordinary press.
    if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier) && _ctrl_click_cb) {
        // Consumed: the button is not shown pressed and no click follows.
        e->accept();
        _ctrl_click_cb();
        return;
    }
    QPushButton::mousePressEvent(e);
}

void ColorButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hotkey || hotkey->isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f;
    const QString family = QApplication::font().family();
    f.setFamily(family.isEmpty() ? QStringLiteral("sans-serif") : family);
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    // A dark copy one pixel down and right lies under the white text, so that it can be read on
    // light swatches too.
    p.setPen(QColor(0, 0, 0, 200));
    p.drawText(rect().translated(1, 1), Qt::AlignCenter, *hotkey);
    p.setPen(QColor(255, 255, 255, 255));
    p.drawText(rect(), Qt::AlignCenter, *hotkey);
    p.end();
}
