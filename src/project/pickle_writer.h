#pragma once
// Writes one pickle stream at protocol 4 with the standard pickler's
// choices, so the output is what Python's own `pickle.dumps(value, 4)` gives
// for the same value:
//  - every text, byte string, list, map and pair is memoised (MEMOIZE) and
//    a later appearance of the same object is a BINGET / LONG_BINGET. Texts
//    are the same object when they are equal; byte strings when they share
//    one buffer (implicitly shared QByteArrays);
//  - a list or map of one item uses APPEND / SETITEM; longer ones go in
//    MARK ... APPENDS / SETITEMS batches of at most 1000;
//  - the stream after PROTO is cut into FRAME blocks, each closed once it
//    holds 64 KiB or more at the start of a value; a text or byte string of
//    64 KiB or more is written outside any frame.
//
// Values are written depth-first as the caller calls the put_* functions;
// containers take their size and a callback that writes item i.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

class PickleWriter {
public:
    // `reserve`: expected stream size, to avoid regrowing a large buffer.
    explicit PickleWriter(qsizetype reserve = 0);

    void put_none();
    void put_bool(bool v);
    void put_int(int64_t v);
    void put_float(double v);
    void put_str(const QString& s);
    void put_bytes(const QByteArray& b);

    // item(i) writes the i-th item with one put_* call.
    template <class Item>
    void put_list(size_t n, Item&& item) {
        begin_value();
        write_op(EMPTY_LIST);
        memoize();
        batches(n, item, APPEND, APPENDS);
    }
    // entry(i) writes the i-th key and then its value.
    template <class Entry>
    void put_dict(size_t n, Entry&& entry) {
        begin_value();
        write_op(EMPTY_DICT);
        memoize();
        batches(n, entry, SETITEM, SETITEMS);
    }
    // first() and second() each write one value.
    template <class First, class Second>
    void put_pair(First&& first, Second&& second) {
        begin_value();
        first();
        second();
        write_op(TUPLE2);
        memoize();
    }

    // Ends the stream with STOP and hands it over; the writer is spent.
    QByteArray finish();

private:
    enum : uint8_t {
        MARK = '(', EMPTY_LIST = ']', EMPTY_DICT = '}', APPEND = 'a', APPENDS = 'e',
        SETITEM = 's', SETITEMS = 'u', TUPLE2 = 0x86,
    };
    static constexpr int BATCH = 1000;

    template <class Item>
    void batches(size_t n, Item& item, uint8_t one, uint8_t many) {
        if (n == 1) {
            item(size_t(0));
            write_op(one);
            return;
        }
        for (size_t start = 0; start < n; start += BATCH) {
            write_op(MARK);
            const size_t end = std::min(n, start + static_cast<size_t>(BATCH));
            for (size_t i = start; i < end; ++i) item(i);
            write_op(many);
        }
    }

    void begin_value();               // closes the frame once it is full
    void write_op(uint8_t code) { out_.append(static_cast<char>(code)); }
    void write_uint(uint64_t v, int bytes);  // little-endian
    void memoize();
    void write_get(uint32_t index);
    // Header and payload of a text or byte string, in a frame or, from
    // 64 KiB, between frames.
    void write_sized(uint8_t short_op, uint8_t op4, uint8_t op8, const char* data, qsizetype n);
    void start_frame();
    void end_frame();

    QByteArray out_;
    qsizetype frame_start_ = -1;  // where the current frame's 9-byte header sits
    uint32_t memo_next_ = 0;
    QHash<QString, uint32_t> str_memo_;
    QHash<std::pair<const char*, qsizetype>, uint32_t> bytes_memo_;
};
