#include "project/pickle_writer.h"

#include <cstring>

namespace {
constexpr uint8_t PROTO = 0x80, FRAME = 0x95, STOP = '.', MEMOIZE = 0x94;
constexpr uint8_t BINGET = 'h', LONG_BINGET = 'j';
constexpr uint8_t NONE = 'N', NEWTRUE = 0x88, NEWFALSE = 0x89;
constexpr uint8_t BININT1 = 'K', BININT2 = 'M', BININT = 'J', LONG1 = 0x8a;
constexpr uint8_t BINFLOAT = 'G';
constexpr uint8_t SHORT_BINUNICODE = 0x8c, BINUNICODE = 'X', BINUNICODE8 = 0x8d;
constexpr uint8_t SHORT_BINBYTES = 'C', BINBYTES = 'B', BINBYTES8 = 0x8e;
constexpr qsizetype FRAME_HEADER = 9;
constexpr qsizetype FRAME_TARGET = 64 * 1024;
constexpr qsizetype FRAME_MIN = 4;
}  // namespace

PickleWriter::PickleWriter(qsizetype reserve) {
    out_.reserve(reserve + 64);
    write_op(PROTO);
    write_op(4);
    start_frame();
}

void PickleWriter::start_frame() {
    frame_start_ = out_.size();
    out_.append(FRAME_HEADER, '\0');
}

// Fills in the header of the current frame, or drops it when the frame is
// too short to be worth one (as the standard pickler does).
void PickleWriter::end_frame() {
    const qsizetype len = out_.size() - frame_start_ - FRAME_HEADER;
    if (len >= FRAME_MIN) {
        char* h = out_.data() + frame_start_;
        h[0] = static_cast<char>(FRAME);
        for (int i = 0; i < 8; ++i) h[1 + i] = static_cast<char>((uint64_t(len) >> (8 * i)) & 0xff);
    } else {
        out_.remove(frame_start_, FRAME_HEADER);
    }
    frame_start_ = -1;
}

void PickleWriter::begin_value() {
    if (out_.size() - frame_start_ - FRAME_HEADER >= FRAME_TARGET) {
        end_frame();
        start_frame();
    }
}

void PickleWriter::write_uint(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PickleWriter::memoize() {
    write_op(MEMOIZE);
    ++memo_next_;
}

void PickleWriter::write_get(uint32_t index) {
    if (index < 256) {
        write_op(BINGET);
        write_uint(index, 1);
    } else {
        write_op(LONG_BINGET);
        write_uint(index, 4);
    }
}

void PickleWriter::put_none() {
    begin_value();
    write_op(NONE);
}

void PickleWriter::put_bool(bool v) {
    begin_value();
    write_op(v ? NEWTRUE : NEWFALSE);
}

void PickleWriter::put_int(int64_t v) {
    begin_value();
    if (v >= 0 && v <= 0xff) {
        write_op(BININT1);
        write_uint(static_cast<uint64_t>(v), 1);
    } else if (v >= 0 && v <= 0xffff) {
        write_op(BININT2);
        write_uint(static_cast<uint64_t>(v), 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        write_op(BININT);
        write_uint(static_cast<uint32_t>(static_cast<int32_t>(v)), 4);
    } else {
        // Shortest two's complement, as Python's encode_long.
        const uint64_t mag = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        int bits = 0;
        for (uint64_t m = mag; m; m >>= 1) ++bits;
        int n = (bits >> 3) + 1;
        uint8_t b[9];
        const uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
        b[8] = v < 0 ? 0xff : 0;
        if (v < 0 && n > 1 && b[n - 1] == 0xff && (b[n - 2] & 0x80)) --n;
        write_op(LONG1);
        write_uint(static_cast<uint64_t>(n), 1);
        out_.append(reinterpret_cast<const char*>(b), n);
    }
}

void PickleWriter::put_float(double v) {
    begin_value();
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    write_op(BINFLOAT);
    for (int i = 7; i >= 0; --i) out_.append(static_cast<char>((bits >> (8 * i)) & 0xff));
}

void PickleWriter::write_sized(uint8_t short_op, uint8_t op4, uint8_t op8, const char* data,
                               qsizetype n) {
    if (n < 256) {
        write_op(short_op);
        write_uint(static_cast<uint64_t>(n), 1);
        out_.append(data, n);
        return;
    }
    const bool huge = static_cast<uint64_t>(n) > 0xffffffffULL;
    if (!huge && n < FRAME_TARGET) {
        write_op(op4);
        write_uint(static_cast<uint64_t>(n), 4);
        out_.append(data, n);
        return;
    }
    // Large payloads stand between frames, so a reader can take them in one piece.
    end_frame();
    write_op(huge ? op8 : op4);
    write_uint(static_cast<uint64_t>(n), huge ? 8 : 4);
    out_.append(data, n);
    start_frame();
}

void PickleWriter::put_str(const QString& s) {
    begin_value();
    auto it = str_memo_.constFind(s);
    if (it != str_memo_.cend()) {
        write_get(*it);
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    write_sized(SHORT_BINUNICODE, BINUNICODE, BINUNICODE8, utf8.constData(), utf8.size());
    str_memo_.insert(s, memo_next_);
    memoize();
}

void PickleWriter::put_bytes(const QByteArray& b) {
    begin_value();
    auto it = bytes_memo_.constFind({b.constData(), b.size()});
    if (it != bytes_memo_.cend()) {
        write_get(*it);
        return;
    }
    write_sized(SHORT_BINBYTES, BINBYTES, BINBYTES8, b.constData(), b.size());
    bytes_memo_.insert({b.constData(), b.size()}, memo_next_);
    memoize();
}

QByteArray PickleWriter::finish() {
    write_op(STOP);
    end_frame();
    return std::move(out_);
}
