#pragma once
// PackBits run-length coding of PSD channel rows (compression method 1).
// The packet choices are fixed so that the bytes are reproducible: an equal
// pair at a packet start is always a run (even a run of two), a literal stops
// just before the next equal pair, and packets hold at most 128 bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/byte_writer.h"
#include "formats/format_result.h"

// The coded form of one row; never fails.
Bytes _packbits_row(std::span<const uint8_t> row_bytes);

// Appends the coded form of `n` bytes read at `row` with the given step
// between bytes (4 for one channel of RGBA pixels) and returns its length.
size_t packbits_row_append(const uint8_t* row, size_t n, size_t step, Bytes& out);

// One plane coded row by row: 2*H big-endian row byte counts and the rows,
// each padded to an even length with 0x80 (a no-op header).
struct RleChannel {
    Bytes counts;
    Bytes data;
};

// `cb` holds W*H bytes (or, with `step`, W*H pixels of which every step-th
// byte is this plane's). Fails when a coded row exceeds the 16-bit count.
Result<RleChannel> _encode_rle(std::span<const uint8_t> cb, int W, int H);
Result<RleChannel> encode_rle_strided(const uint8_t* cb, int W, int H, size_t step);

// Decodes one PackBits row into at most `expected` bytes at `out`. Returns
// the bytes produced (fewer than `expected` when `src` ends first), or -1
// when the data end right after a repeat header before the row is full.
// Bytes after the row is full are never looked at.
int64_t psd_rle_decode_into(std::span<const uint8_t> src, uint8_t* out, size_t expected);
