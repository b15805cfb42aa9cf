/*
 * Turns the bytes of an Aseprite file into layers, cels, tags, durations and a palette in one
 * forward pass over frames and their chunks. Cels collect in a map by layer and frame; compressed
 * 32-bit ones stay as views into the file's bytes and are inflated when a picture is made, while
 * the others are converted as they are met, with the palette read up to then. After the pass, only
 * the cels of normal layers move into the AseFile. parse_ase_bytes then builds a full-canvas
 * picture for each cel held, and a failure at any stage comes back as an error text.
 */
#include "formats/ase_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "app/numeric.h"
#include "formats/budgets.h"
#include "formats/canvas_size.h"
#include "formats/byte_reader.h"
#include "formats/file_io.h"
#include "formats/text_decode.h"

namespace {

using R = Result<AseParseResult>;

const char* const E_TRUNCATED = "Asepriteファイルが途中で終わっています";
const char* const E_INFLATE = "Asepriteのセルの圧縮データが不正です";
const char* const E_CEL_SIZE = "Asepriteのセルのデータ長がセルのサイズと一致しません";

QString text(const char* s) { return QString::fromUtf8(s); }

using CelPtr = std::shared_ptr<const AseCel>;

// (layer index, frame index) -> cel; one map serves both as the cels of a
// layer and as the targets of linked cels, since both are written together.
using CelMap = std::map<std::pair<int, int>, CelPtr>;

// The length prefix counts bytes, not characters, so decoding waits until the bytes are taken. The
// callers test the reader's state afterwards, not here.
QString read_string(ByteReader& r) {
    const uint16_t n = r.u16();
    auto s = r.bytes_upto(n);
    return decode_utf8_replacing(s);
}

// Each channel must be 0 to 255 to fill exactly two digits: 255, 0, 10 gives "#ff000a".
QString hex_colour(int r, int g, int b) {
    return QStringLiteral("#%1%2%3")
        .arg(r, 2, 16, QLatin1Char('0'))
        .arg(g, 2, 16, QLatin1Char('0'))
        .arg(b, 2, 16, QLatin1Char('0'));
}

// Four channels at 32, grey and alpha at 16, one palette index at 8. The parse refuses other
// depths before it calls this.
int bytes_per_pixel(int depth) { return depth == 32 ? 4 : depth == 16 ? 2 : 1; }

// Inflates one zlib stream into at most `limit` bytes. Output past the limit
// is decoded into scratch space only to check the stream to its end, so a
// damaged stream fails however long it is. Bytes after the stream end are
// ignored. Returns nullopt on an empty, damaged or truncated stream.
std::optional<QByteArray> inflate_limited(std::span<const uint8_t> in, size_t limit, bool& longer) {
    longer = false;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(in.data());
    // zlib counts its input in a 32-bit field on common platforms, so the size is capped before
    // the cast instead of wrapping.
    zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    QByteArray out;
    // Grow with what the stream really produces, never to a size a header
    // merely claims.
    size_t cap = std::min<size_t>(limit, 1 << 16);
    out.resize(static_cast<qsizetype>(cap));
    size_t have = 0;
    std::array<Bytef, 16384> scratch;
    int rc = Z_OK;
    for (;;) {
        // With a limit of 0 the first round already goes to scratch, so a cel without pixels still
        // has its stream checked.
        bool into_scratch = have >= limit;
        if (!into_scratch && have == cap) {
            // Doubling stops at the limit: for 200000 bytes the buffer goes 65536, 131072, 200000.
            cap = std::min(limit, cap * 2);
            out.resize(static_cast<qsizetype>(cap));
        }
        const size_t before_in = zs.avail_in;
        if (into_scratch) {
            zs.next_out = scratch.data();
            zs.avail_out = static_cast<uInt>(scratch.size());
        } else {
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + have;
            zs.avail_out = static_cast<uInt>(std::min<size_t>(cap - have, UINT32_MAX));
        }
        const uInt before_out = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = before_out - zs.avail_out;
        if (into_scratch) {
            if (produced) longer = true;
        } else {
            have += produced;
        }
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR alone is not damage, as zlib gives it when a call could not move on. The
        // progress test below decides, and without it a truncated stream would keep the loop
        // turning.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (produced == 0 && zs.avail_in == before_in) {
            rc = Z_DATA_ERROR;  // no progress: the input ended inside the stream
            break;
        }
    }
    // The loop is left by break, not by return, so that zlib's state is released here before the
    // result is judged.
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    // Cut to what was really produced, because the callers compare this size with the one the cel
    // needs.
    out.resize(static_cast<qsizetype>(have));
    return out;
}

// The palette as far as anything reads it: every index a pixel can hold
// (0 to 255, which the indexed cels are converted with), and past those only
// the lowest `keep` indices of alpha above 0, the most the palette list can
// take from there. Other colours are read and passed over, never stored, so
// a file listing millions of colours costs what one listing `keep` does. A
// later chunk that clears a held entry past 255 leaves it out; a colour
// passed over before does not take its place.
class PaletteStore {
public:
    // A negative limit becomes 0 before the cast, which would otherwise turn -1 into a huge count.
    explicit PaletteStore(int keep) : keep_(size_t(std::max(0, keep))) {}

    void set(int64_t idx, const AseColour& c) {
        // Set even for a colour that is then passed over, since this flag alone decides whether
        // old palette chunks still count.
        stored_ = true;
        // Low indices are stored whatever their alpha: a pixel may use a transparent entry, and
        // without it the index would turn into opaque grey.
        if (idx >= 0 && idx < 256) {
            low_[idx] = c;
            return;
        }
        if (c.a == 0) {
            high_.erase(idx);
            return;
        }
        // With keep 2 and 300 and 400 held, 500 is passed over, while 350 goes in and pushes 400
        // out. An index already held is overwritten. The test for keep 0 comes first because the
        // map is then empty and has no last entry to read.
        if (high_.size() >= keep_ && (keep_ == 0 || idx > high_.rbegin()->first)) return;
        high_[idx] = c;
        if (high_.size() > keep_) high_.erase(std::prev(high_.end()));
    }
    // Whether any chunk has stored a colour, held or not.
    bool stored() const { return stored_; }
    // Indices 0 to 255, for converting indexed cels.
    const AsePaletteMap& pixels() const { return low_; }
    // The entries of alpha above 0 in ascending index, at most `limit`.
    Palette list(int limit) const {
        Palette out;
        const auto add = [&](const AsePaletteMap& m) {
            for (const auto& [idx, c] : m) {
                // This return leaves only the lambda; once the list is full, the second call stops
                // at its first entry too.
                if (out.size() >= limit) return;
                if (c.a == 0) continue;
                QString hex = hex_colour(c.r, c.g, c.b);
                out.push_back(PaletteEntry{hex, hex});
            }
        };
        // The low map goes first so that the indices ascend across both maps, each of which is
        // already in key order.
        add(low_);
        add(high_);
        return out;
    }

private:
    // Indices 0 to 255, entries of alpha 0 included.
    AsePaletteMap low_;
    // The other indices, alpha above 0 only, never more than keep_ entries once set returns.
    AsePaletteMap high_;
    size_t keep_;
    bool stored_ = false;
};

struct Header {
    uint16_t frames = 0;
    int W = 0, H = 0;
    int depth = 32;
    // Milliseconds; stands in for the duration of frames that give none before any frame has given
    // one.
    int speed = 0;
    // The pixel value that is transparent at depth 8, whatever the palette says.
    int transp = 0;
    // Only bit 0 is read: it says whether the layers' opacity bytes count.
    uint32_t flags = 0;
};

}  // namespace

// These pairs mirror ase_blend_code in the writer, so a written layer reads back with the same
// word; a change to one needs the same change in the other.
QString ase_blend_word(int code) {
    switch (code) {
    case 1: return QStringLiteral("multiply");
    case 3: return QStringLiteral("overlay");
    case 16: return QStringLiteral("add");
    default: return QStringLiteral("normal");
    }
}

Result<RgbaImage> _ase_to_rgba(std::span<const uint8_t> raw, int w, int h, int depth, int transp_idx,
                               const AsePaletteMap& palette) {
    const size_t n = size_t(w) * size_t(h);
    RgbaImage img;
    img.w = w;
    img.h = h;
    if (depth == 32) {
        // Short data give a short image here, not an error. parse_ase_file compares the size at
        // its end, and only for layers it keeps.
        const size_t take = std::min(raw.size(), n * 4);
        img.bytes = QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(take));
        return Result<RgbaImage>::ok(std::move(img));
    }
    if (depth == 16) {
        if (raw.size() != n * 2) return Result<RgbaImage>::fail(text(E_CEL_SIZE));
        img.bytes.resize(static_cast<qsizetype>(n * 4));
        uint8_t* d = img.data();
        for (size_t i = 0; i < n; ++i, d += 4) {
            // The grey byte fills all three colour channels and the second byte is alpha: 80 ff
            // becomes 80 80 80 ff.
            d[0] = d[1] = d[2] = raw[2 * i];
            d[3] = raw[2 * i + 1];
        }
        return Result<RgbaImage>::ok(std::move(img));
    }
    if (raw.size() != n) return Result<RgbaImage>::fail(text(E_CEL_SIZE));
    // Each index is resolved once per cel.
    std::array<std::array<uint8_t, 4>, 256> lut;
    for (int v = 0; v < 256; ++v) {
        // Tested before the palette, so with index 0 as the transparent one, pixel 0 is clear even
        // if the palette lists an opaque colour there.
        if (v == transp_idx) {
            lut[v] = {0, 0, 0, 0};
        } else if (auto it = palette.find(v); it != palette.end()) {
            const AseColour& c = it->second;
            lut[v] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)};
        } else {
            // An index the palette lacks becomes an opaque grey of its own value: 7 gives 7, 7, 7,
            // 255.
            lut[v] = {uint8_t(v), uint8_t(v), uint8_t(v), 255};
        }
    }
    img.bytes.resize(static_cast<qsizetype>(n * 4));
    uint8_t* d = img.data();
    // A raw value is one byte, so it cannot reach past the 256 entries of the table.
    for (size_t i = 0; i < n; ++i, d += 4) std::memcpy(d, lut[raw[i]].data(), 4);
    return Result<RgbaImage>::ok(std::move(img));
}

// Here 0 means that nothing is found yet, so zero and negative durations are passed over: 100, 0,
// 50 gives 50.
int ase_base_duration(const std::vector<int>& durations) {
    int base = 0;
    for (int d : durations)
        if (d > 0 && (base == 0 || d < base)) base = d;
    return base;
}

Result<AseParseResult> _parse_ase(const QString& path, int palette_limit) {
    auto raw = read_whole_file(path, format_budget::MAX_FILE_BYTES);
    if (!raw) return R::fail(raw.error);
    return parse_ase_bytes(*raw, palette_limit);
}

Result<AseParseResult> parse_ase_bytes(const QByteArray& raw, int palette_limit) {
    namespace B = format_budget;
    auto file = parse_ase_file(raw, palette_limit);
    if (!file) return R::fail(file.error);
    const AseFile& af = *file;
    // Checked before the first picture is made. The count is 64 bits wide and comes first, so the
    // whole product is computed in 64 bits: 10 pictures of 1920 x 1080 need 82,944,000 bytes.
    if (af.present_pictures() * af.W * af.H * 4 > B::MAX_PIXEL_BYTES)
        return R::fail(QStringLiteral("Asepriteが大きすぎて読み込めません: %1 x %2 の画像が %3 枚")
                           .arg(af.W)
                           .arg(af.H)
                           .arg(af.present_pictures()));
    AseParseResult out;
    out.W = af.W;
    out.H = af.H;
    out.fps = af.fps;
    // The index k fits both af.layers and af.cels, which the parse fills side by side.
    for (size_t k = 0; k < af.layers.size(); ++k) {
        std::vector<std::optional<RgbaImage>> items(size_t(af.frames));
        for (int f = 0; f < af.frames; ++f) {
            auto pic = af.picture(int(k), f);
            if (!pic) return R::fail(pic.error);
            items[size_t(f)] = std::move(*pic);
        }
        out.layer_frames.emplace_back(af.layers[k], std::move(items));
    }
    out.tags = af.tags;
    out.frame_durations = af.frame_durations;
    out.palette_list = af.palette_list;
    return R::ok(std::move(out));
}

// A linked cel counts once in each frame that shows it, because each of those frames gets a
// full-canvas picture of its own.
int64_t AseFile::present_pictures() const {
    int64_t n = 0;
    for (const auto& layer : cels)
        for (const auto& cel : layer) n += cel ? 1 : 0;
    return n;
}

Result<RgbaImage> AseFile::cel_pixels(const AseCel& cel) const {
    // Without a stream the pixels were already converted during the parse, and they are copied
    // out.
    if (cel.deflated.empty()) return Result<RgbaImage>::ok(cel.pixels);
    const size_t want = size_t(cel.w) * size_t(cel.h) * 4;
    // A stream that yields more than the cel needs is accepted, so this flag is not read; only a
    // short one fails. Raw 32-bit cels follow the same rule.
    bool longer = false;
    auto inflated = inflate_limited(cel.deflated, want, longer);
    if (!inflated) return Result<RgbaImage>::fail(text(E_INFLATE));
    if (size_t(inflated->size()) < want) return Result<RgbaImage>::fail(text(E_CEL_SIZE));
    return Result<RgbaImage>::ok(RgbaImage{cel.w, cel.h, std::move(*inflated)});
}

// Both indices must be in range, as neither is checked: k below the number of layers, f below
// frames.
Result<std::optional<RgbaImage>> AseFile::picture(int k, int f) const {
    using PR = Result<std::optional<RgbaImage>>;
    const AseCel* cel_ptr = cels[size_t(k)][size_t(f)].get();
    if (!cel_ptr) return PR::ok(std::nullopt);
    auto pixels = cel_pixels(*cel_ptr);
    if (!pixels) return PR::fail(pixels.error);
    // The cel is const and may be shared by several frames, so the inflated pixels go into a copy
    // and are dropped after this picture.
    AseCel whole = *cel_ptr;
    whole.pixels = std::move(*pixels);
    const AseCel* cel = &whole;
    RgbaImage img = RgbaImage::blank(W, H);
    // Clips the cel to the canvas. On a canvas 100 wide, a cel at x -10 and 30 wide gives x0 0 and
    // x1 20, so each row copies 20 pixels starting at the cel's column 10.
    const int x0 = std::max(0, cel->x), y0 = std::max(0, cel->y);
    const int x1 = std::min(W, cel->x + cel->w), y1 = std::min(H, cel->y + cel->h);
    // A cel wholly off the canvas leaves the picture blank. Without this test the negative width
    // would become a huge copy length.
    if (x1 > x0 && y1 > y0)
        for (int y = y0; y < y1; ++y)
            std::memcpy(img.data() + (size_t(y) * size_t(W) + size_t(x0)) * 4,
                        cel->pixels.data() + (size_t(y - cel->y) * size_t(cel->w) + size_t(x0 - cel->x)) * 4,
                        size_t(x1 - x0) * 4);
    return PR::ok(std::move(img));
}

// Chunks are handled in file order, which matters: indexed cels see only earlier palette chunks,
// and links only earlier cels. Sizes taken from the file are checked against the budgets before
// cels are stored. On failure nothing partial is returned.
Result<AseFile> parse_ase_file(const QByteArray& raw, int palette_limit) {
    using R = Result<AseFile>;
    namespace B = format_budget;
    ByteReader r(raw, ByteReader::Order::Little);
    Header hd;
    r.u32();  // file size, not trusted
    const uint16_t magic = r.u16();
    // Tested before the magic number, so a file that is too short is reported as truncated and not
    // as the wrong format.
    if (!r.ok()) return R::fail(text(E_TRUNCATED));
    if (magic != 0xA5E0)
        return R::fail(QStringLiteral("ASEマジックナンバー不正: 0x%1")
                           .arg(QString::number(magic, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
    hd.frames = r.u16();
    hd.W = r.u16();
    hd.H = r.u16();
    hd.depth = r.u16();
    hd.flags = r.u32();
    hd.speed = r.u16();
    r.skip(8);
    hd.transp = r.u8();
    r.skip(3);
    r.u16();  // number of colours
    if (!r.ok()) return R::fail(text(E_TRUNCATED));
    // The fields so far take 34 bytes; the frames start after the full 128-byte header.
    r.seek(128);
    // Any other depth is no pixel format of the file: its cels would be
    // decoded as something they are not.
    if (hd.depth != 8 && hd.depth != 16 && hd.depth != 32)
        return R::fail(QStringLiteral("Asepriteファイルが壊れています: 色深度が %1 です (8, 16, 32 のいずれか)")
                           .arg(hd.depth));
    if (QString e = canvas_size_error(QStringLiteral("Aseprite"), hd.W, hd.H); !e.isEmpty()) return R::fail(e);
    if (hd.frames > B::MAX_FRAMES)
        return R::fail(QStringLiteral("Asepriteのフレームが多すぎます: %1 (上限 %2)").arg(hd.frames).arg(B::MAX_FRAMES));

    // Holds groups and tilemaps too, because a cel names its layer by the position among all
    // layers. They are sorted out after the loop.
    std::vector<AseLayerInfo> layers;
    PaletteStore palette(palette_limit);
    CelMap cels;
    std::vector<AseTagInfo> tags;
    std::vector<int> durations;
    // Running total of pixel bytes over all cels that carry pixels, those of layers dropped later
    // included. Linked cels add nothing.
    int64_t cel_bytes = 0;
    int last_frame_ms = hd.speed;
    const int bpp = bytes_per_pixel(hd.depth);

    for (int frame = 0; frame < hd.frames; ++frame) {
        const uint64_t frame_start = r.pos();
        const uint32_t frame_size = r.u32();
        const uint16_t frame_magic = r.u16();
        if (!r.ok()) return R::fail(text(E_TRUNCATED));
        // A block without the frame mark is stepped over by its own size, but still gets a
        // duration, so that durations keeps one entry per frame.
        if (frame_magic != 0xF1FA) {
            r.seek(frame_start + frame_size);
            durations.push_back(hd.speed);
            continue;
        }
        const uint16_t old_count = r.u16();
        int duration = r.u16();
        r.skip(2);
        const uint32_t new_count = r.u32();
        if (!r.ok()) return R::fail(text(E_TRUNCATED));
        // A duration of 0 repeats the last positive one: with a header speed of 100, stored values
        // 0, 40, 0 become 100, 40, 40.
        if (duration > 0)
            last_frame_ms = duration;
        else
            duration = last_frame_ms;
        durations.push_back(duration);
        // The 32-bit count wins when it is set. The 16-bit one cannot hold large counts; the
        // writer here caps it at 65534 and puts the true number in the other.
        const uint32_t nchunks = new_count > 0 ? new_count : old_count;

        for (uint32_t c = 0; c < nchunks; ++c) {
            const uint64_t chunk_start = r.pos();
            const uint32_t chunk_size = r.u32();
            const uint16_t type = r.u16();
            if (!r.ok()) return R::fail(text(E_TRUNCATED));
            // A size that does not even cover its own header cannot move the
            // reader on; the frame ends here instead of re-reading it.
            if (chunk_size < 6) break;
            // Counted from the chunk's start, as the size includes its six header bytes. Branches
            // may stop reading early, since the seek to this point realigns the reader.
            const uint64_t chunk_end = chunk_start + chunk_size;

            if (type == 0x2004) {
                AseLayerInfo li;
                const uint16_t flags = r.u16();
                li.type = r.u16();
                r.skip(6);  // child level, default width and height
                li.blend = r.u16();
                const int opacity = r.u8();
                // The opacity byte counts only when the header says so.
                li.opacity = hd.flags & 1 ? opacity : 255;
                r.skip(3);
                li.name = read_string(r);
                li.visible = flags & 1;
                if (!r.ok()) return R::fail(text(E_TRUNCATED));
                layers.push_back(std::move(li));
            } else if (type == 0x2005) {
                // Not checked against the layers read so far; a cel whose layer never turns up is
                // left behind when the rows are built.
                const int layer = r.u16();
                const int x = r.i16();
                const int y = r.i16();
                r.u8();  // opacity, not applied
                const uint16_t cel_type = r.u16();
                r.i16();  // z-index
                r.skip(5);
                if (!r.ok()) return R::fail(text(E_TRUNCATED));
                // 0 is raw pixels, 2 a zlib stream and 1 a link to another frame. Other kinds are
                // skipped.
                if (cel_type == 0 || cel_type == 2) {
                    const int w = r.u16();
                    const int h = r.u16();
                    if (!r.ok()) return R::fail(text(E_TRUNCATED));
                    if (w > B::MAX_SIDE || h > B::MAX_SIDE)
                        return R::fail(QStringLiteral("Asepriteのセルが大きすぎます: %1 x %2 (上限 %3 x %3)")
                                           .arg(w)
                                           .arg(h)
                                           .arg(B::MAX_SIDE));
                    const size_t want = size_t(w) * size_t(h) * size_t(bpp);
                    // Declared outside the branches because `data` may point into it until the
                    // conversion is done.
                    std::optional<QByteArray> inflated;
                    std::span<const uint8_t> data;
                    if (cel_type == 2 && hd.depth == 32) {
                        // Kept compressed until its picture is asked for, so
                        // a long file is held as its own bytes, not inflated.
                        cel_bytes += int64_t(want);
                        // The inflated size is charged although nothing is inflated yet: a cel of
                        // 1000 x 1000 adds 4,000,000 bytes however small its stream.
                        if (cel_bytes > B::MAX_PIXEL_BYTES)
                            return R::fail(QStringLiteral("Asepriteのセルが多すぎて読み込めません"));
                        auto cel = std::make_shared<AseCel>();
                        cel->x = x;
                        cel->y = y;
                        cel->w = w;
                        cel->h = h;
                        cel->deflated = r.range_to(chunk_end);
                        // A second cel for the same layer and frame replaces the first.
                        cels[{layer, frame}] = std::move(cel);
                        // The continue below skips the seek at the loop's end, so the reader has
                        // to be moved on here.
                        r.seek(chunk_end);
                        continue;
                    }
                    if (cel_type == 0) {
                        // No test follows this read: short data are caught by the size checks in
                        // _ase_to_rgba or, at depth 32, after the frame loop.
                        data = r.bytes_upto(size_t(w) * size_t(h) * size_t(hd.depth / 8));
                    } else {
                        bool longer = false;
                        // Depths 16 and 8 need exactly `want` bytes: one
                        // more shows the data are too long.
                        const size_t limit = hd.depth == 32 ? want : want + 1;
                        // For 10 x 10 pixels at depth 16, `want` is 200 and the limit 201, so an
                        // overlong stream yields 201 bytes and fails the exact size test in
                        // _ase_to_rgba.
                        inflated = inflate_limited(r.range_to(chunk_end), limit, longer);
                        if (!inflated) return R::fail(text(E_INFLATE));
                        data = {reinterpret_cast<const uint8_t*>(inflated->constData()),
                                static_cast<size_t>(inflated->size())};
                    }
                    auto px = _ase_to_rgba(data, w, h, hd.depth, hd.transp, palette.pixels());
                    if (!px) return R::fail(px.error);
                    // Charged as RGBA, so an indexed cel counts four times its stored pixel bytes.
                    cel_bytes += px->bytes.size();
                    if (cel_bytes > B::MAX_PIXEL_BYTES)
                        return R::fail(QStringLiteral("Asepriteのセルが多すぎて読み込めません"));
                    auto cel = std::make_shared<AseCel>();
                    cel->x = x;
                    cel->y = y;
                    cel->w = w;
                    cel->h = h;
                    cel->pixels = std::move(*px);
                    cels[{layer, frame}] = std::move(cel);
                } else if (cel_type == 1) {
                    const int target = r.u16();
                    if (!r.ok()) return R::fail(text(E_TRUNCATED));
                    // Only cels already stored can be found. A link to a later frame, or to one
                    // without a cel, leaves this frame empty.
                    auto it = cels.find({layer, target});
                    if (it != cels.end()) {
                        // The pointer is shared and the pixels are not copied; a link to a linked
                        // frame therefore ends at the same cel.
                        CelPtr linked = it->second;
                        cels[{layer, frame}] = std::move(linked);
                    }
                }
            } else if (type == 0x2018) {
                const uint16_t n = r.u16();
                r.skip(8);
                for (int t = 0; t < n; ++t) {
                    AseTagInfo tag;
                    tag.from = r.u16();
                    tag.to = r.u16();
                    r.u8();  // loop direction
                    r.skip(8);
                    const int cr = r.u8(), cg = r.u8(), cb = r.u8();
                    r.skip(1);
                    tag.name = read_string(r);
                    // Tested for each tag, so a truncated file stops at once instead of filling
                    // the list with tags that were never there.
                    if (!r.ok()) return R::fail(text(E_TRUNCATED));
                    tag.color = hex_colour(cr, cg, cb);
                    tags.push_back(std::move(tag));
                }
                if (!r.ok()) return R::fail(text(E_TRUNCATED));
            } else if (type == 0x2019) {
                r.u32();  // palette size
                const uint32_t first = r.u32();
                const uint32_t last = r.u32();
                r.skip(8);
                if (!r.ok()) return R::fail(text(E_TRUNCATED));
                // The counter is 64 bits wide because a 32-bit one would wrap at a last index of
                // 4294967295 and never end. If first is above last, no entry is read.
                for (uint64_t idx = first; idx <= last; ++idx) {
                    const uint16_t flags = r.u16();
                    AseColour col;
                    col.r = r.u8();
                    col.g = r.u8();
                    col.b = r.u8();
                    col.a = r.u8();
                    if (flags & 1) read_string(r);  // entry name, dropped
                    // Ends the loop where the file ends, however many entries the range claims.
                    if (!r.ok()) return R::fail(text(E_TRUNCATED));
                    palette.set(int64_t(idx), col);
                }
            } else if (type == 0x0004 || type == 0x0011) {
                // Old palette chunks count only while no colour is stored. The newer chunk has no
                // such test and overwrites what an old one set. Testing once per chunk, not per
                // colour, lets the first old chunk store all its packets.
                if (!palette.stored()) {
                    // Type 0x0011 holds 6-bit channels, so 63 becomes 252; type 0x0004 holds full
                    // bytes.
                    const int scale = type == 0x0011 ? 4 : 1;
                    const uint16_t packets = r.u16();
                    if (!r.ok()) return R::fail(text(E_TRUNCATED));
                    int64_t idx = 0;
                    for (int p = 0; p < packets; ++p) {
                        // The skip counts from where the previous packet ended: skip 2 with 3
                        // colours fills 2, 3 and 4, and a skip of 1 then starts the next packet at
                        // 6.
                        idx += r.u8();
                        int count = r.u8();
                        if (!r.ok()) return R::fail(text(E_TRUNCATED));
                        // A byte cannot hold 256, so 0 stands for a full palette.
                        if (count == 0) count = 256;
                        const auto rgb = r.bytes(uint64_t(count) * 3);
                        if (!r.ok()) return R::fail(text(E_TRUNCATED));
                        for (int k = 0; k < count; ++k) {
                            // 6-bit values above 63 would leave the byte range.
                            AseColour col;
                            col.r = std::min(255, rgb[size_t(3 * k)] * scale);
                            col.g = std::min(255, rgb[size_t(3 * k + 1)] * scale);
                            col.b = std::min(255, rgb[size_t(3 * k + 2)] * scale);
                            col.a = 255;
                            palette.set(idx++, col);
                        }
                    }
                }
            }
            r.seek(chunk_end);
        }
    }

    // Normal layers only; the cels of groups, tilemaps and missing layers go.
    std::vector<int> kept;
    // Keeps file positions, which the cel map is keyed by. Types 0, 1, 0 give 0 and 2, so file
    // layer 2 becomes layer 1 of the result.
    for (int i = 0; i < int(layers.size()); ++i)
        if (layers[size_t(i)].type == 0) kept.push_back(i);
    if (int64_t(kept.size()) > B::MAX_LAYERS)
        return R::fail(QStringLiteral("Asepriteのレイヤーが多すぎます: %1 (上限 %2)").arg(kept.size()).arg(B::MAX_LAYERS));
    AseFile out;
    // QByteArray shares its data on copy, so the views held by compressed cels stay valid as long
    // as this member is kept unchanged.
    out.raw = raw;
    out.W = hd.W;
    out.H = hd.H;
    out.frames = hd.frames;
    for (int li : kept) {
        std::vector<CelPtr> row(size_t(hd.frames));
        // The map sorts by layer, then frame, so the walk starts at this layer's first cel and
        // stops at the next layer's.
        for (auto it = cels.lower_bound({li, 0}); it != cels.end() && it->first.first == li; ++it) {
            const AseCel& cel = *it->second;
            // Catches raw 32-bit data that were too short, and a compressed cel with no stream
            // bytes at all. Streams that do have bytes are judged only when inflated.
            if (cel.deflated.empty() && cel.pixels.bytes.size() < qsizetype(cel.w) * cel.h * 4)
                return R::fail(text(E_CEL_SIZE));
            if (it->first.second < hd.frames) row[size_t(it->first.second)] = it->second;
        }
        out.layers.push_back(layers[size_t(li)]);
        out.cels.push_back(std::move(row));
    }
    // A file without frames has no durations and keeps the default rate.
    if (!durations.empty()) {
        const int base = ase_base_duration(durations);
        if (base == 0) return R::fail(QStringLiteral("Asepriteのフレームの長さがすべて0のため、フレームレートを求められません"));
        // 42 ms gives 23.8 and so 24. The clamp holds the ends: 1 ms would give 1000 and becomes
        // 60, and 2000 ms rounds to 0 and becomes 1.
        out.fps = std::clamp(round_half_even(1000.0 / base), 1, 60);
    }
    out.tags = std::move(tags);
    out.frame_durations = std::move(durations);
    // The same limit as the store was built with, so enough high entries are held to fill the list
    // even if every low one is transparent.
    out.palette_list = palette.list(palette_limit);
    return R::ok(std::move(out));
}
