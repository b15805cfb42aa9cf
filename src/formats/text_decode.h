#pragma once
// UTF-8 text from file bytes, each maximal invalid subsequence replaced by
// one U+FFFD (so a name cut inside a character ends in a single U+FFFD).
#include <QString>
#include <cstdint>
#include <span>

QString decode_utf8_replacing(std::span<const uint8_t> bytes);
