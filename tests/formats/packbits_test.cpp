/*
 * Pins the PackBits coder to exact bytes and feeds coded rows to the PSD decoder. A header of 0 to
 * 127 announces that many plus one literal bytes, 129 to 255 repeats the next byte 257 minus
 * header times, and 0x80 does nothing. _packbits_row codes one row; _encode_rle does so for each
 * row of a plane and returns the rows' lengths beside the data.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/packbits.h"
#include "formats/psd_reader.h"

namespace {

using V = std::vector<uint8_t>;

V rep(size_t n, uint8_t v) { return V(n, v); }
V no_equal_neighbours(size_t n) {
    V v(n);
    // Odd positions get 0x20 to 0x26 and even ones 0x90 to 0x94; the ranges don't meet, so no run
    // can form.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 2 ? 0x20 + i % 7 : 0x90 + i % 5);
    return v;
}
V cat(std::initializer_list<V> parts) {
    V out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct RowCase {
    const char* name;
    V row;
    V coded;
};

const uint8_t A = 0x11, Bv = 0x22, C = 0x33;

// Runs are cut at 128 bytes: 300 becomes 128, 128 and 44, the last with header 257 - 44 = 213,
// 0xD5. A single byte left over, as in run_129, is coded as a literal.
std::vector<RowCase> row_cases() {
    return {
        {"empty", {}, {}},
        {"single", {A}, {0x00, A}},
        {"two_different", {A, Bv}, {0x01, A, Bv}},
        {"three_different", {A, Bv, C}, {0x02, A, Bv, C}},
        {"pair_inside", {A, Bv, Bv, C}, {0x00, A, 0xFF, Bv, 0x00, C}},
        {"two_runs", {A, A, Bv, Bv, Bv}, {0xFF, A, 0xFE, Bv}},
        {"run_129", rep(129, A), {0x81, A, 0x00, A}},
        {"run_130", rep(130, A), {0x81, A, 0xFF, A}},
        {"run_300", rep(300, A), {0x81, A, 0x81, A, 0xD5, A}},
        {"run_128", rep(128, A), {0x81, A}},
        {"ends_after_pair", {A, A, Bv}, {0xFF, A, 0x00, Bv}},
    };
}

TEST(PackBits, RowsCodeToTheirFixedBytes) {
    for (const auto& c : row_cases()) {
        EXPECT_EQ(_packbits_row(c.row), c.coded) << c.name;
        // Every coded row decodes back to the row.
        V back(c.row.size());
        EXPECT_EQ(psd_rle_decode_into(c.coded, back.data(), back.size()), int64_t(c.row.size())) << c.name;
        EXPECT_EQ(back, c.row) << c.name;
    }
}

TEST(PackBits, LongLiteralsSplitAt128) {
    V row = no_equal_neighbours(200);
    V coded = _packbits_row(row);
    // 200 literals split into 128 and 72, each with one header byte: 129 + 73 = 202. The second
    // header sits at offset 129 and holds 72 - 1 = 0x47.
    ASSERT_EQ(coded.size(), 202u);
    EXPECT_EQ(coded[0], 0x7F);
    EXPECT_EQ(coded[129], 0x47);
    EXPECT_EQ(V(coded.begin() + 1, coded.begin() + 129), V(row.begin(), row.begin() + 128));
}

TEST(PackBits, CodedRowStaysWithinFourThirdsPlusTwo) {
    // Alternating singles and pairs are the worst case for this coder.
    V row;
    for (int i = 0; row.size() < 3000; ++i) {
        row.push_back(uint8_t(i * 2));
        row.push_back(uint8_t(i * 2 + 1));
        row.push_back(uint8_t(i * 2 + 1));
    }
    // Each three bytes x y y cost four, 00 x FF y, so 3000 bytes become 4000.
    EXPECT_LE(_packbits_row(row).size(), row.size() * 4 / 3 + 2);
}

TEST(PackBits, ChannelPadsOddRowsAndCountsEveryRow) {
    V plane = cat({{A, Bv, A, Bv}, {A, Bv, C, A}, rep(4, C)});
    // Counts take two bytes per row, high byte first, and include the 0x80 that pads an odd row to
    // even length.
    auto r = _encode_rle(plane, 4, 3);
    ASSERT_TRUE(r) << r.error.toStdString();
    // Row 1: 03 A B A B (5 bytes) + pad; row 2: 03 A B C A + pad; row 3: FD C.
    EXPECT_EQ(r->counts, (V{0, 6, 0, 6, 0, 2}));
    EXPECT_EQ(r->data, (V{0x03, A, Bv, A, Bv, 0x80, 0x03, A, Bv, C, A, 0x80, 0xFD, C}));

    auto two = _encode_rle(V{A, Bv}, 2, 1);
    EXPECT_EQ(two->data, (V{0x01, A, Bv, 0x80}));
    EXPECT_EQ(two->counts, (V{0, 4}));
}

TEST(PackBits, PlaneOfSingleRunsStillHasTwoBytesPerRow) {
    auto r = _encode_rle(rep(5 * 7, A), 5, 7);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->counts.size(), 14u);
    // A plane of width 0 still gets a zero count for each of its three rows.
    auto empty = _encode_rle(V{}, 0, 3);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->counts, V(6, 0));
    EXPECT_TRUE(empty->data.empty());
}

TEST(PackBits, RowTooLongForItsCountFails) {
    // 3-byte groups x y y code as 00 x FF y: 4 bytes per 3, past 65535 for
    // rows of about 49 thousand bytes.
    V row;
    for (int i = 0; row.size() < 50001; ++i) {
        row.push_back(uint8_t(i * 2 % 250));
        row.push_back(uint8_t(i * 2 % 250 + 1));
        row.push_back(uint8_t(i * 2 % 250 + 1));
    }
    // 16667 groups of three make 50001 bytes, which code to 66668, more than a two-byte count can
    // hold.
    auto r = _encode_rle(row, int(row.size()), 1);
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error.isEmpty());
}

TEST(PackBits, DecoderEdgeCases) {
    struct Case {
        const char* name;
        V src;
        size_t expected;
        bool ok;
        V out;
    };
    // Running out of source between packets is accepted and gives a short row, but a repeat header
    // without its value fails, unless the row is already full and the header goes unread. FD A
    // means four copies and is cut to the two the row has room for.
    const Case cases[] = {
        {"noop header skipped", {0x80, 0x01, A, Bv}, 2, true, {A, Bv}},
        {"run cut at width", {0xFD, A}, 2, true, {A, A}},
        {"extra bytes unread", {0x00, A, 0xFF}, 1, true, {A}},
        {"padding after full row", {0x01, A, Bv, 0x80}, 2, true, {A, Bv}},
        {"short source gives short row", {0x03, A, Bv}, 4, true, {A, Bv}},
        {"repeat header at end fails", {0x00, A, 0xFE}, 4, false, {}},
        {"repeat header after full row ok", {0x00, A, 0xFE}, 1, true, {A}},
    };
    for (const auto& c : cases) {
        auto r = _psd_rle_decode(c.src, c.expected);
        EXPECT_EQ(bool(r), c.ok) << c.name;
        if (r && c.ok) {
            EXPECT_EQ(V(r->begin(), r->end()), c.out) << c.name;
        }
    }
}

}  // namespace
