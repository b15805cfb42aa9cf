#pragma once
// The tool options panel at the top of the left dock: cell mode and the
// line-pen, colour-pen, eraser and rough-pen sections. Sizes and colours
// live in the document; the panel's labels, sliders and swatches only show
// them, and the window's spin boxes mirror the sizes.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/constants.h"

class Canvas;
class ColorButton;
class MainWindow;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

class BrushSizePanel : public QWidget {
    Q_OBJECT
public:
    BrushSizePanel(Canvas* canvas, MainWindow* main_window, QWidget* parent = nullptr);

    // The seven colour-pen colours (name, #rrggbb) with the hot keys 2 to 8.
    static const std::vector<std::pair<QString, QString>> COLOR_PEN_COLORS;

    Canvas* canvas;
    QPointer<MainWindow> mw;

    // One size control: its slider and the badge showing the number.
    struct SizeSection {
        QSlider* slider = nullptr;
        QLabel* val_lbl = nullptr;
    };
    // Keyed by the document size it controls: "brush_size", "color_pen_size",
    // "eraser_size", "rough_pen_size".
    std::map<QString, SizeSection> _sections;

    // ---- Frame and size controls ----
    QSlider* _slider(const QString& attr, int mn, int mx, int def, QLabel* val_lbl);
    // Shows `val`, stores it in the document, mirrors it on the window's
    // spin box and makes the size's tool current.
    void _set(const QString& attr, int val, QLabel* val_lbl);
    // A size chosen by keyboard: stored and shown, no tool switch, no spin box.
    void set_tool_brush_size_silent(const ToolId& tool, int val);
    void sync_eraser_spin(int val);
    static QString _tool_btn_style(bool active = false);

    // ---- Cell mode and tool-button state ----
    QPushButton* _cm_per_btn = nullptr;
    QPushButton* _cm_all_btn = nullptr;
    QString _cm_per_on_style, _cm_per_off_style, _cm_all_on_style, _cm_all_off_style;
    void _set_cell_mode(const QString& mode);
    void sync_cell_mode(const QString& mode);
    void update_tool_buttons(const ToolId& active_tool);

    // ---- Line pen ----
    QPushButton* _pen_btn = nullptr;
    QPushButton* _spline_btn = nullptr;
    QPushButton* _curve_btn = nullptr;
    QPushButton* _scurve_btn = nullptr;
    QPushButton* _pp_btn = nullptr;
    ColorButton* _black_btn = nullptr;
    // Sizes in force when pixel-perfect was switched on; none once restored.
    std::optional<int> _pre_pp_brush_size;
    std::optional<int> _pre_pp_color_pen_size;
    void _set_size_silent(const QString& attr, int val);
    void _on_pp_toggle(bool checked);
    void _set_pen_color_black();
    // Ctrl+click on the line swatch: every line layer of the project in one colour.
    void _change_line_color_all();

    // ---- Colour pen ----
    QPushButton* _color_pen_btn = nullptr;
    QList<ColorButton*> _color_pen_btns_side;
    void _activate_color_pen();
    void _set_color_pen_color(const QColor& color, ColorButton* clicked_btn);
    void _sync_color_btn_selection(const QColor& color);
    void _set_pen_color_from_mw(const QColor& color);

    // ---- Eraser and rough pen ----
    QPushButton* _eraser_btn = nullptr;
    QPushButton* _rough_btn = nullptr;
    ColorButton* _rough_color_btn_side = nullptr;
    void _pick_rough_color();

private:
    void _build_cell_mode_section(QVBoxLayout* outer);
    void _build_line_section(QVBoxLayout* outer);
    void _build_color_section(QVBoxLayout* outer);
    void _build_eraser_section(QVBoxLayout* outer);
    void _build_rough_section(QVBoxLayout* outer);
    // The badge and a row of preset buttons, shared by the size sections.
    QLabel* _value_label(int value);
    QPushButton* _preset_button(const QString& attr, int n, QLabel* val_lbl);
};

// Gives every line layer of every frame the colour `color`, keeping each
// pixel's alpha; one undo step in each frame that changes. Ends a held
// stroke and commits a floating selection first. Returns the frames changed.
int recolor_all_line_layers(Canvas& c, const QColor& color);
