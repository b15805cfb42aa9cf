/*
 * Codes planes of bytes into PackBits rows and decodes single rows back. packbits_row_append does
 * all the coding; _encode_rle checks the buffer size and goes on to encode_rle_strided, which
 * codes the rows top to bottom, pads them and records their lengths. counts and data grow in step,
 * so the r-th count belongs to the r-th row in data.
 */
#include "formats/packbits.h"

#include <algorithm>
#include <cstring>

size_t packbits_row_append(const uint8_t* row, size_t n, size_t step, Bytes& out) {
    const size_t start = out.size();
    auto at = [&](size_t k) { return row[k * step]; };
    size_t i = 0;
    while (i < n) {
        if (i + 1 < n && at(i) == at(i + 1)) {
            const uint8_t v = at(i);
            size_t len = 1;
            while (i + len < n && len < 128 && at(i + len) == v) ++len;
            // len is 2 to 128 here, so the header runs from 255 down to 129 and never hits 128,
            // the no-op; three equal bytes give 254.
            out.push_back(static_cast<uint8_t>(257 - len));
            out.push_back(v);
            i += len;
        } else {
            size_t len = 1;
            while (i + len < n && len < 128) {
                // The last byte has no neighbour to pair with and joins the literal. For 1 2 3 3
                // the literal ends at two bytes and the output is 1 1 2 255 3.
                if (i + len + 1 < n && at(i + len) == at(i + len + 1)) break;
                ++len;
            }
            out.push_back(static_cast<uint8_t>(len - 1));
            if (step == 1) {
                out.insert(out.end(), row + i, row + i + len);
            } else {
                for (size_t k = 0; k < len; ++k) out.push_back(at(i + k));
            }
            i += len;
        }
    }
    return out.size() - start;
}

Bytes _packbits_row(std::span<const uint8_t> row_bytes) {
    Bytes out;
    packbits_row_append(row_bytes.data(), row_bytes.size(), 1, out);
    return out;
}

Result<RleChannel> encode_rle_strided(const uint8_t* cb, int W, int H, size_t step) {
    RleChannel ch;
    // Checked before the casts to size_t, which would turn a negative side into a huge reserve.
    if (W < 0 || H < 0) return Result<RleChannel>::fail(QStringLiteral("画像サイズが不正です"));
    ch.counts.reserve(size_t(H) * 2);
    // Most rows of a drawing are long runs; a modest first guess avoids
    // reallocating for the common case without committing the worst case.
    ch.data.reserve(size_t(H) * std::min<size_t>(size_t(W) + 2, 64));
    const size_t row_stride = size_t(W) * step;
    for (int r = 0; r < H; ++r) {
        size_t len = packbits_row_append(cb + size_t(r) * row_stride, size_t(W), step, ch.data);
        if (len & 1) {
            ch.data.push_back(0x80);
            ++len;
        }
        // Tested after padding, so the longest row accepted is 65534 bytes: one of 65535 becomes
        // 65536 and fails.
        if (len > 65535)
            return Result<RleChannel>::fail(
                QStringLiteral("PSDの行が長すぎて圧縮できません (幅 %1)").arg(W));
        put_be16(ch.counts, static_cast<uint32_t>(len));
    }
    return Result<RleChannel>::ok(std::move(ch));
}

Result<RleChannel> _encode_rle(std::span<const uint8_t> cb, int W, int H) {
    if (W < 0 || H < 0 || cb.size() != size_t(W) * size_t(H))
        return Result<RleChannel>::fail(QStringLiteral("チャンネルのデータ長が画像サイズと一致しません"));
    return encode_rle_strided(cb.data(), W, H, 1);
}

int64_t psd_rle_decode_into(std::span<const uint8_t> src, uint8_t* out, size_t expected) {
    size_t o = 0, i = 0;
    const size_t n = src.size();
    while (i < n && o < expected) {
        const uint8_t h = src[i++];
        if (h < 128) {
            size_t len = std::min<size_t>(size_t(h) + 1, n - i);
            len = std::min(len, expected - o);
            std::memcpy(out + o, src.data() + i, len);
            o += len;
            i += size_t(h) + 1;  // a literal cut short by the row end ends the row
        } else if (h > 128) {
            if (i >= n) return -1;
            // A run that passes the end of the row writes only what fits.
            const size_t len = std::min<size_t>(257 - size_t(h), expected - o);
            std::memset(out + o, src[i++], len);
            o += len;
        }
    }
    return static_cast<int64_t>(o);
}
