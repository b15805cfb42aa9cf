#include "formats/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "app/numeric.h"
#include "formats/budgets.h"
#include "formats/canvas_size.h"
#include "formats/file_io.h"

namespace {

using R = Result<GifReadResult>;

const char* const E_NO_FRAME = "GIFからフレームを読み込めませんでした";

// giflib pulls its input through this; running out of bytes is remembered
// so that the end of the file can be told apart from damaged data.
struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool hit_end = false;
};

int read_memory(GifFileType* gif, GifByteType* buf, int n) {
    auto* src = static_cast<MemorySource*>(gif->UserData);
    const size_t want = n > 0 ? size_t(n) : 0;
    const size_t got = std::min(want, src->size - src->pos);
    if (got) std::memcpy(buf, src->data + src->pos, got);
    src->pos += got;
    if (got < want) src->hit_end = true;
    return static_cast<int>(got);
}

struct GifCloser {
    void operator()(GifFileType* g) const { DGifCloseFile(g, nullptr); }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// giflib's own texts are English; the user reads ours.
QString codec_error(int code) {
    switch (code) {
    case D_GIF_ERR_NOT_GIF_FILE: return QStringLiteral("GIFシグネチャが不正です");
    case D_GIF_ERR_NO_SCRN_DSCR: return QStringLiteral("GIFの画面情報がありません");
    case D_GIF_ERR_NO_IMAG_DSCR: return QStringLiteral("GIFの画像情報がありません");
    case D_GIF_ERR_NO_COLOR_MAP: return QStringLiteral("GIFにカラーテーブルがありません");
    case D_GIF_ERR_WRONG_RECORD: return QStringLiteral("GIFのブロックの種類が不正です");
    case D_GIF_ERR_DATA_TOO_BIG: return QStringLiteral("GIFの画像データが画像の大きさを超えています");
    case D_GIF_ERR_NOT_ENOUGH_MEM: return QStringLiteral("メモリが足りないためGIFを読み込めません");
    case D_GIF_ERR_IMAGE_DEFECT: return QStringLiteral("GIFの画像データが壊れています");
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return QStringLiteral("GIFファイルが途中で終わっています");
    default: return QStringLiteral("GIFファイルを読み込めません (エラー %1)").arg(code);
    }
}

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

QRect to_qrect(const Rect& r) { return QRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0); }

// Grows `into` to cover `r`; an empty rectangle adds nothing.
void add_rect(QRect& into, const Rect& r) {
    if (r.x1 > r.x0 && r.y1 > r.y0) into = into.isEmpty() ? to_qrect(r) : (into | to_qrect(r));
}

void clear_rect(RgbaImage& canvas, const Rect& r) {
    for (int y = r.y0; y < r.y1; ++y)
        std::memset(canvas.data() + (size_t(y) * size_t(canvas.w) + size_t(r.x0)) * 4, 0, size_t(r.x1 - r.x0) * 4);
}

// The pixels of `r` as they are, for disposal "restore to previous": only
// the image's own rectangle is drawn on before it is restored, so that is
// all that needs keeping.
void save_rect(const RgbaImage& canvas, const Rect& r, std::vector<uint8_t>& out) {
    out.clear();
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;  // an image wholly off the screen
    const size_t row = size_t(r.x1 - r.x0) * 4;
    out.resize(row * size_t(r.y1 - r.y0));
    for (int y = r.y0; y < r.y1; ++y)
        std::memcpy(out.data() + size_t(y - r.y0) * row,
                    canvas.data() + (size_t(y) * size_t(canvas.w) + size_t(r.x0)) * 4, row);
}

void restore_rect(RgbaImage& canvas, const Rect& r, const std::vector<uint8_t>& saved) {
    const size_t row = size_t(r.x1 - r.x0) * 4;
    if (r.x1 <= r.x0 || r.y1 <= r.y0 || saved.size() < row * size_t(r.y1 - r.y0)) return;
    for (int y = r.y0; y < r.y1; ++y)
        std::memcpy(canvas.data() + (size_t(y) * size_t(canvas.w) + size_t(r.x0)) * 4,
                    saved.data() + size_t(y - r.y0) * row, row);
}

// Outcome of one step: go on, stop at the trailer, or fail.
enum class Step { Go, End, Fail };

}  // namespace

Result<GifReadResult> _parse_gif(const QString& path) {
    auto raw = read_whole_file(path, format_budget::MAX_FILE_BYTES);
    if (!raw) return R::fail(raw.error);
    return parse_gif_bytes(*raw);
}

Result<GifReadResult> parse_gif_bytes(const QByteArray& raw) {
    GifReadResult out;
    auto info = parse_gif_stream(raw, format_budget::MAX_PIXEL_BYTES, [&out](const RgbaImage& frame, const QRect&) {
        // Shares the reader's picture bytes until it is next drawn on.
        out.frames_rgba.push_back(frame);
        return QString();
    });
    if (!info) return R::fail(info.error);
    out.W = info->W;
    out.H = info->H;
    out.fps = info->fps;
    return R::ok(std::move(out));
}

Result<GifStreamInfo> parse_gif_stream(const QByteArray& raw, int64_t pixel_budget, const GifFrameSink& sink) {
    using R = Result<GifStreamInfo>;
    namespace B = format_budget;
    MemorySource src{reinterpret_cast<const uint8_t*>(raw.constData()), static_cast<size_t>(raw.size())};
    int err = 0;
    GifPtr gif(DGifOpen(&src, read_memory, &err));
    // A file that ends inside the header is cut short, whatever giflib
    // calls the part it was reading.
    if (!gif) return R::fail(src.hit_end ? codec_error(D_GIF_ERR_EOF_TOO_SOON) : codec_error(err));
    const int W = gif->SWidth, H = gif->SHeight;
    if (QString e = canvas_size_error(QStringLiteral("GIF"), W, H); !e.isEmpty()) return R::fail(e);
    const int64_t frame_bytes = int64_t(W) * H * 4;

    GifStreamInfo out;
    out.W = W;
    out.H = H;
    int64_t total_ms = 0;
    RgbaImage canvas;          // the picture so far; made with the first image
    bool canvas_made = false;
    std::vector<uint8_t> before_previous;  // for disposal "restore to previous": the image's rectangle
    std::optional<GraphicsControlBlock> pending;
    int prev_disposal = DISPOSAL_UNSPECIFIED;
    Rect prev_rect;

    Step step = Step::Go;
    while (step == Step::Go) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            step = Step::Fail;
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            step = Step::End;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
                step = Step::Fail;
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(4, ext + 1, &gcb) == GIF_OK) pending = gcb;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
                    step = Step::Fail;
                    break;
                }
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (int64_t(out.frames) >= B::MAX_FRAMES)
                return R::fail(QStringLiteral("GIFのフレームが多すぎます (上限 %1)").arg(B::MAX_FRAMES));
            if (int64_t(out.frames + 1) * frame_bytes > pixel_budget)
                return R::fail(QStringLiteral("GIFが大きすぎて読み込めません: %1 x %2 のフレームが %3 枚以上")
                                   .arg(W)
                                   .arg(H)
                                   .arg(out.frames + 1));
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                step = Step::Fail;
                break;
            }
            const GifImageDesc& desc = gif->Image;
            const ColorMapObject* cmap = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            if (!cmap) return R::fail(codec_error(D_GIF_ERR_NO_COLOR_MAP));
            const int transparent = pending ? pending->TransparentColor : NO_TRANSPARENT_COLOR;
            const int disposal = pending ? pending->DisposalMode : DISPOSAL_UNSPECIFIED;
            const int delay_ms = pending ? pending->DelayTime * 10 : 100;
            pending.reset();

            // The descriptor may claim more than the screen: draw only the
            // part on it, but decode every line to stay in step with the data.
            const int left = desc.Left, top = desc.Top, iw = desc.Width, ih = desc.Height;
            const Rect rect{std::clamp(left, 0, W), std::clamp(top, 0, H), std::clamp(left + iw, 0, W),
                            std::clamp(top + ih, 0, H)};
            QRect changed;
            add_rect(changed, rect);
            if (!canvas_made) {
                canvas = RgbaImage::blank(W, H);
                canvas_made = true;
                changed = QRect(0, 0, W, H);
            }
            // What the previous image asked to leave behind.
            if (prev_disposal == DISPOSE_BACKGROUND) {
                clear_rect(canvas, prev_rect);
                add_rect(changed, prev_rect);
            } else if (prev_disposal == DISPOSE_PREVIOUS) {
                restore_rect(canvas, prev_rect, before_previous);
                add_rect(changed, prev_rect);
            }
            if (disposal == DISPOSE_PREVIOUS) save_rect(canvas, rect, before_previous);
            if (iw <= 0 || ih <= 0) {
                int code_size = 0;
                GifByteType* block = nullptr;
                if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) {
                    step = Step::Fail;
                    break;
                }
                while (block)
                    if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
                        step = Step::Fail;
                        break;
                    }
                if (step != Step::Go) break;
            } else {
                std::vector<GifPixelType> line(static_cast<size_t>(iw));
                static const int start[4] = {0, 4, 2, 1}, stride[4] = {8, 8, 4, 2};
                const int passes = desc.Interlace ? 4 : 1;
                bool ok = true;
                for (int p = 0; p < passes && ok; ++p) {
                    const int first = desc.Interlace ? start[p] : 0;
                    const int inc = desc.Interlace ? stride[p] : 1;
                    for (int row = first; row < ih; row += inc) {
                        if (DGifGetLine(gif.get(), line.data(), iw) == GIF_ERROR) {
                            ok = false;
                            break;
                        }
                        const int y = top + row;
                        if (y < rect.y0 || y >= rect.y1) continue;
                        uint8_t* d = canvas.data() + (size_t(y) * size_t(W) + size_t(rect.x0)) * 4;
                        for (int x = rect.x0; x < rect.x1; ++x, d += 4) {
                            const int idx = line[size_t(x - left)];
                            if (idx == transparent || idx >= cmap->ColorCount) continue;
                            const GifColorType& c = cmap->Colors[idx];
                            d[0] = c.Red;
                            d[1] = c.Green;
                            d[2] = c.Blue;
                            d[3] = 255;
                        }
                    }
                }
                if (!ok) {
                    step = Step::Fail;
                    break;
                }
            }
            if (QString e = sink(canvas, changed); !e.isEmpty()) return R::fail(e);
            ++out.frames;
            total_ms += delay_ms;
            prev_disposal = disposal;
            prev_rect = rect;
        } else {
            // giflib reports unknown record bytes as an error of its own.
            step = Step::Fail;
        }
    }
    // The file ending anywhere before the trailer fails like damaged data:
    // an animation cut short is not imported as if it were all there. Cut
    // before its first picture, it has no frame to read.
    if (step == Step::Fail && src.hit_end && out.frames > 0) return R::fail(codec_error(D_GIF_ERR_EOF_TOO_SOON));
    if (step == Step::Fail && !src.hit_end) return R::fail(codec_error(gif->Error));
    if (out.frames == 0) return R::fail(QString::fromUtf8(E_NO_FRAME));
    const double mean = double(total_ms) / double(out.frames);
    out.fps = std::max(1, round_half_even(1000.0 / std::max(1.0, mean)));
    return R::ok(std::move(out));
}
