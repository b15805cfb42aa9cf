// The import and export entries of the tool bar's menus. The imports are
// the work of project/import_*.cpp and the exports of export/ (the video
// export of video/, reached through export/video_export_entry.h).
#include "mainwindow/main_window.h"
#include "project/imports.h"

#include "app/ui/prompt.h"
#include "export/ase_export.h"
#include "export/export_dialog.h"
#include "export/gif_export.h"
#include "export/png_export_dialog.h"
#include "export/psd_export.h"
#include "export/sprite_sheet.h"
#include "export/still_export_dialog.h"
#include "export/video_export_entry.h"
#include "timeline/timeline.h"

// Each import may replace or change the open project: unsaved changes are
// asked about first.
void MainWindow::_import_ase() {
    if (_confirm_unsaved_changes()) import_ase(*this);
}
void MainWindow::_import_psd() {
    if (_confirm_unsaved_changes()) import_psd(*this);
}
void MainWindow::_import_gif() {
    if (_confirm_unsaved_changes()) import_gif(*this);
}
void MainWindow::_import_seq_to_rough() {
    if (_confirm_unsaved_changes()) import_sequence_to_rough(*this);
}

void MainWindow::_export_png() {
    PngExportDialog dlg(this, canvas);
    prompt().exec_dialog(&dlg);
}

void MainWindow::_export_gif() { export_gif(this, canvas); }

void MainWindow::_export_spritesheet() { export_spritesheet(this, canvas); }

void MainWindow::_export_still() {
    StillExportDialog dlg(this, canvas);
    prompt().exec_dialog(&dlg);
}

void MainWindow::_open_export() {
    ExportDialog dlg(this, canvas);
    prompt().exec_dialog(&dlg);
}

// Both name their layers after the cell labels.
void MainWindow::_export_psd() {
    _end_label_edit();
    export_psd(this, canvas);
}

void MainWindow::_export_ase() {
    _end_label_edit();
    export_ase(this, canvas, timeline ? timeline->fps_spin->value() : 12);
}

void MainWindow::_export_video_dialog() { open_video_export(this, canvas); }
