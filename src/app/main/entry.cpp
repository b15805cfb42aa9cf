#include "app/main/entry.h"

#include <QApplication>

#include "app/parallel.h"
#include "app/ui/appearance.h"
#include "app/ui/prompt.h"
#include "mainwindow/main_window.h"
#include "project/startup_dialog.h"

EntryResult run_entry(QApplication& app, const QString& font_dir, bool run_loop) {
    apply_appearance(app, font_dir);
    // Work given up because memory ran out is told, once it is safe to.
    set_worker_failure_handler([](const QString& text) {
        prompt().message(MessageKind::Warning, QApplication::activeWindow(), QStringLiteral("エラー"), text);
    });

    StartupDialog dlg;
    if (prompt().exec_dialog(&dlg) != QDialog::Accepted) return {0, nullptr};

    // Windows delete themselves on close; a new project swaps in its own.
    auto* window = new MainWindow(dlg.chosen_w, dlg.chosen_h, dlg.chosen_fps, dlg.chosen_bg,
                                  dlg.chosen_hold);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->show();
    if (!run_loop) return {0, window};
    return {app.exec(), nullptr};
}
