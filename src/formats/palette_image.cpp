/*
 * Draws a palette as a grid of tiles, encodes that grid as PNG in memory, and builds a palette
 * from a picture. The way back counts pixels and knows nothing of tiles, so entry order is not
 * kept.
 */
#include "formats/palette_image.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QPainter>

#include "formats/palette_colors.h"

namespace {
constexpr int TILE = 24, COLS = 9;
}

QImage palette_image(const Palette& palette) {
    // Rounds up: 10 entries need (10 + 8) / 9 = 2 rows. An empty palette gives 0 rows and a null
    // image, which palette_image_png reports as an error.
    const int rows = (static_cast<int>(palette.size()) + COLS - 1) / COLS;
    QImage img(TILE * COLS, TILE * rows, QImage::Format_ARGB32);
    img.fill(QColor("#000000"));
    QPainter p(&img);
    for (int i = 0; i < palette.size(); ++i) {
        const QColor c(palette[i].color);
        p.fillRect(TILE * (i % COLS), TILE * (i / COLS), TILE, TILE,
                   QColor(c.red(), c.green(), c.blue()));
    }
    // The painter must let go of img before it is returned.
    p.end();
    return img;
}

Result<QByteArray> palette_image_png(const Palette& palette) {
    const QImage img = palette_image(palette);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "PNG");
    if (img.isNull() || !w.write(img))
        return Result<QByteArray>::fail(QStringLiteral("パレット画像を作れませんでした: ") + w.errorString());
    return Result<QByteArray>::ok(std::move(bytes));
}

Palette palette_from_image(const QImage& img, int limit) {
    Palette out;
    for (const ColorCount& c : image_color_counts(img, 0, limit)) {
        const QString hex = palette_hex(int(c.rgb >> 16) & 255, int(c.rgb >> 8) & 255, int(c.rgb) & 255);
        out.push_back({hex, hex});
    }
    return out;
}
