#pragma once
// The palette panel's swatch grid: every swatch of the working palette,
// nine to a row, painted by this one widget. A palette of tens of
// thousands of colours costs a list of entries and the paint of the rows
// in view; a widget with a style sheet of its own per swatch cost
// milliseconds and kilobytes each.
//
// The grid keeps the look and the behaviour that one 26 x 26 button per
// swatch had: the same places (a grid layout's, 1 px margins and spacing,
// spare width spread between the columns), the normal and the selected
// border, a tooltip per swatch, a press acted on at once for any button,
// and a context menu per swatch.
#include <QWidget>
#include <functional>

#include "app/palette_presets.h"

class PaletteGrid : public QWidget {
public:
    static constexpr int COLUMNS = 9;
    static constexpr int SWATCH = 26;
    static constexpr int SPACING = 1;
    static constexpr int MARGIN = 1;

    explicit PaletteGrid(QWidget* parent = nullptr);

    // A press on swatch `idx`, with the hex it was shown with when the grid
    // was last rebuilt, and whether Ctrl was held.
    std::function<void(int idx, const QString& hex, bool ctrl)> on_press;
    // The context menu asked for swatch `idx`.
    std::function<void(int idx)> on_context_menu;

    // The rebuild: the grid shows exactly `entries`, whose names and hexes
    // its tooltips and presses carry until the next rebuild.
    void set_entries(const Palette& entries);
    // The selection mark on swatch `idx` (none outside the grid or past
    // the end of `colors`); every swatch below colors.size() is painted in
    // that entry's colour.
    void set_mark(int idx, const Palette& colors);

    int count() const { return static_cast<int>(_entries.size()); }
    int marked() const { return _mark; }
    int rows() const { return (count() + COLUMNS - 1) / COLUMNS; }
    // Where swatch `idx` is, in the grid's coordinates.
    QRect swatch_rect(int idx) const;
    // The swatch under `pos`, or -1 (a margin, a gap, past the last one).
    int swatch_at(QPoint pos) const;
    // Name, hex and the Ctrl+click hint, one to a line.
    QString tool_tip(int idx) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // The spare room a grid layout gives to each gap between fixed-size
    // items (and before the first), across and down.
    int extra_x() const;
    int extra_y() const;
    QString shown_hex(int idx) const;

    Palette _entries;  // as of the last rebuild
    Palette _colors;   // as of the last mark
    int _mark = -1;
    // The swatch pressed last: the one a keyboard request for the context
    // menu is for, as a focused swatch button was.
    int _pressed = -1;
};
