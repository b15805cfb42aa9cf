// Save, save as, open and new project: the main window's project file
// commands.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/color_palette_panel.h"
#include "panels/layer_panel.h"
#include "project/panel_links.h"
#include "project/project_document.h"
#include "project/project_file.h"
#include "project/startup_dialog.h"
#include "timeline/timeline.h"

namespace {

const QString FILE_FILTER = QStringLiteral("アニメファイル (*.anime);;すべて (*)");

QString file_title(const QString& path) {
    return MainWindow::WINDOW_TITLE + QStringLiteral(" — ") + QFileInfo(path).fileName();
}

}  // namespace

void MainWindow::_end_label_edit() {
    if (!layer_panel) return;
    for (CellRow* row : layer_panel->cell_rows)
        if (row && row->editing_label()) row->_finish_label_edit();
}

void MainWindow::_file_save() {
    if (_current_file) {
        _save_project(*_current_file);
        return;
    }
    _file_saveas();
}

void MainWindow::_file_saveas() {
    _end_label_edit();
    QString path = prompt().save_file(this, QStringLiteral("名前を付けて保存"),
                                      QStringLiteral("untitled.anime"), FILE_FILTER);
    if (path.isEmpty()) return;
    if (!path.endsWith(QStringLiteral(".anime"))) path += QStringLiteral(".anime");
    _save_project(path);
}

void MainWindow::_save_project(const QString& path) {
    _end_label_edit();
    // The floating selection goes into the written copy of its layers only;
    // the document, its history and the current frame stay as they are.
    const ProjectData data = project_from_document(*canvas, palette_panel->palette, project_links::project_fps(*this));
    // Written beside the target and renamed over it once complete, so a
    // failure at any point leaves the file on disk as it was.
    const Status st = write_project_file(path, data);
    if (!st) {
        const QString text = st.error.contains(path)
                                 ? st.error
                                 : QStringLiteral("保存に失敗しました:\n%1\n%2").arg(path, st.error);
        prompt().message(MessageKind::Critical, this, QStringLiteral("保存エラー"), text);
        return;
    }
    _current_file = path;
    setWindowTitle(file_title(path));
    _mark_saved();
    prompt().message(MessageKind::Information, this, QStringLiteral("保存完了"),
                     QStringLiteral("保存しました:\n") + path);
}

void MainWindow::_file_open() {
    if (!_confirm_unsaved_changes()) return;
    const QString path = prompt().open_file(this, QStringLiteral("プロジェクトを開く"), QString(), FILE_FILTER);
    if (path.isEmpty()) return;
    _load_project(path);
}

void MainWindow::_load_project(const QString& path) {
    // Everything is read, checked and decoded before anything changes; the
    // frames are decoded a few at a time into the document's packed storage.
    Result<OpenedProject> read = read_project_for(*canvas, path);
    if (!read) {
        prompt().message(MessageKind::Critical, this, QStringLiteral("読み込みエラー"), read.error);
        return;
    }
    ProjectData& d = read->data;
    const auto file_palette = std::move(d.palette);
    const int fps = d.fps;

    // Playback stops and a stroke held through the dialog ends, both in
    // the old frames.
    if (canvas->timeline && canvas->timeline->playing) canvas->timeline->stop_play();
    canvas->_end_open_stroke();
    apply_project_to_document(*canvas, std::move(d), std::move(read->frames));
    if (file_palette) {
        palette_panel->palette = palette_from_project(*file_palette);
        project_links::rebuild_palette_grid(palette_panel.data());
    }
    project_links::set_project_fps(*this, fps);
    _reset_canvas_caches();
    project_links::rebuild_cell_rows(layer_panel.data());
    project_links::rebuild_timeline(canvas->timeline.data());
    canvas->update();
    _current_file = path;
    setWindowTitle(file_title(path));
    _mark_saved();
}

void MainWindow::_file_new() {
    // With unsaved changes, 保存 or 保存しない already settled what becomes
    // of the old project: asking again whether to discard it says nothing new.
    // A label being typed counts among them.
    _end_label_edit();
    if (_has_unsaved_changes()) {
        if (!_confirm_unsaved_changes()) return;
    } else if (!prompt().question(this, QStringLiteral("新規ファイル"),
                                  QStringLiteral("現在の内容を破棄して新規作成しますか？"))) {
        return;
    }
    StartupDialog dlg;
    if (prompt().exec_dialog(&dlg) != QDialog::Accepted) return;

    auto* next = new MainWindow(dlg.chosen_w, dlg.chosen_h, dlg.chosen_fps, dlg.chosen_bg, dlg.chosen_hold);
    next->setAttribute(Qt::WA_DeleteOnClose, true);
    next->show();

    // This window goes for good once the event loop is back from the
    // command it is running: its key filter and timers stop now, so only
    // the new window acts from here on.
    qApp->removeEventFilter(this);
    for (QTimer* t : findChildren<QTimer*>()) t->stop();
    for (QTimer* t : canvas->findChildren<QTimer*>()) t->stop();
    // Unsaved changes were asked about above.
    _close_confirmed = true;
    close();
    deleteLater();
}
