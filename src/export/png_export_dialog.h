#pragma once
// The PNG sequence dialog: prefix, frame range (all or one tag), output
// mode, digit count and, in the per-cell modes, which cells; its button
// asks for a folder and writes the files (png_sequence.h).
#include <QDialog>
#include <QMap>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "document/records.h"
#include "export/png_sequence.h"

class Canvas;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;

class PngExportDialog : public QDialog {
    Q_OBJECT
public:
    PngExportDialog(QWidget* parent, Canvas* canvas);

    Canvas* canvas;
    QLineEdit* fn = nullptr;
    QComboBox* _tag_combo = nullptr;
    std::vector<TagId> _tag_ids;  // the tags of the range box's items after the first
    QButtonGroup* _mode_grp = nullptr;
    QButtonGroup* _dig_grp = nullptr;
    QLabel* _preview_lbl = nullptr;
    QLabel* _cell_sel_lbl = nullptr;
    QWidget* _cells_widget = nullptr;
    // Holds `_cells_widget`: the list scrolls where the screen is too low
    // for every box.
    QScrollArea* _cells_scroll = nullptr;
    QMap<QString, QCheckBox*> _cell_checks;
    std::vector<QString> _cell_order;  // keys of _cell_checks in cell order
    QLabel* status = nullptr;
    PngExportMode _fitted_mode = PngExportMode::comp;  // the mode the dialog's height was last fitted to

    static QLabel* _lbl(const QString& t);
    QString _basename() const;
    QString _fmt_idx(int idx) const;
    PngExportMode _mode() const;
    // Frame indices of the chosen tag (none for all frames) and its name.
    std::pair<std::optional<std::vector<int>>, QString> _tag_frames() const;
    void _update_preview();
    void _export();

    // Sizes the cell list to the room `free` (a screen's free area) leaves,
    // and the dialog to what its contents ask for at its width, wrapped
    // lines included: at least that tall, or, with `snug`, that tall; a
    // shown dialog is then moved onto `free`.
    void _fit_within(const QRect& free, bool snug = false);
    // The same for the free area of the dialog's screen.
    void _fit_to_screen(bool snug = false);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

// The status line's closing text for a mode ("枚保存: " ...).
QString png_mode_closing(PngExportMode m);
// "OK 4枚保存: folder/", or "NG ..." with the count of failed files and,
// below, the first of them with its reason.
QString png_sequence_status(const PngSequenceResult& r, const QString& closing, const QString& folder,
                            const QString& tail = QString());
