// The import and export entries of the tool bar's menus. Their readers,
// writers and dialogs are not part of the program yet: choosing one of them
// does nothing.
#include "mainwindow/main_window.h"

void MainWindow::_import_ase() {}
void MainWindow::_import_psd() {}
void MainWindow::_import_gif() {}
void MainWindow::_import_seq_to_rough() {}
void MainWindow::_export_png() {}
void MainWindow::_export_gif() {}
void MainWindow::_export_spritesheet() {}
void MainWindow::_export_still() {}
void MainWindow::_export_psd() {}
void MainWindow::_export_ase() {}
void MainWindow::_export_video_dialog() {}
