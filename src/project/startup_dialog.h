#pragma once
// The dialog that asks for a new project's canvas size, frame rate, initial
// hold and background colour. It only collects values; the caller reads the
// chosen_ fields after an Accepted exec.
#include <QColor>
#include <QDialog>
#include <QString>
#include <array>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QSpinBox;
class QVBoxLayout;

// One resolution button: text is "W×H" and a caption joined by a line break.
struct ResolutionPreset {
    QString text;
    int w;
    int h;
};

class StartupDialog : public QDialog {
    Q_OBJECT

public:
    static const std::array<ResolutionPreset, 8> RESOLUTIONS_TOP;
    static const std::array<ResolutionPreset, 8> RESOLUTIONS_BOT;
    static const std::array<ResolutionPreset, 8> RESOLUTIONS_SQ;
    static const std::array<ResolutionPreset, 8> RESOLUTIONS_PORTRAIT;
    static constexpr std::array<int, 5> FPS_LIST = {4, 6, 8, 12, 24};
    static constexpr std::array<int, 3> HOLD_LIST = {1, 2, 3};
    static const QString _btn_off;
    static const QString _btn_on;

    StartupDialog();

    // Results; readable after the dialog has closed.
    int chosen_w = 854;
    int chosen_h = 480;
    int chosen_fps = 12;
    QColor chosen_bg;
    int chosen_hold = 1;

    // Custom width and height boxes (64..4096). Nothing is connected to
    // them: a typed value counts only after "縦横", "決定" or Enter in a box.
    QSpinBox* _cw = nullptr;
    QSpinBox* _ch = nullptr;
    // All 32 resolution buttons, rows TOP, BOT, SQ, PORTRAIT in order: one
    // selection group across the four rows.
    std::vector<QPushButton*> _res_btns;
    std::vector<QPushButton*> _fps_btns;
    std::vector<QPushButton*> _hold_btns;
    // Background preset buttons; each carries the dynamic properties
    // "_base_col" (its colour as hex) and "_txt_col" (its text colour).
    std::vector<QPushButton*> _bg_btns;
    QLabel* bg_prev = nullptr;

    QLabel* _lbl(const QString& t);

    // The selected look is carried by the style sheets alone; the buttons'
    // checked states are never read.
    void _set_res(int w, int h, QPushButton* clicked = nullptr);
    void _apply_custom();
    void _swap_wh();
    void _set_fps(int fps, QPushButton* clicked = nullptr);
    void _set_hold(int hold, QPushButton* clicked = nullptr);
    void _set_bg(const QString& col, QPushButton* clicked = nullptr);
    void _pick_bg();

protected:
    // Enter in a size box applies the typed size, as "決定" does; the
    // view's height changing lays the rows out anew.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _clear_res_selection();
    // Where the scrolled rows would show one cut at the view's lower edge,
    // the gaps above it widen so that it begins there: the first view ends
    // between rows.
    void _end_view_between_rows();
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _body_lay = nullptr;
    std::vector<QSpacerItem*> _row_gaps;  // before each row after the title
    static QString _swatch_style(const QPushButton* b, bool selected);
};
