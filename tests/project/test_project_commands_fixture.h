#pragma once
// Shared pieces of the project command tests: a main window with scripted
// dialogs, drawing through the document's tools, and project files written
// with shapes the writer itself never makes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "app/constants.h"
#include "app/layer_image.h"
#include "common/scripted_prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/color_palette_panel.h"
#include "timeline/timeline.h"
#include "project/layer_png.h"
#include "project/pickle_writer.h"
#include "project/project_data.h"
#include "project/project_file.h"

inline const QString ANIME_FILTER = QStringLiteral("アニメファイル (*.anime);;すべて (*)");

inline QString file_title(const QString& name) { return MainWindow::WINDOW_TITLE + QStringLiteral(" — ") + name; }

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Whether the layer holds any pixel with alpha.
inline bool has_paint(const QImage& img) {
    const QImage a = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (qAlpha(row[x])) return true;
    }
    return false;
}

inline bool same_image(const QImage& a, const QImage& b) { return to_layer_format(a) == to_layer_format(b); }

// A pen stroke through the document's own tool dispatch, as the view hands
// it a press, moves and a release.
inline void pen_stroke(Canvas& c, QPoint from, QPoint to) {
    c.tool = TOOL_PEN;
    c._press(from);
    c._move((from + to) / 2);
    c._move(to);
    c._release(to);
}

// Appends a blank frame with its hold and history lists.
inline void append_frame(Canvas& c, int hold) {
    c.frames.append(c._blank_frame());
    c.frame_hold.append(hold);
    c.undo_stack.emplace_back();
    c.redo_stack.emplace_back();
}

inline QImage filled_layer(int w, int h, QColor color, QRect where) {
    QImage img = make_blank_layer(w, h);
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x) img.setPixelColor(x, y, color);
    return img;
}

// A stream of the record `d` with its frames' images encoded as they
// stand; nothing is checked, so holds, tags and frame lengths may be what
// no document has.
inline QByteArray stream_of(const ProjectData& d) {
    ProjectPngFrames pngs;
    for (const auto& f : d.frames) {
        pngs.emplace_back();
        for (const QImage& img : f) pngs.back().push_back(encode_layer_png(img));
    }
    return write_project_stream(d, pngs);
}

// A record with only the keys the reader requires (W and H too): cell A
// and `frames` frames of four blank layers of w x h.
inline QByteArray required_keys_stream(int w, int h, int frames) {
    const QByteArray png = encode_layer_png(make_blank_layer(w, h));
    PickleWriter pw;
    pw.put_dict(5, [&](size_t k) {
        switch (k) {
        case 0: pw.put_str(QStringLiteral("W")); pw.put_int(w); break;
        case 1: pw.put_str(QStringLiteral("H")); pw.put_int(h); break;
        case 2:
            pw.put_str(QStringLiteral("cells"));
            pw.put_list(1, [&](size_t) {
                pw.put_dict(4, [&](size_t i) {
                    static const char* keys[] = {"name", "line", "color", "shadow"};
                    static const int idx[] = {0, 2, 0, 1};
                    pw.put_str(QString::fromLatin1(keys[i]));
                    if (i == 0) pw.put_str(QStringLiteral("A"));
                    else pw.put_int(idx[i]);
                });
            });
            break;
        case 3:
            pw.put_str(QStringLiteral("frame_hold"));
            pw.put_list(static_cast<size_t>(frames), [&](size_t) { pw.put_int(1); });
            break;
        case 4:
            pw.put_str(QStringLiteral("frames"));
            pw.put_list(static_cast<size_t>(frames), [&](size_t) {
                pw.put_list(4, [&](size_t) { pw.put_bytes(png); });
            });
            break;
        }
    });
    return pw.finish();
}

// A main window as the program builds it, with every dialog scripted.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        w = std::make_unique<MainWindow>(40, 30, 12, QColor(Qt::white));
    }
    void TearDown() override {
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Canvas& doc() { return *w->canvas; }
    QString path(const QString& name) const { return dir.filePath(name); }

    PromptGuard p;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
};
