// Playback memory, one document per process so that the peak resident
// memory (getrusage) is the document's own:
//
//   measure_playback W H FRAMES [LAPS]
//
// builds a document of FRAMES frames with three cells at W x H (the
// timeline benchmarks' synthetic art), then plays it at 24 fps with the
// real timer for LAPS laps (2 by default), looping. It prints the peak
// resident memory before and after playing, the pictures held at most, and
// how many ticks came late (more than one interval after the previous).
// Without arguments it runs 4096 x 4096 x 60 and 1920 x 1080 x 100, each in
// a process of its own.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

#include "app/allocator.h"
#include "../playback_scene.h"
#include "timeline/play_composer.h"

namespace {

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0 / 1e6;
}

double resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return double(std::stoll(line.substr(6))) * 1024.0 / 1e6;
    return 0;
}

int run(int w, int h, int frames, int laps) {
    PlaybackScene s(w, h, frames);
    s.canvas->frames.park_outside_window();
    s.settle();
    Timeline& tl = *s.timeline;
    tl.fps_spin->setValue(24);
    std::printf("%d x %d x %d frames, 3 cells: peak RSS after building %.0f MB, resident before playing %.0f MB\n",
                w, h, frames, peak_rss_mb(), resident_mb());
    std::fflush(stdout);
    tl.start_play(true);
    // Time every tick: the panel's slot is run from here.
    QObject::disconnect(tl.timer, nullptr, nullptr, nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    int ticks = 0, late = 0, shown = 0;
    const int interval = tl.timer->interval();
    QEventLoop loop;
    QObject::connect(tl.timer, &QTimer::timeout, [&] {
        const int before = s.canvas->current_frame;
        tl._on_timer();
        const qint64 now = clock.elapsed();
        if (ticks > 0) {
            worst = std::max(worst, now - last);
            if (now - last > 2 * interval) ++late;
        }
        last = now;
        ++ticks;
        if (s.canvas->current_frame != before) ++shown;
        s.paint_all();
        if (shown >= frames * laps) loop.quit();
    });
    loop.exec();
    std::printf("  played %d frames in %d ticks of %d ms: %d late, worst gap %lld ms, pictures held at most %d "
                "of %d (%s), peak RSS %.0f MB\n",
                shown, ticks, interval, late, static_cast<long long>(worst), tl._composer->peak_held(),
                tl._composer->capacity(), tl._composer->windowed() ? "window" : "all frames", peak_rss_mb());
    tl.stop_play();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tune_allocator();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 4)
        return run(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 2);
    int rc = 0;
    for (const char* args : {"4096 4096 60", "1920 1080 100"}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), QString::fromLatin1(args).split(' '));
        p.waitForFinished(-1);
        rc |= p.exitCode();
    }
    return rc;
}
