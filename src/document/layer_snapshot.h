#pragma once
// Undo snapshots of a frame's layers (CompressedLayers).
//
// Each record's data is one standard zlib stream (level 1) of the layer's
// straight-alpha BGRA bytes, rows without padding. The stream is written in
// independent bands (each band a fresh deflate ending on a sync flush), so
// bands are packed and unpacked in parallel and bands without any visible
// pixel are skipped when unpacking; any zlib reader still inflates the
// whole stream in one go.
//
// Packing runs on worker threads. Until a record is packed it keeps a
// shallow copy of its source image, which is exactly its content, so
// unpacking never waits; reading `data()` of a record still being packed
// waits for it. A record whose packing failed (memory ran out) keeps its
// source for good; the failure is reported.
//
// A layer of a parked frame (parked_layer.h) is already packed: its record
// shares the parked data, unpacks from it, and makes its zlib stream only
// when someone reads `data()` or `bands()`.
//
// Widget-free: Qt Core/Gui, zlib and LZ4 only.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "document/parked_layer.h"

class QThreadPool;
class ZeroPieces;

// One band of a packed layer: rows [y0, y0 + rows), its bytes in the stream.
struct PackedBand {
    int y0 = 0;
    int rows = 0;
    qsizetype offset = 0;  // first byte of the band's deflate data in the stream
    qsizetype length = 0;
    bool blank = false;    // every pixel of the band has alpha 0
};

// The packed pixels of one layer; shared by every snapshot that holds the
// same unchanged layer.
class PackedLayer {
public:
    PackedLayer(int w, int h) : width(w), height(h) {}
    const int width;
    const int height;

    // The zlib stream; waits while packing is still under way.
    const QByteArray& data() const;
    bool ready() const;
    // Waits for the packing; then bands() and data() are final.
    void wait() const;
    const std::vector<PackedBand>& bands() const;

    // The layer's image when it can be had without inflating (the source
    // image of a record still being packed); a null image otherwise.
    QImage pending_source() const;

    // Bytes held once packed (the stream and the band table; for a record
    // of a parked layer, the parked data it shares).
    qsizetype packed_bytes() const;

    // The parked layer this record shares, if it is one.
    const ParkedRef& parked() const { return parked_; }

private:
    friend class SnapshotPacker;
    friend struct PackJob;
    void make_stream() const;  // a parked layer's zlib stream, made once
    mutable std::mutex mutex_;
    mutable std::condition_variable done_cv_;
    bool done_ = false;
    QImage source_;  // kept until packed
    mutable QByteArray stream_;
    mutable std::vector<PackedBand> bands_;
    ParkedRef parked_;
    mutable bool stream_made_ = false;
};

// One record of a snapshot: kind "rgba", width, height and the data.
struct CompressedLayer {
    QString kind = QStringLiteral("rgba");
    int width = 0;
    int height = 0;
    std::shared_ptr<const PackedLayer> packed;

    // The zlib stream (waits for a record still being packed).
    const QByteArray& data() const { return packed->data(); }
};

using CompressedLayers = std::vector<CompressedLayer>;

// Packs and unpacks layers for one document. Remembers, by content identity
// (app/content_id.h), which packed data an image holds, so an
// unchanged layer is packed once and shared by every later snapshot, and a
// snapshot whose layer is still live unpacks to that very image.
//
// All calls on the user-interface thread; the packing itself runs as
// background tasks of the program's pool.
class SnapshotPacker {
public:
    SnapshotPacker();
    ~SnapshotPacker();  // waits for packing still under way
    SnapshotPacker(const SnapshotPacker&) = delete;
    SnapshotPacker& operator=(const SnapshotPacker&) = delete;

    // `blank` is the document's shared transparent image of that size:
    // layers that are still it cost nothing to pack.
    void set_blank(const QImage& blank);

    // `live`, when given, is the document's own slot holding `layer`: when
    // the layer needs packing, the slot gets a fresh copy (made in parallel)
    // and the packing keeps the original to itself, so painting into the
    // slot right away copies nothing more. Used for the layer a tool is
    // about to paint.
    CompressedLayer pack(const QImage& layer, QImage* live = nullptr);
    // A layer as a frame stores it (frame_list.h): `image` when whole (may
    // be null when parked), `parked` its parked record when it has one. A
    // layer with a parked record shares it instead of being packed again.
    CompressedLayer pack_stored(const QImage& image, const ParkedRef& parked);
    // `candidate`: an image that may still hold the record's content (the
    // live layer at the same slot); returned as is when it does. Throws
    // std::bad_alloc when memory runs out and std::runtime_error when the
    // record does not unpack: never a layer with blank rows.
    QImage unpack(const CompressedLayer& rec, const QImage* candidate = nullptr);

    // Waits until every record handed out so far is packed.
    void wait_all();

    // The packing in the background (also used to let go of big pictures).
    const TaskGroup& tasks() const { return tasks_; }
    // Threads that help with work the caller waits for (copies, restores);
    // the packer's own pool serves only the packing in the background.
    void set_work_pool(QThreadPool* pool) { work_pool_ = pool; }

private:
    std::shared_ptr<PackedLayer> lookup(ContentId key) const;
    void remember(ContentId key, const std::shared_ptr<PackedLayer>& p);
    QImage parallel_copy(const QImage& img);

    TaskGroup tasks_;
    QThreadPool* work_pool_ = nullptr;
    std::shared_ptr<ZeroPieces> zeros_;
    // Content identity -> packed data; pruned of expired entries as it grows.
    std::unordered_map<ContentId, std::weak_ptr<PackedLayer>> known_;
    size_t prune_at_ = 256;
    QImage blank_;
    std::shared_ptr<PackedLayer> blank_packed_;  // kept: blank slots are everywhere
};

// ---- Synchronous helpers (also used by the workers and the tests) ----

// Packs `layer` (any 32-bit format; the LAYER_FORMAT is expected) into one
// zlib stream of straight BGRA bytes, banded as described above.
QByteArray pack_layer_stream(const QImage& layer, std::vector<PackedBand>* bands = nullptr);

// Inflates a stream made by pack_layer_stream (using its band table when
// given, else as one plain zlib stream) into a new layer image of w x h.
// A null image when the data does not inflate to w * h * 4 bytes.
QImage unpack_layer_stream(const QByteArray& stream, int w, int h,
                           const std::vector<PackedBand>* bands = nullptr);
