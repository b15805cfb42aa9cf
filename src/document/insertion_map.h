#pragma once
// A map that keeps its keys in insertion order: the floating pieces by
// layer index, tag definitions, the frame-composite cache. It behaves as a
// dict does: assigning to an existing key keeps its place, erasing takes
// the key out of the order, a key inserted again goes to the end.
//
// Entries live in a list (their order; pointers and references to values
// stay valid until that entry is erased) beside a hash index from key to
// entry, so lookup, insert and erase cost the same at any size: an open
// puts every tag definition of a file in here, and files may hold a great
// many.
//
// Keys are hashed with qHash and the process's random seed, so a file's
// keys cannot be chosen to pile up in one bucket. A key type needs
// operator== and qHash(key, seed), found by argument-dependent lookup.
#include <QHashFunctions>
#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

struct InsertionMapHash {
    template <class K>
    size_t operator()(const K& k) const {
        return qHash(k, QHashSeed::globalSeed());
    }
};

template <class K, class V>
class InsertionMap {
    using Items = std::list<std::pair<const K, V>>;
    using Index = std::unordered_map<K, typename Items::iterator, InsertionMapHash>;

public:
    using value_type = typename Items::value_type;
    using iterator = typename Items::iterator;
    using const_iterator = typename Items::const_iterator;

    InsertionMap() = default;
    InsertionMap(const InsertionMap& o) : items_(o.items_) { reindex(); }
    InsertionMap& operator=(const InsertionMap& o) {
        if (this != &o) {
            InsertionMap copy(o);
            swap(copy);
        }
        return *this;
    }
    // A moved list keeps its nodes, so the index stays true.
    InsertionMap(InsertionMap&&) noexcept = default;
    InsertionMap& operator=(InsertionMap&&) noexcept = default;
    void swap(InsertionMap& o) noexcept {
        items_.swap(o.items_);
        index_.swap(o.index_);
    }

    bool empty() const { return items_.empty(); }
    int size() const { return static_cast<int>(items_.size()); }
    void clear() {
        index_.clear();
        items_.clear();
    }

    bool contains(const K& k) const { return index_.count(k) != 0; }

    // Pointer to the value under `k`, or nullptr.
    V* find(const K& k) {
        auto it = index_.find(k);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* find(const K& k) const {
        auto it = index_.find(k);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    // Assigning to an existing key keeps its position, as a dict does.
    V& insert_or_assign(const K& k, V v) {
        auto [it, fresh] = index_.try_emplace(k, items_.end());
        if (fresh) return append(it, k, std::move(v));
        it->second->second = std::move(v);
        return it->second->second;
    }
    V& operator[](const K& k) {
        if (V* p = find(k)) return *p;
        return insert_or_assign(k, V{});
    }
    // Room for `n` entries without growing the index.
    void reserve(int n) { index_.reserve(static_cast<size_t>(std::max(n, 0))); }

    // Returns whether an entry was removed.
    bool erase(const K& k) {
        auto it = index_.find(k);
        if (it == index_.end()) return false;
        const iterator entry = it->second;
        index_.erase(it);
        items_.erase(entry);
        return true;
    }
    template <class Pred>
    void erase_if(Pred pred) {
        for (auto it = items_.begin(); it != items_.end();) {
            if (pred(*it)) {
                index_.erase(it->first);
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<K> keys() const {
        std::vector<K> ks;
        ks.reserve(items_.size());
        for (auto& e : items_) ks.push_back(e.first);
        return ks;
    }

    // In insertion order; keys cannot be changed through an iterator.
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    // The entry inserted first (callers check empty() first).
    const value_type& front() const { return items_.front(); }
    void pop_front() {
        index_.erase(items_.front().first);
        items_.pop_front();
    }

private:
    // Puts the entry of a key just added to the index (at `at`) last.
    V& append(typename Index::iterator at, const K& k, V v) {
        try {
            items_.emplace_back(k, std::move(v));
        } catch (...) {
            index_.erase(at);
            throw;
        }
        at->second = std::prev(items_.end());
        return items_.back().second;
    }
    void reindex() {
        index_.clear();
        index_.reserve(items_.size());
        for (auto it = items_.begin(); it != items_.end(); ++it) index_.emplace(it->first, it);
    }

    Items items_;
    Index index_;
};
