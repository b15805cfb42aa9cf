#pragma once
// The general export dialog: a hold-expanded sequence of whole-frame PNG
// files (hidden layers included), or an MP4 or WebM video.
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class Canvas;
class QVBoxLayout;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(QWidget* parent, Canvas* canvas);

    Canvas* canvas;
    QButtonGroup* fmt_group = nullptr;
    QMap<QString, QPushButton*> fmt_btns;
    QStringList fmt_order;
    QLineEdit* fn = nullptr;
    QSpinBox* fps_spin = nullptr;
    QLabel* status = nullptr;

    static QLabel* _lbl(const QString& t);
    static void _fs(QPushButton* btn, bool sel);
    void _on_fmt(const QString& fmt);
    QString _basename() const;
    void _export();
    void _export_png_sequence(const QString& stem);
    void _export_video(const QString& path, const QString& codec);
};

// What the general and the video export dialogs share: a row of checkable
// format buttons, the first one chosen; the file name field; the frame rate
// box (the project's rate to start with); the button that starts the export
// and the status line under it.
struct ExportForm {
    QButtonGroup* group = nullptr;
    QMap<QString, QPushButton*> buttons;
    QStringList order;  // the keys in the order of the buttons
    QLineEdit* name = nullptr;
    QSpinBox* fps = nullptr;
    QLabel* status = nullptr;
};
QLabel* export_form_label(const QString& text);
void export_form_mark(QPushButton* button, bool chosen);
// Each format is its key and a second line; `pick` gets the key clicked.
void add_export_formats(QDialog* dialog, QVBoxLayout* lay, const std::vector<std::pair<QString, QString>>& formats,
                        const std::function<void(const QString&)>& pick, ExportForm& form);
void add_export_name_rate_and_go(QDialog* dialog, QVBoxLayout* lay, const Canvas* canvas, const QString& rate_label,
                                 const QString& go_text, const QString& go_style, const std::function<void()>& go,
                                 ExportForm& form);
