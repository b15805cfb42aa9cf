#pragma once
// Append helpers for the writers: fixed-width integers in either byte order
// into a growing byte vector, and in-place patches for sizes filled in late.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "app/numeric.h"

using Bytes = std::vector<uint8_t>;

// An opacity of 0.0 to 1.0 as the byte a layer record stores (rounded half
// to even; NaN and values below 0 give 0, values above 1 give 255).
inline uint8_t opacity_byte(double opacity) {
    const double v = opacity * 255.0;
    if (!(v >= 0.0)) return 0;
    if (v > 255.0) return 255;
    return static_cast<uint8_t>(std::clamp(round_half_even(v), 0, 255));
}

inline void put_u8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void put_be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(Bytes& b, uint32_t v) {
    for (int s = 0; s <= 24; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
inline void put_bytes(Bytes& b, std::span<const uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }
inline void put_bytes(Bytes& b, const char* s, size_t n) {
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
}
inline void patch_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void patch_le16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
