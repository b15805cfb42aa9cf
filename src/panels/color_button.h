#pragma once
// A square colour swatch button: plain background of its colour, a white
// border while selected.
#include <QColor>
#include <QPushButton>
#include <QString>
#include <optional>

class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QColor& color, int size = 22,
                         std::optional<QString> hotkey = std::nullopt, QWidget* parent = nullptr);
    ColorButton(const QString& hex, int size = 22, std::optional<QString> hotkey = std::nullopt,
                QWidget* parent = nullptr)
        : ColorButton(QColor(hex), size, std::move(hotkey), parent) {}

    QColor color;
    bool selected = false;
    std::optional<QString> hotkey;

    void _update_style();
    void set_selected(bool s);
};
