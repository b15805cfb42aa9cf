/*
 * Keeps 32-bit images in memory as separately compressed LZ4 bands of rows and turns them back
 * into whole images. A record is filled by park (in tasks, the last of which seals it), by
 * park_rows (repacking some rows of an earlier record) or by ParkedLayerWriter (band by band);
 * once sealed, its bands and blocks are only read. Until the seal, and after a failed packing, the
 * source image stands in for the bands, so readers ask pending_source first. unpark_layers
 * restores many records in parallel, into buffers that LayerBuffers lends and gets back when the
 * last image sharing them goes.
 */
#include "document/parked_layer.h"

#include <QRunnable>
#include <QThreadPool>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <lz4.h>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <utility>

#include "app/allocator.h"

namespace {

constexpr qsizetype BAND_BYTES = 64 * 1024;
constexpr int BANDS_PER_TASK = 16;  // about 1 MiB of pixels a task

// Whole rows per band, at least one: at 1920 pixels a row is 7680 bytes and 65536 / 7680 gives 8
// rows, while at 20000 pixels the quotient is 0 and each row becomes a band of its own, larger
// than BAND_BYTES.
int band_rows_for(int w) {
    const qsizetype row = std::max<qsizetype>(1, qsizetype(w) * 4);
    return static_cast<int>(std::max<qsizetype>(1, BAND_BYTES / row));
}

bool all_zero(const uchar* p, qsizetype n) {
    const uchar* end = p + n;
    // Words first; the layer's rows start 4-byte aligned, so read bytes up
    // to the next 8-byte boundary before the words.
    while (p < end && (reinterpret_cast<quintptr>(p) & 7)) {
        if (*p++) return false;
    }
    quint64 acc = 0;
    const quint64* w = reinterpret_cast<const quint64*>(p);
    const qsizetype words = (end - p) / 8;
    for (qsizetype i = 0; i < words; ++i) {
        acc |= w[i];
        // The words are gathered without a branch and tested once per 256 of them, so a visible
        // pixel ends the scan within 2 KiB.
        if ((i & 255) == 255 && acc) return false;
    }
    if (acc) return false;
    for (p += words * 8; p < end; ++p)
        if (*p) return false;
    return true;
}

// Rows [y0, y0 + rows) of `img` as one contiguous run of bytes: the image's
// own memory when its rows carry no padding, else a packed copy in `tmp`.
const uchar* contiguous_rows(const QImage& img, int y0, int rows, std::vector<uchar>& tmp) {
    // The result holds only while the image and tmp stay untouched; with padded rows the next call
    // overwrites tmp, so the caller finishes one band before asking for another.
    const qsizetype row = qsizetype(img.width()) * 4;
    if (img.bytesPerLine() == row) return img.constScanLine(y0);
    tmp.resize(static_cast<size_t>(row * rows));
    for (int y = 0; y < rows; ++y) std::memcpy(tmp.data() + y * row, img.constScanLine(y0 + y), row);
    return tmp.data();
}

}  // namespace

// ---- LayerBuffers ----

namespace {
void* map_buffer(size_t bytes) {
    if (allocation_fails()) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Large pages where the system has them: a canvas-sized buffer then
    // faults in a few hundred pieces instead of tens of thousands.
    if (bytes >= (size_t(4) << 20)) madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}
void unmap_buffer(void* p, size_t bytes) { munmap(p, bytes); }
}  // namespace

namespace {
struct Mapping {
    void* mem;
    size_t bytes;
};
void unmap_mapping(void* m) {
    std::unique_ptr<Mapping> mapping(static_cast<Mapping*>(m));
    unmap_buffer(mapping->mem, mapping->bytes);
}
}  // namespace

// An image on a mapping of its own, outside any LayerBuffers. Rows are w * 4 bytes without
// padding, so the format has to be a 32-bit one. Sizes of zero or below and failed mappings give a
// null image.
QImage make_mapped_image(int w, int h, QImage::Format format) {
    if (w <= 0 || h <= 0) return QImage();
    const size_t bytes = size_t(w) * 4 * size_t(h);
    void* mem = map_buffer(bytes);
    if (!mem) return QImage();
    // The toolkit's cleanup hook takes a plain pointer, owned by the image.
    auto mapping = std::make_unique<Mapping>(Mapping{mem, bytes});
    QImage img(static_cast<uchar*>(mem), w, h, qsizetype(w) * 4, format, &unmap_mapping, mapping.get());
    // An image that could not be made does not call the hook, so the pixels are unmapped here and
    // the unique_ptr frees its record; release() comes only after this check.
    if (img.isNull()) {
        unmap_buffer(mem, bytes);
        return QImage();
    }
    mapping.release();
    return img;
}

// Travels with a lent image so that give_back knows where the buffer belongs. The weak owner lets
// an image outlive the pool without keeping the pool alive.
struct LayerBuffers::Handle {
    std::weak_ptr<LayerBuffers> owner;
    void* mem = nullptr;
    size_t bytes = 0;
};

std::shared_ptr<LayerBuffers> LayerBuffers::create(size_t capacity) {
    return std::shared_ptr<LayerBuffers>(new LayerBuffers(capacity));
}

// Only buffers at rest are unmapped here; give_back unmaps those still lent, once it finds the
// owner gone.
LayerBuffers::~LayerBuffers() {
    for (auto& [n, p] : free_) unmap_buffer(p, n);
    for (auto& [n, p] : excess_) unmap_buffer(p, n);
}

// Lends a resting buffer of exactly the same byte count, else a new mapping, else returns a null
// image. Sizes match by bytes, so a buffer of 100 x 200 also serves 200 x 100. A reused buffer
// still holds its former pixels, which is why `zeroed` is true only for a new mapping.
QImage LayerBuffers::take(int w, int h, QImage::Format format, bool* zeroed) {
    // At least one byte, because mmap refuses a length of zero; the image check below then turns
    // an empty size into a null image.
    const size_t bytes = std::max<size_t>(1, size_t(w) * 4 * size_t(h));
    void* mem = nullptr;
    *zeroed = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->first != bytes) continue;
            mem = it->second;
            idle_ -= bytes;
            free_.erase(it);
            break;
        }
    }
    if (!mem) {
        // Fresh mappings are zero; pages never written stay out of memory.
        mem = map_buffer(bytes);
        if (!mem) return QImage();
        *zeroed = true;
    }
    // The toolkit's cleanup hook takes a plain pointer; the handle is owned
    // by the image from here on and deleted by give_back.
    auto handle = std::make_unique<Handle>(Handle{weak_from_this(), mem, bytes});
    QImage img(static_cast<uchar*>(mem), w, h, qsizetype(w) * 4, format, &LayerBuffers::give_back,
               handle.get());
    if (img.isNull()) {
        unmap_buffer(mem, bytes);
        return QImage();
    }
    handle.release();
    std::lock_guard<std::mutex> lock(m_);
    lent_.push_back(mem);
    return img;
}

// Compares start addresses of lent buffers only: a pointer into the middle of an image, or to a
// detached copy, is not found.
bool LayerBuffers::owns(const uchar* bits) const {
    std::lock_guard<std::mutex> lock(m_);
    return std::find(lent_.begin(), lent_.end(), static_cast<const void*>(bits)) != lent_.end();
}

// Runs on whichever thread drops the last image sharing the buffer, so put() takes the lock.
void LayerBuffers::give_back(void* h) {
    std::unique_ptr<Handle> handle(static_cast<Handle*>(h));
    if (auto owner = handle->owner.lock()) owner->put(handle->mem, handle->bytes);
    else unmap_buffer(handle->mem, handle->bytes);
}

// A returned buffer rests in free_ while idle_ stays within capacity_, else waits in excess_ for a
// background task if tasks are set, else is unmapped at once. With a capacity of 100 MB and 80 MB
// idle, a buffer of 30 MB goes one of the latter two ways.
void LayerBuffers::put(void* mem, size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_);
        std::erase(lent_, static_cast<const void*>(mem));
        if (idle_ + bytes <= capacity_) {
            free_.emplace_back(bytes, mem);
            idle_ += bytes;
            return;
        }
        if (release_tasks_) {
            excess_.emplace_back(bytes, mem);
            if (!held_) queue_release_locked();
            return;
        }
    }
    // Done outside the lock, as unmapping a large buffer takes time that other threads would spend
    // waiting in take() or put().
    unmap_buffer(mem, bytes);
}

// The caller holds m_. One queued task is enough, since a single run empties excess_; the weak
// pointer lets the pool go before the task runs.
void LayerBuffers::queue_release_locked() {
    if (release_queued_ || excess_.empty() || !release_tasks_) return;
    release_queued_ = true;
    std::weak_ptr<LayerBuffers> self = weak_from_this();
    release_tasks_->start([self] {
        if (auto me = self.lock()) me->release_excess();
    });
}

// While held, surplus buffers gather in excess_, though a release already queued still runs.
// Ending the hold queues one task for whatever has gathered.
void LayerBuffers::hold_release(bool hold) {
    std::lock_guard<std::mutex> lock(m_);
    held_ = hold;
    if (!hold) queue_release_locked();
}

void LayerBuffers::release_excess() {
    std::vector<std::pair<size_t, void*>> drop;
    {
        std::lock_guard<std::mutex> lock(m_);
        drop.swap(excess_);
        // Cleared together with the swap, so a buffer arriving afterwards queues a new task
        // instead of being left behind.
        release_queued_ = false;
    }
    for (auto& [n, p] : drop) unmap_buffer(p, n);
}

size_t LayerBuffers::idle_bytes() const {
    std::lock_guard<std::mutex> lock(m_);
    return idle_;
}

// A non-zero `only` first drops the resting buffers of other sizes; then the most recently
// returned ones go until idle_ fits the capacity. Lent buffers are untouched and meet the new
// limit in put().
void LayerBuffers::set_capacity(size_t bytes, size_t only) {
    std::vector<std::pair<size_t, void*>> drop;
    {
        std::lock_guard<std::mutex> lock(m_);
        capacity_ = bytes;
        if (only)
            std::erase_if(free_, [&](const std::pair<size_t, void*>& b) {
                if (b.first == only) return false;
                idle_ -= b.first;
                drop.push_back(b);
                return true;
            });
        while (idle_ > capacity_ && !free_.empty()) {
            idle_ -= free_.back().first;
            drop.push_back(free_.back());
            free_.pop_back();
        }
    }
    for (auto& [n, p] : drop) unmap_buffer(p, n);
}

void LayerBuffers::set_release_tasks(std::optional<TaskGroup> tasks) {
    std::vector<std::pair<size_t, void*>> drop;
    {
        std::lock_guard<std::mutex> lock(m_);
        release_tasks_ = std::move(tasks);
        // Without tasks nothing would empty excess_ before the destructor, so its buffers are
        // unmapped below on the calling thread.
        if (!release_tasks_) drop.swap(excess_);
    }
    for (auto& [n, p] : drop) unmap_buffer(p, n);
}

// ---- ParkedLayer ----

ParkedLayer::ParkedLayer(int w, int h, QImage::Format f, ContentId key)
    : width(w), height(h), format(f), id(key), band_rows_(band_rows_for(w)) {
    // The layout is fixed before any packing: 20 rows at 8 a band give bands at 0, 8 and 16 with
    // 8, 8 and 4 rows. Block -1 marks a band of zeros, and ParkedLayerWriter relies on it for the
    // bands it skips.
    for (int y = 0; y < h; y += band_rows_)
        bands_.push_back(ParkedBand{y, std::min(band_rows_, h - y), -1});
}

// Packing counts 4 bytes a pixel throughout, so only 32-bit images qualify; park() itself does not
// test this.
bool ParkedLayer::parkable(const QImage& img) {
    return !img.isNull() && img.depth() == 32 && img.width() > 0 && img.height() > 0;
}

bool ParkedLayer::ready() const {
    std::lock_guard<std::mutex> lock(m_);
    return done_;
}

void ParkedLayer::wait() const {
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait(lock, [this] { return done_; });
}

// A record whose packing failed answers false even if its image is transparent.
bool ParkedLayer::blank() const {
    wait();
    return blank_;
}

QImage ParkedLayer::pending_source() const {
    std::lock_guard<std::mutex> lock(m_);
    // The copy is taken under the lock and shares the pixels, so they stay alive for the reader
    // even if the packing seals and drops source_ right afterwards.
    return source_;  // let go once packed
}

// After a failed packing only the band table counts, not the source still held. Blocks shared
// through park_rows count in full for each record.
qsizetype ParkedLayer::packed_bytes() const {
    wait();
    qsizetype n = static_cast<qsizetype>(bands_.size() * sizeof(ParkedBand));
    for (const QByteArray& b : blocks_) n += b.size();
    return n;
}

// Writes band b to dst, whose rows lie bpl bytes apart; false when the stored data does not match
// the band's size. With dst_zeroed a band of zeros writes nothing, so fresh pages stay untouched.
bool ParkedLayer::unpack_band(int b, uchar* dst, qsizetype bpl, bool dst_zeroed) const {
    wait();
    const ParkedBand& band = bands_[static_cast<size_t>(b)];
    const qsizetype row = qsizetype(width) * 4;
    if (const QImage src = pending_source(); !src.isNull()) {  // its packing failed: the source is the layer
        for (int y = 0; y < band.rows; ++y)
            std::memcpy(dst + y * bpl, src.constScanLine(band.y0 + y), static_cast<size_t>(row));
        return true;
    }
    if (band.block < 0) {
        if (!dst_zeroed)
            for (int y = 0; y < band.rows; ++y) std::memset(dst + y * bpl, 0, static_cast<size_t>(row));
        return true;
    }
    const QByteArray& block = blocks_[static_cast<size_t>(band.block)];
    // Widening to qsizetype keeps the sum of offset and length from overflowing an int.
    if (band.offset < 0 || band.length < 0 || qsizetype(band.offset) + band.length > block.size()) return false;
    const char* src = block.constData() + band.offset;
    const int n = static_cast<int>(row * band.rows);
    if (band.stored) {
        if (band.length != n) return false;
        for (int y = 0; y < band.rows; ++y) std::memcpy(dst + y * bpl, src + y * row, static_cast<size_t>(row));
        return true;
    }
    // LZ4 writes one contiguous run, so it can fill dst directly only when the rows have no
    // padding; otherwise the bytes go through tmp. A result other than n means damaged data.
    if (bpl == row) return LZ4_decompress_safe(src, reinterpret_cast<char*>(dst), band.length, n) == n;
    std::vector<char> tmp(static_cast<size_t>(n));
    if (LZ4_decompress_safe(src, tmp.data(), band.length, n) != n) return false;
    for (int y = 0; y < band.rows; ++y) std::memcpy(dst + y * bpl, tmp.data() + y * row, static_cast<size_t>(row));
    return true;
}

bool ParkedLayer::read_rows(int y0, int rows, uchar* dst, qsizetype bpl) const {
    if (y0 < 0 || rows < 0 || y0 + rows > height) return false;
    const qsizetype row = qsizetype(width) * 4;
    // A record still being packed serves its rows from the source without waiting; a null source
    // means it is already sealed.
    if (const QImage src = pending_source(); !src.isNull()) {
        for (int y = 0; y < rows; ++y) std::memcpy(dst + y * bpl, src.constScanLine(y0 + y), static_cast<size_t>(row));
        return true;
    }
    std::vector<uchar> tmp;
    // Bands wholly inside the range go straight to dst, the others through tmp: with 8 rows a
    // band, rows 6 to 17 take the end of band 0 and the start of band 2 through tmp, and band 1
    // directly.
    for (int b = y0 / band_rows_; b < band_count() && bands_[static_cast<size_t>(b)].y0 < y0 + rows; ++b) {
        const ParkedBand& band = bands_[static_cast<size_t>(b)];
        const int from = std::max(y0, band.y0), to = std::min(y0 + rows, band.y0 + band.rows);
        if (from == band.y0 && to == band.y0 + band.rows) {
            if (!unpack_band(b, dst + (band.y0 - y0) * bpl, bpl, false)) return false;
            continue;
        }
        tmp.resize(static_cast<size_t>(row * band.rows));
        if (!unpack_band(b, tmp.data(), row, false)) return false;
        for (int y = from; y < to; ++y)
            std::memcpy(dst + (y - y0) * bpl, tmp.data() + (y - band.y0) * row, static_cast<size_t>(row));
    }
    return true;
}

// ---- Packing: one task per group of bands, the last one to finish seals ----

void ParkAccount::set_tasks(std::optional<TaskGroup> tasks) {
    std::lock_guard<std::mutex> lock(m_);
    tasks_ = std::move(tasks);
}

void ParkAccount::note_freed(qint64 bytes) {
    // fetch_add gives the old total, hence the added bytes. The exchange is reached only past the
    // threshold and lets one caller through while a trim is under way.
    if (freed_.fetch_add(bytes) + bytes < TRIM_AFTER || trimming_.exchange(true)) return;
    std::optional<TaskGroup> tasks;
    {
        std::lock_guard<std::mutex> lock(m_);
        tasks = tasks_;
    }
    if (!tasks) {
        // freed_ keeps its total, so the next call tries again.
        trimming_ = false;
        return;
    }
    std::weak_ptr<ParkAccount> self = weak_from_this();
    tasks->start([self] {
        auto me = self.lock();
        if (!me) return;
        // Reset before the trim, so bytes freed while it runs count towards the next one.
        me->freed_ = 0;
        trim_heap();
        me->trimming_ = false;
    });
}

namespace {

// Packs bands [b0, b1) of `t`'s geometry from `source` into one block of
// memory, end to end; `spans` gets (offset, length) per band, -1 for a band
// of zeros, below -1 for one kept plain.
void pack_bands(const ParkedLayer& t, const QImage& source, int b0, int b1, QByteArray& packed,
                std::vector<std::pair<int, int>>& spans) {
    const qsizetype row = qsizetype(t.width) * 4;
    std::vector<uchar> rows_tmp;
    std::vector<char> out;
    for (int b = b0; b < b1; ++b) {
        const ParkedBand& band = t.band(b);
        const qsizetype n = row * band.rows;
        const uchar* src = contiguous_rows(source, band.y0, band.rows, rows_tmp);
        if (all_zero(src, n)) {
            spans.emplace_back(0, -1);
            continue;
        }
        check_allocation();
        // The bound is the most LZ4 can write for n bytes, so a band that does not shrink still
        // fits.
        out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
        const int len = LZ4_compress_default(reinterpret_cast<const char*>(src), out.data(), static_cast<int>(n),
                                             static_cast<int>(out.size()));
        if (len <= 0) {
            // Never expected for a 64 KiB band; the bytes are kept as they are.
            spans.emplace_back(static_cast<int>(packed.size()), -2 - static_cast<int>(n));
            packed.append(reinterpret_cast<const char*>(src), static_cast<qsizetype>(n));
            continue;
        }
        spans.emplace_back(static_cast<int>(packed.size()), len);
        packed.append(out.data(), len);
    }
    // Appending may leave spare capacity, which would stay allocated as long as the record holds
    // the block.
    packed.squeeze();
}

// Points bands b0, b0 + 1 ... at their spans in `block`, which joins
// `blocks` when any band of it is not all zero.
void place_bands(std::vector<ParkedBand>& bands, int b0, const std::vector<std::pair<int, int>>& spans,
                 QByteArray&& block, std::vector<QByteArray>& blocks) {
    // Stays -1 until a band needs the block, so a group of zeros adds nothing to `blocks`. The
    // block is moved once and later bands reuse its index.
    int index = -1;
    for (size_t k = 0; k < spans.size(); ++k) {
        auto [off, len] = spans[k];
        ParkedBand& band = bands[static_cast<size_t>(b0) + k];
        if (len == -1) {
            band.block = -1;
            band.offset = band.length = 0;
            band.stored = false;
            continue;
        }
        band.stored = len < -1;
        // Undoes the -2 - n of pack_bands: -61442 gives -2 + 61442 = 61440 bytes. The 2 keeps
        // plain lengths apart from -1, the mark for zeros.
        if (band.stored) len = -2 - len;
        if (index < 0) {
            index = static_cast<int>(blocks.size());
            blocks.push_back(std::move(block));
        }
        band.block = index;
        band.offset = off;
        band.length = len;
    }
}

}  // namespace

// Shared by the tasks of one park() call. A task writes only its own entry of blocks and spans, so
// these need no lock; `remaining` decides which task calls finish().
struct ParkJob {
    std::shared_ptr<ParkedLayer> target;
    QImage source;
    std::shared_ptr<ParkAccount> account;
    std::vector<QByteArray> blocks;  // one per task: its bands' LZ4 blocks, end to end
    std::vector<std::vector<std::pair<int, int>>> spans;  // per task: (offset, length) per band
    std::atomic<int> remaining{0};
    std::mutex error_m;
    std::exception_ptr error;  // the first task that failed

    // A task that fails leaves the record unpacked (holding its source);
    // the last task to finish seals the record either way.
    void run(int task) {
        try {
            pack(task);
        } catch (...) {
            std::lock_guard<std::mutex> lock(error_m);
            if (!error) error = std::current_exception();
        }
        // fetch_sub gives the count before the subtraction, so 1 means this was the last task, and
        // no other task is still writing spans or error.
        if (remaining.fetch_sub(1) == 1) finish();
    }

    void pack(int task) {
        const int b0 = task * BANDS_PER_TASK;
        const int b1 = std::min(target->band_count(), b0 + BANDS_PER_TASK);
        pack_bands(*target, source, b0, b1, blocks[static_cast<size_t>(task)], spans[static_cast<size_t>(task)]);
    }

    void finish() {
        if (!error) {
            try {
                seal();
            } catch (...) {
                // Some bands may already be placed by now; readers still get the source, which
                // unpack_band looks at before any band.
                error = std::current_exception();
            }
        }
        // Taken before source is cleared, so pending goes down by exactly what park() added.
        const qint64 bytes = source.sizeInBytes();
        if (error) {
            // Kept whole: the record's source stays its content.
            blocks.clear();
            {
                std::lock_guard<std::mutex> lock(target->m_);
                target->blank_ = false;
                target->done_ = true;
            }
            target->done_cv_.notify_all();
            source = QImage();
            // note_freed is not called here, because the record still holds the pixels.
            if (account) account->pending.fetch_sub(bytes);
            report_worker_failure(worker_failure_text(error));
            return;
        }
        {
            // Blocks, blank flag and the dropped source change under one lock, so a reader who
            // finds no source also finds the finished bands.
            std::lock_guard<std::mutex> lock(target->m_);
            target->blocks_ = std::move(sealed);
            target->blank_ = sealed_blank;
            target->source_ = QImage();
            target->done_ = true;
        }
        target->done_cv_.notify_all();
        source = QImage();
        if (account) {
            account->pending.fetch_sub(bytes);
            account->note_freed(bytes);
        }
    }

    std::vector<QByteArray> sealed;
    bool sealed_blank = true;

    void seal() {
        // A task's blocks stay in its one array; tasks whose bands are all
        // zero keep none.
        std::vector<QByteArray> out;
        for (size_t task = 0; task < spans.size(); ++task)
            place_bands(target->bands_, static_cast<int>(task) * BANDS_PER_TASK, spans[task], std::move(blocks[task]),
                        out);
        blocks.clear();
        sealed_blank = std::none_of(target->bands_.begin(), target->bands_.end(),
                                    [](const ParkedBand& b) { return b.block >= 0; });
        sealed = std::move(out);
    }
};

std::shared_ptr<ParkedLayer> ParkedLayer::park(const QImage& img, const TaskGroup* group,
                                               std::shared_ptr<ParkAccount> account) {
    return park(img, content_id(img), group, std::move(account));
}

// With a group this returns while the tasks still run, and readers use the source meanwhile;
// without one the packing is finished on return. A failure inside a task is reported by finish()
// and not thrown to the caller.
std::shared_ptr<ParkedLayer> ParkedLayer::park(const QImage& img, ContentId id, const TaskGroup* group,
                                               std::shared_ptr<ParkAccount> account) {
    auto rec = std::make_shared<ParkedLayer>(img.width(), img.height(), img.format(), id);
    rec->source_ = img;
    auto job = std::make_shared<ParkJob>();
    job->target = rec;
    job->source = img;
    job->account = std::move(account);
    // Rounded up: 135 bands make (135 + 15) / 16 = 9 tasks, the last with 7 bands.
    const int tasks = (rec->band_count() + BANDS_PER_TASK - 1) / BANDS_PER_TASK;
    job->blocks.resize(static_cast<size_t>(tasks));
    job->spans.resize(static_cast<size_t>(tasks));
    // Set in full before the first task starts, or an early task could bring the count to zero and
    // seal a half-packed record.
    job->remaining = tasks;
    if (job->account) job->account->pending.fetch_add(img.sizeInBytes());
    // Without bands no task would call finish(), and wait() would block for good.
    if (tasks == 0) {
        job->finish();
        return rec;
    }
    for (int t = 0; t < tasks; ++t) {
        if (group) group->start([job, t] { job->run(t); });
        else job->run(t);
    }
    return rec;
}

// Reuses the base's data for bands outside rows [y0, y1), so img must equal the base there.
// Without a base of the same size and format that holds bands, the whole image is packed. The
// record is ready on return.
std::shared_ptr<ParkedLayer> ParkedLayer::park_rows(const ParkedLayer* base, const QImage& img, int y0, int y1,
                                                    ContentId id, QThreadPool* helpers) {
    auto rec = std::make_shared<ParkedLayer>(img.width(), img.height(), img.format(), id);
    bool share = base && base->width == rec->width && base->height == rec->height && base->format == rec->format;
    if (share) {
        // A base whose packing failed holds its source instead of bands.
        base->wait();
        share = base->pending_source().isNull();
    }
    if (share) {
        rec->bands_ = base->bands_;
        rec->blocks_ = base->blocks_;  // shared bytes
    } else {
        y0 = 0;
        y1 = rec->height;
    }
    y0 = std::clamp(y0, 0, rec->height);
    y1 = std::clamp(y1, y0, rec->height);
    const int b0 = y0 / rec->band_rows_;
    // Whole bands are repacked from img, as rows inside a compressed band cannot be replaced
    // alone: with 8 rows a band, rows 10 to 19 give b0 = 1 and b1 = 19 / 8 + 1 = 3, so rows 8 to
    // 23. An empty range packs nothing.
    const int b1 = y1 > y0 ? std::min(rec->band_count(), (y1 - 1) / rec->band_rows_ + 1) : b0;
    const int tasks = (b1 - b0 + BANDS_PER_TASK - 1) / BANDS_PER_TASK;
    std::vector<QByteArray> packed(static_cast<size_t>(tasks));
    std::vector<std::vector<std::pair<int, int>>> spans(static_cast<size_t>(tasks));
    parallel_for(
        helpers, tasks,
        [&](int t) {
            const int from = b0 + t * BANDS_PER_TASK;
            pack_bands(*rec, img, from, std::min(b1, from + BANDS_PER_TASK), packed[static_cast<size_t>(t)],
                       spans[static_cast<size_t>(t)]);
        },
        ParallelBound{});
    // Placed one after another on this thread, since each call may append to the same blocks_.
    for (int t = 0; t < tasks; ++t)
        place_bands(rec->bands_, b0 + t * BANDS_PER_TASK, spans[static_cast<size_t>(t)],
                    std::move(packed[static_cast<size_t>(t)]), rec->blocks_);
    // Blocks of the base that no band uses any more are let go.
    std::vector<int> remap(rec->blocks_.size(), -1);
    // Here 0 only marks a block as used; the next loop turns the mark into a new index. If only
    // blocks 1 and 3 of four are used, they become 0 and 1.
    for (const ParkedBand& b : rec->bands_)
        if (b.block >= 0) remap[static_cast<size_t>(b.block)] = 0;
    std::vector<QByteArray> kept;
    for (size_t i = 0; i < remap.size(); ++i)
        if (remap[i] == 0) {
            remap[i] = static_cast<int>(kept.size());
            kept.push_back(std::move(rec->blocks_[i]));
        }
    rec->blank_ = kept.empty();
    for (ParkedBand& b : rec->bands_)
        if (b.block >= 0) b.block = remap[static_cast<size_t>(b.block)];
    rec->blocks_ = std::move(kept);
    // No lock is needed, as no other thread has seen this record yet.
    rec->done_ = true;
    return rec;
}

// ---- Packing as the rows arrive ----

ParkedLayerWriter::ParkedLayerWriter(int w, int h, QImage::Format format)
    : rec_(std::make_shared<ParkedLayer>(w, h, format, new_content_id())) {}

// Takes the next band from top to bottom, its rows without padding; the last band may have fewer
// rows. Calls after the last band are ignored.
void ParkedLayerWriter::put_band(const uchar* rows) {
    ParkedLayer& t = *rec_;
    if (next_ >= t.band_count()) return;
    ParkedBand& band = t.bands_[static_cast<size_t>(next_)];
    // Bands go into blocks as the packing's tasks group them; a block is
    // made once, at its size, when its last band is in.
    const int block = next_ / BANDS_PER_TASK;
    ++next_;
    // next_ already counts this band, so 16, 32 and so on close a block, as does the end of the
    // layer.
    const bool last_of_block = next_ % BANDS_PER_TASK == 0 || next_ == t.band_count();
    const qsizetype n = qsizetype(t.width) * 4 * band.rows;
    if (!all_zero(rows, n)) {
        blank_ = false;
        check_allocation();
        const size_t at = group_.size();
        // Room for the worst case, cut back to the real length below, so the next band of the
        // block starts right behind this one.
        group_.resize(at + static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
        const int len = LZ4_compress_default(reinterpret_cast<const char*>(rows), group_.data() + at,
                                             static_cast<int>(n), static_cast<int>(group_.size() - at));
        band.block = block;
        band.offset = static_cast<int>(at);
        if (len <= 0) {
            // Never expected for a 64 KiB band; the bytes are kept as they are.
            group_.resize(at + static_cast<size_t>(n));
            std::memcpy(group_.data() + at, rows, static_cast<size_t>(n));
            band.length = static_cast<int>(n);
            band.stored = true;
        } else {
            group_.resize(at + static_cast<size_t>(len));
            band.length = len;
        }
    }
    if (!last_of_block || group_.empty()) return;
    // A block's number is its group's number, so skipped groups of zeros leave empty entries and
    // the indexes already written into the bands stay right.
    if (t.blocks_.size() <= static_cast<size_t>(block)) t.blocks_.resize(static_cast<size_t>(block) + 1);
    t.blocks_[static_cast<size_t>(block)] = QByteArray(group_.data(), static_cast<qsizetype>(group_.size()));
    group_.clear();
}

std::shared_ptr<ParkedLayer> ParkedLayerWriter::finish() {
    // A layer with missing bands is not handed out, nor is the same one twice: the exchange below
    // leaves rec_ null.
    if (!rec_ || next_ < rec_->band_count()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(rec_->m_);
        rec_->blank_ = blank_;
        rec_->done_ = true;
    }
    return std::exchange(rec_, nullptr);
}

// ---- Making layers whole ----

std::vector<QImage> unpark_layers(const std::vector<ParkedRef>& records, QThreadPool* helpers,
                                  LayerBuffers* buffers, const QImage& blank) {
    // One image per record at the same position, null for a null record. Images are chosen and
    // band tasks listed on the calling thread; only the unpacking is shared with the helpers.
    std::vector<QImage> out(records.size());
    struct Task {
        const ParkedLayer* rec;
        uchar* dst;
        qsizetype bpl;
        int b0, b1;
        bool zeroed;
    };
    std::vector<Task> tasks;
    for (size_t i = 0; i < records.size(); ++i) {
        const ParkedLayer* r = records[i].get();
        if (!r) continue;
        if (QImage src = r->pending_source(); !src.isNull()) {
            out[i] = src;
            continue;
        }
        // Blank layers share the caller's image and need no buffer, provided size and format
        // agree.
        if (r->blank() && !blank.isNull() && blank.width() == r->width && blank.height() == r->height &&
            blank.format() == r->format) {
            out[i] = blank;
            continue;
        }
        bool zeroed = false;
        QImage img = buffers ? buffers->take(r->width, r->height, r->format, &zeroed) : QImage();
        if (img.isNull() && !allocation_fails()) {
            // An ordinary image replaces a buffer that was not lent; its pixels start undefined,
            // so bands of zeros must be written.
            img = QImage(r->width, r->height, r->format);
            zeroed = false;
        }
        // Out of memory: the caller keeps the layer parked.
        if (img.isNull()) throw std::bad_alloc();
        // Written in place below: the new image is not shared yet.
        uchar* dst = img.bits();
        // Each task covers its own rows, so no two write the same memory; `records` keeps the raw
        // pointers valid until parallel_for returns.
        for (int b = 0; b < r->band_count(); b += BANDS_PER_TASK)
            tasks.push_back(Task{r, dst + r->band(b).y0 * img.bytesPerLine(), img.bytesPerLine(), b,
                                 std::min(r->band_count(), b + BANDS_PER_TASK), zeroed});
        out[i] = img;
    }
    std::atomic<bool> damaged{false};
    parallel_for(helpers, static_cast<int>(tasks.size()), [&](int k) {
        const Task& t = tasks[static_cast<size_t>(k)];
        uchar* p = t.dst;
        for (int b = t.b0; b < t.b1; ++b) {
            // The data is our own, made in this process; a failure would be
            // a fault of ours, and must not pass for transparent rows.
            if (!t.rec->unpack_band(b, p, t.bpl, t.zeroed)) damaged = true;
            p += t.rec->band(b).rows * t.bpl;
        }
    });
    // Tested only after the tasks have stopped, since throwing lets go of the images they write
    // into.
    if (damaged) throw std::runtime_error("a parked layer does not unpack");
    return out;
}
