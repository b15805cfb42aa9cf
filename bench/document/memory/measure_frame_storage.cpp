// Frame storage figures, one document per process so that the peak
// resident memory (getrusage) is the document's own:
//
//   measure_frame_storage W H FRAMES CELLS [SAVE_PATH]
//   measure_frame_storage open PATH
//
// builds a document of FRAMES frames and CELLS cells at W x H in memory,
// one frame at a time, with synthetic but realistic content: per frame,
// each cell has line art over about 3 % of the canvas, a colour line over
// about 0.5 % and a fill layer over about 40 % in a few flat colours; the
// rough layer is blank except in every tenth frame. Then it steps through
// every frame once (each step waits for the prefetch and the background
// work, as a person stepping by key would), jumps to far frames that are
// parked, and steps through frames it has just edited.
//
// Times are in units: one 64 MiB memcpy measured at the start. "wall" is
// how long the user-interface thread was held by go_to_frame; "ui cpu" the
// CPU time that thread itself spent.
//
// With SAVE_PATH the document is then saved there as a project; "open"
// opens such a file in a fresh process and reports the open's peak memory
// against the opened project's own size in memory (its packed layers).
//
// Without arguments it runs the two figures of the frame storage work
// (1920 x 1080 x 200 frames x 3 cells and 4096 x 4096 x 60 x 3), each in a
// process of its own, and opens each saved project in another.
#include "synthetic_art.h"
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

#include "app/allocator.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "app/parallel.h"
#include "project/project_document.h"
#include "project/project_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double memcpy_unit_ms() {
    const size_t n = 64u << 20;
    std::vector<char> a(n, 1), b(n, 0);
    std::memcpy(b.data(), a.data(), n);
    double best = 1e30;
    for (int i = 0; i < 15; ++i) {
        auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), n);
        auto t1 = Clock::now();
        volatile char sink = b[n / 2];
        (void)sink;
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss is in KiB
}

double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return double(std::stoll(line.substr(k.size()))) * 1024.0 / 1e6;
    return 0;
}


double coverage(const QImage& img) {
    qint64 n = 0;
    for (int y = 0; y < img.height(); ++y) {
        const quint32* p = reinterpret_cast<const quint32*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) n += (p[x] >> 24) != 0;
    }
    return double(n) / (double(img.width()) * img.height());
}

struct Stats {
    std::vector<double> wall, cpu;
    void add(double w, double c) {
        wall.push_back(w);
        cpu.push_back(c);
    }
    static double median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    static double max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
    void print(const char* what, double unit) const {
        std::printf("%-34s wall median %.2f max %.2f units | ui cpu median %.2f max %.2f units (%zu steps)\n", what,
                    median(wall) / unit, max(wall) / unit, median(cpu) / unit, max(cpu) / unit, wall.size());
    }
};

void settle(Canvas& c) {
    QCoreApplication::processEvents();
    c._finish_prefetch();
    c.frames.wait_idle();
    QCoreApplication::processEvents();
}

template <class Fn>
void timed(Stats& s, Fn fn) {
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    fn();
    const auto t1 = Clock::now();
    s.add(std::chrono::duration<double, std::milli>(t1 - t0).count(), thread_cpu_ms() - c0);
}

int measure(int W, int H, int nframes, int ncells, const QString& save_path) {
    const double unit = memcpy_unit_ms();
    std::printf("== %d x %d, %d frames, %d cells ==\n", W, H, nframes, ncells);
    std::printf("memcpy unit: one 64 MiB memcpy = %.3f ms\n", unit);

    Canvas c(W, H);
    for (int i = 1; i < ncells; ++i) c._add_cell();
    const int nl = c._required_frame_size();
    double cov[4] = {0, 0, 0, 0};
    int cov_n = 0;
    const auto b0 = Clock::now();
    // One frame at a time: its layers are drawn on worker threads, then
    // stored into the document, which parks what it does not keep whole.
    for (int fi = 0; fi < nframes; ++fi) {
        if (fi > 0) {
            c.frames.append(c._blank_frame());
            c.frame_hold.append(1);
            c.undo_stack.emplace_back();
        }
        std::vector<QImage> layers(static_cast<size_t>(nl));
        std::vector<int> kinds(static_cast<size_t>(nl), -1);  // 0 fill, 1 line, 2 colour line, 3 rough
        for (const CellInfo& ci : c.cells) {
            kinds[static_cast<size_t>(ci.shadow)] = 0;
            kinds[static_cast<size_t>(ci.line)] = 1;
            kinds[static_cast<size_t>(ci.color)] = 2;
        }
        if (fi % 10 == 0) kinds[LAYER_ROUGH] = 3;
        parallel_for(c.work_pool(), nl, [&](int li) {
            const int kind = kinds[static_cast<size_t>(li)];
            if (kind < 0) return;
            QImage img = make_blank_layer(W, H);
            synthetic_layer(img, kind, fi, li);
            layers[static_cast<size_t>(li)] = img;
        });
        if (fi < 2) {
            for (int li = 0; li < nl; ++li)
                if (kinds[static_cast<size_t>(li)] >= 0) {
                    cov[kinds[static_cast<size_t>(li)]] += coverage(layers[static_cast<size_t>(li)]);
                    if (kinds[static_cast<size_t>(li)] == 0) ++cov_n;
                }
        }
        for (int li = 0; li < nl; ++li)
            if (!layers[static_cast<size_t>(li)].isNull()) c.frames.set_layer(fi, li, layers[static_cast<size_t>(li)]);
    }
    c.frames.park_outside_window();
    c.frames.wait_idle();
    const double build_s = std::chrono::duration<double>(Clock::now() - b0).count();
    std::printf("coverage per layer: fill %.1f %%, line art %.1f %%, colour line %.1f %%\n", 100 * cov[0] / cov_n,
                100 * cov[1] / cov_n, 100 * cov[2] / cov_n);

    qint64 drawn = 0;  // bytes of the non-blank layers, whole
    for (int fi = 0; fi < c.frames.size(); ++fi)
        for (const StoredLayer& l : c.frames.snapshot(fi)) {
            const bool blank = l.image.isNull() ? (l.parked->ready() && l.parked->blank())
                                                : l.image.cacheKey() == c._blank_layer().cacheKey();
            if (!blank) drawn += qint64(W) * H * 4;
        }
    const qint64 parked = c.frames.parked_bytes();
    std::printf("built in %.1f s; drawn layers %.1f MB whole, parked in %.1f MB: compression ratio %.1f : 1 (%.2f %%)\n",
                build_s, drawn / 1e6, parked / 1e6, double(drawn) / double(std::max<qint64>(1, parked)),
                100.0 * double(parked) / double(std::max<qint64>(1, drawn)));
    std::printf("peak RSS after building: %.0f MB; resident now %.0f MB\n", peak_rss_mb(), status_mb("VmRSS"));

    // Stepping through every frame once.
    Stats step;
    c.go_to_frame(0);
    settle(c);
    for (int fi = 1; fi < nframes; ++fi) {
        timed(step, [&] { c.go_to_frame(fi); });
        settle(c);
    }
    std::printf("peak RSS after stepping through every frame: %.0f MB (resident now %.0f MB, whole frames %d)\n",
                peak_rss_mb(), status_mb("VmRSS"), c.frames.whole_frames());
    {
        const struct mallinfo2 mi = mallinfo2();
        std::printf("  held: whole layers %.0f MB, parked %.0f MB, composites %d x %.1f MB, heap in use %.0f MB\n",
                    c.frames.whole_bytes() / 1e6, c.frames.parked_bytes() / 1e6, c._composite_cache.size(),
                    double(W) * H * 4 / 1e6, double(mi.uordblks) / 1e6);
    }
    step.print("step to the next frame (prefetched)", unit);

    // Jumps to frames that are parked.
    Stats jump;
    const int far = std::max(5, nframes / 2);
    for (int k = 0; k < 12; ++k) {
        const int target = (c.current_frame + far + k) % nframes;
        timed(jump, [&] { c.go_to_frame(target); });
        settle(c);
    }
    jump.print("jump to a parked frame", unit);

    // Stepping through edited frames: every layer of each frame gets a
    // stroke, so the frames leaving the window must be packed again.
    Stats pack;
    c.go_to_frame(0);
    settle(c);
    const int edits = std::min(nframes - 1, 24);
    for (int fi = 0; fi < edits; ++fi) {
        c._push_undo();
        Frame& f = c.current_layers();
        for (int li = 0; li < f.size(); ++li) {
            QImage& img = f[li];
            QPainter p(&img);
            p.setPen(QPen(Qt::black, 3));
            p.drawLine(10 + fi, 10, W - 10, H - 10 - fi);
        }
        c.packer().wait_all();
        settle(c);
        timed(pack, [&] { c.go_to_frame(fi + 1); });
        settle(c);
    }
    pack.print("step away from edited frames", unit);
    std::printf("peak RSS at the end: %.0f MB\n", peak_rss_mb());
    if (!save_path.isEmpty()) {
        const auto t0 = Clock::now();
        const Status st = write_project_file(save_path, project_from_document(c, Palette(), 24));
        std::printf("saved in %.1f s: %s\n", std::chrono::duration<double>(Clock::now() - t0).count(),
                    st ? "ok" : qPrintable(st.error));
        std::printf("peak RSS after saving: %.0f MB\n", peak_rss_mb());
    }
    return 0;
}

int open_project(const QString& path) {
    Canvas c(64, 64);
    const double base = status_mb("VmRSS");
    const auto t0 = Clock::now();
    auto read = read_project_for(c, path);
    if (!read) {
        std::printf("open failed: %s\n", qPrintable(read.error));
        return 1;
    }
    const double read_peak = peak_rss_mb();
    apply_project_to_document(c, std::move(read->data), std::move(read->frames));
    c.frames.wait_idle();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double packed = double(c.frames.parked_bytes()) / 1e6;
    const double file = double(QFileInfo(path).size()) / 1e6;
    std::printf("== open %d x %d, %d frames: file %.0f MB, in %.1f s ==\n", c.W, c.H, c.frames.size(), file, secs);
    std::printf("peak RSS of the open: %.0f MB (%.0f MB before); the project in memory: %.0f MB packed + %.0f MB whole; "
                "peak above the project: %.0f MB\n",
                peak_rss_mb(), base, packed, c.frames.whole_bytes() / 1e6,
                peak_rss_mb() - base - packed - c.frames.whole_bytes() / 1e6);
    std::printf("peak RSS while reading and decoding (before the current frame is made whole): %.0f MB, "
                "%.0f MB above the packed project\n",
                read_peak, read_peak - base - packed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tune_allocator();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc >= 3 && QLatin1String(argv[1]) == QLatin1String("open")) return open_project(QString::fromLocal8Bit(argv[2]));
    if (argc >= 5)
        return measure(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                       argc >= 6 ? QString::fromLocal8Bit(argv[5]) : QString());
    QTemporaryDir dir;
    int rc = 0;
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), args);
        p.waitForFinished(-1);
        rc |= p.exitCode();
    };
    for (const char* args : {"1920 1080 200 3", "4096 4096 60 3"}) {
        const QString file = dir.filePath(QString::fromLatin1(args).replace(' ', '_') + QStringLiteral(".anime"));
        run(QString::fromLatin1(args).split(' ') << file);
        run({QStringLiteral("open"), file});
    }
    return rc;
}
