#include "project/pickle_value.h"

#include <QHashFunctions>
#include <cmath>
#include <cstring>

namespace {

// A float that equals an integer (Python: 2.0 == 2) yields that integer.
bool float_as_int(double f, int64_t* out) {
    if (!std::isfinite(f) || std::trunc(f) != f) return false;
    if (f < -9223372036854775808.0 || f >= 9223372036854775808.0) return false;
    *out = static_cast<int64_t>(f);
    return true;
}

bool numeric_int(const PickleValue& v, int64_t* out) {
    switch (v.kind) {
    case PickleKind::Bool: *out = v.boolean ? 1 : 0; return true;
    case PickleKind::Int: *out = v.integer; return true;
    case PickleKind::Float: return float_as_int(v.real, out);
    default: return false;
    }
}

bool is_number(PickleKind k) {
    return k == PickleKind::Bool || k == PickleKind::Int || k == PickleKind::Float;
}

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Seeded per process, so a file cannot choose keys that share a bucket.
size_t compute_hash(const PickleValue& v) {
    const size_t seed = QHashSeed::globalSeed();
    int64_t i = 0;
    switch (v.kind) {
    case PickleKind::None: return 0x6e6f6e65;
    case PickleKind::Bool:
    case PickleKind::Int:
    case PickleKind::Float:
        if (numeric_int(v, &i)) return qHash(static_cast<quint64>(i), seed);
        {
            uint64_t bits;
            std::memcpy(&bits, &v.real, sizeof bits);
            return mix(0x666c74, qHash(static_cast<quint64>(bits), seed));
        }
    case PickleKind::BigInt: return mix(0x626967, qHash(v.data, seed));
    case PickleKind::Str: return mix(0x737472, qHash(v.data, seed));
    case PickleKind::Bytes: return mix(0x627974, qHash(v.data, seed));
    case PickleKind::Tuple: {
        size_t h = 0x747570;
        for (const auto& item : v.items) h = mix(h, PickleKeyHash()(item.get()));
        return h;
    }
    default: return static_cast<size_t>(v.kind);
    }
}

}  // namespace

size_t PickleKeyHash::operator()(const PickleValue* v) const {
    if (!v->hashed) {
        v->hash_value = compute_hash(*v);
        v->hashed = true;
    }
    return v->hash_value;
}

bool PickleKeyEqual::operator()(const PickleValue* a, const PickleValue* b) const {
    if (a == b) return true;
    if (is_number(a->kind) && is_number(b->kind)) {
        int64_t x, y;
        bool xi = numeric_int(*a, &x), yi = numeric_int(*b, &y);
        if (xi && yi) return x == y;
        if (xi != yi) return false;
        return a->real == b->real;  // both non-integral floats
    }
    if (a->kind != b->kind) return false;
    if (PickleKeyHash()(a) != PickleKeyHash()(b)) return false;
    switch (a->kind) {
    case PickleKind::BigInt:
    case PickleKind::Str:
    case PickleKind::Bytes: return a->data == b->data;
    case PickleKind::Tuple:
        if (a->items.size() != b->items.size()) return false;
        for (size_t k = 0; k < a->items.size(); ++k)
            if (!(*this)(a->items[k].get(), b->items[k].get())) return false;
        return true;
    default: return true;  // None, and each marker is one object
    }
}

size_t PickleValue::key_at(const PickleValue* key) const {
    if (index) {
        auto it = index->find(key);
        return it == index->end() ? npos : it->second;
    }
    const PickleKeyEqual same;
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        if (same(items[i].get(), key)) return i;
    return npos;
}

void PickleValue::note_key(size_t at) {
    if (index) {
        index->emplace(items[at].get(), at);
    } else if (dict_size() > INDEX_FROM) {
        index = std::make_unique<KeyIndex>();
        index->reserve(2 * dict_size());
        for (size_t i = 0; i + 1 < items.size(); i += 2) index->emplace(items[i].get(), i);
    }
}

const PickleValue* PickleValue::find(const char* key) const {
    if (kind != PickleKind::Dict) return nullptr;
    PickleValue probe(PickleKind::Str);
    probe.data = QByteArray::fromRawData(key, static_cast<qsizetype>(std::strlen(key)));
    const size_t at = key_at(&probe);
    return at == npos ? nullptr : items[at + 1].get();
}

bool pickle_hashable(const PickleValue& v) {
    switch (v.kind) {
    case PickleKind::List:
    case PickleKind::Dict: return false;
    case PickleKind::Tuple:
        for (const auto& item : v.items)
            if (!pickle_hashable(*item)) return false;
        return true;
    default: return true;
    }
}
