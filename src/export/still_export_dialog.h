#pragma once
// The still image export: the current frame as a transparent PNG, or as a
// JPEG over a chosen colour at a chosen quality.
#include <QColor>
#include <QDialog>
#include <QMap>
#include <QString>

class Canvas;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

class StillExportDialog : public QDialog {
    Q_OBJECT
public:
    StillExportDialog(QWidget* parent, Canvas* canvas);

    Canvas* canvas;
    QButtonGroup* fmt_group = nullptr;
    QMap<QString, QPushButton*> fmt_btns;  // looked at in fmt_order
    QStringList fmt_order;
    QString _fs_on;
    QString _fs_off;
    QWidget* _quality_widget = nullptr;
    QSlider* _quality_sl = nullptr;
    QLabel* _quality_lbl = nullptr;
    QWidget* _bg_widget = nullptr;
    QColor _bg_color = QColor(255, 255, 255);
    QPushButton* _bg_btn = nullptr;
    QLineEdit* fn = nullptr;

    static QLabel* _lbl(const QString& txt);
    void _on_fmt(const QString& fmt);
    void _pick_bg();
    void _export();
};

// The encoded file of the current frame: "PNG" (transparent) or "JPEG" over
// `bg` at `quality`. Empty bytes when it cannot be made.
QByteArray encode_still(Canvas& c, const QString& fmt, const QColor& bg, int quality);
