// Importing long animations through the main window's commands: a GIF of
// 100 frames at 1920 x 1080 (a moving scene over a flat background, each
// frame a new picture), and an Aseprite file of 100 frames and 9 layers at
// 1920 x 1080 whose cels are drawings of about a sixth of the canvas each,
// moving from frame to frame (some frames hold a linked cel). Each run also
// reports the peak memory above what was in use before the import.
#include <benchmark/benchmark.h>

#include "bench_memory.h"
#include <gif_lib.h>
#include <malloc.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"

namespace {

// Both file writers and the frame-count check in run_import read these, so one change moves them
// together. kLayers must stay at 9 or below, because ase_file names each layer with a single digit
// made from '1' + l.
constexpr int kW = 1920, kH = 1080, kFrames = 100, kLayers = 9;

// Answers every file dialog with `path` and every message silently.
class BenchPrompt : public Prompt {
public:
    QString path;
    void message(MessageKind, QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return path; }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {path}; }
    // Only the two open dialogs hand back `path`; saving, folders, colours, text and numbers come
    // back empty, as if nothing was chosen.
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }
    QColor color(QWidget*, const QColor&, const QString&) override { return {}; }
    std::optional<QString> text(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<int> integer(QWidget*, const QString&, const QString&, int, int, int) override { return {}; }
    // 0 is QDialog::Rejected, so a dialog run through here reads as cancelled.
    int exec_dialog(QDialog*) override { return 0; }
    QAction* exec_menu(QMenu*, const QPoint&) override { return nullptr; }
    std::unique_ptr<Progress> progress(QWidget*, const QString&, const QString&, const QString&, int,
                                       int) override {
        return nullptr;
    }
};

// Made on first use and kept until the program ends, since the writers below cache their paths and
// later benchmarks open those files again. The directory and its files go when the static is
// destroyed.
QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// The output callback for giflib: UserData is the QByteArray whose address was given to EGifOpen,
// so that array must outlive the GifFileType. Returning n reports every byte as written; a smaller
// number would count as a write error.
int write_to_file(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}

// 100 full frames of 8-bit indices: a background of colour 0 and bands and
// blocks in the other colours that move every frame.
QString gif_file() {
    // The file is written once per process, and later calls return the cached path.
    static QString path;
    if (!path.isEmpty()) return path;
    QByteArray out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, write_to_file, &err);
    ColorMapObject* cmap = GifMakeMapObject(256, nullptr);
    // Red and blue wrap at 256 (i = 37 gives 259, stored as 3), but green falls from 255 to 0
    // without repeating, so all 256 entries differ.
    for (int i = 0; i < 256; ++i) cmap->Colors[i] = {GifByteType(i * 7), GifByteType(255 - i), GifByteType(i * 3)};
    EGifPutScreenDesc(gif, kW, kH, 8, 0, cmap);
    std::vector<GifByteType> row(kW);
    for (int f = 0; f < kFrames; ++f) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // A graphics control block applies to the image that follows it, so it has to go out
        // before the image descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int bx = (x + f * 11) / 96, by = (y + f * 5) / 64;
                // Adding multiples of f moves the pattern 11 pixels left and 5 up per frame, and f
                // in the index changes the colours too. With f = 0, x = 96, y = 128: bx = 1, by =
                // 2, the sum 3 divides by 3, and the index is 1 + 13 = 14. Indices stay in 1 to
                // 48, so 0 is left to the background.
                row[size_t(x)] = (bx + by) % 3 == 0 ? GifByteType(1 + (bx * 7 + by * 3 + f) % 48) : 0;
            }
            EGifPutLine(gif, row.data(), kW);
        }
    }
    // Closing writes the end of the GIF into `out`, so it must come before `out` is saved. The
    // colour map is still ours to free, because the screen descriptor took a copy.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(cmap);
    path = scratch().filePath("bench.gif");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(out);
    return path;
}

// 400 frames at 4096 x 4096 in a few kilobytes: a flat first frame, then
// each frame a 2 x 2 patch of another colour somewhere (kept, disposal
// "do not dispose"), so every frame is a new picture that differs from the
// one before in a few pixels.
constexpr int kBigSide = 4096, kBigFrames = 400;
QString tiny_big_gif_file() {
    static QString path;
    if (!path.isEmpty()) return path;
    QByteArray out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, write_to_file, &err);
    ColorMapObject* cmap = GifMakeMapObject(16, nullptr);
    for (int i = 0; i < 16; ++i) cmap->Colors[i] = {GifByteType(i * 16), GifByteType(200 - i * 9), GifByteType(i * 5)};
    EGifPutScreenDesc(gif, kBigSide, kBigSide, 4, 0, cmap);
    // One row of colour 3 serves for the whole first frame.
    std::vector<GifByteType> row(kBigSide, 3);
    for (int f = 0; f < kBigFrames; ++f) {
        GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        if (f == 0) {
            EGifPutImageDesc(gif, 0, 0, kBigSide, kBigSide, false, nullptr);
            for (int y = 0; y < kBigSide; ++y) EGifPutLine(gif, row.data(), kBigSide);
        } else {
            // The modulus of 4094 keeps the 2 x 2 patch inside the picture: the largest start,
            // 4093, ends at pixel 4095. Frame 5 lands at x = 4985 - 4094 = 891, y = 3065.
            EGifPutImageDesc(gif, (f * 997) % (kBigSide - 2), (f * 613) % (kBigSide - 2), 2, 2, false, nullptr);
            // The two indices are 5 apart modulo 16, so they always differ and at least one of
            // them is not the background's 3.
            GifByteType patch[2] = {GifByteType(f % 16), GifByteType((f + 5) % 16)};
            EGifPutLine(gif, patch, 2);
            EGifPutLine(gif, patch, 2);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(cmap);
    path = scratch().filePath("tiny_big.gif");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(out);
    return path;
}

// The Aseprite file's bytes, little-endian, as its layout gives them.
struct Le {
    QByteArray b;
    Le& u8(int v) { b.append(char(v & 0xFF)); return *this; }
    // The low byte goes first and u8 masks the rest away, so 0xA5E0 is stored as E0 A5.
    Le& u16(int v) { return u8(v).u8(v >> 8); }
    Le& u32(uint32_t v) { return u16(int(v & 0xFFFF)).u16(int(v >> 16)); }
    Le& zeros(int n) { b.append(QByteArray(n, '\0')); return *this; }
    Le& raw(const QByteArray& s) { b.append(s); return *this; }
};
// The stored size counts the chunk's own header, four bytes of size and two of type, hence the 6.
QByteArray chunk(int type, const QByteArray& body) {
    Le c;
    c.u32(uint32_t(body.size() + 6)).u16(type).raw(body);
    return c.b;
}

QString ase_file() {
    static QString path;
    if (!path.isEmpty()) return path;
    const int cw = 800, ch = 450;
    // One compressed drawing per layer, placed anew in every frame.
    std::vector<QByteArray> drawings;
    for (int l = 0; l < kLayers; ++l) {
        QByteArray px(cw * ch * 4, '\0');
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                // Tiles of 40 x 30 pixels crossed by thin diagonal lines, both shifted by the
                // layer number so that each layer is a different drawing. At x = 40, y = 0, layer
                // 3 has (1 + 0 + 3) % 4 = 0 and is inked, while layer 0 is not. Pixels left out
                // keep four zero bytes and are transparent.
                const bool ink = ((x / 40 + y / 30 + l) % 4) == 0 || (x + y + l * 13) % 97 < 3;
                if (!ink) continue;
                char* d = px.data() + (size_t(y) * cw + x) * 4;
                d[0] = char(40 * l);
                d[1] = char(255 - 20 * l);
                d[2] = char(x % 256);
                d[3] = char(255);
            }
        // `len` goes in as the buffer's capacity and comes back as the compressed length, so the
        // array is cut to it afterwards. Level 1 is zlib's fastest.
        uLongf len = compressBound(uLong(px.size()));
        QByteArray z(qsizetype(len), '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(px.constData()),
                  uLong(px.size()), 1);
        z.resize(qsizetype(len));
        drawings.push_back(z);
    }
    Le file;
    // These two lines make up the 128-byte file header. The leading size is 0 for now and is
    // filled in once all frames are appended. The depth of 32 matches the four bytes per pixel of
    // the drawings.
    file.u32(0).u16(0xA5E0).u16(kFrames).u16(kW).u16(kH).u16(32).u32(1).u16(83).zeros(8);
    file.u8(0).zeros(3).u16(0).u8(1).u8(1).zeros(8).zeros(84);
    for (int f = 0; f < kFrames; ++f) {
        // Chunks are collected before the frame header is written, because the header holds their
        // total size and number: 18 in frame 0, which also carries the layer chunks, and 9 in each
        // later frame.
        QByteArray body;
        int chunks = 0;
        if (f == 0)
            for (int l = 0; l < kLayers; ++l) {
                Le layer;
                const QByteArray name = QByteArray("layer") + char('1' + l);
                layer.u16(1).u16(0).u16(0).u16(0).u16(0).u16(0).u8(255).zeros(3).u16(int(name.size())).raw(name);
                body += chunk(0x2004, layer.b);
                ++chunks;
            }
        for (int l = 0; l < kLayers; ++l) {
            Le cel;
            // x stays below 1120 and y below 630, so the 800 x 450 drawing never leaves the
            // canvas. Layer 8 in frame 0 sits at 1688 % 1120 = 568 and 776 % 630 = 146.
            const int x = (l * 211 + f * 9) % (kW - cw), y = (l * 97 + f * 4) % (kH - ch);
            // Frames 3, 7, 11 and so on link back one frame. That frame has f % 4 == 2 and stores
            // its pixels, so a link never points at another link, and frame 0 is never one.
            if (f % 4 == 3) {  // a held drawing: linked to the frame before
                cel.u16(l).u16(x).u16(y).u8(255).u16(1).u16(0).zeros(5).u16(f - 1);
            } else {
                cel.u16(l).u16(x).u16(y).u8(255).u16(2).u16(0).zeros(5).u16(cw).u16(ch).raw(drawings[size_t(l)]);
            }
            body += chunk(0x2005, cel.b);
            ++chunks;
        }
        Le fh;
        // The frame size includes this 16-byte header. The chunk count is written twice, in the
        // 16-bit field and again in the 32-bit one.
        fh.u32(uint32_t(16 + body.size())).u16(0xF1FA).u16(chunks).u16(83).zeros(2).u32(uint32_t(chunks));
        file.raw(fh.b).raw(body);
    }
    // The total size replaces the placeholder in the first four bytes, low byte first; the file
    // must be complete by now.
    for (int i = 0; i < 4; ++i) file.b[i] = char((file.b.size() >> (8 * i)) & 0xFF);
    path = scratch().filePath("bench.aseprite");
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(file.b);
    return path;
}

// Runs one import command on a new window per iteration, with the prompt answering its file
// dialog. `path` is set before the prompt is handed to set_prompt, which takes ownership; the
// prompt it returns is put back at the end.
void run_import(benchmark::State& state, const QString& path, void (MainWindow::*command)(), int want_frames) {
    auto owned = std::make_unique<BenchPrompt>();
    owned->path = path;
    auto previous = set_prompt(std::move(owned));
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<MainWindow>(640, 360, 12, QColor(Qt::white));
        // The peak is reset and the baseline read after the window is built, so its memory is not
        // charged to the import.
        reset_peak();
        const int64_t before = status_bytes("VmRSS");
        state.ResumeTiming();
        (w.get()->*command)();
        // Waiting inside the timed part counts the work the frames still have under way when the
        // command returns.
        w->canvas->frames.wait_idle();
        state.PauseTiming();
        peak = std::max(peak, status_bytes("VmHWM") - before);
        // Without this check, an import that stopped early would show up as a fast one.
        if (w->canvas->frames.size() != want_frames) state.SkipWithError("the import did not take the frames");
        w.reset();
        // No event loop runs here, so objects left to deleteLater would pile up and raise the next
        // iteration's baseline. They are deleted now, while the timer is paused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["peak_extra_MiB"] = double(peak) / (1 << 20);
    set_prompt(std::move(previous));
}

// The file is made while the arguments are evaluated, before the timed loop starts.
void BM_ImportGif(benchmark::State& state) { run_import(state, gif_file(), &MainWindow::_import_gif, kFrames); }
void BM_ImportGif_4096_400Frames(benchmark::State& state) {
    run_import(state, tiny_big_gif_file(), &MainWindow::_import_gif, kBigFrames);
    state.counters["file_KiB"] = double(QFile(tiny_big_gif_file()).size()) / 1024;
}
void BM_ImportAseprite(benchmark::State& state) {
    run_import(state, ase_file(), &MainWindow::_import_ase, kFrames);
}

}  // namespace

// Few fixed iterations, since each one is a whole import. Real time is used because CPU time of
// the main thread would miss work done on other threads.
BENCHMARK(BM_ImportGif)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportGif_4096_400Frames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ImportAseprite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
