#pragma once
// The plain values the restricted pickle reader builds: none, booleans,
// integers, floats, text, byte strings, lists, tuples and maps. Nothing else
// can be made from a stream, so reading a file never constructs or calls
// anything the file names.
//
// Text and byte strings usually point into the stream's own buffer (no
// copy); such a value holds a shallow copy of the stream, which keeps that
// buffer alive as long as the value is.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

enum class PickleKind : uint8_t {
    None,
    Bool,
    Int,     // fits a signed 64-bit word
    BigInt,  // longer integer, kept as minimal little-endian two's complement bytes
    Float,
    Str,     // UTF-8 bytes, checked when read
    Bytes,
    List,
    Tuple,
    Dict,
    // An inert marker for one of the two names protocol-2 streams use to spell
    // byte strings (see pickle_reader.cpp); never a callable.
    BytesMarker,
    LatinEncodeMarker,
};

struct PickleValue;
using PickleRef = std::shared_ptr<PickleValue>;

struct PickleKeyHash {
    size_t operator()(const PickleValue* v) const;
};
struct PickleKeyEqual {
    bool operator()(const PickleValue* a, const PickleValue* b) const;
};

struct PickleValue {
    explicit PickleValue(PickleKind k) : kind(k) {}

    PickleKind kind;
    // Set once the value sits inside another container; a sealed container
    // is never changed again, which rules out cycles and keeps the weight
    // and depth of everything that holds it exact.
    bool sealed = false;
    // Container levels below and including this one (0 for a scalar).
    int depth = 0;
    // Values in the fully expanded tree: a shared value counts once per use.
    int64_t weight = 1;

    bool boolean = false;
    int64_t integer = 0;
    double real = 0.0;
    QByteArray data;                // Str, Bytes, BigInt
    QByteArray owner;               // the stream `data` points into, if it does
    std::vector<PickleRef> items;   // List, Tuple; Dict: key, value, key, value ...

    // Dict only: key to the index of its key in `items`, as Python's dict
    // finds keys (1, 1.0 and True are one key; "a" and b"a" are two). A
    // dict of a few entries (most of a file's) has none and is searched in
    // order; the index is made once it grows past INDEX_FROM entries.
    using KeyIndex = std::unordered_map<const PickleValue*, size_t, PickleKeyHash, PickleKeyEqual>;
    static constexpr size_t INDEX_FROM = 8;
    std::unique_ptr<KeyIndex> index;

    // Hash of a key, computed once.
    mutable bool hashed = false;
    mutable size_t hash_value = 0;

    bool is_container() const {
        return kind == PickleKind::List || kind == PickleKind::Tuple || kind == PickleKind::Dict;
    }
    size_t dict_size() const { return items.size() / 2; }
    // Dict only: where `key` (a map key by the rules above) sits in
    // `items`, or npos.
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t key_at(const PickleValue* key) const;
    // Dict only: records the key just appended at items[at] in the index,
    // making the index when the dict has grown past INDEX_FROM.
    void note_key(size_t at);
    // The value under a text key of a Dict, or nullptr.
    const PickleValue* find(const char* key) const;
    QString text() const { return QString::fromUtf8(data); }
};

// Whether a value may be a map key: scalars, text, byte strings and tuples
// of those (Python's hashable plain values).
bool pickle_hashable(const PickleValue& v);
