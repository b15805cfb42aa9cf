#include "formats/ase_writer.h"

#include <libdeflate.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "formats/byte_writer.h"
#include "formats/file_io.h"
#include "app/parallel.h"
#include "app/system_reason.h"

namespace {

constexpr uint32_t CHUNK_LAYER = 0x2004;
constexpr uint32_t CHUNK_OLD_PALETTE = 0x0004;
constexpr uint32_t CHUNK_PALETTE = 0x2019;
constexpr uint32_t CHUNK_TAGS = 0x2018;
constexpr uint32_t CHUNK_CEL = 0x2005;
// The most colours the header's 16-bit count holds; the palette chunk's
// count is 32 bits and takes every colour.
constexpr size_t HEADER_MAX_COLOURS = 65535;

// The format's packers: values go in as their low bits.
void pw(Bytes& b, int64_t v) { put_le16(b, static_cast<uint32_t>(v & 0xFFFF)); }
void pb(Bytes& b, int64_t v) { put_u8(b, static_cast<uint32_t>(v & 0xFF)); }
void pd(Bytes& b, int64_t v) { put_le32(b, static_cast<uint32_t>(v & 0xFFFFFFFF)); }
void pstr(Bytes& b, const QString& s) {
    QByteArray utf8 = s.toUtf8().left(255);
    pw(b, utf8.size());
    put_bytes(b, utf8.constData(), static_cast<size_t>(utf8.size()));
}

// Appends a chunk whose body `fill` writes; the size is patched afterwards.
template <class Fill>
void make_chunk(Bytes& out, uint32_t type, Fill fill) {
    const size_t start = out.size();
    put_le32(out, 0);
    put_le16(out, type);
    fill(out);
    patch_le32(out, start, static_cast<uint32_t>(out.size() - start));
}

// The distinct colours with alpha above 0 of one image, as keys
// r<<24 | g<<16 | b<<8 | a (so ascending keys sort by red, green, blue,
// alpha).
struct ColourSet {
    std::vector<uint32_t> keys;
};

ColourSet image_colours(const RgbaImage& img) {
    ColourSet out;
    // Open addressing, kept under half full; key 0 would have alpha 0 and
    // is never stored.
    int bits = 18;
    std::vector<uint32_t> table(size_t(1) << bits, 0);
    auto slot_of = [&](uint32_t key) {
        const size_t mask = table.size() - 1;
        size_t slot = (key * 2654435761u) >> (32 - bits);
        while (table[slot] != 0 && table[slot] != key) slot = (slot + 1) & mask;
        return slot;
    };
    const uint8_t* p = img.data();
    const size_t n = static_cast<size_t>(img.bytes.size()) / 4;
    // Drawings are mostly runs of one colour (transparency above all): skip
    // pixels equal to the previous one, four at a time where possible.
    uint32_t prev = 0;  // the bytes of a transparent black pixel
    for (size_t i = 0; i < n; ++i) {
        const uint64_t pair = uint64_t(prev) << 32 | prev;
        while (i + 4 <= n) {
            uint64_t a, b;
            std::memcpy(&a, p + i * 4, 8);
            std::memcpy(&b, p + i * 4 + 8, 8);
            if ((a ^ pair) | (b ^ pair)) break;
            i += 4;
        }
        if (i >= n) break;
        uint32_t word;
        std::memcpy(&word, p + i * 4, 4);
        if (word == prev) continue;
        prev = word;
        const uint8_t* px = p + i * 4;
        if (px[3] == 0) continue;
        const uint32_t key = uint32_t(px[0]) << 24 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3];
        const size_t slot = slot_of(key);
        if (table[slot] == key) continue;
        table[slot] = key;
        out.keys.push_back(key);
        if (out.keys.size() * 2 > table.size()) {
            ++bits;
            table.assign(size_t(1) << bits, 0);
            for (uint32_t k : out.keys) table[slot_of(k)] = k;
        }
    }
    std::sort(out.keys.begin(), out.keys.end());
    return out;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The image as one zlib stream; empty when memory runs out. libdeflate at
// level 6 makes streams the size of zlib's own level 6 (or a little
// smaller) at several times its speed; the cels are compressed on the
// workers, so the level costs little of an export's time.
constexpr int CEL_LEVEL = 6;
Bytes compress_cel(const RgbaImage& img) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(CEL_LEVEL));
    if (!comp) return {};
    const size_t n = static_cast<size_t>(img.bytes.size());
    Bytes out(libdeflate_zlib_compress_bound(comp.get(), n));
    const size_t len = libdeflate_zlib_compress(comp.get(), img.data(), n, out.data(), out.size());
    if (len == 0) return {};
    out.resize(len);
    out.shrink_to_fit();
    return out;
}

QString out_of_range(const char* what, int64_t v) {
    return QStringLiteral("Asepriteファイルに書けない値です: %1 = %2 (0〜65535)").arg(QLatin1String(what)).arg(v);
}


// The chunks of frame 0 that come before its cels: the layers, the palettes
// and the tags.
Bytes frame0_preamble(const AseAnimation& a, const std::vector<uint32_t>& palette, uint64_t* chunks) {
    Bytes out;
    for (size_t k = 0; k < a.layer_names.size(); ++k) {
        const AseLayerLook look = k < a.layer_looks.size() ? a.layer_looks[k] : AseLayerLook{};
        make_chunk(out, CHUNK_LAYER, [&](Bytes& b) {
            pw(b, 1);  // visible
            pw(b, 0);  // normal image layer
            pw(b, 0);  // child level
            pw(b, a.W);
            pw(b, a.H);
            pw(b, ase_blend_code(look.blend));
            pb(b, opacity_byte(look.opacity));
            put_zeros(b, 3);
            pstr(b, a.layer_names[k]);
        });
        ++*chunks;
    }
    make_chunk(out, CHUNK_OLD_PALETTE, [](Bytes& b) {
        pw(b, 1);
        pb(b, 0);
        pb(b, 1);
        put_zeros(b, 3);  // one black colour
    });
    ++*chunks;
    make_chunk(out, CHUNK_PALETTE, [&](Bytes& b) {
        // Readers take one entry for every index from first to last,
        // both included; with no colour the chunk holds one fully
        // transparent entry, which no reader lists as a colour.
        const size_t n = std::max<size_t>(palette.size(), 1);
        pd(b, int64_t(n));
        pd(b, 0);
        pd(b, int64_t(n) - 1);
        put_zeros(b, 8);
        if (palette.empty()) {
            pw(b, 0);
            put_zeros(b, 4);
        }
        for (uint32_t key : palette) {
            pw(b, 0);
            pb(b, key >> 24);
            pb(b, key >> 16);
            pb(b, key >> 8);
            pb(b, key);
        }
    });
    ++*chunks;
    if (!a.tags.empty()) {
        make_chunk(out, CHUNK_TAGS, [&](Bytes& b) {
            pw(b, int64_t(a.tags.size()));
            put_zeros(b, 8);
            for (const auto& t : a.tags) {
                pw(b, t.from);
                pw(b, t.to);
                pb(b, 0);  // forward
                pw(b, 0);  // repeat
                put_zeros(b, 6);
                pb(b, t.r);
                pb(b, t.g);
                pb(b, t.b);
                pb(b, 0);
                pstr(b, t.name);
            }
        });
        ++*chunks;
    }
    return out;
}

// Compressed cels kept for identities met again (the shared blank above
// all), at most this many bytes of them.
constexpr qint64 CEL_CACHE_BYTES = qint64(64) << 20;
// Pixels being converted and compressed at once on the workers, at most.
constexpr qint64 WORK_BYTES = qint64(512) << 20;
constexpr qint64 COPY_BLOCK = qint64(4) << 20;

QString write_error(const QString& path, const QString& why) {
    return QStringLiteral("ファイルに書き込めません: %1\n%2").arg(path, why);
}

// The system's reason for a failed spool step: a buffered file's own text
// after a short write is "Unknown error", while errno (cleared before each
// step) still says why.
QString device_reason(const QIODevice& dev) {
    return errno != 0 ? system_reason(errno) : system_reason(dev.errorString());
}
bool write_all(QIODevice& dev, const uint8_t* data, size_t n) {
    while (n > 0) {
        errno = 0;
        const qint64 w = dev.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n));
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

Status write_ase_streamed(const QString& path, const AseAnimation& a) {
    const int W = a.W, H = a.H;
    const int64_t nframes = static_cast<int64_t>(a.frame_durations.size());
    if (nframes > 65535) return Status::fail(out_of_range("frames", nframes));
    if (W < 0 || W > 65535) return Status::fail(out_of_range("width", W));
    if (H < 0 || H > 65535) return Status::fail(out_of_range("height", H));
    const int64_t speed = nframes == 0 ? 100 : std::min<int64_t>(65535, a.frame_durations[0]);
    if (speed < 0) return Status::fail(out_of_range("speed", speed));
    const qsizetype expected = qsizetype(W) * H * 4;
    const size_t nlayers = a.layer_names.size();

    // Through the one atomic path: a short write on a full disk is a failure
    // with its reason, and the old file stays.
    AtomicFile out(path);
    if (Status opened = out.open(); !opened) return opened;
    // The cels wait beside the target (not in a temporary folder that may
    // live in memory) until the palette is known.
    QTemporaryFile spool(QFileInfo(path).absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(QFileInfo(path).fileName())));
    if (!spool.open()) {
        spool.setFileTemplate(QDir::temp().filePath(QStringLiteral("ase-cels.XXXXXX")));
        errno = 0;
        if (!spool.open())
            return Status::fail(QStringLiteral("一時ファイルを作成できません: %1\n%2").arg(path, device_reason(spool)));
    }

    struct FramePart {
        qint64 offset = 0;
        qint64 length = 0;
        uint64_t chunks = 0;
    };
    std::vector<FramePart> parts(static_cast<size_t>(nframes));
    std::vector<uint32_t> palette;  // sorted, distinct
    QHash<qint64, std::shared_ptr<const Bytes>> cache;
    qint64 cached = 0;
    QSet<qint64> coloured;  // identities whose colours are in the palette
    const int total = static_cast<int>(nframes) + std::max(0, a.palette_only_frames);

    for (int f = 0; f < total;) {
        // A batch: frames until their new cels reach the batch's bytes.
        struct Job {
            AseCelSource src;
            int frame = 0;
            size_t layer = 0;
            bool compress = false;
            qsizetype size = -1;
            bool no_memory = false;
            ColourSet colours;
            std::shared_ptr<const Bytes> cel;
        };
        struct Use {
            int frame;
            size_t layer;
            int job;                          // -1: from the cache
            std::shared_ptr<const Bytes> cel;  // when from the cache
        };
        std::vector<Job> jobs;
        std::vector<Use> uses;
        QHash<qint64, int> in_batch;
        qint64 batch_bytes = 0;
        const int f0 = f;
        while (f < total && (f == f0 || batch_bytes < a.batch_bytes)) {
            const bool written = f < nframes;
            AseFrameCels cels = a.frame_cels ? a.frame_cels(f) : AseFrameCels{};
            for (size_t l = 0; l < std::min(cels.size(), nlayers); ++l) {
                if (!cels[l]) continue;
                const qint64 id = cels[l]->identity;
                if (id != 0 && written && cache.contains(id)) {
                    uses.push_back({f, l, -1, cache.value(id)});
                    continue;
                }
                if (id != 0 && in_batch.contains(id)) {
                    if (written) uses.push_back({f, l, in_batch.value(id), nullptr});
                    continue;
                }
                if (id != 0 && !written && coloured.contains(id)) continue;
                const int k = static_cast<int>(jobs.size());
                if (id != 0) in_batch.insert(id, k);
                Job& j = jobs.emplace_back();
                j.src = std::move(*cels[l]);
                j.frame = f;
                j.layer = l;
                j.compress = written;
                if (written) uses.push_back({f, l, k, nullptr});
                batch_bytes += expected;
            }
            ++f;
        }

        // Each cel is read, its colours gathered and its pixels compressed
        // on the workers; each job fills its own slot, so the file does not
        // depend on timing.
        parallel_for(jobs.size(), [&](size_t k) {
            Job& j = jobs[k];
            try {
                RgbaImage img = j.src.pixels ? j.src.pixels() : RgbaImage();
                j.size = img.bytes.size();
                if (j.size != expected) return;
                j.colours = image_colours(img);
                if (j.compress) {
                    Bytes z = compress_cel(img);
                    if (z.empty()) j.no_memory = true;
                    else j.cel = std::make_shared<const Bytes>(std::move(z));
                }
            } catch (const std::bad_alloc&) {
                j.no_memory = true;
            }
        }, ParallelBound::memory(std::max<qint64>(1, expected) * 2, WORK_BYTES));

        for (Job& j : jobs) {
            if (j.no_memory) return Status::fail(QStringLiteral("メモリが足りません。"));
            if (j.size != expected)
                return Status::fail(QStringLiteral("レイヤー「%1」のフレーム %2 の画像サイズがキャンバス %3 x %4 と一致しません")
                                        .arg(a.layer_names[j.layer])
                                        .arg(j.frame + 1)
                                        .arg(W)
                                        .arg(H));
            palette.insert(palette.end(), j.colours.keys.begin(), j.colours.keys.end());
            ColourSet().keys.swap(j.colours.keys);
            const qint64 id = j.src.identity;
            if (id == 0) continue;
            coloured.insert(id);
            if (j.cel && cached + qint64(j.cel->size()) <= CEL_CACHE_BYTES && !cache.contains(id)) {
                cache.insert(id, j.cel);
                cached += qint64(j.cel->size());
            }
        }
        std::sort(palette.begin(), palette.end());
        palette.erase(std::unique(palette.begin(), palette.end()), palette.end());

        // The cel chunks of the batch, frame by frame in layer order.
        for (Use& u : uses) {
            std::shared_ptr<const Bytes> cel = u.job >= 0 ? jobs[size_t(u.job)].cel : u.cel;
            Bytes head;
            put_le32(head, static_cast<uint32_t>(26 + cel->size()));
            put_le16(head, CHUNK_CEL);
            pw(head, int64_t(u.layer));
            pw(head, 0);  // x
            pw(head, 0);  // y
            pb(head, 255);
            pw(head, 2);  // compressed image
            pw(head, 0);  // z-index
            put_zeros(head, 5);
            pw(head, W);
            pw(head, H);
            FramePart& part = parts[size_t(u.frame)];
            if (part.chunks == 0) part.offset = spool.pos();
            if (!write_all(spool, head.data(), head.size()) || !write_all(spool, cel->data(), cel->size()))
                return Status::fail(write_error(path, device_reason(spool)));
            part.length += qint64(head.size() + cel->size());
            ++part.chunks;
        }
    }

    uint64_t pre_chunks = 0;
    const Bytes pre = nframes > 0 ? frame0_preamble(a, palette, &pre_chunks) : Bytes();
    uint64_t size = 128 + pre.size();
    for (const FramePart& p : parts) size += 16 + uint64_t(p.length);
    if (size > UINT32_MAX) return Status::fail(QStringLiteral("Asepriteファイルが大きすぎます (4 GiB 以上)"));

    Bytes head;
    put_zeros(head, 128);
    patch_le32(head, 0, static_cast<uint32_t>(size));
    patch_le16(head, 4, 0xA5E0);
    patch_le16(head, 6, static_cast<uint32_t>(nframes));
    patch_le16(head, 8, static_cast<uint32_t>(W));
    patch_le16(head, 10, static_cast<uint32_t>(H));
    patch_le16(head, 12, 32);
    patch_le32(head, 14, 1);  // layer opacity is valid
    patch_le16(head, 18, static_cast<uint32_t>(speed));
    patch_le16(head, 32, static_cast<uint32_t>(std::min(palette.size(), HEADER_MAX_COLOURS)));
    head[34] = 1;  // pixel width
    head[35] = 1;  // pixel height
    if (!out.write(head.data(), head.size())) return out.commit();

    Bytes block;
    for (int64_t f = 0; f < nframes; ++f) {
        const FramePart& p = parts[size_t(f)];
        const uint64_t chunks = p.chunks + (f == 0 ? pre_chunks : 0);
        Bytes fh;
        put_le32(fh, static_cast<uint32_t>(16 + (f == 0 ? pre.size() : 0) + uint64_t(p.length)));
        put_le16(fh, 0xF1FA);
        put_le16(fh, static_cast<uint32_t>(std::min<uint64_t>(chunks, 65534)));
        put_le16(fh, static_cast<uint32_t>(std::clamp<int64_t>(a.frame_durations[size_t(f)], 1, 65535)));
        put_zeros(fh, 2);
        put_le32(fh, static_cast<uint32_t>(chunks));
        if (!out.write(fh.data(), fh.size()) || (f == 0 && !out.write(pre.data(), pre.size())))
            return out.commit();
        if (p.length == 0) continue;
        errno = 0;
        if (!spool.seek(p.offset)) return Status::fail(write_error(path, device_reason(spool)));
        for (qint64 left = p.length; left > 0;) {
            block.resize(size_t(std::min(left, COPY_BLOCK)));
            errno = 0;
            const qint64 got = spool.read(reinterpret_cast<char*>(block.data()), qint64(block.size()));
            if (got != qint64(block.size())) return Status::fail(write_error(path, device_reason(spool)));
            if (!out.write(block.data(), block.size())) return out.commit();
            left -= got;
        }
    }
    return out.commit();
}

uint16_t ase_blend_code(const QString& blend) {
    if (blend == QLatin1String("multiply")) return 1;
    if (blend == QLatin1String("overlay")) return 3;
    if (blend == QLatin1String("add")) return 16;
    return 0;
}

Status _write_ase(const QString& path, int W, int H, const std::vector<AseLayerSpec>& layer_defs,
                  const std::vector<int>& frame_durations, const std::vector<AseTagSpec>& tags) {
    AseAnimation a;
    a.W = W;
    a.H = H;
    for (const auto& l : layer_defs) {
        a.layer_names.push_back(l.name);
        a.layer_looks.push_back(l.look);
    }
    a.frame_durations = frame_durations;
    a.tags = tags;
    size_t longest = 0;
    for (const auto& l : layer_defs) longest = std::max(longest, l.frames.size());
    a.palette_only_frames = static_cast<int>(std::max<int64_t>(0, int64_t(longest) - int64_t(frame_durations.size())));
    a.frame_cels = [&layer_defs](int f) {
        AseFrameCels cels(layer_defs.size());
        for (size_t l = 0; l < layer_defs.size(); ++l) {
            const auto& frames = layer_defs[l].frames;
            if (size_t(f) >= frames.size() || !frames[size_t(f)]) continue;
            const RgbaImage& img = *frames[size_t(f)];
            // Images that share their bytes are one picture.
            const auto id = static_cast<qint64>(reinterpret_cast<quintptr>(img.bytes.constData()));
            cels[l] = AseCelSource{id, [&img] { return img; }};
        }
        return cels;
    };
    return write_ase_streamed(path, a);
}
