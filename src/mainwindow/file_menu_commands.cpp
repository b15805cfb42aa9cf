// The import and export entries of the tool bar's menus. The imports are
// the work of project/import_*.cpp; the export entries do nothing yet.
#include "mainwindow/main_window.h"
#include "project/imports.h"

void MainWindow::_import_ase() { import_ase(*this); }
void MainWindow::_import_psd() { import_psd(*this); }
void MainWindow::_import_gif() { import_gif(*this); }
void MainWindow::_import_seq_to_rough() { import_sequence_to_rough(*this); }
void MainWindow::_export_png() {}
void MainWindow::_export_gif() {}
void MainWindow::_export_spritesheet() {}
void MainWindow::_export_still() {}
void MainWindow::_export_psd() {}
void MainWindow::_export_ase() {}
void MainWindow::_export_video_dialog() {}
