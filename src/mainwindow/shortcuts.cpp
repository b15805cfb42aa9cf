// The window's key bindings. The full table, the Space-blocked list and the
// application key filter come with the keyboard work; until then the file
// commands keep their keys here.
#include <QKeySequence>
#include <QShortcut>

#include "mainwindow/main_window.h"

namespace {
QShortcut* bind(MainWindow* w, const QString& keys, void (MainWindow::*command)()) {
    auto* sc = new QShortcut(QKeySequence(keys), w);
    QObject::connect(sc, &QShortcut::activated, w, [w, command] { (w->*command)(); });
    return sc;
}
}  // namespace

void MainWindow::_make_early_shortcuts() {
    bind(this, QStringLiteral("Ctrl+N"), &MainWindow::_file_new);
    bind(this, QStringLiteral("Ctrl+O"), &MainWindow::_file_open);
    bind(this, QStringLiteral("Ctrl+S"), &MainWindow::_file_save);
    bind(this, QStringLiteral("Ctrl+Shift+S"), &MainWindow::_file_saveas);
}

void MainWindow::_make_shortcut_table() { _space_blocked_shortcuts.clear(); }

void MainWindow::_make_number_shortcuts() {}
