// Feeds arbitrary bytes, as a project file, to the open command's own read
// and apply: the file read from disk, the restricted pickle reader, the
// record check, the layers decoded and packed into the document's storage,
// then the record applied to a document. It must refuse or open, never
// crash, hang or allocate beyond the reader's budgets, and an opened
// document must be whole: a hold per frame, every frame as many layers as
// its cells need, every layer of the canvas size.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "document/canvas.h"
#include "project/project_document.h"

namespace {

struct Host {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Canvas> canvas;
    QString path;
};

Host& host() {
    static Host* h = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz_project_open";
        static char* argv[] = {name, nullptr};
        auto* made = new Host;
        made->app = std::make_unique<QApplication>(argc, argv);
        made->dir = std::make_unique<QTemporaryDir>();
        made->path = made->dir->filePath(QStringLiteral("input.anime"));
        return made;
    }();
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host& h = host();
    {
        QFile f(h.path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
        if (f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) __builtin_trap();
    }
    // A document of the start-up dialog's default size for every input, so
    // one input's canvas does not stand in for the next one's missing W, H.
    h.canvas = std::make_unique<Canvas>(64, 48);
    Canvas& c = *h.canvas;
    Result<OpenedProject> read = read_project_for(c, h.path);
    if (read.has_value() == !read.error.isEmpty()) __builtin_trap();
    if (!read) return 0;
    apply_project_to_document(c, std::move(read->data), std::move(read->frames));
    if (c.frames.empty() || c.frame_hold.size() != c.frames.size()) __builtin_trap();
    const int layers = c._required_frame_size();
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        if (c.frames.layer_count(fi) < layers || c.frame_hold[fi] < 1) __builtin_trap();
        for (const QImage& img : c.frames.layers(fi))
            if (img.width() != c.W || img.height() != c.H) __builtin_trap();
    }
    return 0;
}
