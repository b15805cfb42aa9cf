// The Aseprite import: the file's normal layers become cells (each in its
// fill layer, the last layer of the file cell A, with the layer's blend mode
// and opacity), its frames, holds, tags, frame rate and palette the
// document's.
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "app/constants.h"
#include "app/file_read.h"
#include "app/layer_image.h"
#include "app/numeric.h"
#include "app/ui/prompt.h"
#include "formats/ase_reader.h"
#include "formats/budgets.h"
#include "mainwindow/main_window.h"
#include "project/import_document.h"
#include "project/imports.h"
#include "project/panel_links.h"
#include "project/project_record.h"

namespace {

// The weights in tag_color sum to 1, so this is on a scale of 0 to 255. Pure red reaches 0.299 *
// 255 = 76.2 and falls just short; pure green reaches 149.7 and passes.
constexpr double LUMA_THRESHOLD = 80.0;
constexpr std::array<const char*, 8> FALLBACK_TAG_COLORS = {"#4477cc", "#44aa66", "#cc4444", "#aa6600",
                                                           "#7744aa", "#448899", "#cc6688", "#667733"};

// A cel as a full-canvas layer image: its part on the canvas converted
// once into the layer format, the rest transparent. Null when it cannot be
// allocated; the shared blank when nothing of it is on the canvas.
QImage cel_layer(const AseCel& cel, const RgbaImage& pixels, int W, int H, const QImage& blank) {
    // The cel may hang over any canvas edge, so it is clipped to the half-open box x0..x1, y0..y1.
    // A cel 10 wide at x = -3 on a canvas 16 wide gives x0 = 0 and x1 = 7.
    const int x0 = std::max(0, cel.x), y0 = std::max(0, cel.y);
    const int x1 = std::min(W, cel.x + cel.w), y1 = std::min(H, cel.y + cel.h);
    if (x1 <= x0 || y1 <= y0) return blank;
    // Skips the rows and columns cut off at the top and left; with cel.x = -3 each row starts 3
    // pixels in.
    const uint8_t* src = pixels.data() + (size_t(y0 - cel.y) * size_t(cel.w) + size_t(x0 - cel.x)) * 4;
    // A view, not a copy: the stride stays that of the full cel row, so clipped columns are
    // stepped over, and `pixels` must live until the conversion below is done.
    const QImage part_view(src, x1 - x0, y1 - y0, 4 * cel.w, QImage::Format_RGBA8888);
    const QImage part = part_view.convertToFormat(LAYER_FORMAT);
    if (part.isNull()) return {};
    // A cel that covers the canvas exactly needs no second canvas-sized image.
    if (x0 == 0 && y0 == 0 && x1 == W && y1 == H) return part;
    QImage img(W, H, LAYER_FORMAT);
    if (img.isNull()) return {};
    // A new QImage holds uninitialised bytes, and the loop below writes only the cel's own box.
    img.fill(Qt::transparent);
    const size_t row_bytes = size_t(x1 - x0) * 4;
    for (int y = y0; y < y1; ++y)
        std::memcpy(img.scanLine(y) + size_t(x0) * 4, part.constScanLine(y - y0), row_bytes);
    return img;
}

// Returns void, so a caller can report and leave in one `return read_error(...)`.
void read_error(MainWindow& mw, const QString& text) {
    prompt().message(MessageKind::Critical, &mw, QStringLiteral("読み込みエラー"), text);
}

}  // namespace

// One hold per frame, whatever the length of `durations`: missing entries keep hold 1 and surplus
// ones are ignored. With a base of 100, a duration of 300 becomes hold 3, and one of 30 rounds to
// 0 and is lifted to 1.
std::vector<int> holds_from_durations(const std::vector<int>& durations, int frames) {
    std::vector<int> holds(static_cast<size_t>(std::max(0, frames)), 1);
    int base = ase_base_duration(durations);
    // Keeps the division below from dividing by zero; durations then count as holds directly.
    if (base == 0) base = 1;
    for (size_t f = 0; f < durations.size() && f < holds.size(); ++f)
        holds[f] = std::max(1, round_half_even(double(durations[f]) / double(base)));
    return holds;
}

// Keeps the file's colour when it parses and is bright enough, else takes a fallback by the tag's
// position, wrapping after the eighth: tag 9 gets entry 1, "#44aa66".
QString tag_color(const QString& color, int t) {
    const QColor c(color);
    const double luma = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    if (c.isValid() && luma >= LUMA_THRESHOLD) return color;
    return QString::fromLatin1(FALLBACK_TAG_COLORS[size_t(t) % FALLBACK_TAG_COLORS.size()]);
}

Result<ImportedDocument> ase_import_document(const AseFile& af, const FrameList& like) {
    using R = Result<ImportedDocument>;
    const int N = static_cast<int>(af.layers.size());
    // Every picture is packed as it is made, so the bound is the one a
    // project being opened keeps.
    if (QString e = check_layer_budget(af.present_pictures(), af.W, af.H); !e.isEmpty()) return R::fail(e);

    const int F = af.frames;
    // Held in an optional so that construction, which allocates the blank, also happens inside the
    // try.
    std::optional<ImportedDocument> d;
    try {
        d.emplace(like, af.W, af.H);
        d->cells = ImportedDocument::layered_cells(N);
        const int layers = ImportedDocument::layer_count(d->cells);
        // Needs the cells set above, and must come before the loop, which indexes layer_visible
        // and layer_opacity by slot.
        d->complete_lists();
        // Cell i takes the file's layer N - 1 - i.
        for (int i = 0; i < N; ++i) {
            const AseLayerInfo& info = af.layers[size_t(N - 1 - i)];
            d->layer_visible[d->cells[size_t(i)].shadow] = info.visible;
            // The label is for show; the blend mode is stored under the cell's own name, so two
            // layers of the same name do not clash.
            if (!info.name.isEmpty()) d->cells[size_t(i)].label = info.name;
            d->set_cell_look(i, ase_blend_word(info.blend), info.opacity / 255.0);
        }
        // Frame by frame, so each frame is stored once and packed once; a
        // linked cel shares the image of the frame before.
        std::vector<const AseCel*> last_cel(static_cast<size_t>(N), nullptr);
        // One remembered image per cell. A frame without a cel does not clear it, so a later frame
        // that links to the same cel still reuses it.
        std::vector<QImage> last_image(static_cast<size_t>(N));
        for (int f = 0; f < F; ++f) {
            d->add_frame(layers);
            for (int i = 0; i < N; ++i) {
                const AseCel* cel = af.cels[size_t(N - 1 - i)][size_t(f)].get();
                // No cel here: the layer stays the blank that add_frame put in.
                if (!cel) continue;
                // Links are recognised by pointer: the same AseCel object means the same picture,
                // so it is neither decoded nor converted again.
                if (cel != last_cel[size_t(i)]) {
                    auto pixels = af.cel_pixels(*cel);
                    if (!pixels) return R::fail(pixels.error);
                    last_image[size_t(i)] = cel_layer(*cel, *pixels, af.W, af.H, d->blank());
                    // A null image means a failed allocation; thrown, it ends in the same memory
                    // message as the other allocations in this try.
                    if (last_image[size_t(i)].isNull()) throw std::bad_alloc();
                    last_cel[size_t(i)] = cel;
                }
                d->set_layer(f, d->cells[size_t(i)].shadow, last_image[size_t(i)]);
            }
        }
        // The second call is for the frames: it gives each an empty undo and redo history, which
        // add_frame does not, and keeps the visibilities and opacities already set.
        d->complete_lists();
        const std::vector<int> holds = holds_from_durations(af.frame_durations, F);
        for (int f = 0; f < F; ++f) d->frame_hold[f] = holds[size_t(f)];
        for (size_t t = 0; t < af.tags.size(); ++t) {
            const AseTagInfo& tag = af.tags[t];
            // Ids are the tag's position plus 1, so the first tag is 1.
            const TagId id = qint64(t + 1);
            d->frame_tag_defs.insert_or_assign(id, TagDef{tag.name, tag_color(tag.color, int(t))});
            // Tag ranges are inclusive and cut to the frames there are: 7 to 12 in a file of 10
            // frames marks 7, 8 and 9. A frame holds one tag, so where ranges overlap the later
            // tag wins.
            for (int f = std::max(0, tag.from); f <= std::min(tag.to, F - 1); ++f) d->frame_tag_map[f] = id;
        }
    } catch (const std::bad_alloc&) {
        return R::fail(import_memory_error());
    }
    return R::ok(std::move(*d));
}

void import_ase(MainWindow& mw) {
    const QString path = prompt().open_file(&mw, QStringLiteral("Asepriteファイルを開く"), QString(),
                                            QStringLiteral("Aseprite (*.ase *.aseprite);;すべて (*)"));
    if (path.isEmpty()) return;

    // Outlives the block below, which ends the raw buffer and the parse result before the
    // document's pictures are made.
    std::optional<AseFile> file;
    {
        auto raw = read_whole_file(path, format_budget::MAX_FILE_BYTES);
        if (!raw) return read_error(mw, raw.error);
        auto parsed = parse_ase_file(*raw, ASE_PALETTE_LIMIT);
        if (!parsed) return read_error(mw, parsed.error);
        file = std::move(parsed.value);
    }
    const AseFile& af = *file;
    const int N = static_cast<int>(af.layers.size());
    // Must come before the install, which may take the first cell of the new document and so needs
    // at least one.
    if (N == 0 || af.frames == 0) {
        prompt().message(MessageKind::Warning, &mw, QStringLiteral("インポート"),
                         QStringLiteral("レイヤーが見つかりませんでした。"));
        return;
    }
    Canvas& c = *mw.canvas;
    // The open document only lends its frame storage as a pattern here; up to this point nothing
    // in it has changed, so a failure can simply return.
    auto built = ase_import_document(af, c.frames);
    if (!built) return read_error(mw, built.error);
    const int F = af.frames;
    // Only once the new document exists: a refused file leaves the stroke in hand alone. It must
    // also precede the install, while the frames it writes to are still there.
    finish_gestures(c);
    install_imported_document(c, std::move(*built));
    refresh_after_import(mw);
    project_links::set_project_fps(mw, af.fps);
    c.go_to_frame(0);
    c.update();

    QString text = QStringLiteral("%1レイヤー × %2フレーム\nタグ: %3個  FPS: %4\nサイズ: %5×%6")
                       .arg(N)
                       .arg(F)
                       .arg(af.tags.size())
                       .arg(af.fps)
                       .arg(af.W)
                       .arg(af.H);
    // A file without a palette leaves the working palette as it is.
    if (!af.palette_list.isEmpty()) {
        const Palette taken = af.palette_list.mid(0, ASE_PALETTE_LIMIT);
        set_working_palette(mw, taken);
        text += QStringLiteral("\nパレット: %1色を読み込みました").arg(taken.size());
    }
    // Comes after the frame rate and the palette, so that both are part of the state marked as
    // saved.
    mw._mark_saved();
    prompt().message(MessageKind::Information, &mw, QStringLiteral("ASEインポート完了"), text);
}
