/*
 * Compresses layer images into zlib streams cut into horizontal bands, and turns such records back
 * into images. Packing returns a record at once and queues one task per band; the task that
 * finishes last joins the pieces, stores them in the record and lets the source image go. Until
 * then, or if packing failed, unpacking hands out the source itself; later it inflates the bands
 * that are not blank. A map from content id to record lets an image seen before reuse its record,
 * and a parked layer's record gets a stream only when its bytes are asked for.
 */
#include "document/layer_snapshot.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <zlib.h>

#include "app/allocator.h"
#include "app/layer_image.h"
#include "app/parallel.h"

namespace {

constexpr qsizetype BAND_BYTES = 256 * 1024;

// A width of 1000 gives rows of 4000 bytes and so 65 rows a band. A row larger than the band size
// still gets a band of one row, and width 0 counts as one byte to avoid dividing by zero.
int band_rows_for(int w) {
    const qsizetype row = std::max<qsizetype>(1, static_cast<qsizetype>(w) * 4);
    return static_cast<int>(std::max<qsizetype>(1, BAND_BYTES / row));
}

int band_count(int w, int h) {
    if (h <= 0) return 1;  // an empty image still gets one (empty, final) band
    // Rounds up: 200 rows at 65 a band make four bands, the last with 5 rows.
    const int rows = band_rows_for(w);
    return (h + rows - 1) / rows;
}

// A new transparent layer whose zero pages come from the system lazily:
// rows that stay transparent are never touched.
QImage zeroed_layer(int w, int h) {
    const size_t bytes = static_cast<size_t>(w) * 4 * static_cast<size_t>(h);
    // At least one byte is asked for, so that a null pointer means memory ran out and not that the
    // image is empty.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) return QImage();
    return QImage(static_cast<uchar*>(p), w, h, static_cast<qsizetype>(w) * 4, LAYER_FORMAT,
                  [](void* q) { std::free(q); }, p);
}

// True when every pixel of rows [y0, y0 + rows) has alpha 0 (then the
// straight bytes of those rows are all zero).
bool rows_transparent(const QImage& img, int y0, int rows) {
    const int w = img.width();
    for (int y = y0; y < y0 + rows; ++y) {
        const quint32* px = reinterpret_cast<const quint32*>(img.constScanLine(y));
        quint32 acc = 0;
        // The alpha is the top byte of each pixel, so after OR-ing a whole row one test tells
        // whether any pixel in it had a nonzero alpha.
        for (int x = 0; x < w; ++x) acc |= px[x];
        if (acc & 0xff000000u) return false;
    }
    return true;
}

// Straight BGRA bytes of rows [y0, y0 + rows), stride exactly w * 4, made by
// the toolkit's own conversion so every snapshot matches convertToFormat.
QImage straight_rows(const QImage& img, int y0, int rows) {
    // This image only borrows the layer's rows. In the matching format a conversion would hand
    // back the same borrowed memory, hence the explicit copy, which owns its bytes and has no gap
    // between rows.
    QImage part(img.constScanLine(y0), img.width(), rows, img.bytesPerLine(), img.format());
    if (img.format() == QImage::Format_ARGB32) return part.copy();
    return part.convertToFormat(QImage::Format_ARGB32);
}

// Raw deflate (no header) at level 1. A band that is not the last ends on a
// sync flush: byte-aligned and not final, so bands concatenate into one
// stream and each band can be inflated on its own.
// Throws std::bad_alloc when memory runs out: a band never goes missing.
QByteArray deflate_piece(const uchar* data, qsizetype n, bool last) {
    z_stream zs{};
    if (allocation_fails() || deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // Frees the deflate state on each way out, including the throws below.
    struct End {
        z_stream* zs;
        ~End() { deflateEnd(zs); }
    } end{&zs};
    QByteArray out;
    // The bound is meant for a single finishing call; the extra 16 bytes leave room for the marker
    // a sync flush adds.
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(n))) + 16);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A finishing call has to report the stream's end and a flush plain success. Input left unread
    // would mean a band cut short, so that throws too.
    if (rc != (last ? Z_STREAM_END : Z_OK) || zs.avail_in != 0) throw std::runtime_error("deflate failed");
    out.resize(static_cast<qsizetype>(zs.total_out));
    return out;
}

bool inflate_piece(const char* data, qsizetype n, uchar* out, qsizetype out_n) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(out_n);
    int rc = inflate(&zs, Z_SYNC_FLUSH);
    // A band may stop at a flush, at the final block or with the output full, so several codes are
    // accepted; the byte count then tells a whole band from a short one.
    const bool ok = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) &&
                    static_cast<qsizetype>(zs.total_out) == out_n;
    inflateEnd(&zs);
    return ok;
}

struct BandResult {
    QByteArray piece;
    // 1 is the Adler-32 value of no bytes, which is right as it stands for a band without rows.
    uLong adler = 1;
    qsizetype raw = 0;
    bool blank = false;
};

}  // namespace

// Zero-band pieces are the same for every band of one size: made once per
// (raw size, final) and shared by the workers.
class ZeroPieces {
public:
    QByteArray get(qsizetype raw, bool last) {
        // Held while the piece is made, so workers that need the same size wait for it and don't
        // each compress it. If that throws, the slot stays null and the next call tries again.
        std::lock_guard<std::mutex> lock(m_);
        auto& slot = pieces_[{raw, last}];
        if (slot.isNull()) {
            std::vector<uchar> zeros(static_cast<size_t>(raw), 0);
            slot = deflate_piece(zeros.data(), raw, last);
            adlers_[{raw, last}] = adler32(1, zeros.data(), static_cast<uInt>(raw));
        }
        return slot;
    }
    // Call get() with the same pair first: that call is what stores the checksum.
    uLong adler(qsizetype raw, bool last) {
        std::lock_guard<std::mutex> lock(m_);
        return adlers_[{raw, last}];
    }

private:
    std::mutex m_;
    std::map<std::pair<qsizetype, bool>, QByteArray> pieces_;
    std::map<std::pair<qsizetype, bool>, uLong> adlers_;
};

namespace {

BandResult pack_band(const QImage& img, int band, ZeroPieces* zeros) {
    const int w = img.width();
    const int h = img.height();
    const int rows_per = band_rows_for(w);
    const int y0 = band * rows_per;
    const int rows = std::max(0, std::min(rows_per, h - y0));
    // With 200 rows at 65 a band, band 3 starts at row 195 and holds 5, reaching 200, so it alone
    // is closed as final.
    const bool last = y0 + rows >= h;
    BandResult r;
    r.raw = static_cast<qsizetype>(w) * 4 * rows;
    // An empty image still needs a final block to be a valid stream; marking the band blank lets
    // unpacking skip it.
    if (rows == 0) {
        r.piece = deflate_piece(nullptr, 0, true);
        r.blank = true;
        return r;
    }
    if (rows_transparent(img, y0, rows)) {
        r.blank = true;
        if (zeros) {
            r.piece = zeros->get(r.raw, last);
            r.adler = zeros->adler(r.raw, last);
            return r;
        }
        std::vector<uchar> z(static_cast<size_t>(r.raw), 0);
        r.piece = deflate_piece(z.data(), r.raw, last);
        r.adler = adler32(1, z.data(), static_cast<uInt>(r.raw));
        return r;
    }
    QImage s = straight_rows(img, y0, rows);
    if (s.isNull()) throw std::bad_alloc();
    r.piece = deflate_piece(s.constBits(), r.raw, last);
    r.adler = adler32(1, s.constBits(), static_cast<uInt>(r.raw));
    return r;
}

QByteArray assemble(const std::vector<BandResult>& parts, int w, int h,
                    std::vector<PackedBand>* bands) {
    // Two header bytes in front and four checksum bytes behind the pieces.
    qsizetype total = 6;
    for (auto& p : parts) total += p.piece.size();
    QByteArray out;
    out.reserve(total);
    out.append(char(0x78));
    out.append(char(0x01));
    uLong adler = 1;
    const int rows_per = band_rows_for(w);
    if (bands) bands->clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto& p = parts[i];
        if (bands) {
            const int y0 = static_cast<int>(i) * rows_per;
            // The offset is taken before the piece is appended, so the first band starts at 2,
            // just after the header.
            bands->push_back(PackedBand{y0, std::max(0, std::min(rows_per, h - y0)), out.size(),
                                        p.piece.size(), p.blank});
        }
        out.append(p.piece);
        // Combines the checksums of two neighbouring runs from the second run's raw length, so the
        // joined pixels need not be read again.
        adler = i == 0 ? p.adler : adler32_combine(adler, p.adler, static_cast<z_off_t>(p.raw));
    }
    // The zlib format stores the checksum with its highest byte first.
    for (int s = 24; s >= 0; s -= 8) out.append(char((adler >> s) & 0xff));
    return out;
}

QImage as_32bit(const QImage& layer) {
    if (layer.format() == LAYER_FORMAT || layer.format() == QImage::Format_ARGB32) return layer;
    return layer.convertToFormat(LAYER_FORMAT);
}

// Inflates band `b` of `stream` into rows of `target` (LAYER_FORMAT). False
// when the data does not inflate; std::bad_alloc when memory runs out.
bool unpack_band(const QByteArray& stream, const PackedBand& b, QImage& target) {
    if (b.blank || b.rows == 0) return true;  // target rows are already zero
    const int w = target.width();
    QImage straight = allocation_fails() ? QImage() : QImage(w, b.rows, QImage::Format_ARGB32);
    if (straight.isNull()) throw std::bad_alloc();
    // Checked before inflating, so that a band table that doesn't fit the stream can't cause a
    // read past its end.
    if (b.offset < 0 || b.length < 0 || b.offset + b.length > stream.size()) return false;
    if (!inflate_piece(stream.constData() + b.offset, b.length, straight.bits(),
                       static_cast<qsizetype>(w) * 4 * b.rows))
        return false;
    QImage pm = straight.convertToFormat(LAYER_FORMAT);
    if (pm.isNull()) throw std::bad_alloc();
    const qsizetype row = static_cast<qsizetype>(w) * 4;
    // Rows of distinct bands never overlap; the target is not shared here.
    uchar* base = const_cast<uchar*>(target.constBits());
    for (int y = 0; y < b.rows; ++y)
        std::memcpy(base + static_cast<qsizetype>(b.y0 + y) * target.bytesPerLine(),
                    pm.constScanLine(y), row);
    return true;
}

}  // namespace

// ---- PackedLayer ----

void PackedLayer::make_stream() const {
    // Callers wait for the packing job first, since that wait takes this same mutex. After a
    // successful job neither branch applies and just the flag is set. If packing throws here, the
    // flag stays false and a later call tries again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_made_) return;
    if (parked_) {
        const QImage img = unpark_layers({parked_}, nullptr, nullptr, QImage()).front();
        stream_ = pack_layer_stream(img, &bands_);
    } else if (!source_.isNull()) {
        stream_ = pack_layer_stream(source_, &bands_);  // its packing on a worker failed
    }
    stream_made_ = true;
}

const QByteArray& PackedLayer::data() const {
    wait();
    make_stream();
    return stream_;
}

// True means that no packing job is pending; after a failed one it is true as well, with the
// source image still held.
bool PackedLayer::ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

void PackedLayer::wait() const {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return done_; });
}

const std::vector<PackedBand>& PackedLayer::bands() const {
    wait();
    make_stream();
    return bands_;
}

// Never blocks on the packing job. A null result means that the pixels have to come from the
// stream or the parked layer.
QImage PackedLayer::pending_source() const {
    if (parked_) return parked_->pending_source();
    std::lock_guard<std::mutex> lock(mutex_);
    return source_;  // let go once packed
}

// Waits for the job but doesn't build a missing stream just to measure it.
qsizetype PackedLayer::packed_bytes() const {
    wait();
    if (parked_) return parked_->packed_bytes();
    return stream_.size() + static_cast<qsizetype>(bands_.size() * sizeof(PackedBand));
}

// ---- The packing job: one task per band, the last one assembles ----

struct PackJob {
    // Each band task shares the job, and the job shares the record, so the record outlives its
    // tasks even if its other holders drop it early.
    std::shared_ptr<PackedLayer> target;
    QImage source;
    std::shared_ptr<ZeroPieces> zeros;
    std::vector<BandResult> parts;
    // Bands not yet done. Each task writes its own slot of the parts, and the one that brings this
    // to zero reads them all, so the slots need no lock.
    std::atomic<int> remaining{0};

    std::mutex error_m;
    std::exception_ptr error;

    // A band that fails leaves the record unpacked: it keeps its source
    // image, which stays its content.
    void run_band(int b) {
        try {
            parts[static_cast<size_t>(b)] = pack_band(source, b, zeros.get());
        } catch (...) {
            std::lock_guard<std::mutex> lock(error_m);
            if (!error) error = std::current_exception();
        }
        // Counted down after a failure too; otherwise the last band would never be recognised and
        // waiters would block forever.
        if (remaining.fetch_sub(1) == 1) finish();
    }
    void finish() {
        std::vector<PackedBand> bands;
        QByteArray stream;
        if (!error) {
            try {
                stream = assemble(parts, source.width(), source.height(), &bands);
            } catch (...) {
                error = std::current_exception();
            }
        }
        parts.clear();
        if (error) {
            {
                std::lock_guard<std::mutex> lock(target->mutex_);
                // Set on failure as well, so that waiters wake up; the record's source stays in
                // place for them.
                target->done_ = true;
            }
            target->done_cv_.notify_all();
            source = QImage();
            report_worker_failure(worker_failure_text(error));
            return;
        }
        {
            // Stream, bands and source change under one lock, so whoever finds the source gone
            // also finds the stream in place.
            std::lock_guard<std::mutex> lock(target->mutex_);
            target->stream_ = std::move(stream);
            target->bands_ = std::move(bands);
            target->source_ = QImage();
            target->done_ = true;
        }
        target->done_cv_.notify_all();
        source = QImage();
    }
};

// ---- SnapshotPacker ----

SnapshotPacker::SnapshotPacker() : zeros_(std::make_shared<ZeroPieces>()) {}

// Lets the queued bands finish before the members are destroyed.
SnapshotPacker::~SnapshotPacker() { tasks_.wait(); }

void SnapshotPacker::set_blank(const QImage& blank) {
    if (same_buffer(blank, blank_)) return;
    blank_ = blank;
    // The kept record belongs to the former blank image; the next pack of the new one fills this
    // again.
    blank_packed_.reset();
}

// The map holds weak references, so it keeps no record alive; an expired one counts as unknown.
std::shared_ptr<PackedLayer> SnapshotPacker::lookup(ContentId key) const {
    auto it = known_.find(key);
    return it == known_.end() ? nullptr : it->second.lock();
}

void SnapshotPacker::remember(ContentId key, const std::shared_ptr<PackedLayer>& p) {
    known_[key] = p;
    if (known_.size() >= prune_at_) {
        std::erase_if(known_, [](const auto& e) { return e.second.expired(); });
        // Doubling the limit keeps the sweeps rare: 300 live records put the next one at 600
        // entries, 50 put it at 256.
        prune_at_ = std::max<size_t>(256, known_.size() * 2);
    }
}

QImage SnapshotPacker::parallel_copy(const QImage& img) {
    QImage out(img.size(), img.format());
    if (out.isNull()) return img.copy();  // null too when memory runs out
    const qsizetype bpl = img.bytesPerLine();
    if (bpl != out.bytesPerLine()) return img.copy();
    const int h = img.height();
    // 1000 rows give chunks of 31 and so 33 pieces, the last with 8 rows; fewer than 64 rows are
    // copied one row at a time.
    const int chunk = std::max(1, h / 32);
    std::vector<int> starts;
    for (int y = 0; y < h; y += chunk) starts.push_back(y);
    const uchar* src = img.constBits();
    uchar* dst = out.bits();
    parallel_for(work_pool_, static_cast<int>(starts.size()), [&](int i) {
        const int y0 = starts[static_cast<size_t>(i)];
        const int rows = std::min(chunk, h - y0);
        std::memcpy(dst + y0 * bpl, src + y0 * bpl, static_cast<size_t>(rows) * bpl);
    });
    return out;
}

CompressedLayer SnapshotPacker::pack(const QImage& layer_in, QImage* live) {
    const QImage layer = as_32bit(layer_in);
    CompressedLayer rec;
    rec.width = layer.width();
    rec.height = layer.height();
    // The id comes from the image passed in, not from the converted one, so that passing the same
    // image again finds its record.
    const ContentId key = content_id(layer_in);
    if (auto known = lookup(key)) {
        rec.packed = known;
        return rec;
    }
    auto p = std::make_shared<PackedLayer>(layer.width(), layer.height());
    // Set before any band is queued, so the record can give out its pixels from the start.
    p->source_ = layer;
    auto job = std::make_shared<PackJob>();
    job->target = p;
    job->source = layer;
    job->zeros = zeros_;
    const int n = band_count(layer.width(), layer.height());
    job->parts.resize(static_cast<size_t>(n));
    // The full count has to be in place before the first task starts; counting up while queueing
    // could let a fast band reach zero and assemble too soon.
    job->remaining = n;
    // The job shares the layer's buffer until it is packed, so a write to a live slot with that
    // buffer would first have to copy it. The slot therefore gets its own copy now, unless it
    // holds the blank image.
    const bool is_blank = !blank_.isNull() && same_buffer(layer_in, blank_);
    // Copy before the bands queue up, so the copy has the workers to itself.
    if (!is_blank && live && same_buffer(*live, layer_in) && layer.format() == layer_in.format()) {
        // Without memory for the copy the slot keeps the layer, and the
        // first stroke copies it then.
        if (QImage copy = parallel_copy(layer); !copy.isNull()) {
            *live = copy;
            // The copy has the same pixels, so packing the slot again while it is unchanged finds
            // this record.
            remember(content_id(*live), p);
        }
    }
    for (int b = 0; b < n; ++b)
        tasks_.start([job, b] { job->run_band(b); });
    remember(key, p);
    // A strong reference, because the map alone would let the blank's record expire and be packed
    // anew.
    if (is_blank) blank_packed_ = p;
    rec.packed = p;
    return rec;
}

// An image that has no parked layer, is already known or is the blank goes the normal way.
// Otherwise the record just refers to the parked layer, and nothing is compressed now.
CompressedLayer SnapshotPacker::pack_stored(const QImage& image, const ParkedRef& parked) {
    if (!image.isNull() && (!parked || lookup(content_id(image)) ||
                            (!blank_.isNull() && same_buffer(image, blank_))))
        return pack(image);
    if (!parked) return pack(image);
    CompressedLayer rec;
    rec.width = parked->width;
    rec.height = parked->height;
    if (auto known = lookup(parked->id)) {
        rec.packed = known;
        return rec;
    }
    auto p = std::make_shared<PackedLayer>(parked->width, parked->height);
    p->parked_ = parked;
    // No job runs for this record, so waiting on it has to return at once.
    p->done_ = true;
    remember(parked->id, p);
    if (!image.isNull()) remember(content_id(image), p);
    rec.packed = p;
    return rec;
}

QImage SnapshotPacker::unpack(const CompressedLayer& rec, const QImage* candidate) {
    const PackedLayer& p = *rec.packed;
    // If the candidate's id leads to this very record, its pixels are the wanted ones and nothing
    // is decoded.
    if (candidate && !candidate->isNull() && lookup(content_id(*candidate)) == rec.packed)
        return *candidate;
    QImage img = p.pending_source();
    if (img.isNull() && p.parked_) {
        img = unpark_layers({p.parked_}, work_pool_, nullptr, blank_).front();
        if (img.format() != LAYER_FORMAT) img = img.convertToFormat(LAYER_FORMAT);
    } else if (img.isNull()) {
        // The image must start out zeroed, because blank bands are left out of the work below and
        // their rows are never written.
        if (allocation_fails() || (img = zeroed_layer(rec.width, rec.height)).isNull()) throw std::bad_alloc();
        const auto& bands = p.bands();
        const QByteArray& stream = p.data();
        std::vector<const PackedBand*> work;
        for (const PackedBand& b : bands)
            if (!b.blank && b.rows > 0) work.push_back(&b);
        std::atomic<bool> damaged{false};
        parallel_for(work_pool_, static_cast<int>(work.size()), [&](int i) {
            if (!unpack_band(stream, *work[static_cast<size_t>(i)], img)) damaged = true;
        });
        // Never blank rows in place of the record's pixels.
        if (damaged) throw std::runtime_error("an undo record does not unpack");
    } else if (img.format() != LAYER_FORMAT) {
        img = img.convertToFormat(LAYER_FORMAT);
    }
    // Lets a later pack of this image, if it is still unchanged, reuse the record instead of
    // compressing it again.
    remember(content_id(img), std::const_pointer_cast<PackedLayer>(rec.packed));
    return img;
}

void SnapshotPacker::wait_all() { tasks_.wait(); }

// ---- Synchronous helpers ----

QByteArray pack_layer_stream(const QImage& layer_in, std::vector<PackedBand>* bands) {
    const QImage layer = as_32bit(layer_in);
    const int n = band_count(layer.width(), layer.height());
    std::vector<BandResult> parts(static_cast<size_t>(n));
    // Uses the same band split and assembly as the queued job, so the bytes come out the same, but
    // runs on the calling thread.
    for (int b = 0; b < n; ++b) parts[static_cast<size_t>(b)] = pack_band(layer, b, nullptr);
    return assemble(parts, layer.width(), layer.height(), bands);
}

// With a band table each band is inflated on its own and the stream's checksum isn't read; without
// one zlib decodes the whole stream and verifies it. Failure in either route gives a null image,
// never a partly filled one.
QImage unpack_layer_stream(const QByteArray& stream, int w, int h,
                           const std::vector<PackedBand>* bands) {
    if (w < 0 || h < 0) return QImage();
    QImage img = zeroed_layer(w, h);
    // A null image counts as a failure only when there should have been pixels.
    if (img.isNull() && w > 0 && h > 0) return QImage();
    if (bands) {
        try {
            for (const PackedBand& b : *bands)
                if (!unpack_band(stream, b, img)) return QImage();
        } catch (const std::bad_alloc&) {
            return QImage();
        }
        return img;
    }
    const qsizetype n = static_cast<qsizetype>(w) * 4 * h;
    QImage straight(w, h, QImage::Format_ARGB32);
    uLongf out_n = static_cast<uLongf>(n);
    if (uncompress(n ? straight.bits() : nullptr, &out_n,
                   reinterpret_cast<const Bytef*>(stream.constData()),
                   static_cast<uLong>(stream.size())) != Z_OK ||
        static_cast<qsizetype>(out_n) != n)
        return QImage();
    return straight.convertToFormat(LAYER_FORMAT);
}
