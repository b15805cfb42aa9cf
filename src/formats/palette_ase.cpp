#include "formats/palette_ase.h"

#include <algorithm>

#include <QString>

#include "formats/byte_reader.h"
#include "formats/palette_colors.h"

namespace {

constexpr uint16_t FILE_MAGIC = 0xA5E0;
constexpr uint16_t FRAME_MAGIC = 0xF1FA;
constexpr uint16_t CHUNK_OLD_PALETTE = 0x0004;
constexpr uint16_t CHUNK_PALETTE = 0x2019;
constexpr uint64_t FILE_HEADER = 128, FRAME_HEADER = 16, CHUNK_HEADER = 6;

// Appends the old palette chunk's colours until `out` holds `limit`; false
// when the chunk is damaged.
bool read_old_palette(std::span<const uint8_t> body, Palette& out, qsizetype limit) {
    ByteReader r(body.data(), body.size(), ByteReader::Order::Little);
    const int packets = r.u16();
    for (int p = 0; p < packets && r.ok(); ++p) {
        r.u8();  // skip count: colours are listed, not placed at indices
        int n = r.u8();
        if (n == 0) n = 256;
        for (int i = 0; i < n; ++i) {
            if (out.size() >= limit) return true;
            const auto c = r.bytes(3);
            if (!r.ok()) return false;
            const QString hex = palette_hex(c[0], c[1], c[2]);
            out.push_back({hex, hex});
        }
    }
    return r.ok();
}

// Appends the palette chunk's visible entries until `out` holds `limit`.
void read_palette(std::span<const uint8_t> body, Palette& out, qsizetype limit) {
    ByteReader r(body.data(), body.size(), ByteReader::Order::Little);
    const uint32_t size = r.u32();
    if (!r.ok()) return;
    r.seek(20);
    for (uint32_t i = 0; i < size; ++i) {
        if (out.size() >= limit || r.remaining() < 6) return;
        const uint16_t flags = r.u16();
        const int red = r.u8(), green = r.u8(), blue = r.u8(), alpha = r.u8();
        QString name;
        if (flags & 1) {
            const uint16_t len = r.u16();
            if (!r.ok()) return;
            const auto bytes = r.bytes_upto(len);
            name = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<qsizetype>(bytes.size()));
        }
        if (alpha > 0) {
            const QString hex = palette_hex(red, green, blue);
            out.push_back({name.isEmpty() ? hex : name, hex});
        }
    }
}

}  // namespace

Palette read_aseprite_palette_bytes(const QByteArray& bytes, int limit) {
    Palette out;
    const qsizetype keep = std::max(0, limit);
    ByteReader file(bytes, ByteReader::Order::Little);
    if (file.size() < FILE_HEADER) return out;
    file.seek(4);
    if (file.u16() != FILE_MAGIC) return out;
    const int frames = file.u16();
    uint64_t frame_pos = FILE_HEADER;
    for (int f = 0; f < frames; ++f) {
        if (frame_pos >= file.size() || file.size() - frame_pos < FRAME_HEADER) break;
        file.seek(frame_pos);
        const uint32_t frame_size = file.u32();
        if (file.u16() != FRAME_MAGIC) break;
        uint32_t chunks = file.u16();
        file.seek(frame_pos + 12);
        const uint32_t chunks32 = file.u32();
        if (chunks == 0xFFFF) chunks = chunks32;
        // A frame too small for its own header would never move on.
        if (frame_size < FRAME_HEADER) break;
        const uint64_t frame_end = frame_pos + frame_size;
        uint64_t chunk_pos = frame_pos + FRAME_HEADER;
        for (uint32_t c = 0; c < chunks; ++c) {
            if (chunk_pos >= file.size() || file.size() - chunk_pos < CHUNK_HEADER) break;
            // Chunks lie inside their frame; one past its end ends the frame.
            if (chunk_pos >= frame_end) break;
            file.seek(chunk_pos);
            const uint32_t chunk_size = file.u32();
            const uint16_t type = file.u16();
            if (chunk_size < CHUNK_HEADER) return out;
            file.seek(chunk_pos + CHUNK_HEADER);
            // A chunk is read only up to its frame's end: the next frame starts
            // there, so a longer chunk would hand the same bytes out twice and
            // nested frames could multiply one run of colours without bound.
            const auto body = file.range_to(std::min<uint64_t>(chunk_pos + chunk_size, frame_end));
            if (type == CHUNK_PALETTE) {
                read_palette(body, out, keep);
                return out;
            }
            if (type == CHUNK_OLD_PALETTE && !read_old_palette(body, out, keep)) return out;
            if (out.size() >= keep) return out;
            chunk_pos += chunk_size;
        }
        frame_pos = frame_end;
    }
    return out;
}
