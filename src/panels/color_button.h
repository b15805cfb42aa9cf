#pragma once
// A small square colour swatch: its colour as the face, an optional hot-key
// label drawn over it, and a thick white border while it is the selected one
// of its group. It binds no key itself; the label only tells the user which
// key the window has bound.
#include <QColor>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QColor& color, int size = 22,
                         std::optional<QString> hotkey = std::nullopt, QWidget* parent = nullptr);
    ColorButton(const QString& hex, int size = 22, std::optional<QString> hotkey = std::nullopt,
                QWidget* parent = nullptr)
        : ColorButton(QColor(hex), size, std::move(hotkey), parent) {}

    // The colour shown. Owners may replace it and then call _update_style.
    QColor color;
    std::optional<QString> hotkey;
    // Run instead of a click on Ctrl+left press, when set.
    std::function<void()> _ctrl_click_cb;

    // The face's style sheet for `color` and the selected state; alpha is
    // not shown.
    static QString style_for(const QColor& color, bool selected);
    void _update_style();
    void set_selected(bool v);
    bool is_selected() const { return _selected; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool _selected = false;
};
