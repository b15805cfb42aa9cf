#include "formats/ase_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "formats/byte_writer.h"
#include "formats/file_io.h"
#include "app/parallel.h"

namespace {

constexpr uint32_t CHUNK_LAYER = 0x2004;
constexpr uint32_t CHUNK_OLD_PALETTE = 0x0004;
constexpr uint32_t CHUNK_PALETTE = 0x2019;
constexpr uint32_t CHUNK_TAGS = 0x2018;
constexpr uint32_t CHUNK_CEL = 0x2005;
constexpr size_t MAX_COLOURS = 65535;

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
// alpha). Stops once it holds more than the file can count.
struct ColourSet {
    std::vector<uint32_t> keys;
    bool overflow = false;
};

ColourSet image_colours(const RgbaImage& img) {
    ColourSet out;
    // Open addressing; key 0 would have alpha 0 and is never stored.
    constexpr size_t CAP = size_t(1) << 18;
    std::vector<uint32_t> table(CAP, 0);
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
        size_t slot = (key * 2654435761u) >> 14;
        while (table[slot] != 0 && table[slot] != key) slot = (slot + 1) & (CAP - 1);
        if (table[slot] == key) continue;
        table[slot] = key;
        out.keys.push_back(key);
        if (out.keys.size() > MAX_COLOURS) {
            out.overflow = true;
            return out;
        }
    }
    std::sort(out.keys.begin(), out.keys.end());
    return out;
}

struct Cel {
    Bytes data;
    bool ok = true;
};

Cel compress_image(const RgbaImage& img) {
    Cel cel;
    uLongf len = compressBound(static_cast<uLong>(img.bytes.size()));
    cel.data.resize(len);
    if (compress2(cel.data.data(), &len, img.data(), static_cast<uLong>(img.bytes.size()), 6) != Z_OK) {
        cel.ok = false;
        cel.data.clear();
        return cel;
    }
    cel.data.resize(len);
    cel.data.shrink_to_fit();
    return cel;
}

QString out_of_range(const char* what, int64_t v) {
    return QStringLiteral("Asepriteファイルに書けない値です: %1 = %2 (0〜65535)").arg(QLatin1String(what)).arg(v);
}

}  // namespace

Status _write_ase(const QString& path, int W, int H, const std::vector<AseLayerSpec>& layer_defs,
                  const std::vector<int>& frame_durations, const std::vector<AseTagSpec>& tags) {
    const int64_t nframes = static_cast<int64_t>(frame_durations.size());
    if (nframes > 65535) return Status::fail(out_of_range("frames", nframes));
    if (W < 0 || W > 65535) return Status::fail(out_of_range("width", W));
    if (H < 0 || H > 65535) return Status::fail(out_of_range("height", H));
    const int64_t speed = nframes == 0 ? 100 : std::min<int64_t>(65535, frame_durations[0]);
    if (speed < 0) return Status::fail(out_of_range("speed", speed));

    // Every present image must be a whole canvas: a cel's header states W x H,
    // so other data would make a file no reader can take back.
    const qsizetype expected = qsizetype(W) * H * 4;
    struct Job {
        const RgbaImage* img;
        size_t layer;
        int64_t frame;  // -1: past the last frame, palette only
    };
    std::vector<Job> images;
    for (size_t i = 0; i < layer_defs.size(); ++i)
        for (size_t f = 0; f < layer_defs[i].frames.size(); ++f) {
            const auto& e = layer_defs[i].frames[f];
            if (!e) continue;
            if (e->bytes.size() != expected)
                return Status::fail(QStringLiteral("レイヤー「%1」のフレーム %2 の画像サイズがキャンバス %3 x %4 と一致しません")
                                        .arg(layer_defs[i].name)
                                        .arg(f + 1)
                                        .arg(W)
                                        .arg(H));
            images.push_back({&*e, i, int64_t(f) < nframes ? int64_t(f) : -1});
        }

    // Compress every cel and gather every image's colours on worker threads;
    // each job fills its own slot, so the file does not depend on timing.
    std::vector<ColourSet> colours(images.size());
    std::vector<Cel> cels(images.size());
    parallel_for(images.size() * 2, [&](size_t job) {
        const size_t k = job / 2;
        if (job % 2 == 0)
            colours[k] = image_colours(*images[k].img);
        else if (images[k].frame >= 0)
            cels[k] = compress_image(*images[k].img);
    });
    std::vector<uint32_t> palette;
    for (const auto& c : colours) {
        if (c.overflow) return Status::fail(out_of_range("colours", int64_t(MAX_COLOURS) + 1));
        palette.insert(palette.end(), c.keys.begin(), c.keys.end());
    }
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    if (palette.size() > MAX_COLOURS) return Status::fail(out_of_range("colours", int64_t(palette.size())));
    for (const auto& c : cels)
        if (!c.ok) return Status::fail(QStringLiteral("セルの圧縮に失敗しました"));

    // Cel chunk slots per frame, in layer order.
    std::vector<std::vector<size_t>> cels_of_frame(static_cast<size_t>(nframes));
    for (size_t k = 0; k < images.size(); ++k)
        if (images[k].frame >= 0) cels_of_frame[size_t(images[k].frame)].push_back(k);
    for (auto& v : cels_of_frame)
        std::stable_sort(v.begin(), v.end(), [&](size_t a, size_t b) { return images[a].layer < images[b].layer; });

    Bytes out;
    size_t total = 128;
    for (const auto& c : cels) total += c.data.size() + 26;
    out.reserve(total + 16 * size_t(nframes) + 4096 + palette.size() * 6);
    put_zeros(out, 128);
    patch_le16(out, 4, 0xA5E0);
    patch_le16(out, 6, static_cast<uint32_t>(nframes));
    patch_le16(out, 8, static_cast<uint32_t>(W));
    patch_le16(out, 10, static_cast<uint32_t>(H));
    patch_le16(out, 12, 32);
    patch_le32(out, 14, 1);  // layer opacity is valid
    patch_le16(out, 18, static_cast<uint32_t>(speed));
    patch_le16(out, 32, static_cast<uint32_t>(palette.size()));
    out[34] = 1;  // pixel width
    out[35] = 1;  // pixel height

    for (int64_t f = 0; f < nframes; ++f) {
        const size_t frame_start = out.size();
        put_zeros(out, 16);
        uint64_t chunks = 0;
        if (f == 0) {
            for (const auto& l : layer_defs) {
                make_chunk(out, CHUNK_LAYER, [&](Bytes& b) {
                    pw(b, 1);  // visible
                    pw(b, 0);  // normal image layer
                    pw(b, 0);  // child level
                    pw(b, W);
                    pw(b, H);
                    pw(b, 0);    // blend mode normal
                    pb(b, 255);  // opacity
                    put_zeros(b, 3);
                    pstr(b, l.name);
                });
                ++chunks;
            }
            make_chunk(out, CHUNK_OLD_PALETTE, [](Bytes& b) {
                pw(b, 1);
                pb(b, 0);
                pb(b, 1);
                put_zeros(b, 3);  // one black colour
            });
            ++chunks;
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
            ++chunks;
            if (!tags.empty()) {
                make_chunk(out, CHUNK_TAGS, [&](Bytes& b) {
                    pw(b, int64_t(tags.size()));
                    put_zeros(b, 8);
                    for (const auto& t : tags) {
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
                ++chunks;
            }
        }
        for (size_t k : cels_of_frame[size_t(f)]) {
            make_chunk(out, CHUNK_CEL, [&](Bytes& b) {
                pw(b, int64_t(images[k].layer));
                pw(b, 0);  // x
                pw(b, 0);  // y
                pb(b, 255);
                pw(b, 2);  // compressed image
                pw(b, 0);  // z-index
                put_zeros(b, 5);
                pw(b, W);
                pw(b, H);
                put_bytes(b, cels[k].data);
            });
            ++chunks;
            Bytes().swap(cels[k].data);  // copied into the file: free it now
        }
        const int64_t d = std::clamp<int64_t>(frame_durations[size_t(f)], 1, 65535);
        patch_le32(out, frame_start, static_cast<uint32_t>(out.size() - frame_start));
        patch_le16(out, frame_start + 4, 0xF1FA);
        patch_le16(out, frame_start + 6, static_cast<uint32_t>(std::min<uint64_t>(chunks, 65534)));
        patch_le16(out, frame_start + 8, static_cast<uint32_t>(d));
        patch_le32(out, frame_start + 12, static_cast<uint32_t>(chunks));
    }
    if (out.size() > UINT32_MAX)
        return Status::fail(QStringLiteral("Asepriteファイルが大きすぎます (4 GiB 以上)"));
    patch_le32(out, 0, static_cast<uint32_t>(out.size()));
    return write_file_atomically(path, {std::span<const uint8_t>(out)});
}
