#include "formats/gif_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gif_lib.h>
#include <libimagequant.h>

#include "formats/file_io.h"

int GifDelayClock::next(int duration_ms) {
    ms_total_ += std::max(0, duration_ms);
    // Nearest hundredth of the running total (halves to even), so the
    // file's clock never strays more than 5 ms from the document's.
    const int64_t target = static_cast<int64_t>(std::nearbyint(static_cast<double>(ms_total_) / 10.0));
    const int64_t d = std::clamp<int64_t>(target - cs_total_, 2, 65535);
    cs_total_ += d;
    return static_cast<int>(d);
}

namespace {

constexpr uint32_t kOpaqueKey = 0x01000000u;
constexpr uint32_t kClearKey = 0x02000000u;

struct Bounds {
    int x0, y0, x1, y1;  // inclusive; x0 > x1 when empty
    bool empty() const { return x0 > x1; }
};

Bounds opaque_bounds(const RgbaImage& f) {
    Bounds b{f.w, f.h, -1, -1};
    const uint8_t* p = f.data();
    for (int y = 0; y < f.h; ++y) {
        const uint8_t* row = p + size_t(y) * size_t(f.w) * 4;
        int first = -1;
        for (int x = 0; x < f.w; ++x)
            if (row[x * 4 + 3]) {
                first = x;
                break;
            }
        if (first < 0) continue;
        int last = first;
        for (int x = f.w - 1; x > first; --x)
            if (row[x * 4 + 3]) {
                last = x;
                break;
            }
        b.x0 = std::min(b.x0, first);
        b.x1 = std::max(b.x1, last);
        b.y0 = std::min(b.y0, y);
        b.y1 = y;
    }
    return b;
}

inline uint32_t key_of(const uint8_t* px) {
    return px[3] ? (kOpaqueKey | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]) : kClearKey;
}

// The palette grown to a power of two entries (at least 2), as a colour
// table must be.
void pad_palette(std::vector<uint8_t>& pal) {
    size_t n = 2;
    while (n * 3 < pal.size()) n *= 2;
    pal.resize(n * 3, 0);
}

// Every distinct colour gets its own index, in order of first appearance;
// false once the crop has more than 256 (the transparent one counted).
bool index_exactly(const RgbaImage& f, const Bounds& b, GifIndexedFrame& out) {
    constexpr size_t kSlots = 1024;  // four times the most colours kept
    uint32_t keys[kSlots] = {};
    uint8_t vals[kSlots];
    int count = 0;
    uint32_t last_key = 0;
    uint8_t last_val = 0;
    uint8_t* dst = out.indices.data();
    for (int y = b.y0; y <= b.y1; ++y) {
        const uint8_t* px = f.data() + (size_t(y) * size_t(f.w) + size_t(b.x0)) * 4;
        for (int x = b.x0; x <= b.x1; ++x, px += 4) {
            const uint32_t k = key_of(px);
            if (k != last_key) {
                size_t s = (k * 2654435761u) >> 22;  // top 10 bits
                while (keys[s] && keys[s] != k) s = (s + 1) & (kSlots - 1);
                if (!keys[s]) {
                    if (count == 256) return false;
                    keys[s] = k;
                    vals[s] = static_cast<uint8_t>(count);
                    if (k == kClearKey) {
                        out.transparent = count;
                        out.palette.insert(out.palette.end(), {0, 0, 0});
                    } else {
                        out.palette.insert(out.palette.end(), {uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)});
                    }
                    ++count;
                }
                last_key = k;
                last_val = vals[s];
            }
            *dst++ = last_val;
        }
    }
    return true;
}

struct LiqAttr {
    liq_attr* p = liq_attr_create();
    ~LiqAttr() { if (p) liq_attr_destroy(p); }
};
struct LiqImage {
    liq_image* p = nullptr;
    ~LiqImage() { if (p) liq_image_destroy(p); }
};
struct LiqResult {
    liq_result* p = nullptr;
    ~LiqResult() { if (p) liq_result_destroy(p); }
};

QString reduce_colours(const RgbaImage& f, const Bounds& b, float dither, GifIndexedFrame& out) {
    const int w = out.w, h = out.h;
    // GIF has one-bit transparency: every pixel that is not fully
    // transparent is opaque, and every fully transparent one the same
    // colour, so the quantiser spends no entries on alpha.
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    bool any_clear = false;
    uint8_t* d = rgba.data();
    for (int y = b.y0; y <= b.y1; ++y) {
        const uint8_t* px = f.data() + (size_t(y) * size_t(f.w) + size_t(b.x0)) * 4;
        for (int x = 0; x < w; ++x, px += 4, d += 4) {
            if (px[3]) {
                d[0] = px[0];
                d[1] = px[1];
                d[2] = px[2];
                d[3] = 255;
            } else {
                std::memset(d, 0, 4);
                any_clear = true;
            }
        }
    }
    LiqAttr attr;
    if (!attr.p) return QStringLiteral("減色の準備に失敗しました");
    if (liq_set_max_colors(attr.p, 256) != LIQ_OK) return QStringLiteral("減色の設定に失敗しました");
    LiqImage img;
    img.p = liq_image_create_rgba(attr.p, rgba.data(), w, h, 0);
    if (!img.p) return QStringLiteral("減色の準備に失敗しました");
    LiqResult res;
    if (liq_image_quantize(img.p, attr.p, &res.p) != LIQ_OK || !res.p) return QStringLiteral("減色に失敗しました");
    if (liq_set_dithering_level(res.p, std::clamp(dither, 0.0f, 1.0f)) != LIQ_OK)
        return QStringLiteral("減色の設定に失敗しました");
    if (liq_write_remapped_image(res.p, img.p, out.indices.data(), out.indices.size()) != LIQ_OK)
        return QStringLiteral("減色に失敗しました");
    const liq_palette* pal = liq_get_palette(res.p);
    if (!pal || pal->count == 0 || pal->count > 256) return QStringLiteral("減色に失敗しました");

    // Entries the quantiser made for transparency all become the one
    // transparent index; the opaque ones keep their order.
    uint8_t remap[256];
    int n = 0;
    for (unsigned i = 0; i < pal->count; ++i) {
        const liq_color& c = pal->entries[i];
        if (c.a < 128) {
            if (out.transparent < 0) {
                out.transparent = n++;
                out.palette.insert(out.palette.end(), {0, 0, 0});
            }
            remap[i] = static_cast<uint8_t>(out.transparent);
        } else {
            remap[i] = static_cast<uint8_t>(n++);
            out.palette.insert(out.palette.end(), {c.r, c.g, c.b});
        }
    }
    for (uint8_t& v : out.indices) v = remap[v];
    if (!any_clear) out.transparent = -1;
    out.exact = false;
    return {};
}

Result<GifIndexedFrame> index_frame(const RgbaImage& frame, float dither) {
    GifIndexedFrame out;
    const Bounds b = opaque_bounds(frame);
    if (b.empty()) {
        // Nothing to draw: one transparent pixel keeps the frame (and its
        // delay) in the file.
        out.w = out.h = 1;
        out.indices = {0};
        out.palette = {0, 0, 0};
        out.transparent = 0;
        pad_palette(out.palette);
        return Result<GifIndexedFrame>::ok(std::move(out));
    }
    out.left = b.x0;
    out.top = b.y0;
    out.w = b.x1 - b.x0 + 1;
    out.h = b.y1 - b.y0 + 1;
    out.indices.resize(size_t(out.w) * size_t(out.h));
    out.palette.reserve(256 * 3);
    if (!index_exactly(frame, b, out)) {
        out.palette.clear();
        out.transparent = -1;
        const QString err = reduce_colours(frame, b, dither, out);
        if (!err.isEmpty()) return Result<GifIndexedFrame>::fail(err);
    }
    pad_palette(out.palette);
    return Result<GifIndexedFrame>::ok(std::move(out));
}

}  // namespace

Result<GifIndexedFrame> gif_index_frame(const RgbaImage& frame, float dither) {
    if (frame.w < 1 || frame.h < 1 || !frame.well_formed())
        return Result<GifIndexedFrame>::fail(QStringLiteral("フレームの画素が壊れています"));
    return index_frame(frame, dither);
}

struct GifWriter::Impl {
    QString path;
    AtomicFile file;
    GifFileType* gif = nullptr;
    int W = 0, H = 0;
    GifDelayClock clock;
    int frames = 0;
    bool failed = false;       // a step failed: nothing more is written
    QString io_error;          // what the file said when a write failed

    explicit Impl(const QString& p) : path(p), file(p) {}

    static int output(GifFileType* g, const GifByteType* data, int len) {
        auto* self = static_cast<Impl*>(g->UserData);
        if (len <= 0) return 0;
        if (!self->file.write(data, static_cast<size_t>(len))) {
            if (self->io_error.isEmpty()) self->io_error = self->file.reason();
            return 0;
        }
        return len;
    }

    // A failed giflib call: the text of the file's own error when a write
    // failed, giflib's otherwise. Nothing more is written after it.
    Status fail(int gif_error) {
        failed = true;
        const QString why = !io_error.isEmpty() ? io_error : QString::fromUtf8(GifErrorString(gif_error));
        return Status::fail(QStringLiteral("GIFを書き込めません: %1\n%2").arg(path, why));
    }
    Status check(int rc) {
        if (rc == GIF_ERROR || !io_error.isEmpty()) return fail(gif ? gif->Error : 0);
        return Status::ok();
    }
    void close_gif() {
        if (!gif) return;
        int err = 0;
        EGifCloseFile(gif, &err);
        gif = nullptr;
    }
};

GifWriter::GifWriter() = default;
GifWriter::~GifWriter() { abandon(); }

int GifWriter::frames_written() const { return frames_; }
int GifWriter::frames_reduced() const { return reduced_; }

Status GifWriter::open(const QString& path, int w, int h) {
    abandon();
    if (w < 1 || h < 1 || w > 65535 || h > 65535)
        return Status::fail(QStringLiteral("GIFにできない大きさです: %1 x %2").arg(w).arg(h));
    frames_ = reduced_ = 0;
    d_ = std::make_unique<Impl>(path);
    d_->W = w;
    d_->H = h;
    if (Status st = d_->file.open(); !st) {
        d_.reset();
        return st;
    }
    int err = 0;
    d_->gif = EGifOpen(d_.get(), &Impl::output, &err);
    if (!d_->gif) {
        Status s = d_->fail(err);
        abandon();
        return s;
    }
    EGifSetGifVersion(d_->gif, true);
    // No global colour table: every image brings its own.
    Status s = d_->check(EGifPutScreenDesc(d_->gif, w, h, 8, 0, nullptr));
    // Loop count 0 in the NETSCAPE2.0 block: repeat without end.
    static const GifByteType app_id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (s) s = d_->check(EGifPutExtensionLeader(d_->gif, APPLICATION_EXT_FUNC_CODE));
    if (s) s = d_->check(EGifPutExtensionBlock(d_->gif, sizeof app_id, app_id));
    if (s) s = d_->check(EGifPutExtensionBlock(d_->gif, sizeof loop, loop));
    if (s) s = d_->check(EGifPutExtensionTrailer(d_->gif));
    if (!s) abandon();
    return s;
}

Status GifWriter::add_frame(const RgbaImage& frame, int duration_ms) {
    if (!d_ || !d_->gif || d_->failed) return Status::fail(QStringLiteral("GIFファイルが開かれていません"));
    if (frame.w != d_->W || frame.h != d_->H || !frame.well_formed())
        return Status::fail(QStringLiteral("フレームの大きさが画面と違います: %1 x %2").arg(frame.w).arg(frame.h));
    Result<GifIndexedFrame> r = gif_index_frame(frame);
    if (!r) {
        d_->failed = true;
        return Status::fail(QStringLiteral("GIFを書き込めません: %1\n%2").arg(d_->path, r.error));
    }
    return add_indexed(std::move(*r), duration_ms);
}

Status GifWriter::add_indexed(GifIndexedFrame f, int duration_ms) {
    if (!d_ || !d_->gif || d_->failed) return Status::fail(QStringLiteral("GIFファイルが開かれていません"));
    const int colours = static_cast<int>(f.palette.size() / 3);
    if (f.w < 1 || f.h < 1 || f.left < 0 || f.top < 0 || f.left + f.w > d_->W || f.top + f.h > d_->H ||
        f.indices.size() != size_t(f.w) * size_t(f.h) || colours < 2 || colours > 256 || (colours & (colours - 1)) ||
        f.transparent >= colours)
        return Status::fail(QStringLiteral("GIFのフレームが壊れています"));
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.UserInputFlag = false;
    gcb.DelayTime = d_->clock.next(duration_ms);
    gcb.TransparentColor = f.transparent >= 0 ? f.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    Status s = d_->check(EGifPutExtension(d_->gif, GRAPHICS_EXT_FUNC_CODE, sizeof ext, ext));
    if (!s) return s;

    ColorMapObject* map = GifMakeMapObject(colours, reinterpret_cast<const GifColorType*>(f.palette.data()));
    if (!map) return d_->fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    const int rc = EGifPutImageDesc(d_->gif, f.left, f.top, f.w, f.h, false, map);
    GifFreeMapObject(map);  // the image description keeps a copy of its own
    s = d_->check(rc);
    if (!s) return s;
    // One call for the whole rectangle: giflib takes any length up to the
    // pixels left in the image (and masks the buffer it is given).
    s = d_->check(EGifPutLine(d_->gif, f.indices.data(), static_cast<int>(f.indices.size())));
    if (!s) return s;
    ++d_->frames;
    ++frames_;
    if (!f.exact) ++reduced_;
    return Status::ok();
}

Status GifWriter::finish() {
    if (!d_ || !d_->gif || d_->failed) {
        abandon();
        return Status::fail(QStringLiteral("GIFファイルが開かれていません"));
    }
    if (d_->frames == 0) {
        abandon();
        return Status::fail(QStringLiteral("GIFに書き出すフレームがありません"));
    }
    int err = 0;
    // EGifCloseFile writes the trailer without looking at the result of
    // that write: the output function's record is what tells.
    const int rc = EGifCloseFile(d_->gif, &err);
    d_->gif = nullptr;
    if (rc == GIF_ERROR || !d_->io_error.isEmpty()) {
        Status s = d_->fail(err);
        abandon();
        return s;
    }
    if (Status st = d_->file.commit(); !st) {
        const QString path = d_->path;
        d_.reset();
        return Status::fail(QStringLiteral("GIFを書き込めません: %1\n%2").arg(path, write_failure_reason(st)));
    }
    d_.reset();
    return Status::ok();
}

void GifWriter::abandon() {
    if (!d_) return;
    d_->close_gif();
    d_->file.cancel();
    d_.reset();
}
