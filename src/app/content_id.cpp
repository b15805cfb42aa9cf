#include "app/content_id.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// An image as the registry tells images apart: its key (serial and write
// generation) and its memory. Two live images never share both unless
// they are one; an image that is gone can be followed by another with the
// same memory and, once the serials come round again, the same key.
struct Seen {
    qint64 key;
    const uchar* bits;
    bool operator==(const Seen&) const = default;
};

struct SeenHash {
    size_t operator()(const Seen& s) const {
        return std::hash<qint64>()(s.key) ^ (std::hash<const void*>()(s.bits) * 0x9e3779b97f4a7c15ull);
    }
};

struct Entry {
    ContentId id;
    quint64 verified;  // serial clock when the image was last known alive with this key
    int width, height;
    QImage::Format format;
};

class Registry {
public:
    Registry() {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                std::lock_guard<std::mutex> lock(m_);
                clock();
            }
        }).detach();
    }

    qint64 key_of(const QImage& img) const {
        const quint64 k = static_cast<quint64>(img.cacheKey());
        const quint64 serial = (k >> 32) & mask();
        return static_cast<qint64>((serial << 32) | (k & 0xffffffffull));
    }

    ContentId id_of(const QImage& img) {
        if (img.isNull()) return 0;
        std::lock_guard<std::mutex> lock(m_);
        const quint64 now = clock();
        const Seen s{key_of(img), img.constBits()};
        auto it = map_.find(s);
        if (it != map_.end()) {
            Entry& e = it->second;
            if (e.width == img.width() && e.height == img.height() && e.format == img.format() &&
                !serial_may_repeat(s.key, e.verified, now)) {
                e.verified = now;
                return e.id;
            }
            e = Entry{next_++, now, img.width(), img.height(), img.format()};
            return e.id;
        }
        if (map_.size() >= prune_at_) prune(now);
        const ContentId id = next_++;
        map_.emplace(s, Entry{id, now, img.width(), img.height(), img.format()});
        return id;
    }

    ContentId fresh() {
        std::lock_guard<std::mutex> lock(m_);
        return next_++;
    }

    void set_serial_bits(int bits) {
        std::lock_guard<std::mutex> lock(m_);
        bits_.store(bits < 1 || bits > 32 ? 32 : bits);
        map_.clear();  // keys seen under another width mean nothing now
    }

    void set_next(ContentId next) {
        std::lock_guard<std::mutex> lock(m_);
        next_ = next < 1 ? 1 : next;
    }

private:
    quint64 mask() const { return period() - 1; }
    quint64 period() const { return quint64(1) << bits_.load(std::memory_order_relaxed); }

    // Serials handed out so far, counted past the toolkit's wrap. A probe
    // image takes the newest serial; the count is right while fewer than
    // 2^32 images are made between two probes, which every identity asked
    // for makes, and the watch below at least every quarter second (no
    // process makes 2^32 images that fast).
    quint64 clock() {
        const quint32 raw = static_cast<quint32>(static_cast<quint64>(QImage(1, 1, QImage::Format_Alpha8).cacheKey()) >> 32);
        if (!started_) {
            started_ = true;
            clock_ = raw;
        } else {
            clock_ += static_cast<quint32>(raw - last_raw_);
        }
        last_raw_ = raw;
        return clock_;
    }

    // An image alive at serial clock `from` had `key`; a different image
    // with that key can exist only if it was made after `from` (the first
    // had its memory until then) with a serial equal to the key's modulo
    // the serial width, by `now`.
    bool serial_may_repeat(qint64 key, quint64 from, quint64 now) const {
        const quint64 p = period();
        if (now - from >= p) return true;
        const quint64 residue = (static_cast<quint64>(key) >> 32) & mask();
        const quint64 first = from + 1;
        const quint64 next_same = first + ((residue - (first & mask())) & mask());
        return next_same <= now;
    }

    // Drops what can no longer be verified and what was not asked about
    // since the last pruning (an image asked about again gets a new id,
    // which costs a cache miss at most).
    void prune(quint64 now) {
        std::erase_if(map_, [&](const auto& kv) {
            const Entry& e = kv.second;
            return now - e.verified >= period() || e.verified < last_prune_;
        });
        last_prune_ = now;
        prune_at_ = std::max<size_t>(65536, map_.size() * 2);
    }

    std::mutex m_;
    std::unordered_map<Seen, Entry, SeenHash> map_;
    size_t prune_at_ = 65536;
    quint64 last_prune_ = 0;
    quint64 clock_ = 0;
    quint32 last_raw_ = 0;
    bool started_ = false;
    std::atomic<int> bits_{32};
    ContentId next_ = 1;
};

// Never destroyed: images are let go on worker threads up to the very end,
// and its watch runs as long as the process.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

ContentId content_id(const QImage& img) { return registry().id_of(img); }

ContentId new_content_id() { return registry().fresh(); }

bool same_buffer(const QImage& a, const QImage& b) {
    const Registry& r = registry();
    return r.key_of(a) == r.key_of(b) && a.constBits() == b.constBits() && a.size() == b.size() &&
           a.format() == b.format();
}

namespace content_id_testing {
void set_serial_bits(int bits) { registry().set_serial_bits(bits); }
void set_next_id(ContentId next) { registry().set_next(next); }
qint64 cache_key(const QImage& img) { return registry().key_of(img); }
}  // namespace content_id_testing
