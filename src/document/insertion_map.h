#pragma once
// A small map that keeps its keys in insertion order: the floating pieces
// by layer index, tag definitions, the frame-composite cache. Lookups are
// linear; every use holds a few dozen entries at most.
#include <algorithm>
#include <utility>
#include <vector>

template <class K, class V>
class InsertionMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    bool empty() const { return items_.empty(); }
    int size() const { return static_cast<int>(items_.size()); }
    void clear() { items_.clear(); }

    bool contains(const K& k) const { return find_it(k) != items_.end(); }

    // Pointer to the value under `k`, or nullptr.
    V* find(const K& k) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](auto& e) { return e.first == k; });
        return it == items_.end() ? nullptr : &it->second;
    }
    const V* find(const K& k) const {
        auto it = find_it(k);
        return it == items_.end() ? nullptr : &it->second;
    }

    // Assigning to an existing key keeps its position, as a dict does.
    V& insert_or_assign(const K& k, V v) {
        if (V* p = find(k)) {
            *p = std::move(v);
            return *p;
        }
        items_.emplace_back(k, std::move(v));
        return items_.back().second;
    }
    V& operator[](const K& k) {
        if (V* p = find(k)) return *p;
        items_.emplace_back(k, V{});
        return items_.back().second;
    }

    // Returns whether an entry was removed.
    bool erase(const K& k) {
        auto it = find_it(k);
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }
    template <class Pred>
    void erase_if(Pred pred) {
        items_.erase(std::remove_if(items_.begin(), items_.end(), pred), items_.end());
    }

    std::vector<K> keys() const {
        std::vector<K> ks;
        ks.reserve(items_.size());
        for (auto& e : items_) ks.push_back(e.first);
        return ks;
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    // The entry inserted first (callers check empty() first).
    const value_type& front() const { return items_.front(); }
    void pop_front() { items_.erase(items_.begin()); }

private:
    const_iterator find_it(const K& k) const {
        return std::find_if(items_.begin(), items_.end(), [&](auto& e) { return e.first == k; });
    }
    std::vector<value_type> items_;
};
