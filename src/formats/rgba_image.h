#pragma once
// The pixel form exchanged with the file formats: H rows of W pixels, four
// bytes each in red, green, blue, alpha order, straight alpha, top row first.
// The bytes are implicitly shared, so handing an image around is cheap and a
// copy detaches only when written.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

struct RgbaImage {
    int w = 0;
    int h = 0;
    QByteArray bytes;  // exactly w * h * 4 bytes for a well-formed image

    // A transparent black image (every byte 0).
    static RgbaImage blank(int w, int h) {
        return RgbaImage{w, h, QByteArray(qsizetype(w) * h * 4, '\0')};
    }
    qsizetype expected_size() const { return qsizetype(w) * h * 4; }
    bool well_formed() const { return w >= 0 && h >= 0 && bytes.size() == expected_size(); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes.constData()); }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(bytes.data()); }

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};
