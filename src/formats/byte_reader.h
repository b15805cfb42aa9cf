#pragma once
// The one bounded cursor every reader of this folder reads through. Reads
// past the end never touch memory outside the buffer: they return 0 and set
// a sticky failure that the caller checks once per group of fields:
//
//     uint32_t n = r.u32();
//     if (!r.ok() || n > r.remaining()) return fail(...);
//
// The position is 64-bit and may stand past the end (formats pass over
// sections by adding their length without a check); only a read fails then.
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

class ByteReader {
public:
    enum class Order { Big, Little };

    ByteReader(const uint8_t* data, size_t size, Order order)
        : data_(data), size_(size), order_(order) {}
    ByteReader(const QByteArray& bytes, Order order)
        : ByteReader(reinterpret_cast<const uint8_t*>(bytes.constData()),
                     static_cast<size_t>(bytes.size()), order) {}

    bool ok() const { return ok_; }
    uint64_t pos() const { return pos_; }
    uint64_t size() const { return size_; }
    // Bytes left from the position to the end; 0 when past it.
    uint64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    bool at_end() const { return pos_ >= size_; }
    const uint8_t* data() const { return data_; }

    // Moves without reading; a later read fails if the target is past the end.
    void seek(uint64_t p) { pos_ = p; }
    void skip(uint64_t n) { pos_ = add_sat(pos_, n); }

    uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    uint16_t u16() { return static_cast<uint16_t>(read_uint(2)); }
    int16_t i16() { return static_cast<int16_t>(read_uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(read_uint(4)); }
    int32_t i32() { return static_cast<int32_t>(read_uint(4)); }

    // Exactly n bytes, or an empty span and a failure when fewer remain.
    std::span<const uint8_t> bytes(uint64_t n) {
        if (!need(n)) return {};
        auto s = std::span<const uint8_t>(data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        return s;
    }
    // Up to n bytes, as far as the buffer goes; the position moves by n in
    // any case (so it may end past the end). Never fails by itself.
    std::span<const uint8_t> bytes_upto(uint64_t n) {
        uint64_t avail = std::min<uint64_t>(n, remaining());
        auto s = avail ? std::span<const uint8_t>(data_ + pos_, static_cast<size_t>(avail))
                       : std::span<const uint8_t>();
        skip(n);
        return s;
    }
    // The bytes from the position up to `end` (clamped to the buffer).
    std::span<const uint8_t> range_to(uint64_t end) const {
        end = std::min<uint64_t>(end, size_);
        if (pos_ >= end) return {};
        return {data_ + pos_, static_cast<size_t>(end - pos_)};
    }

    static uint64_t add_sat(uint64_t a, uint64_t b) {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    }

private:
    bool need(uint64_t n) {
        if (!ok_ || pos_ > size_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint64_t read_uint(int n) {
        if (!need(static_cast<uint64_t>(n))) return 0;
        uint64_t v = 0;
        const uint8_t* p = data_ + pos_;
        if (order_ == Order::Big)
            for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
        else
            for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
        pos_ += static_cast<uint64_t>(n);
        return v;
    }

    const uint8_t* data_;
    uint64_t size_;
    Order order_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};
