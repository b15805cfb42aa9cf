// Panel toggles, the shortcut overlay and the manual.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QUrl>

#include "app/ui/prompt.h"
#include "mainwindow/file_opener.h"
#include "mainwindow/main_window.h"
#include "mainwindow/shortcut_overlay.h"
#include "panels/layer_panel.h"

// Shows and hides the window's panels and opens the manual through a replaceable opener function.
// One opener serves the whole program, at first open_with_system, which hands a local path to the
// desktop and writes the error text only on failure. _open_manual looks for the PDF beside the
// executable before calling the opener, and tells the user about either failure.
bool open_with_system(const QString& path, QString* error) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
    if (error) *error = QStringLiteral("既定のアプリケーションで開けませんでした: ") + path;
    return false;
}

FileOpener& file_opener() {
    static FileOpener opener = open_with_system;
    return opener;
}

// Returns the previous opener so that a caller can put it back. An empty argument selects
// open_with_system, which keeps the stored function callable.
FileOpener set_file_opener(FileOpener opener) {
    FileOpener old = std::move(file_opener());
    file_opener() = opener ? std::move(opener) : FileOpener(open_with_system);
    return old;
}

// The single-panel toggles leave _panels_visible alone. A timeline hidden by itself therefore
// needs two calls here to return: one hides the rest, the next shows all three.
void MainWindow::_toggle_panels() {
    _panels_visible = !_panels_visible;
    layer_panel->setVisible(_panels_visible);
    _left_dock->setVisible(_panels_visible);
    _timeline_dock->setVisible(_panels_visible);
}

void MainWindow::_toggle_timeline() { _timeline_dock->setVisible(!_timeline_dock->isVisible()); }

void MainWindow::_toggle_cell_panel() { layer_panel->setVisible(!layer_panel->isVisible()); }

void MainWindow::_toggle_help() {
    if (shortcut_overlay->isVisible()) {
        shortcut_overlay->hide();
        return;
    }
    shortcut_overlay->reposition();
    shortcut_overlay->show();
    shortcut_overlay->raise();
}

void MainWindow::_open_manual() {
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("manual.pdf"));
    if (!QFileInfo::exists(path)) {
        prompt().message(MessageKind::Information, this, QStringLiteral("マニュアル"),
                         QStringLiteral("マニュアルが見つかりません:\n") + path +
                             QStringLiteral("\n\nmanual.pdf を実行ファイルと同じフォルダに置いてください。"));
        return;
    }
    QString error;
    if (!file_opener()(path, &error))
        prompt().message(MessageKind::Warning, this, QStringLiteral("エラー"),
                         QStringLiteral("PDFを開けませんでした:\n") + error);
}
