/*
 * Builds whole Aseprite files in memory from static helpers that return bytes. A caller adds
 * frames, pushes finished chunks into them in file order and then calls build(), which writes the
 * header and frames and fills in the total size last. Values are written without being checked
 * against each other, so a test can also make files that contradict themselves.
 */
#pragma once
// Hand-made Aseprite files for the reader tests, written field by field
// from the published layout.
#include <zlib.h>

#include "format_test_support.h"

// The header fields do not affect the chunks: the caller must supply pixel bytes that suit depth.
struct AseBuilder {
    struct Frame {
        int duration = 100;
        std::vector<QByteArray> chunks;
        uint16_t magic = 0xF1FA;
        // Below zero, the real frame size is written; zero or more is written in its place.
        int32_t size_override = -1;
    };
    int frames_in_header = -1;  // -1: the number of frames added
    int W = 8, H = 8, depth = 32, speed = 100, transp = 0;
    std::vector<Frame> frames;

    // The stored size counts its own 4 bytes and the 2 of the type, so a body of 10 bytes is
    // stored as 16.
    static QByteArray chunk(int type, const QByteArray& body) {
        ByteBuilder b(false);
        b.u32(uint32_t(body.size() + 6)).u16(uint32_t(type)).raw(body);
        return b.b;
    }
    // The length is in bytes, not characters, and no terminator follows. It has 16 bits, so longer
    // text than 65535 bytes does not fit.
    static QByteArray str(const QByteArray& utf8) {
        ByteBuilder b(false);
        b.u16(uint32_t(utf8.size())).raw(utf8);
        return b.b;
    }
    static QByteArray layer(const QByteArray& name, int flags = 1, int type = 0) {
        ByteBuilder b(false);
        b.u16(uint32_t(flags)).u16(uint32_t(type)).u16(0).u16(0).u16(0).u16(0).u8(255).zeros(3).raw(str(name));
        return chunk(0x2004, b.b);
    }
    // Shared start of the three cel kinds: type 0 is raw, 1 linked and 2 compressed. Going through
    // int16_t keeps negative positions in two's complement, so x = -1 is written as 0xFFFF.
    static QByteArray cel_head(int layer, int x, int y, int type, int opacity = 255) {
        ByteBuilder b(false);
        b.u16(uint32_t(layer)).u16(uint16_t(int16_t(x))).u16(uint16_t(int16_t(y))).u8(uint32_t(opacity));
        b.u16(uint32_t(type)).u16(0).zeros(5);
        return b.b;
    }
    // The pixels are copied as given; their length is not compared with w and h.
    static QByteArray raw_cel(int layer, int x, int y, int w, int h, const QByteArray& px, int opacity = 255) {
        ByteBuilder b(false);
        b.raw(cel_head(layer, x, y, 0, opacity)).u16(uint32_t(w)).u16(uint32_t(h)).raw(px);
        return chunk(0x2005, b.b);
    }
    static QByteArray zlib(const QByteArray& data) {
        // compress2 reads len as the room available and writes back the bytes used. The buffer
        // therefore starts at the worst-case size and is trimmed afterwards.
        uLongf len = compressBound(uLong(data.size()));
        QByteArray out(qsizetype(len), '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), 6);
        out.resize(qsizetype(len));
        return out;
    }
    // Takes a finished stream, usually from zlib(), so a test can alter or shorten it first.
    static QByteArray compressed_cel(int layer, int x, int y, int w, int h, const QByteArray& stream) {
        ByteBuilder b(false);
        b.raw(cel_head(layer, x, y, 2)).u16(uint32_t(w)).u16(uint32_t(h)).raw(stream);
        return chunk(0x2005, b.b);
    }
    // Holds a frame number in place of size and pixels.
    static QByteArray linked_cel(int layer, int x, int y, int target) {
        ByteBuilder b(false);
        b.raw(cel_head(layer, x, y, 1)).u16(uint32_t(target));
        return chunk(0x2005, b.b);
    }
    struct Tag {
        int from, to, r, g, b;
        QByteArray name;
    };
    static QByteArray tags(const std::vector<Tag>& ts) {
        ByteBuilder b(false);
        b.u16(uint32_t(ts.size())).zeros(8);
        for (const auto& t : ts)
            b.u16(uint32_t(t.from)).u16(uint32_t(t.to)).u8(0).zeros(8).u8(uint32_t(t.r)).u8(uint32_t(t.g)).u8(uint32_t(t.b)).u8(0).raw(str(t.name));
        return chunk(0x2018, b.b);
    }
    struct Entry {
        int r, g, b, a;
        QByteArray name;  // non-empty: flag bit 0 and a name
    };
    static QByteArray palette(uint32_t first, const std::vector<Entry>& es) {
        ByteBuilder b(false);
        // The last index is inclusive: 3 entries from index 4 write 4 and 6.
        b.u32(uint32_t(es.size())).u32(first).u32(uint32_t(first + es.size() - 1)).zeros(8);
        for (const auto& e : es) {
            // The flag must agree with the name written below, or a reader would lose its place in
            // the entries that follow.
            b.u16(e.name.isEmpty() ? 0 : 1).u8(uint32_t(e.r)).u8(uint32_t(e.g)).u8(uint32_t(e.b)).u8(uint32_t(e.a));
            if (!e.name.isEmpty()) b.raw(str(e.name));
        }
        return chunk(0x2019, b.b);
    }
    struct Packet {
        int skip;
        std::vector<std::array<int, 3>> colours;
    };
    static QByteArray old_palette(int type, const std::vector<Packet>& ps) {
        ByteBuilder b(false);
        b.u16(uint32_t(ps.size()));
        for (const auto& p : ps) {
            // The count has one byte, so 256 colours are written as 0.
            b.u8(uint32_t(p.skip)).u8(uint32_t(p.colours.size() & 0xFF));
            for (const auto& c : p.colours) b.u8(uint32_t(c[0])).u8(uint32_t(c[1])).u8(uint32_t(c[2]));
        }
        return chunk(type, b.b);
    }
    // An old palette chunk of `packets` packets of 256 colours, none skipped,
    // so its indices run far past 255: colour k of packet p is (k, p mod
    // 256, 255 - k). Written as bytes, as millions of colours are meant.
    static QByteArray old_palette_packets(int type, int packets) {
        ByteBuilder b(false);
        b.u16(uint32_t(packets));
        // One template serves all packets. Red and blue depend on k alone and are set once; the
        // later loop rewrites green. For k = 1, bytes 5, 6 and 7 hold 1, p and 254.
        QByteArray packet(2 + 3 * 256, '\0');  // skip 0, count 0 (256)
        for (int k = 0; k < 256; ++k) {
            packet[2 + 3 * k] = char(k);
            packet[4 + 3 * k] = char(255 - k);
        }
        // Reserves the whole size at once to avoid repeated regrowth: 65535 packets of 770 bytes
        // come to about 50 MB. The 16-bit count allows no more packets than that.
        b.b.reserve(2 + qsizetype(packets) * packet.size());
        for (int p = 0; p < packets; ++p) {
            for (int k = 0; k < 256; ++k) packet[3 + 3 * k] = char(p);
            b.raw(packet);
        }
        return chunk(type, b.b);
    }

    // The reference lasts only until the next call, as the vector may then move its frames. Fill
    // one frame before adding another.
    Frame& frame(int duration = 100) {
        frames.push_back(Frame{duration, {}, 0xF1FA, -1});
        return frames.back();
    }

    QByteArray build() const {
        ByteBuilder b(false);
        // The leading 0 holds the place of the file size, patched once the length is known. The
        // fields up to the first frame add up to 128 bytes.
        b.u32(0).u16(0xA5E0).u16(uint32_t(frames_in_header >= 0 ? frames_in_header : int(frames.size())));
        b.u16(uint32_t(W)).u16(uint32_t(H)).u16(uint32_t(depth)).u32(1).u16(uint32_t(speed)).zeros(8);
        b.u8(uint32_t(transp)).zeros(3).u16(0).u8(1).u8(1).zeros(8).zeros(84);
        for (const auto& f : frames) {
            QByteArray body;
            for (const auto& c : f.chunks) body += c;
            ByteBuilder fh(false);
            // The 16 added here is the length of the frame header itself: 4 + 2 + 2 + 2 + 2 + 4.
            fh.u32(f.size_override >= 0 ? uint32_t(f.size_override) : uint32_t(16 + body.size()));
            // The 16-bit count stops at 65534, while the 32-bit field after it carries the full
            // number: 70000 chunks are written as 65534 and 70000.
            fh.u16(f.magic).u16(uint32_t(std::min<size_t>(f.chunks.size(), 65534))).u16(uint32_t(f.duration)).zeros(2);
            fh.u32(uint32_t(f.chunks.size()));
            b.raw(fh.b).raw(body);
        }
        b.patch_u32(0, uint32_t(b.size()));
        return b.b;
    }
};

// An 8 x 8 indexed file (transparent index 0) of one layer whose old
// palette chunk holds `packets` packets of 256 colours, then one cel whose
// pixel i has index 4i + 1.
inline QByteArray huge_old_palette_ase(int type, int packets) {
    AseBuilder b;
    b.depth = 8;
    auto& f = b.frame();
    f.chunks.push_back(AseBuilder::layer("p"));
    f.chunks.push_back(AseBuilder::old_palette_packets(type, packets));
    QByteArray idx(64, '\0');
    // The indices run from 1 to 253, so they fit a byte and never hit the transparent index 0.
    for (int i = 0; i < 64; ++i) idx[i] = char(4 * i + 1);
    f.chunks.push_back(AseBuilder::raw_cel(0, 0, 0, 8, 8, idx));
    return b.build();
}

// Joins the pixels in the order given, four bytes each; a value outside 0 to 255 keeps just its
// low 8 bits.
inline QByteArray rgba_bytes(std::initializer_list<std::array<int, 4>> px) {
    QByteArray b;
    for (const auto& p : px)
        for (int v : p) b.append(char(v));
    return b;
}
