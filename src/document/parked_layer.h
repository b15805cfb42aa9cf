#pragma once
// Parked layers: a layer image kept compressed in memory while its frame is
// away from the current one.
//
// The image's own bytes (premultiplied as they are, rows without padding)
// are cut into bands of about 64 KiB and each band is one LZ4 block, packed
// on worker threads; a band whose bytes are all zero is kept as a flag
// only, so blank layers and blank rows cost nothing. Unpacking gives back
// exactly the bytes that were parked. Bands unpack independently, so a
// layer is made whole on many threads at once, and a worker can read a few
// rows of a parked layer without making the whole layer.
//
// Until a layer is packed, its record keeps a shallow copy of the image it
// was made from, which is exactly its content: reading a record never waits
// for the packing.
//
// Widget-free: Qt Core/Gui and LZ4 only.
#include <QByteArray>
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/content_id.h"
#include "app/parallel.h"

class QThreadPool;

// Canvas-sized pixel buffers given back when their last image goes (on any
// thread), so that making a parked frame whole writes into memory that is
// already mapped instead of faulting fresh pages in. Buffers are mapped
// from the system directly, so memory given back leaves the process
// instead of lingering in a thread's heap. Holds at most `capacity` bytes
// of idle buffers; the rest is unmapped by a task of `release_tasks` when
// set (unmapping a canvas-sized buffer is slow), else at once.
class LayerBuffers : public std::enable_shared_from_this<LayerBuffers> {
public:
    static std::shared_ptr<LayerBuffers> create(size_t capacity);
    ~LayerBuffers();
    LayerBuffers(const LayerBuffers&) = delete;
    LayerBuffers& operator=(const LayerBuffers&) = delete;

    // A w x h image of `format` (32 bits a pixel, rows of exactly w * 4
    // bytes) whose bytes are undefined, unless `*zeroed` comes back true (a
    // new buffer, all zero). A null image when memory runs out (or the
    // allocation test hook says so).
    QImage take(int w, int h, QImage::Format format, bool* zeroed);
    // Whether `bits` is the memory of an image made by take().
    bool owns(const uchar* bits) const;
    size_t idle_bytes() const;
    // Keeps at most `bytes` of idle buffers, and none of another size than
    // `only` (when not 0: the canvas changed size).
    void set_capacity(size_t bytes, size_t only = 0);
    void set_release_tasks(std::optional<TaskGroup> tasks);
    // While held, buffers beyond the capacity wait to be unmapped: a frame
    // being made whole is not slowed down by memory being unmapped beside it.
    void hold_release(bool hold);

private:
    explicit LayerBuffers(size_t capacity) : capacity_(capacity) {}
    struct Handle;
    static void give_back(void* handle);
    void put(void* mem, size_t bytes);
    void release_excess();

    mutable std::mutex m_;
    size_t capacity_;
    size_t idle_ = 0;
    std::vector<std::pair<size_t, void*>> free_;    // (bytes, buffer), idle
    std::vector<std::pair<size_t, void*>> excess_;  // waiting to be unmapped
    std::vector<const void*> lent_;                 // buffers of live images
    std::optional<TaskGroup> release_tasks_;
    bool release_queued_ = false;
    bool held_ = false;
    void queue_release_locked();
};

// What the packing of one frame storage has under way, and the memory its
// sources let go. Layer images made by the toolkit live in the heap, and a
// heap keeps what is freed on a worker thread to that thread's arena; once
// enough has been let go, the heap is asked to give it back to the system,
// by a task of `tasks`.
class ParkAccount : public std::enable_shared_from_this<ParkAccount> {
public:
    static constexpr qint64 TRIM_AFTER = qint64(256) << 20;
    std::atomic<qint64> pending{0};  // bytes of sources waiting for their packing
    void set_tasks(std::optional<TaskGroup> tasks);
    void note_freed(qint64 bytes);

private:
    std::mutex m_;
    std::optional<TaskGroup> tasks_;
    std::atomic<qint64> freed_{0};
    std::atomic<bool> trimming_{false};
};

// A new w x h image of `format` (32 bits a pixel, contents undefined)
// whose memory is mapped from the system and given back to it when the last
// reference goes, whichever thread that is on; a null image when memory
// runs out (or the allocation test hook says so). For canvas-sized pictures that are made and dropped on worker
// threads (frame composites), which a heap would otherwise keep.
QImage make_mapped_image(int w, int h, QImage::Format format);

// One band of a parked layer: rows [y0, y0 + rows).
struct ParkedBand {
    int y0 = 0;
    int rows = 0;
    int block = -1;  // index into the blocks; -1: all bytes zero
    int offset = 0;  // the band's LZ4 block within that block of memory
    int length = 0;
    bool stored = false;  // kept as plain bytes (LZ4 could not pack it)
};

class ParkedLayer {
public:
    // Starts packing `img` (32 bits a pixel) as tasks of `tasks`, or packs
    // it at once on this thread when `tasks` is null. `account`, when
    // given, counts the bytes waiting for their packing and those let go.
    // `id` is the image's content_id(), when the caller has it already.
    // Packing that fails (memory runs out) leaves the record holding its
    // source image, which stays its content, and is reported.
    static std::shared_ptr<ParkedLayer> park(const QImage& img, const TaskGroup* tasks,
                                             std::shared_ptr<ParkAccount> account = nullptr);
    static std::shared_ptr<ParkedLayer> park(const QImage& img, ContentId id, const TaskGroup* tasks,
                                             std::shared_ptr<ParkAccount> account = nullptr);
    // A record of `img` packed at once on this thread, helped by free
    // threads of `helpers` (the program's pool when null): only the bands
    // that meet rows [y0, y1) are packed, the others share `base`'s packed
    // bytes. `base`, when given, must be the content of `img` outside those
    // rows; without one, or with one of another geometry, every band is
    // packed. Throws std::bad_alloc when memory runs out.
    static std::shared_ptr<ParkedLayer> park_rows(const ParkedLayer* base, const QImage& img, int y0, int y1,
                                                  ContentId id, QThreadPool* helpers = nullptr);
    // Whether park() takes this image (any 32-bit format, not null).
    static bool parkable(const QImage& img);

    const int width;
    const int height;
    const QImage::Format format;
    // The content_id() of the image parked: the content identity of this record.
    const ContentId id;

    bool ready() const;
    void wait() const;
    // Every byte zero (waits for the packing).
    bool blank() const;
    // The source image while packing is under way (or when it failed); a
    // null image once packed.
    QImage pending_source() const;
    // Bytes held once packed (waits).
    qsizetype packed_bytes() const;
    // Bytes of the layer when whole.
    qsizetype whole_bytes() const { return qsizetype(width) * 4 * height; }

    int band_count() const { return static_cast<int>(bands_.size()); }
    int band_rows() const { return band_rows_; }
    const ParkedBand& band(int b) const { return bands_[static_cast<size_t>(b)]; }
    // Unpacks band `b` into `dst`, rows `bpl` bytes apart (waits for the
    // packing). `dst_zeroed`: the target rows are already zero, so a zero
    // band is not written. Any thread. False when the data is damaged.
    bool unpack_band(int b, uchar* dst, qsizetype bpl, bool dst_zeroed) const;
    // Rows [y0, y0 + rows) into `dst`; any thread.
    bool read_rows(int y0, int rows, uchar* dst, qsizetype bpl) const;

    ParkedLayer(int w, int h, QImage::Format f, ContentId id);

private:
    friend struct ParkJob;
    friend class ParkedLayerWriter;
    friend struct ParkedLayerTestAccess;  // tests damage a record's data
    int band_rows_;
    std::vector<ParkedBand> bands_;  // fixed at construction; blocks filled by the packing
    std::vector<QByteArray> blocks_;
    mutable std::mutex m_;
    mutable std::condition_variable done_cv_;
    bool done_ = false;
    bool blank_ = true;
    QImage source_;
};

using ParkedRef = std::shared_ptr<const ParkedLayer>;

// Parks a layer that arrives a band of rows at a time, on the calling
// thread, so that a decoder never holds it whole: the record is the one
// ParkedLayer::park makes of the same pixels, with a new identity.
class ParkedLayerWriter {
public:
    ParkedLayerWriter(int w, int h, QImage::Format format);
    // Rows a band holds (the last one may hold fewer).
    int band_rows() const { return rec_->band_rows(); }
    // The next band: its rows of w * 4 bytes, end to end. Throws
    // std::bad_alloc when memory runs out.
    void put_band(const uchar* rows);
    // Every band put so far all zero.
    bool blank() const { return blank_; }
    // The packed record once every band is put (null before).
    std::shared_ptr<ParkedLayer> finish();

private:
    std::shared_ptr<ParkedLayer> rec_;
    int next_ = 0;
    bool blank_ = true;
    std::vector<char> group_;  // the packed bands of the block being filled
};

// Makes parked layers whole: every band of every record at once, on this
// thread helped by the free threads of `helpers`. A record still packing
// gives its source; a blank one gives `blank` when that has its size and
// format. Null entries of `records` give null images. Throws
// std::bad_alloc when memory for a layer runs out, and std::runtime_error
// when a record does not unpack: never a layer with blank rows.
std::vector<QImage> unpark_layers(const std::vector<ParkedRef>& records, QThreadPool* helpers,
                                  LayerBuffers* buffers, const QImage& blank);
