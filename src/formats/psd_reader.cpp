#include "formats/psd_reader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <zlib.h>

#include "formats/budgets.h"
#include "formats/canvas_size.h"
#include "formats/byte_reader.h"
#include "formats/file_io.h"
#include "formats/packbits.h"
#include "app/parallel.h"
#include "formats/text_decode.h"

namespace {

using R = Result<PsdReadResult>;

const char* const E_TRUNCATED = "PSDファイルが途中で終わっています";
const char* const E_SHORT_PLANE = "PSDのチャンネルデータが不足しています";
const char* const E_SHORT_ROW = "PSDの圧縮データが不正です";
const char* const E_OVERLAP = "PSDのチャンネルデータの長さが不正です";

// Colour modes of the file header that the reader knows how to show.
constexpr uint16_t MODE_GREYSCALE = 1;
constexpr uint16_t MODE_RGB = 3;

// Channel compressions.
constexpr uint16_t RAW = 0, PACKBITS = 1, ZIP = 2, ZIP_PREDICTED = 3;

QString unknown_compression(uint16_t c) {
    return QStringLiteral("PSDの圧縮方式(%1)は未対応です").arg(c);
}

struct ChannelInfo {
    int16_t id = 0;
    uint32_t length = 0;
};

struct LayerRecord {
    int32_t top = 0;
    int32_t left = 0;
    int64_t w = 0;
    int64_t h = 0;
    std::vector<ChannelInfo> channels;
    uint8_t opacity = 255;
    QString blend;  // the four-letter blend key
    QString name;
    uint64_t data_start = 0;  // where its channel image data begins
    bool decoded() const { return w > 0 && h > 0; }
};

// The RGBA plane a channel fills, or -1 for a channel that is not used. A
// greyscale file has one colour channel, the grey, which is spread over red,
// green and blue once decoded.
int plane_of(int16_t id, bool grey) {
    switch (id) {
    case 0: return 0;
    case 1: return grey ? -1 : 1;
    case 2: return grey ? -1 : 2;
    case -1: return 3;
    default: return -1;
    }
}

void spread_grey(RgbaImage& img) {
    uint8_t* p = img.data();
    const size_t n = size_t(img.w) * size_t(img.h);
    for (size_t i = 0; i < n; ++i, p += 4) p[1] = p[2] = p[0];
}

// The part of a w x h rectangle at (left, top) that lies on a W x H canvas.
struct Window {
    int64_t x0, x1, y0, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Window clip(int64_t left, int64_t top, int64_t w, int64_t h, int64_t W, int64_t H) {
    return {std::max<int64_t>(0, left), std::min<int64_t>(W, left + w), std::max<int64_t>(0, top),
            std::min<int64_t>(H, top + h)};
}

// Fills the window with one pixel value, a row at a time.
void fill_window(RgbaImage& img, const Window& win, const std::array<uint8_t, 4>& px) {
    if (win.empty()) return;
    const size_t n = size_t(win.x1 - win.x0);
    std::vector<uint8_t> row(n * 4);
    for (size_t x = 0; x < n; ++x) std::memcpy(row.data() + x * 4, px.data(), 4);
    for (int64_t y = win.y0; y < win.y1; ++y)
        std::memcpy(img.data() + (size_t(y) * size_t(img.w) + size_t(win.x0)) * 4, row.data(), row.size());
}

// What a record shows for a plane it lacks: black, fully opaque.
constexpr std::array<uint8_t, 4> MISSING_PLANES = {0, 0, 0, 255};

// Puts one decoded row of a plane (layer row `ly`, w bytes) into channel
// `plane` of the image where the window covers it.
void put_row(RgbaImage& img, const Window& win, int64_t left, int64_t top, int64_t ly,
             const uint8_t* row, int plane) {
    const int64_t y = top + ly;
    if (win.empty() || y < win.y0 || y >= win.y1) return;
    uint8_t* p = img.data() + (size_t(y) * size_t(img.w) + size_t(win.x0)) * 4 + size_t(plane);
    const uint8_t* s = row + (win.x0 - left);
    for (int64_t x = win.x0; x < win.x1; ++x, p += 4) *p = *s++;
}

// Inflates one zlib stream as `rows` rows of `w` bytes, undoing the
// horizontal delta of each row when `predicted` (8-bit samples), and hands
// each row to `put`. Only one row is ever held. The stream must give exactly
// rows x w bytes and end there; a shorter, longer or damaged stream fails.
template <class Put>
QString inflate_rows(std::span<const uint8_t> in, int64_t w, int64_t rows, bool predicted, Put&& put) {
    // Deflate expands at most 1032 to 1: a plane larger than that cannot come
    // from these bytes, and fails before anything is decoded.
    if (uint64_t(w) * uint64_t(rows) > (uint64_t(in.size()) + 1) * 1032) return QString::fromUtf8(E_SHORT_ROW);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return QString::fromUtf8(E_SHORT_ROW);
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    size_t fed = 0;
    auto feed = [&] {
        if (zs.avail_in == 0 && fed < in.size()) {
            const size_t n = std::min<size_t>(in.size() - fed, UINT32_MAX);
            zs.next_in = const_cast<Bytef*>(in.data() + fed);
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
    };
    std::vector<uint8_t> row(static_cast<size_t>(w));
    int rc = Z_OK;
    for (int64_t y = 0; y < rows; ++y) {
        zs.next_out = row.data();
        zs.avail_out = static_cast<uInt>(row.size());
        while (zs.avail_out > 0) {
            if (rc == Z_STREAM_END) return QString::fromUtf8(E_SHORT_ROW);  // ended early
            feed();
            const uInt before_in = zs.avail_in, before_out = zs.avail_out;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return QString::fromUtf8(E_SHORT_ROW);
            if (rc != Z_STREAM_END && zs.avail_in == before_in && zs.avail_out == before_out)
                return QString::fromUtf8(E_SHORT_ROW);  // no progress: the data end inside the stream
        }
        if (predicted)
            for (size_t x = 1; x < row.size(); ++x) row[x] = uint8_t(row[x] + row[x - 1]);
        put(y, row.data());
    }
    // Every row is full: the stream must end here without a byte more.
    while (rc != Z_STREAM_END) {
        uint8_t extra = 0;
        feed();
        zs.next_out = &extra;
        zs.avail_out = 1;
        const uInt before_in = zs.avail_in;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0) return QString::fromUtf8(E_SHORT_ROW);  // longer than the plane
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return QString::fromUtf8(E_SHORT_ROW);
        if (rc != Z_STREAM_END && zs.avail_in == before_in) return QString::fromUtf8(E_SHORT_ROW);
    }
    return {};
}

// Decodes one plane (raw, PackBits or ZIP, as the compression field says)
// of a w x h rectangle and places it. The reader stands after the
// compression field; `avail` is how many bytes of the channel follow it.
// Returns an error text or an empty string.
QString decode_plane(ByteReader& r, uint16_t compression, uint64_t avail, int64_t w, int64_t h, int64_t left,
                     int64_t top, const Window& win, RgbaImage& img, int plane, bool place, uint64_t& consumed) {
    if (compression == ZIP || compression == ZIP_PREDICTED) {
        auto in = r.bytes_upto(avail);
        consumed += in.size();
        return inflate_rows(in, w, h, compression == ZIP_PREDICTED, [&](int64_t y, const uint8_t* row) {
            if (place) put_row(img, win, left, top, y, row, plane);
        });
    }
    if (compression != RAW && compression != PACKBITS) return unknown_compression(compression);
    if (compression == RAW) {
        if (uint64_t(w) * uint64_t(h) > r.remaining()) return QString::fromUtf8(E_SHORT_PLANE);
        consumed += uint64_t(w) * uint64_t(h);
        const uint8_t* base = r.data() + r.pos();
        if (place)
            for (int64_t y = 0; y < h; ++y) put_row(img, win, left, top, y, base + size_t(y) * size_t(w), plane);
        r.skip(uint64_t(w) * uint64_t(h));
        return {};
    }
    if (compression == 1) {
        if (uint64_t(h) * 2 > r.remaining()) return QString::fromUtf8(E_TRUNCATED);
        std::vector<uint16_t> counts(static_cast<size_t>(h));
        for (auto& c : counts) c = r.u16();
        consumed += uint64_t(h) * 2;
        // Each source byte decodes to at most 64 bytes; a plane that cannot
        // be reached from what the file still holds fails without decoding.
        if (uint64_t(w) * uint64_t(h) > r.remaining() * 64) return QString::fromUtf8(E_SHORT_ROW);
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int64_t y = 0; y < h; ++y) {
            auto src = r.bytes_upto(counts[size_t(y)]);
            consumed += src.size();
            int64_t got = psd_rle_decode_into(src, row.data(), row.size());
            if (got < int64_t(w)) return QString::fromUtf8(E_SHORT_ROW);
            if (place) put_row(img, win, left, top, y, row.data(), plane);
        }
        return {};
    }
    return {};
}

// Decodes every channel of one record into its canvas image. Each plane
// ends up as its last channel leaves it, so the planes the record lacks are
// constant and filled at once; only the last channel of each plane is
// placed, the others are still decoded so that damage anywhere fails the
// parse.
QString decode_layer(const QByteArray& raw, const LayerRecord& rec, int W, int H, bool grey, RgbaImage& img) {
    const Window win = clip(rec.left, rec.top, rec.w, rec.h, W, H);
    img = RgbaImage::blank(W, H);
    std::array<int, 4> last = {-1, -1, -1, -1};
    for (size_t k = 0; k < rec.channels.size(); ++k) {
        const int plane = plane_of(rec.channels[k].id, grey);
        if (plane >= 0) last[size_t(plane)] = int(k);
    }
    fill_window(img, win, MISSING_PLANES);

    ByteReader r(raw, ByteReader::Order::Big);
    r.seek(rec.data_start);
    uint64_t consumed = 0;
    for (size_t k = 0; k < rec.channels.size(); ++k) {
        const ChannelInfo& ch = rec.channels[k];
        const uint64_t end = ByteReader::add_sat(r.pos(), ch.length);
        const int plane = plane_of(ch.id, grey);
        if (plane >= 0) {
            const uint16_t compression = r.u16();
            if (!r.ok()) return QString::fromUtf8(E_TRUNCATED);
            const uint64_t avail = end > r.pos() ? end - r.pos() : 0;
            QString err = decode_plane(r, compression, avail, rec.w, rec.h, rec.left, rec.top, win, img, plane,
                                       last[size_t(plane)] == int(k), consumed);
            if (!err.isEmpty()) return err;
            // Channels of a sound file lie one after another; reading more
            // than the file holds means their lengths overlap, and decoding
            // the same bytes again and again would only waste time.
            if (consumed > r.size()) return QString::fromUtf8(E_OVERLAP);
        }
        r.seek(end);
    }
    if (grey) spread_grey(img);
    return {};
}

// The merged image: the first channels of the file, in order, give red,
// green, blue and alpha (grey and alpha in a greyscale file).
R read_merged(ByteReader& r, int nch, int W, int H, bool grey) {
    const uint16_t compression = r.u16();
    if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
    if (compression > ZIP_PREDICTED) return R::fail(unknown_compression(compression));
    const int n = std::min(nch, grey ? 2 : 4);
    auto plane = [grey](int c) { return grey && c == 1 ? 3 : c; };
    const Window all{0, W, 0, H};
    RgbaImage img = RgbaImage::blank(0, 0);
    auto make_image = [&] {
        img = RgbaImage::blank(W, H);
        fill_window(img, all, MISSING_PLANES);
    };
    if (compression == 1) {
        if (uint64_t(n) * uint64_t(H) * 2 > r.remaining()) return R::fail(QString::fromUtf8(E_TRUNCATED));
        std::vector<uint16_t> counts(size_t(n) * size_t(H));
        for (auto& c : counts) c = r.u16();
        r.skip(uint64_t(nch - n) * uint64_t(H) * 2);
        if (uint64_t(n) * uint64_t(W) * uint64_t(H) > r.remaining() * 64)
            return R::fail(QString::fromUtf8(E_SHORT_ROW));
        make_image();
        std::vector<uint8_t> row(static_cast<size_t>(W));
        for (int c = 0; c < n; ++c)
            for (int y = 0; y < H; ++y) {
                auto src = r.bytes_upto(counts[size_t(c) * size_t(H) + size_t(y)]);
                if (psd_rle_decode_into(src, row.data(), row.size()) < int64_t(W))
                    return R::fail(QString::fromUtf8(E_SHORT_ROW));
                put_row(img, all, 0, 0, y, row.data(), plane(c));
            }
    } else if (compression == ZIP || compression == ZIP_PREDICTED) {
        // One stream holds every channel of the file, channel after channel;
        // the ones past the first n are checked and dropped.
        make_image();
        const int64_t rows = W > 0 ? int64_t(nch) * H : 0;
        QString err = inflate_rows(r.bytes_upto(r.remaining()), W, rows, compression == ZIP_PREDICTED,
                                   [&](int64_t y, const uint8_t* row) {
                                       const int c = int(y / std::max(H, 1));
                                       if (c < n) put_row(img, all, 0, 0, y % std::max(H, 1), row, plane(c));
                                   });
        if (!err.isEmpty()) return R::fail(err);
    } else {
        if (uint64_t(n) * uint64_t(W) * uint64_t(H) > r.remaining())
            return R::fail(QString::fromUtf8(E_SHORT_PLANE));
        make_image();
        for (int c = 0; c < n; ++c) {
            const uint8_t* base = r.data() + r.pos();
            for (int y = 0; y < H; ++y) put_row(img, all, 0, 0, y, base + size_t(y) * size_t(W), plane(c));
            r.skip(uint64_t(W) * uint64_t(H));
        }
    }
    if (grey) spread_grey(img);
    PsdReadResult out;
    out.layers_rgba.push_back(std::move(img));
    out.W = W;
    out.H = H;
    out.nlayers = 1;
    return R::ok(std::move(out));
}

// The name of a "luni" block among the additional layer information from
// the position up to `end`, if there is one that reads whole.
std::optional<QString> unicode_layer_name(ByteReader& r, uint64_t end) {
    // Never read past the buffer: a damaged block must not fail the file.
    end = std::min(end, r.size());
    while (r.ok() && r.pos() + 12 <= end) {
        const auto sig = r.bytes(4);
        const auto key = r.bytes(4);
        const uint32_t len = r.u32();
        if (!r.ok() || (std::memcmp(sig.data(), "8BIM", 4) != 0 && std::memcmp(sig.data(), "8B64", 4) != 0))
            return std::nullopt;
        const uint64_t block_end = r.pos() + len;
        if (block_end > end) return std::nullopt;
        if (std::memcmp(key.data(), "luni", 4) == 0) {
            const uint32_t n = r.u32();
            if (!r.ok() || len < 4 || uint64_t(n) * 2 > len - 4) return std::nullopt;
            const auto units = r.bytes(uint64_t(n) * 2);
            if (!r.ok()) return std::nullopt;
            QString name(qsizetype(n), Qt::Uninitialized);
            for (uint32_t i = 0; i < n; ++i)
                name[qsizetype(i)] = QChar(char16_t(units[2 * i] << 8 | units[2 * i + 1]));
            // Some writers end the name with a NUL that the count includes.
            while (name.endsWith(QChar(0))) name.chop(1);
            return name;
        }
        r.seek(block_end + (len & 1));
    }
    return std::nullopt;
}

}  // namespace

Result<QByteArray> _psd_rle_decode(std::span<const uint8_t> src, size_t expected) {
    QByteArray out(static_cast<qsizetype>(expected), '\0');
    int64_t got = psd_rle_decode_into(src, reinterpret_cast<uint8_t*>(out.data()), expected);
    if (got < 0) return Result<QByteArray>::fail(QString::fromUtf8(E_SHORT_ROW));
    out.truncate(static_cast<qsizetype>(got));
    return Result<QByteArray>::ok(std::move(out));
}

Result<PsdReadResult> _parse_psd(const QString& path) {
    auto raw = read_whole_file(path, format_budget::MAX_FILE_BYTES);
    if (!raw) return R::fail(raw.error);
    return parse_psd_bytes(*raw);
}

Result<PsdReadResult> parse_psd_bytes(const QByteArray& raw, int64_t pixel_budget) {
    namespace B = format_budget;
    if (raw.size() < 4 || std::memcmp(raw.constData(), "8BPS", 4) != 0)
        return R::fail(QStringLiteral("PSDシグネチャが不正です"));
    ByteReader r(raw, ByteReader::Order::Big);
    r.seek(4);
    const uint16_t version = r.u16();
    if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
    if (version != 1)
        return R::fail(QStringLiteral("PSB(ver=%1)は未対応。PSD(ver=1)を使用してください").arg(version));
    r.skip(6);
    const uint16_t nch = r.u16();
    const uint32_t rows = r.u32();
    const uint32_t cols = r.u32();
    const uint16_t depth = r.u16();
    const uint16_t mode = r.u16();
    if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
    // A file of no channel holds no image at all, not even a merged one.
    if (nch == 0) return R::fail(QStringLiteral("PSDファイルが壊れています: チャンネル数が 0 です (1 以上)"));
    // Other depths and colour modes would decode into wrong colours.
    if (depth != 8)
        return R::fail(QStringLiteral("PSDのビット深度(%1ビット/チャンネル)は未対応です。8ビット/チャンネルで保存してください")
                           .arg(depth));
    if (mode != MODE_RGB && mode != MODE_GREYSCALE)
        return R::fail(QStringLiteral("PSDのカラーモード(%1)は未対応です。RGBまたはグレースケールで保存してください").arg(mode));
    const bool grey = mode == MODE_GREYSCALE;
    if (QString e = canvas_size_error(QStringLiteral("PSD"), cols, rows); !e.isEmpty()) return R::fail(e);
    const int W = static_cast<int>(cols), H = static_cast<int>(rows);

    r.skip(r.u32());  // colour mode data
    r.skip(r.u32());  // image resources
    const uint32_t lmi_len = r.u32();
    if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
    const uint64_t lmi_end = r.pos() + lmi_len;

    std::vector<LayerRecord> recs;
    if (lmi_len > 0) {
        const uint32_t li_len = r.u32();
        if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
        const uint64_t li_end = r.pos() + li_len;
        if (li_len > 0) {
            const int count = std::abs(int(r.i16()));
            if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
            for (int i = 0; i < count; ++i) {
                LayerRecord rec;
                rec.top = r.i32();
                rec.left = r.i32();
                const int32_t bottom = r.i32();
                const int32_t right = r.i32();
                rec.w = int64_t(right) - rec.left;
                rec.h = int64_t(bottom) - rec.top;
                const uint16_t n = r.u16();
                if (!r.ok() || uint64_t(n) * 6 > r.remaining())
                    return R::fail(QString::fromUtf8(E_TRUNCATED));
                rec.channels.resize(n);
                for (auto& ch : rec.channels) {
                    ch.id = r.i16();
                    ch.length = r.u32();
                }
                r.skip(4);  // blend mode signature, not compared
                {
                    const auto key = r.bytes_upto(4);
                    if (key.size() == 4) rec.blend = QString::fromLatin1(reinterpret_cast<const char*>(key.data()), 4);
                }
                rec.opacity = r.u8();
                r.skip(3);  // clipping, flags, filler
                const uint32_t extra = r.u32();
                const uint64_t extra_end = r.pos() + extra;
                r.skip(r.u32());  // layer mask data
                r.skip(r.u32());  // blending ranges
                const uint8_t name_len = r.u8();
                if (!r.ok()) return R::fail(QString::fromUtf8(E_TRUNCATED));
                auto name = r.bytes_upto(name_len);
                rec.name = decode_utf8_replacing(name);
                // Additional layer information follows the name, padded to 4
                // bytes; a Unicode name there wins over the Pascal one.
                r.seek(r.pos() + (4 - (1 + uint64_t(name_len)) % 4) % 4);
                if (auto uni = unicode_layer_name(r, extra_end)) rec.name = *uni;
                r.seek(extra_end);
                recs.push_back(std::move(rec));
            }
            // The channel image data of the records follow one another, each
            // channel exactly its stated length long, so every record's start
            // is known before any is decoded.
            uint64_t at = r.pos();
            for (auto& rec : recs) {
                rec.data_start = at;
                for (const auto& ch : rec.channels) at = ByteReader::add_sat(at, ch.length);
            }
        }
        r.seek(li_end);
    }
    r.seek(lmi_end);

    std::vector<const LayerRecord*> decoded;
    for (const auto& rec : recs)
        if (rec.decoded()) {
            if (rec.w > B::MAX_SIDE || rec.h > B::MAX_SIDE)
                return R::fail(QStringLiteral("PSDのレイヤーが大きすぎます: %1 x %2 (上限 %3 x %3)")
                                   .arg(rec.w)
                                   .arg(rec.h)
                                   .arg(B::MAX_SIDE));
            decoded.push_back(&rec);
        }
    const auto too_big = [&](size_t layers) {
        return R::fail(QStringLiteral("PSDが大きすぎて読み込めません: %1 x %2 のレイヤーが %3 枚")
                           .arg(W)
                           .arg(H)
                           .arg(layers));
    };
    if (decoded.empty()) {
        if (int64_t(W) * H * 4 > pixel_budget) return too_big(1);
        return read_merged(r, nch, W, H, grey);
    }

    if (int64_t(decoded.size()) > B::MAX_LAYERS)
        return R::fail(QStringLiteral("PSDのレイヤーが多すぎます: %1 (上限 %2)")
                           .arg(decoded.size())
                           .arg(B::MAX_LAYERS));
    if (int64_t(decoded.size()) * W * H * 4 > pixel_budget) return too_big(decoded.size());

    // Records decode independently; the first failure in file order wins,
    // as it would reading them one after another.
    std::vector<RgbaImage> images(decoded.size());
    std::vector<QString> errors(decoded.size());
    parallel_for(decoded.size(), [&](size_t i) {
        errors[i] = decode_layer(raw, *decoded[i], W, H, grey, images[i]);
        if (!errors[i].isEmpty()) images[i] = RgbaImage();
    });
    for (const auto& e : errors)
        if (!e.isEmpty()) return R::fail(e);

    PsdReadResult out;
    out.W = W;
    out.H = H;
    out.nlayers = static_cast<int>(decoded.size());
    out.layers_rgba = std::move(images);
    for (const auto* rec : decoded) {
        out.layer_names.push_back(rec->name);
        out.layer_blends.push_back(psd_blend_word(rec->blend));
        out.layer_opacities.push_back(rec->opacity);
    }
    return R::ok(std::move(out));
}

QString psd_blend_word(const QString& key) {
    if (key == QLatin1String("mul ")) return QStringLiteral("multiply");
    if (key == QLatin1String("lddg")) return QStringLiteral("add");
    if (key == QLatin1String("over")) return QStringLiteral("overlay");
    return QStringLiteral("normal");
}
