#pragma once
// The general export dialog: a hold-expanded sequence of whole-frame PNG
// files (hidden layers included), or an MP4 or WebM video.
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

class Canvas;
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
