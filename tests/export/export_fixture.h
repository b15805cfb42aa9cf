#pragma once
// A main window on a small canvas with scripted dialogs, frames made to
// order, and readers of what an export wrote.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "app/layer_image.h"
#include "common/scripted_prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"

struct ExportFixture {
    PromptGuard prompt;
    std::unique_ptr<MainWindow> w;
    Canvas* c = nullptr;
    QTemporaryDir dir;

    explicit ExportFixture(int cw = 8, int ch = 6, int cells = 1) {
        w = std::make_unique<MainWindow>(cw, ch, 12, QColor(Qt::white), 1);
        c = w->canvas;
        for (int i = 1; i < cells; ++i) c->_add_cell();
    }
    // Frames with these holds (the document's frames replaced).
    void set_holds(const std::vector<int>& holds) {
        while (c->frames.size() < static_cast<int>(holds.size())) {
            c->frames.append(c->_blank_frame());
            c->frame_hold.append(1);
        }
        for (size_t i = 0; i < holds.size(); ++i) c->frame_hold[static_cast<int>(i)] = holds[i];
    }
    void paint(int fi, int li, int x, int y, const QColor& col) {
        QImage img = c->frames.layer(fi, li);
        img.setPixelColor(x, y, col);
        c->frames.set_layer(fi, li, img);
    }
    void fill(int fi, int li, const QColor& col) {
        QImage img = c->frames.layer(fi, li);
        img.fill(col);
        c->frames.set_layer(fi, li, img);
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QStringList files() const {
        QStringList l = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        return l;
    }
};

// The files of a folder, its subfolders included, relative to it.
inline QStringList all_files_below(const QString& root) {
    QStringList out;
    QDir d(root);
    for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (fi.isDir())
            for (const QString& s : all_files_below(fi.filePath())) out << fi.fileName() + "/" + s;
        else
            out << fi.fileName();
    }
    return out;
}

inline QByteArray read_bytes(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ImageMagick's identify on a file ("%w %h %A %[channels]"...); empty when
// it is not installed.
inline QString identify(const QString& file, const QString& format) {
    const QString exe = QStandardPaths::findExecutable("identify");
    if (exe.isEmpty()) return {};
    QProcess p;
    p.start(exe, {"-format", format, file});
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
