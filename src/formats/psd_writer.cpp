#include "formats/psd_writer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/numeric.h"
#include "formats/byte_writer.h"
#include "formats/file_io.h"
#include "formats/packbits.h"
#include "app/parallel.h"

namespace {

constexpr uint8_t COMPRESSION_RLE[2] = {0, 1};
constexpr int MERGED_BAND_ROWS = 64;

// Pascal string of the first 127 UTF-8 bytes, zero-padded to a multiple of 4
// bytes with the length byte included.
void put_layer_name(Bytes& b, const QString& name) {
    QByteArray utf8 = name.toUtf8().left(127);
    put_u8(b, static_cast<uint32_t>(utf8.size()));
    put_bytes(b, utf8.constData(), static_cast<size_t>(utf8.size()));
    size_t total = 1 + static_cast<size_t>(utf8.size());
    put_zeros(b, (4 - total % 4) % 4);
}

size_t padded_name_size(const QString& name) {
    size_t total = 1 + static_cast<size_t>(std::min<qsizetype>(name.toUtf8().size(), 127));
    return (total + 3) / 4 * 4;
}

// The Pascal name has no stated encoding (other readers take it as a legacy
// code page, so Japanese labels come out garbled) and holds 127 bytes at
// most; the Unicode name block carries the whole name as UTF-16. Its body,
// a count of code units and the big-endian units, is padded to 4 bytes.
constexpr uint32_t MAX_UNICODE_NAME = 4096;  // code units kept, a bound on a record's size

uint32_t unicode_name_units(const QString& name) {
    return static_cast<uint32_t>(std::min<qsizetype>(name.size(), MAX_UNICODE_NAME));
}
uint32_t unicode_name_body(const QString& name) { return (4 + 2 * unicode_name_units(name) + 3) / 4 * 4; }
size_t unicode_name_block_size(const QString& name) { return 12 + unicode_name_body(name); }

void put_unicode_name_block(Bytes& b, const QString& name) {
    uint32_t n = unicode_name_units(name);
    // A cut must not leave half a surrogate pair at the end.
    if (n > 0 && n < static_cast<uint32_t>(name.size()) && name.at(qsizetype(n) - 1).isHighSurrogate()) --n;
    const uint32_t body = unicode_name_body(name);
    put_bytes(b, "8BIM", 4);
    put_bytes(b, "luni", 4);
    put_be32(b, body);
    put_be32(b, n);
    for (uint32_t i = 0; i < n; ++i) put_be16(b, name.at(qsizetype(i)).unicode());
    put_zeros(b, body - 4 - 2 * n);
}

// One band of merged rows, each plane coded as _encode_rle codes it.
struct MergedBand {
    std::array<RleChannel, 4> planes;
    QString error;
};

// Paints the visible layers bottom first into one row of doubles at a time:
// colour = s * a + acc * (1 - a), alpha = s.alpha + acc.alpha * (1 - a);
// then truncates alpha (and opaque colour) to bytes and stores the colour
// of a partly transparent pixel divided by its alpha, rounded.
void merge_band(const std::vector<const RgbaImage*>& visible, int W, int y0, int y1,
                MergedBand& band) {
    std::vector<double> acc(size_t(W) * 4);
    std::array<Bytes, 4> plane_rows;
    for (auto& p : plane_rows) p.resize(size_t(W));
    for (int y = y0; y < y1; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (const RgbaImage* img : visible) {
            const uint8_t* s = img->data() + size_t(y) * size_t(W) * 4;
            for (int x = 0; x < W; ++x, s += 4) {
                double* d = &acc[size_t(x) * 4];
                const uint8_t sa = s[3];
                if (sa == 0) continue;  // a = 0 leaves acc exactly as it is
                if (sa == 255) {        // a = 1 gives exactly the source
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 255.0;
                    continue;
                }
                const double a = sa / 255.0;
                const double keep = 1.0 - a;
                d[0] = s[0] * a + d[0] * keep;
                d[1] = s[1] * a + d[1] * keep;
                d[2] = s[2] * a + d[2] * keep;
                d[3] = std::clamp(sa + d[3] * keep, 0.0, 255.0);
            }
        }
        for (int x = 0; x < W; ++x) {
            const double* d = &acc[size_t(x) * 4];
            const double alpha = std::clamp(d[3], 0.0, 255.0);
            plane_rows[3][size_t(x)] = static_cast<uint8_t>(alpha);
            // A partly transparent pixel's colour is stored over white, as
            // readers of the merged image take it (they lift the white off
            // again): the accumulated colour, already weighted by its
            // alpha, plus white for what is missing.
            const double a8 = std::floor(alpha);
            for (int c = 0; c < 3; ++c) {
                const double v = a8 >= 255.0 ? d[c] : a8 > 0.0 ? std::nearbyint(d[c] + (255.0 - a8)) : 0.0;
                plane_rows[c][size_t(x)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
        for (int c = 0; c < 4; ++c) {
            RleChannel& ch = band.planes[c];
            size_t len = packbits_row_append(plane_rows[c].data(), size_t(W), 1, ch.data);
            if (len & 1) {
                ch.data.push_back(0x80);
                ++len;
            }
            if (len > 65535) {
                band.error = QStringLiteral("PSDの行が長すぎて圧縮できません (幅 %1)").arg(W);
                return;
            }
            put_be16(ch.counts, static_cast<uint32_t>(len));
        }
    }
}

}  // namespace

const char* _blend_to_psd(const QString& blend) {
    if (blend == QLatin1String("normal")) return "norm";
    if (blend == QLatin1String("multiply")) return "mul ";
    if (blend == QLatin1String("add")) return "lddg";
    // The PSD key for overlay is "over"; other readers refuse "ovrl".
    if (blend == QLatin1String("overlay")) return "over";
    return "norm";
}

Status _write_psd(const QString& filepath, int width, int height,
                  const std::vector<PsdLayerSpec>& layers) {
    const int W = width, H = height;
    if (W < 0 || H < 0)
        return Status::fail(QStringLiteral("PSDの画像サイズが不正です: %1 x %2").arg(W).arg(H));
    if (layers.size() > 65535)
        return Status::fail(QStringLiteral("PSDのレイヤーが多すぎます: %1").arg(layers.size()));
    const qsizetype expected = qsizetype(W) * H * 4;
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto& l = layers[i];
        if (!l.rgba)
            return Status::fail(QStringLiteral("レイヤー %1 (%2) に画像がありません").arg(i + 1).arg(l.name));
        if (l.rgba->bytes.size() != expected)
            return Status::fail(QStringLiteral("レイヤー %1 (%2) の画像サイズがキャンバス %3 x %4 と一致しません")
                                    .arg(i + 1)
                                    .arg(l.name)
                                    .arg(W)
                                    .arg(H));
    }

    // Every channel of every layer and every band of the merged image is an
    // independent job; the bytes do not depend on the order they finish in.
    const size_t N = layers.size();
    std::vector<const RgbaImage*> visible;
    for (const auto& l : layers)
        if (l.visible) visible.push_back(&*l.rgba);
    const int nbands = H == 0 ? 0 : (H + MERGED_BAND_ROWS - 1) / MERGED_BAND_ROWS;
    std::vector<Result<RleChannel>> coded(N * 4);
    std::vector<MergedBand> bands(static_cast<size_t>(nbands));
    parallel_for(N * 4 + bands.size(), [&](size_t job) {
        if (job < N * 4) {
            const RgbaImage& img = *layers[job / 4].rgba;
            coded[job] = encode_rle_strided(img.data() + job % 4, W, H, 4);
        } else {
            const int b = static_cast<int>(job - N * 4);
            const int y0 = b * MERGED_BAND_ROWS;
            merge_band(visible, W, y0, std::min(H, y0 + MERGED_BAND_ROWS), bands[size_t(b)]);
        }
    });
    for (const auto& c : coded)
        if (!c) return Status::fail(c.error);
    for (const auto& b : bands)
        if (!b.error.isEmpty()) return Status::fail(b.error);

    // Layer records.
    static const int16_t channel_ids[4] = {0, 1, 2, -1};
    Bytes records;
    uint64_t channel_bytes = 0;
    for (size_t i = 0; i < N; ++i) {
        const auto& l = layers[i];
        put_be32(records, 0);
        put_be32(records, 0);
        put_be32(records, static_cast<uint32_t>(H));
        put_be32(records, static_cast<uint32_t>(W));
        put_be16(records, 4);
        for (int c = 0; c < 4; ++c) {
            const RleChannel& ch = *coded[i * 4 + c];
            const uint64_t len = 2 + ch.counts.size() + ch.data.size();
            if (len > UINT32_MAX)
                return Status::fail(QStringLiteral("PSDのチャンネルデータが大きすぎます"));
            channel_bytes += len;
            put_be16(records, static_cast<uint16_t>(channel_ids[c]));
            put_be32(records, static_cast<uint32_t>(len));
        }
        put_bytes(records, "8BIM", 4);
        put_bytes(records, _blend_to_psd(l.blend), 4);
        put_u8(records, opacity_byte(l.opacity));
        put_u8(records, 0);                  // clipping: base
        put_u8(records, l.visible ? 0 : 2);  // flags: bit 1 hides the layer
        put_u8(records, 0);                  // filler
        put_be32(records, static_cast<uint32_t>(8 + padded_name_size(l.name) + unicode_name_block_size(l.name)));
        put_be32(records, 0);  // no layer mask data
        put_be32(records, 0);  // no blending ranges
        put_layer_name(records, l.name);
        put_unicode_name_block(records, l.name);
    }
    // Every record and channel block has an even size, so L needs no pad.
    const uint64_t L = 2 + records.size() + channel_bytes;
    if (L + 4 > UINT32_MAX) return Status::fail(QStringLiteral("PSDのレイヤー情報が大きすぎます"));

    Bytes head;
    put_bytes(head, "8BPS", 4);
    put_be16(head, 1);
    put_zeros(head, 6);
    put_be16(head, 4);
    put_be32(head, static_cast<uint32_t>(H));
    put_be32(head, static_cast<uint32_t>(W));
    put_be16(head, 8);
    put_be16(head, 3);
    put_be32(head, 0);  // colour mode data
    put_be32(head, 0);  // image resources
    put_be32(head, static_cast<uint32_t>(L + 4));
    put_be32(head, static_cast<uint32_t>(L));
    // A negative count says the merged image's alpha channel is its
    // transparency, so readers take its colour as matted with white.
    put_be16(head, static_cast<uint32_t>(-static_cast<int32_t>(N)) & 0xFFFF);
    put_bytes(head, records);

    // The merged planes: all row counts of red, green, blue and alpha, then
    // all their rows in the same order.
    std::vector<std::span<const uint8_t>> pieces;
    pieces.reserve(1 + N * 12 + 1 + 8 * bands.size());
    pieces.emplace_back(head);
    for (const auto& c : coded) {
        pieces.emplace_back(COMPRESSION_RLE, 2);
        pieces.emplace_back(c->counts);
        pieces.emplace_back(c->data);
    }
    pieces.emplace_back(COMPRESSION_RLE, 2);
    for (int c = 0; c < 4; ++c)
        for (const auto& b : bands) pieces.emplace_back(b.planes[c].counts);
    for (int c = 0; c < 4; ++c)
        for (const auto& b : bands) pieces.emplace_back(b.planes[c].data);
    return write_file_atomically(filepath, pieces);
}
