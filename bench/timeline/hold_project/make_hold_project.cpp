// Writes the project the held-stepping window script opens:
//
//   make_hold_project PATH [FRAMES [SIZE]]
//
// FRAMES frames (60 by default) of SIZE x SIZE (4096) with three cells, every
// layer a picture of its own (../distinct_frames.h), saved through the
// program's own project writer.
#include <QApplication>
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
        std::fprintf(stderr, "usage: %s PATH [FRAMES [SIZE]]\n", argv[0]);
        return 2;
    }
    const int frames = argc >= 3 ? std::atoi(argv[2]) : 60;
    const int size = argc >= 4 ? std::atoi(argv[3]) : 4096;
    if (frames < 1 || size < 64) {
        std::fprintf(stderr, "FRAMES must be at least 1 and SIZE at least 64\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    Canvas c(size, size, QColor(Qt::white));
    while (c.cells.size() < 3) c._add_cell();
    distinct_frames::build(c, frames);
    c.go_to_frame(0);
    const Status st = write_project_file(QString::fromLocal8Bit(argv[1]), project_from_document(c, ANIME_PALETTE, 24));
    if (!st) {
        std::fprintf(stderr, "%s\n", qPrintable(st.error));
        return 1;
    }
    std::printf("%s: %d frames of %d x %d, 3 cells, in %.1f s\n", argv[1], frames, size, size,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
