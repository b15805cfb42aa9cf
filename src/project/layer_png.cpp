/*
 * Layers are turned into PNG bytes and back on worker threads. Encoding first reduces the layers
 * to distinct images, and decoding compares the declared sizes with the canvas before any pixels
 * are made. A decode tries the fast path for the saved layout and then Qt's reader, giving either
 * whole images or bands of rows for a target. Each worker fills its own slot and reports failed
 * allocation through a shared atomic flag; after the loop the calling thread turns that flag, or a
 * slot left empty, into the error text.
 */
#include "project/layer_png.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "app/content_id.h"
#include "app/layer_image.h"
#include "project/png_decode.h"
#include "project/png_encode.h"
#include "app/parallel.h"

QByteArray encode_layer_png(const QImage& layer) { return encode_png_fast(layer); }

Result<std::vector<std::vector<QByteArray>>> encode_layers_png(
    const std::vector<std::vector<QImage>>& frames, QSize size) {
    using R = Result<std::vector<std::vector<QByteArray>>>;
    // One job per distinct image; a shared blank layer is encoded once.
    std::vector<const QImage*> jobs;
    // job_of[f][l] is the index in `jobs` of the image standing for that layer. Frames {A, blank}
    // and {B, blank} give jobs A, blank, B and the indexes {0, 1} and {2, 1}.
    std::vector<std::vector<size_t>> job_of(frames.size());
    QHash<ContentId, size_t> seen;
    for (size_t f = 0; f < frames.size(); ++f) {
        for (size_t l = 0; l < frames[f].size(); ++l) {
            const QImage& img = frames[f][l];
            if (img.size() != size)
                return R::fail(QStringLiteral("フレーム %1 のレイヤー %2 の大きさ (%3 x %4) がキャンバス (%5 x %6) と違います。")
                                   .arg(f + 1).arg(l + 1).arg(img.width()).arg(img.height())
                                   .arg(size.width()).arg(size.height()));
            const ContentId key = content_id(img);
            auto it = seen.constFind(key);
            if (it == seen.cend()) {
                // jobs.size() is read before the push below, so it is the index this image is
                // about to get.
                it = seen.insert(key, jobs.size());
                jobs.push_back(&img);
            }
            job_of[f].push_back(*it);
        }
    }
    // Sized before the loop, so workers assign to separate elements and need no lock.
    std::vector<QByteArray> encoded(jobs.size());
    std::atomic<bool> no_memory{false};
    parallel_for(jobs.size(), [&](size_t i) {
        // An exception must not leave a worker thread.
        try {
            encoded[i] = encode_layer_png(*jobs[i]);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
    });
    // Tested before the results: a job that ran out of memory also leaves empty bytes and would
    // otherwise be reported as a layer that does not encode.
    if (no_memory) return R::fail(QStringLiteral("メモリが足りません。"));

    std::vector<std::vector<QByteArray>> out(frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        out[f].reserve(job_of[f].size());
        for (size_t l = 0; l < job_of[f].size(); ++l) {
            const QByteArray& png = encoded[job_of[f][l]];
            if (png.isEmpty())
                return R::fail(QStringLiteral("フレーム %1 のレイヤー %2 を PNG に変換できません。").arg(f + 1).arg(l + 1));
            out[f].push_back(png);
        }
    }
    return R::ok(std::move(out));
}

QSize png_declared_size(const QByteArray& png) {
    static const unsigned char head[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                           0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // 24 bytes cover the fixed start and the two big-endian numbers read below, at offsets 16 and
    // 20.
    if (png.size() < 24 || std::memcmp(png.constData(), head, sizeof head) != 0) return {};
    auto be32 = [&](int at) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData()) + at;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    const uint32_t w = be32(16), h = be32(20);
    // A zero side has to be refused here, because QSize counts 0 x 0 as valid. The upper bound
    // keeps the casts to int from turning negative.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return {};
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

namespace {

QImage decode_one(const QByteArray& png, QSize size, const std::shared_ptr<PngDecodeBuffers>& buffers) {
    // The layout layers are saved in is decoded without Qt's reader, several
    // times faster; every other PNG file goes to Qt's reader.
    if (QImage fast = decode_png_fast(png, size, buffers); !fast.isNull()) return fast;
    QByteArray data = png;  // shallow; the buffer only reads it
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, "png");
    QImage img;
    // The header was checked earlier, but the decoded image itself must have the size too, since
    // callers rely on it.
    if (!reader.read(&img) || img.size() != size) return {};
    img.convertTo(LAYER_FORMAT);
    return img;
}

// Qt refuses to decode images above a process-wide allocation limit
// (256 MiB by default); a legal 16384 x 16384 layer needs 1 GiB. Raise it
// for the decode, only when needed, and put it back afterwards.
class AllocationLimitFor {
public:
    // The shift rounds down, so one MiB is added: 16384 x 16384 needs 1025 and raises the default
    // limit, while 4096 x 4096 needs 65 and leaves it alone.
    explicit AllocationLimitFor(QSize size) : old_(QImageReader::allocationLimit()) {
        const int64_t need_mib = (int64_t(size.width()) * size.height() * 4 >> 20) + 1;
        // A limit of 0 means unlimited in Qt and must not be replaced by a number.
        raised_ = old_ > 0 && need_mib > old_;
        if (raised_) QImageReader::setAllocationLimit(static_cast<int>(need_mib));
    }
    ~AllocationLimitFor() {
        if (raised_) QImageReader::setAllocationLimit(old_);
    }

private:
    int old_;
    bool raised_ = false;
};

}  // namespace

QString check_layers_png(const std::vector<QByteArray>& pngs, QSize size,
                         const std::function<QString(size_t)>& where) {
    for (size_t i = 0; i < pngs.size(); ++i) {
        const QSize declared = png_declared_size(pngs[i]);
        if (!declared.isValid()) return QStringLiteral("%1 が PNG 画像ではありません。").arg(where(i));
        if (declared != size)
            return QStringLiteral("%1 の大きさ (%2 x %3) がキャンバス (%4 x %5) と違います。")
                .arg(where(i)).arg(declared.width()).arg(declared.height())
                .arg(size.width()).arg(size.height());
    }
    return {};
}

Result<std::vector<QImage>> decode_layers_png(const std::vector<QByteArray>& pngs, QSize size,
                                              const std::function<QString(size_t)>& where,
                                              const std::shared_ptr<PngDecodeBuffers>& buffers) {
    using R = Result<std::vector<QImage>>;
    if (QString e = check_layers_png(pngs, size, where); !e.isEmpty()) return R::fail(e);
    std::vector<QImage> out(pngs.size());
    std::atomic<bool> no_memory{false};
    {
        // The limit is process-wide, so it is raised once around the whole loop, not by each
        // worker; the block's end puts it back.
        AllocationLimitFor limit(size);
        parallel_for(pngs.size(), [&](size_t i) {
            try {
                out[i] = decode_one(pngs[i], size, buffers);
            } catch (const std::bad_alloc&) {
                no_memory = true;
            }
        });
    }
    if (no_memory) return R::fail(QStringLiteral("メモリが足りません。"));
    // Going through the slots in order names the first bad file, whichever worker finished first.
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].isNull())
            return R::fail(QStringLiteral("%1 の PNG 画像を読み込めません。").arg(where(i)));
    return R::ok(std::move(out));
}

QString decode_layers_png_rows(const std::vector<QByteArray>& pngs, QSize size,
                               const std::function<QString(size_t)>& where, const LayerRowsMaker& make,
                               std::vector<std::unique_ptr<LayerRowsTarget>>& out,
                               const std::shared_ptr<PngDecodeBuffers>& buffers) {
    if (QString e = check_layers_png(pngs, size, where); !e.isEmpty()) return e;
    // Old targets are dropped first, so a slot that is set after the loop was filled by this call.
    out.clear();
    out.resize(pngs.size());
    std::atomic<bool> no_memory{false};
    // One item holds the file's inflated rows (about the layer's size) and a band.
    const int64_t item = int64_t(size.width()) * size.height() * 4 + size.height() + (int64_t(1) << 20);
    {
        AllocationLimitFor limit(size);
        // The bound at the end of this call limits how many items run together: a 4096 x 4096 item
        // comes to just over 65 MiB, which fits nine times into 640 MiB.
        parallel_for(pngs.size(), [&](size_t i) {
            try {
                // `make` runs on the worker threads, several at a time, so it must bear concurrent
                // calls.
                std::unique_ptr<LayerRowsTarget> t = make(size);
                const int rows = t->band_rows();
                if (decode_png_bands(pngs[i], size, rows, [&](int y0, int n, const uchar* px) { t->put(y0, n, px); },
                                     buffers)) {
                    out[i] = std::move(t);
                    return;
                }
                const QImage img = decode_one(pngs[i], size, nullptr);
                // The slot stays null, and the check after the loop reports this file.
                if (img.isNull()) return;
                // A layer's rows are end to end in the toolkit's 32-bit images.
                for (int y0 = 0; y0 < img.height(); y0 += rows)
                    t->put(y0, std::min(rows, img.height() - y0), img.constScanLine(y0));
                out[i] = std::move(t);
            } catch (const std::bad_alloc&) {
                no_memory = true;
            }
        }, ParallelBound::memory(item, DECODE_ROWS_BUDGET));
    }
    if (no_memory) return QStringLiteral("メモリが足りません。");
    for (size_t i = 0; i < out.size(); ++i)
        if (!out[i]) return QStringLiteral("%1 の PNG 画像を読み込めません。").arg(where(i));
    return {};
}
