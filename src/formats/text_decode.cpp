/*
 * Turns UTF-8 bytes into UTF-16 in one forward pass, where the lead byte fixes the sequence length
 * and the range its second byte may take. Bad input never stops the pass: it yields a replacement
 * character and decoding resumes at the first byte not yet used.
 */
#include "formats/text_decode.h"

QString decode_utf8_replacing(std::span<const uint8_t> s) {
    QString out;
    out.reserve(static_cast<qsizetype>(s.size()));
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
            // Raising the lower bound rejects overlong forms: E0 80 80 would otherwise decode to
            // zero.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            // Keeps the result at or below U+10FFFF.
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.append(QChar(0xFFFD));
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < size_t(len) && i + k < n; ++k) {
            const uint8_t c = s[i + k];
            const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
            cp = cp << 6 | (c & 0x3F);
        }
        // The byte that broke the sequence is not consumed: E3 81 41 stops at k = 2, giving one
        // U+FFFD and then "A".
        if (k < size_t(len)) {
            out.append(QChar(0xFFFD));  // the valid prefix counts as one
            i += k;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += size_t(len);
    }
    return out;
}
