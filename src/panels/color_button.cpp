#include "panels/color_button.h"

ColorButton::ColorButton(const QColor& color_, int size, std::optional<QString> hotkey_,
                         QWidget* parent)
    : QPushButton(parent), color(color_), hotkey(std::move(hotkey_)) {
    setFixedSize(size, size);
    _update_style();
}

void ColorButton::_update_style() {
    const QString border = selected ? QStringLiteral("3px solid white")
                                    : QStringLiteral("1px solid #555");
    setStyleSheet(QStringLiteral("background:%1;border:%2;border-radius:3px;")
                      .arg(color.name(), border));
}

void ColorButton::set_selected(bool s) {
    selected = s;
    _update_style();
}
