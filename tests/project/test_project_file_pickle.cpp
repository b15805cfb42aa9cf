// The pickle layer of the project file: what the writer emits and what the
// restricted reader accepts and refuses.
#include <gtest/gtest.h>

#include <cctype>

#include <climits>
#include <cstring>

#include "project/pickle_reader.h"
#include "project/pickle_writer.h"
#include "test_project_file_fixture.h"

using namespace std::string_literals;

namespace {

// "layer not bytes" -> "layer_not_bytes", for readable test names.
inline std::string test_name(const char* what) {
    // GoogleTest accepts only ASCII letters, digits and underscores in these names, so "GLOBAL
    // os.system" becomes "GLOBAL_os_system". Labels that differ only in punctuation would end up
    // with the same name, and names within a suite must be unique.
    std::string s;
    // The cast matters because isalnum has undefined behaviour for a negative char, which a
    // non-ASCII byte can be.
    for (const char* p = what; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// EXPECT does not stop the test, so after a failed read this returns an empty reference. Callers
// have to check it with ASSERT_TRUE before dereferencing it.
PickleRef read_ok(const QByteArray& s) {
    auto r = read_pickle(s);
    EXPECT_TRUE(r.has_value()) << r.error.toStdString();
    return r ? *r : PickleRef();
}

QString read_error(const QByteArray& s) {
    auto r = read_pickle(s);
    EXPECT_FALSE(r.has_value());
    return r.error;
}

// The values sit on both sides of each width limit: K holds one unsigned byte, M two unsigned
// bytes, J a signed 32-bit number and 0x8a a number with its own length byte. That is why -1 needs
// J although it is small, and INT32_MAX + 1 moves on to 0x8a.
TEST(PickleWriter, IntegersTakeTheShortestOpcodeAndReadBack) {
    struct Case {
        int64_t v;
        uint8_t op;
    } cases[] = {{0, 'K'},           {255, 'K'},          {256, 'M'},
                 {65535, 'M'},       {65536, 'J'},        {-1, 'J'},
                 {INT32_MIN, 'J'},   {INT32_MAX, 'J'},    {int64_t(INT32_MAX) + 1, 0x8a},
                 {INT64_MIN, 0x8a},  {INT64_MAX, 0x8a},   {-(int64_t(1) << 40), 0x8a}};
    for (const auto& c : cases) {
        PickleWriter w;
        w.put_int(c.v);
        QByteArray s = w.finish();
        // PROTO 4, then the opcode, inside a frame once there are 4 bytes.
        ASSERT_GE(s.size(), 4);
        // 0x95 opens a frame: 2 bytes of PROTO, the opcode and an 8-byte length put the first
        // framed byte at 11. For 0 the content is K, one byte and STOP, 3 bytes in all, so no
        // frame is written and the opcode is at 2.
        const int at = static_cast<uint8_t>(s[2]) == 0x95 ? 11 : 2;
        EXPECT_EQ(static_cast<uint8_t>(s[at]), c.op) << c.v;
        PickleRef v = read_ok(s);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind, PickleKind::Int);
        EXPECT_EQ(v->integer, c.v);
    }
}

TEST(PickleWriter, RepeatedTextIsWrittenOnceAndReferredBack) {
    PickleWriter w;
    w.put_list(3, [&](size_t) { w.put_str(QStringLiteral("name")); });
    QByteArray s = w.finish();
    EXPECT_EQ(s.count("name"), 1);
    EXPECT_TRUE(s.contains("h\x01h\x01"));  // BINGET 1 twice (the list is memo 0)
    PickleRef v = read_ok(s);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->items.size(), 3u);
    EXPECT_EQ(v->items[2]->text(), QStringLiteral("name"));
}

TEST(PickleWriter, LongListsGoInBatchesOfAThousand) {
    // The sizes cover the special cases: nothing to append for 0, a single APPEND ('a') for 1, and
    // from 2 on one APPENDS ('e') per started thousand. For 1001 that is (1001 + 999) / 1000 = 2,
    // for 2500 it is 3.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(1000), size_t(1001), size_t(2500)}) {
        PickleWriter w;
        // Values stay within 0 to 6 so that no number byte can be mistaken for 'a' or 'e' in the
        // counts below.
        w.put_list(n, [&](size_t i) { w.put_int(static_cast<int64_t>(i % 7)); });
        const QByteArray full = w.finish();
        // The frame length could itself contain the byte of 'a' or 'e', so it is cut off first.
        // The empty list gives a stream shorter than 11 bytes; mid() then returns an empty array
        // and both counts are 0, as expected.
        const QByteArray s = full.mid(11);  // past PROTO and the frame header
        size_t appends = static_cast<size_t>(s.count('e'));
        EXPECT_EQ(appends, n <= 1 ? 0 : (n + 999) / 1000) << n;
        EXPECT_EQ(static_cast<size_t>(s.count('a')), n == 1 ? 1u : 0u) << n;
        PickleRef v = read_ok(full);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->items.size(), n);
    }
}

TEST(PickleWriter, LargeByteStringsStandOutsideFrames) {
    QByteArray big(70000, 'x');
    PickleWriter w;
    w.put_list(2, [&](size_t i) { w.put_bytes(i ? big : QByteArray("small")); });
    QByteArray s = w.finish();
    // PROTO, FRAME(len) [EMPTY_LIST MEMOIZE MARK C.. MEMOIZE], then BINBYTES outside.
    EXPECT_EQ(static_cast<uint8_t>(s[2]), 0x95);
    // Searching for the opcode together with its little-endian length avoids a chance match on a
    // lone 'B'.
    const qsizetype bb = s.indexOf(QByteArray("B") + QByteArray::fromStdString(le(70000, 4)));
    ASSERT_GT(bb, 0);
    uint64_t first_frame = 0;
    // The frame length is little-endian in bytes 3 to 10, so it is put together from the last byte
    // down.
    for (int i = 7; i >= 0; --i) first_frame = (first_frame << 8) | static_cast<uint8_t>(s[3 + i]);
    // Frame content starts at 11, so this holds only if the frame ends right where BINBYTES
    // begins. Here the content is 3 opcodes, 7 bytes for "small" and a MEMOIZE, 11 in all, which
    // puts the big string at 22.
    EXPECT_EQ(static_cast<qsizetype>(first_frame), bb - 11);
    PickleRef v = read_ok(s);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->items[1]->data, big);
}

TEST(PickleReader, ReadsPlainValuesOfEveryKind) {
    // {"a": [None, True, False, 1.5, (b"z",), ()], 7: "é"}
    std::string body = std::string("}\x94(") + short_str("a") + "\x94]\x94(NN\x88\x89G" +
                       std::string("\x3f\xf8\0\0\0\0\0\0", 8) + short_bytes("z") + "\x94\x85\x94)e" +
                       "K\x07" + short_str("\xc3\xa9") + "\x94u.";
    // The inner list starts with two None values, so True is item 2 and the float item 4. The
    // float's bytes are big-endian and contain NULs, hence the explicit length of 8 when the body
    // is built.
    PickleRef v = read_ok(pk(body));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->kind, PickleKind::Dict);
    const PickleValue* a = v->find("a");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->items.size(), 7u);
    EXPECT_EQ(a->items[2]->kind, PickleKind::Bool);
    EXPECT_TRUE(a->items[2]->boolean);
    EXPECT_DOUBLE_EQ(a->items[4]->real, 1.5);
    EXPECT_EQ(a->items[5]->kind, PickleKind::Tuple);
    EXPECT_EQ(a->items[5]->items[0]->data, QByteArray("z"));
    EXPECT_EQ(a->items[6]->items.size(), 0u);
    // A map keeps keys and values alternating in one items array: entry i has its key at 2i and
    // its value at 2i + 1, so 3 is the value of the second entry.
    EXPECT_EQ(v->items[3]->text(), QStringLiteral("é"));
}

TEST(PickleReader, LaterValueOfARepeatedKeyWinsInTheFirstPlace) {
    // {1: "x", True: "y"} is one entry in Python: 1 == True.
    PickleRef v = read_ok(pk(std::string("}(K\x01") + short_str("x") + "\x88" + short_str("y") + "u."));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->dict_size(), 1u);
    EXPECT_EQ(v->items[0]->kind, PickleKind::Int);
    EXPECT_EQ(v->items[1]->text(), QStringLiteral("y"));
}

// Small maps are searched in order and larger ones through an index: keys
// are the same keys either way, on both sides of the size where the index
// is made.
TEST(PickleReader, RepeatedKeysFindTheirFirstPlaceInMapsOfEverySize) {
    // BINFLOAT is big-endian, unlike the integer opcodes, so le() cannot be used and the high byte
    // goes first.
    auto binfloat = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        std::string s = "G";
        for (int i = 7; i >= 0; --i) s += static_cast<char>((bits >> (8 * i)) & 0xff);
        return s;
    };
    for (int n : {1, 3, int(PickleValue::INDEX_FROM), int(PickleValue::INDEX_FROM) + 1, 40}) {
        // {0: "k0", "k0": "t0", ...}, then k as k.0 (and 1 as True) with "y",
        // and b"k0" beside "k0".
        std::string body = "}(";
        // This first SETITEMS makes two entries per k, the integer k and the text "k<k>", so 2n
        // entries. K carries one byte, which is enough for k up to 39.
        for (int k = 0; k < n; ++k) {
            const std::string name = "k" + std::to_string(k);
            body += "K" + std::string(1, static_cast<char>(k)) + short_str(name) + short_str(name) + short_str("t" + std::to_string(k));
        }
        body += "u(";
        // These keys equal the integers already present, so they must replace values without
        // adding entries.
        for (int k = 0; k < n; ++k) body += (k == 1 ? std::string("\x88") : binfloat(k)) + short_str("y");
        body += short_bytes("k0") + short_str("bytes") + "u.";
        PickleRef v = read_ok(pk(body));
        ASSERT_TRUE(v) << n;
        // Only b"k0" is new in the second batch, because bytes and text are different keys even
        // with the same characters. With n = 3 that makes 7 entries.
        ASSERT_EQ(v->dict_size(), static_cast<size_t>(2 * n + 1)) << n;
        for (int k = 0; k < n; ++k) {
            // Two entries per k take four items, so the integer key k is at 4k and its value at 4k
            // + 1. For k = 2, item 8 is still the Int although 2.0 came later, and item 9 is now
            // "y".
            const PickleValue* key = v->items[static_cast<size_t>(4 * k)].get();
            EXPECT_EQ(key->kind, PickleKind::Int) << n << " " << k;  // the first key object stays
            EXPECT_EQ(v->items[static_cast<size_t>(4 * k + 1)]->text(), QStringLiteral("y")) << n << " " << k;
            const PickleValue* t = v->find(("k" + std::to_string(k)).c_str());
            ASSERT_TRUE(t) << n << " " << k;
            EXPECT_EQ(t->text(), QStringLiteral("t%1").arg(k));
        }
        EXPECT_EQ(v->items.back()->text(), QStringLiteral("bytes"));
        // "k" is a prefix of the text keys, so a lookup that did not compare whole keys would show
        // here.
        EXPECT_EQ(v->find("k"), nullptr);
    }
}

// Protocol 2 has no opcode for bytes, so they arrive as a call of _codecs.encode on a Latin-1
// text, and empty ones as a call of bytes with no arguments. The text's UTF-8 bytes c2 80 62 must
// come back as the two bytes 80 62. The literals carry the s suffix because they contain NULs, and
// are split after \x80 because the following b would be read as a hex digit.
TEST(PickleReader, AcceptsProtocolTwoSpellingOfByteStrings) {
    // What Python writes for [b"abc", b""] at protocol 2.
    QByteArray s = pk("]q\x00(c_codecs\nencode\nq\x01X\x03\x00\x00\x00\xc2\x80" "bq\x02X\x06\x00\x00\x00latin1q\x03\x86q\x04Rq\x05"s +
                          "c__builtin__\nbytes\nq\x06)Rq\x07" "e."s,
                      2);
    PickleRef v = read_ok(s);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->items.size(), 2u);
    EXPECT_EQ(v->items[0]->kind, PickleKind::Bytes);
    EXPECT_EQ(v->items[0]->data, QByteArray("\x80" "b"));
    EXPECT_EQ(v->items[1]->kind, PickleKind::Bytes);
    EXPECT_TRUE(v->items[1]->data.isEmpty());
}

// The body leaves out the PROTO header, which pk() adds from proto. It is a std::string because
// many bodies contain NUL bytes.
struct Refused {
    const char* what;
    std::string body;
    int proto;
};
// GoogleTest finds this overload by argument type and prints the label instead of the binary body.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.what; }


class PickleReaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(PickleReaderRefuses, WithALoadError) {
    const Refused& c = GetParam();
    QString e = read_error(pk(c.body, c.proto));
    EXPECT_FALSE(e.isEmpty()) << c.what;
}

// X is the text opcode with a 4-byte length, which protocol 2 has, unlike the \x8c of short_str().
// The encode cases below combine these two strings so that only the protocol, codec or text
// differs from an accepted call.
const std::string kShortLatin = "X\x01\x00\x00\x00" "a"s;
const std::string kLatin1 = "X\x06\x00\x00\x00latin1"s;

// Besides forbidden opcodes, the rows cover broken structure and sizes. Lengths such as 2^62 check
// that a size is compared with the bytes left before it is used, and 0xffffffff is -1 when LONG4
// reads it as signed. In the text rows, c3 lacks its continuation byte and ed a0 80 would be
// U+D800.
INSTANTIATE_TEST_SUITE_P(
    Streams, PickleReaderRefuses,
    ::testing::Values(
        Refused{"GLOBAL os.system", "cos\nsystem\n"s + short_str("ls"s) + "\x85R."s, 4},
        Refused{"GLOBAL at protocol 2", "cposix\nsystem\nq\x00X\x02\x00\x00\x00lsq\x01\x85q\x02R."s, 2},
        Refused{"GLOBAL builtins.eval at protocol 2", "c__builtin__\neval\n"s + kShortLatin + "\x85R."s, 2},
        Refused{"encode marker outside protocol 2", "c_codecs\nencode\n"s + kShortLatin + kLatin1 + "\x86R."s, 3},
        Refused{"encode with another codec", "c_codecs\nencode\n"s + kShortLatin + "X\x05\x00\x00\x00rot13\x86R."s, 2},
        Refused{"encode of a text beyond Latin-1", "c_codecs\nencode\nX\x03\x00\x00\x00\xe3\x81\x82"s + kLatin1 + "\x86R."s, 2},
        Refused{"REDUCE on a plain value", "]\x29R."s, 4},
        Refused{"STACK_GLOBAL", short_str("os"s) + short_str("system"s) + "\x93."s, 4},
        Refused{"BUILD", "}}b."s, 4},
        Refused{"INST", "(ios\nsystem\n."s, 4},
        Refused{"OBJ", "(]o."s, 4},
        Refused{"NEWOBJ", "])\x81."s, 4},
        Refused{"NEWOBJ_EX", "])}\x92."s, 4},
        Refused{"EXT1", "\x82\x01."s, 4},
        Refused{"EXT2", "\x83\x01\x00."s, 4},
        Refused{"EXT4", "\x84\x01\x00\x00\x00."s, 4},
        Refused{"PERSID", "P1\n."s, 4},
        Refused{"BINPERSID", "K\x01Q."s, 4},
        Refused{"NEXT_BUFFER", "\x97."s, 5},
        Refused{"READONLY_BUFFER", "N\x98."s, 5},
        Refused{"BYTEARRAY8", "\x96"s + le(1, 8) + "x."s, 5},
        Refused{"protocol 1", "N."s, 1},
        Refused{"protocol 6", "N."s, 6},
        Refused{"memo index never stored", "]h\x00."s, 4},
        Refused{"memo index out of range", "]\x94j\x05\x00\x00\x00."s, 4},
        Refused{"memo put leaving a gap", "]q\x05."s, 2},
        Refused{"map key that is a list", "}]]s."s, 4},
        Refused{"map key that is a map", "}}K\x01s."s, 4},
        Refused{"tuple key holding a list", "}]\x85K\x01s."s, 4},
        Refused{"APPEND onto nothing", "K\x01"s "a."s, 4},
        Refused{"APPEND across a mark", "](K\x01"s "a."s, 4},
        Refused{"APPENDS without mark", "]K\x01"s "e."s, 4},
        Refused{"SETITEMS with odd count", "}(K\x01u."s, 4},
        Refused{"APPEND to a map", "}K\x01"s "a."s, 4},
        Refused{"list appended into itself", "]\x94h\x00"s "a."s, 4},
        Refused{"changing a list after it was placed", "]]\x94"s "ah\x00K\x01"s "a."s, 4},
        Refused{"STOP with two values", "NN."s, 4},
        Refused{"STOP with open mark", "(N."s, 4},
        Refused{"STOP on empty stack", "."s, 4},
        Refused{"invalid UTF-8 text", std::string("\x8c\x02\xc3\x28."s), 4},
        Refused{"surrogate in UTF-8", std::string("\x8c\x03\xed\xa0\x80."s), 4},
        Refused{"BINUNICODE8 longer than the stream", "\x8d"s + le(uint64_t(1) << 62, 8) + "x."s, 4},
        Refused{"BINBYTES longer than the stream", "B"s + le(0xffffffffu, 4) + "x."s, 4},
        Refused{"FRAME longer than the stream", "\x95"s + le(uint64_t(1) << 40, 8) + "N."s, 4},
        Refused{"LONG4 of negative length", "\x8b"s + le(0xffffffffu, 4) + "."s, 4},
        Refused{"LONG4 longer than the stream", "\x8b"s + le(0x7fffffffu, 4) + ".."s, 4},
        Refused{"second PROTO", "\x80\x04N."s, 4},
        Refused{"no STOP", "N"s, 4}),
    [](const ::testing::TestParamInfo<Refused>& info) { return test_name(info.param.what); });

TEST(PickleReader, RefusesAStreamWithoutProto) {
    EXPECT_FALSE(read_error(QByteArray("N.")).isEmpty());
    EXPECT_FALSE(read_error(QByteArray()).isEmpty());
}

TEST(PickleReader, NamesTheRefusedGlobal) {
    QString e = read_error(pk("cos\nsystem\n" + short_str("ls") + "\x85R."));
    EXPECT_TRUE(e.contains(QStringLiteral("os.system"))) << e.toStdString();
}

TEST(PickleReader, EveryTruncationOfAValidStreamIsRefused) {
    PickleWriter w;
    w.put_dict(2, [&](size_t i) {
        w.put_str(i ? QStringLiteral("list") : QStringLiteral("n"));
        // The byte strings are 0, 300 and 600 long, on both sides of the 255 that a one-byte
        // length can hold, so cuts also fall inside longer length fields and data.
        if (i) w.put_list(3, [&](size_t k) { w.put_bytes(QByteArray(static_cast<int>(k) * 300, 'q')); });
        else w.put_int(-5);
    });
    QByteArray s = w.finish();
    // Without this check the loop below would also pass for a stream that was refused at full
    // length.
    ASSERT_TRUE(read_pickle(s).has_value());
    for (qsizetype n = 0; n < s.size(); ++n)
        EXPECT_FALSE(read_pickle(s.left(n)).has_value()) << n;
    // Bytes after STOP are not read.
    EXPECT_TRUE(read_pickle(s + QByteArray("\xff garbage")).has_value());
}

TEST(PickleReader, NestingIsLimited) {
    // Opens depth lists, then appends each one into the list below it: depth 3 gives "]]]aa.",
    // which is [[[]]]. The two calls pin the limit at 8 levels.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth; ++i) body += "]";
        for (int i = 1; i < depth; ++i) body += "a";
        return pk(body + ".");
    };
    EXPECT_TRUE(read_pickle(nested(8)).has_value());
    EXPECT_FALSE(read_error(nested(9)).isEmpty());
}

TEST(PickleReader, SharedValuesCountOncePerUse) {
    // A thousand ints, a thousand references to that list, a thousand
    // references to that: 6 KB of stream that would expand to 10^9 values.
    std::string body;
    // Each list is memoized after it is filled, as memo 0 and then memo 1. Counting one per value
    // plus its contents gives 1001, then 1 + 1000 * 1001 = 1001001, then about 10^9, so the total
    // has to be kept by arithmetic and not by walking the result.
    body += "]("s;
    for (int i = 0; i < 1000; ++i) body += "K\x01"s;
    body += "e\x94]("s;
    for (int i = 0; i < 1000; ++i) body += "h\x00"s;
    body += "e\x94]("s;
    for (int i = 0; i < 1000; ++i) body += "h\x01"s;
    body += "e."s;
    QString e = read_error(pk(body));
    // The text means "too many", which tells this limit apart from other load errors.
    EXPECT_TRUE(e.contains(QStringLiteral("多すぎ"))) << e.toStdString();

    // [inner, inner] with one shared inner list weighs 3.
    auto r = read_pickle(pk("](]\x94h\x00" "e."s));
    // One for the outer list and one for each of the two uses of the empty inner list. The literal
    // is split because \x00e would be read as a single hex escape.
    ASSERT_TRUE(r.has_value()) << r.error.toStdString();
    EXPECT_EQ((*r)->weight, 3);
}

TEST(PickleReader, ManyMemoReferencesOnTheStackAreCounted) {
    PickleLimits small;
    small.max_values = 1000;
    // None of the references is placed in a container, so counting only on append would miss them.
    // The stream also ends with many values on the stack, which is an error of its own, so the
    // message is checked to show that the limit was what stopped it.
    std::string body = "]\x94"s;
    for (int i = 0; i < 2000; ++i) body += "h\x00"s;
    auto r = read_pickle(pk(body + "."), small);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error.contains(QStringLiteral("多すぎ"))) << r.error.toStdString();
}

}  // namespace
