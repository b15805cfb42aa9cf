// Writes the project the held-stepping window script opens:
//
//   make_hold_project PATH [FRAMES [SIZE | WxH]]
//
// FRAMES frames (60 by default) of SIZE x SIZE (4096), or W x H, with three
// cells, every layer a picture of its own (../distinct_frames.h), saved
// through the program's own project writer.
#include <QApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../distinct_frames.h"
#include "app/allocator.h"
#include "app/palette_presets.h"
#include "project/project_document.h"
#include "project/project_file.h"

int main(int argc, char** argv) {
    tune_allocator();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [FRAMES [SIZE | WxH]]\n", argv[0]);
        return 2;
    }
    const int frames = argc >= 3 ? std::atoi(argv[2]) : 60;
    int w = 4096, h = 4096;
    if (argc >= 4) {
        const QStringList sides = QString::fromLocal8Bit(argv[3]).split(QLatin1Char('x'));
        w = sides.value(0).toInt();
        h = sides.size() > 1 ? sides.value(1).toInt() : w;
    }
    if (frames < 1 || w < 64 || h < 64 || w > 4096 || h > 4096) {
        std::fprintf(stderr, "FRAMES must be at least 1 and each side from 64 to 4096\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    Canvas c(w, h, QColor(Qt::white));
    while (c.cells.size() < 3) c._add_cell();
    distinct_frames::build(c, frames);
    c.go_to_frame(0);
    const Status st = write_project_file(QString::fromLocal8Bit(argv[1]), project_from_document(c, ANIME_PALETTE, 24));
    if (!st) {
        std::fprintf(stderr, "%s\n", qPrintable(st.error));
        return 1;
    }
    std::printf("%s: %d frames of %d x %d, 3 cells, in %.1f s\n", argv[1], frames, w, h,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
