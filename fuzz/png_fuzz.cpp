// Feeds arbitrary bytes to the layer PNG reader at the size the file
// declares: it must take the file or leave it to Qt's reader, never crash,
// hang or allocate beyond the budget, and a file both take must give
// exactly the same layer.
#include <QBuffer>
#include <QImageReader>
#include <libdeflate.h>
#include <cstddef>
#include <cstdint>
#include <new>

#include "app/layer_image.h"
#include "project/png_decode.h"

namespace {

QSize declared_size(const QByteArray& png) {
    if (png.size() < 24) return QSize(1, 1);
    const auto* p = reinterpret_cast<const uchar*>(png.constData()) + 16;
    auto be = [](const uchar* q) { return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3]; };
    const uint32_t w = be(p), h = be(p + 4);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return QSize(1, 1);
    return QSize(int(w), int(h));
}

// The bytes with every chunk's CRC made right, so that mutations reach the
// inflate and the row filters instead of stopping at the first CRC.
QByteArray with_right_crcs(QByteArray png) {
    for (qsizetype pos = 8; png.size() - pos >= 12;) {
        const auto* p = reinterpret_cast<const uchar*>(png.constData()) + pos;
        const uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (len > uint32_t(png.size() - pos - 12)) break;
        const uint32_t crc = libdeflate_crc32(0, p + 4, 4 + size_t(len));
        char* c = png.data() + pos + 8 + len;
        for (int i = 0; i < 4; ++i) c[i] = char(crc >> (24 - 8 * i));
        pos += 12 + qsizetype(len);
    }
    return png;
}

void check(const QByteArray& bytes) {
    const QSize want = declared_size(bytes);
    QImage ours;
    try {
        ours = decode_png_fast(bytes, want);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (ours.isNull()) return;
    if (ours.size() != want || ours.format() != LAYER_FORMAT) __builtin_trap();
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage qt;
    // libdeflate takes a few deflate streams zlib refuses (a fixed-code
    // block's length symbols 286 and 287, for one); their contents still
    // pass the Adler-32 check. Where Qt's reader gives a layer, it is ours.
    if (!reader.read(&qt)) return;
    qt.convertTo(LAYER_FORMAT);
    if (qt != ours) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    check(bytes);
    check(with_right_crcs(bytes));
    return 0;
}
