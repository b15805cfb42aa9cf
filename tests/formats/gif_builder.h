#pragma once
// Small GIFs made with giflib's encoder for the reader and import tests:
// each frame a rectangle of palette indices with its own control block (or
// none) and, when given, a colour table of its own.
#include <gif_lib.h>

#include <vector>

#include "format_test_support.h"

struct GifFrameSpec {
    int left, top, w, h;
    std::vector<uint8_t> indices;  // w * h, row-major
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay_cs = 10;  // hundredths; -1: no control block at all
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlace = false;
    std::vector<GifColorType> local_palette;  // empty: the screen's colour table
};

// `n` indices of `v`.
inline std::vector<uint8_t> fill(int n, uint8_t v) { return std::vector<uint8_t>(size_t(n), v); }

// The screen's colour table: black, red, green, blue.
inline const GifColorType GIF_PALETTE[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

inline QByteArray make_gif(int W, int H, const std::vector<GifFrameSpec>& frames) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("g.gif").toLocal8Bit();
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.constData(), false, &err);
    EXPECT_TRUE(gif);
    ColorMapObject* map = GifMakeMapObject(4, GIF_PALETTE);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, W, H, 8, 0, map);
    for (const auto& f : frames) {
        if (f.delay_cs >= 0) {
            GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        // giflib wants a power of two colours in a table.
        ColorMapObject* local = nullptr;
        if (!f.local_palette.empty()) {
            int n = 2;
            while (n < int(f.local_palette.size())) n *= 2;
            std::vector<GifColorType> colours = f.local_palette;
            colours.resize(size_t(n), GifColorType{0, 0, 0});
            local = GifMakeMapObject(n, colours.data());
        }
        EGifPutImageDesc(gif, f.left, f.top, f.w, f.h, f.interlace, local);
        if (local) {
            GifFreeMapObject(local);
            // giflib forgets its copy when the next image has no table of
            // its own; it is written out already.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        // Interlaced rows go in pass order.
        std::vector<int> order;
        if (f.interlace) {
            for (int p : {0, 4, 2, 1})
                for (int y = p; y < f.h; y += (p == 0 || p == 4) ? 8 : p == 2 ? 4 : 2) order.push_back(y);
        } else {
            for (int y = 0; y < f.h; ++y) order.push_back(y);
        }
        for (int y : order) {
            std::vector<GifPixelType> row(f.indices.begin() + y * f.w, f.indices.begin() + (y + 1) * f.w);
            EGifPutLine(gif, row.data(), f.w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return read_file(dir.filePath("g.gif"));
}
