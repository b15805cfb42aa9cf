// The insertion-ordered map behaves as a dict: order of first insertion,
// assignment in place, erase out of the order, and its index stays true
// through copies, moves and every kind of removal.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "app/tag_id.h"
#include "document/insertion_map.h"

namespace {

using Entries = std::vector<std::pair<int, int>>;

// Copies the pairs in iteration order, so comparing two results checks the order of the entries as
// well as their contents.
Entries entries(const InsertionMap<int, int>& m) { return Entries(m.begin(), m.end()); }

// Every entry is found through the index, and nothing else is.
void expect_consistent(const InsertionMap<int, int>& m, const Entries& want, int key_range) {
    // A failed ASSERT returns from this helper only, so the calling test carries on after it.
    ASSERT_EQ(entries(m), want);
    ASSERT_EQ(m.size(), static_cast<int>(want.size()));
    // Probes each key from 0 to key_range - 1, so key_range must exceed the largest key in use.
    // With want {3, 5} and a range of 10, the other eight keys must be reported absent.
    for (int k = 0; k < key_range; ++k) {
        const auto it = std::find_if(want.begin(), want.end(), [k](const auto& e) { return e.first == k; });
        const int* v = m.find(k);
        ASSERT_EQ(m.contains(k), it != want.end()) << "key " << k;
        if (it == want.end()) ASSERT_EQ(v, nullptr) << "key " << k;
        else ASSERT_TRUE(v && *v == it->second) << "key " << k;
    }
}

TEST(InsertionMap, AssigningKeepsThePlaceAndErasingReinsertsAtTheEnd) {
    InsertionMap<int, int> m;
    m.insert_or_assign(5, 50);
    m.insert_or_assign(1, 10);
    m.insert_or_assign(3, 30);
    m.insert_or_assign(5, 51);  // re-assigned: stays first
    m[1] = 11;
    m[7];  // a new key through [] gets a default value, last
    expect_consistent(m, {{5, 51}, {1, 11}, {3, 30}, {7, 0}}, 10);

    EXPECT_TRUE(m.erase(5));
    EXPECT_FALSE(m.erase(5));
    m.insert_or_assign(5, 52);  // erased, then inserted again: last
    expect_consistent(m, {{1, 11}, {3, 30}, {7, 0}, {5, 52}}, 10);
    EXPECT_EQ(m.keys(), (std::vector<int>{1, 3, 7, 5}));
    EXPECT_EQ(m.front().first, 1);

    m.pop_front();
    // The order is now 3, 7, 5, so this takes an entry out of the middle and both neighbours must
    // still be found.
    m.erase_if([](const auto& e) { return e.first == 7; });
    expect_consistent(m, {{3, 30}, {5, 52}}, 10);
    m.clear();
    expect_consistent(m, {}, 10);
    // Key 3 was present before the clear. An index entry left over from then would make this an
    // assignment to an element that is gone.
    m.insert_or_assign(3, 1);
    expect_consistent(m, {{3, 1}}, 10);
}

TEST(InsertionMap, ValuesStayPutWhileOtherEntriesComeAndGo) {
    InsertionMap<int, int> m;
    int& first = m.insert_or_assign(0, 100);
    const int* seen = m.find(0);
    for (int k = 1; k < 1000; ++k) m.insert_or_assign(k, k);
    // Removes the 500 odd keys around the survivors. Key 0 is never touched, so its reference and
    // pointer must still name the same element.
    for (int k = 1; k < 1000; k += 2) m.erase(k);
    EXPECT_EQ(&first, seen);
    EXPECT_EQ(m.find(0), seen);
    EXPECT_EQ(first, 100);
}

TEST(InsertionMap, CopiesAndMovesKeepTheirOwnIndex) {
    InsertionMap<int, int> a;
    for (int k : {4, 2, 9}) a.insert_or_assign(k, k * 10);
    InsertionMap<int, int> b = a;
    // Erasing, assigning and reinserting in the copy must leave the source as it was, in both
    // values and order.
    b.erase(2);
    b.insert_or_assign(4, 41);
    b.insert_or_assign(2, 21);
    expect_consistent(a, {{4, 40}, {2, 20}, {9, 90}}, 10);
    expect_consistent(b, {{4, 41}, {9, 90}, {2, 21}}, 10);

    InsertionMap<int, int> c = std::move(b);
    // Erasing by key straight after the move shows that the index came along and refers to entries
    // c now owns.
    c.erase(9);
    expect_consistent(c, {{4, 41}, {2, 21}}, 10);
    a = c;
    a.insert_or_assign(1, 1);
    expect_consistent(a, {{4, 41}, {2, 21}, {1, 1}}, 10);
    expect_consistent(c, {{4, 41}, {2, 21}}, 10);
    c = std::move(a);
    expect_consistent(c, {{4, 41}, {2, 21}, {1, 1}}, 10);
    const InsertionMap<int, int>& same = c;
    // An assignment that cleared its target before reading the source would end up empty here.
    c = same;  // self-assignment leaves it as it was
    expect_consistent(c, {{4, 41}, {2, 21}, {1, 1}}, 10);
}

// A long random run of every operation against a plain list of pairs with
// a dict's rules.
TEST(InsertionMap, FollowsADictThroughRandomOperations) {
    constexpr int kKeys = 40;
    // The fixed seed gives the same sequence of operations on every run, so a failure can be
    // repeated.
    std::mt19937 rng(48);
    InsertionMap<int, int> m;
    Entries want;
    // Searches the model afresh on each call, because its iterators do not survive the inserts and
    // erases below.
    auto at = [&](int k) { return std::find_if(want.begin(), want.end(), [k](const auto& e) { return e.first == k; }); };
    for (int step = 0; step < 4000; ++step) {
        const int k = static_cast<int>(rng() % kKeys), v = static_cast<int>(rng() % 1000);
        switch (rng() % 7) {
        case 0:
        case 1:
            m.insert_or_assign(k, v);
            if (auto it = at(k); it != want.end()) it->second = v;
            else want.emplace_back(k, v);
            break;
        case 2:
            // A missing key starts from 0, so the model appends v itself.
            m[k] += v;
            if (auto it = at(k); it != want.end()) it->second += v;
            else want.emplace_back(k, v);
            break;
        case 3:
            // The model still holds the key here, so its lookup tells what erase must return. It
            // is removed only afterwards.
            EXPECT_EQ(m.erase(k), at(k) != want.end());
            if (auto it = at(k); it != want.end()) want.erase(it);
            break;
        case 4:
            // The two agree after each step, so an empty model means an empty map, and pop_front
            // is not called on one.
            if (!want.empty()) {
                m.pop_front();
                want.erase(want.begin());
            }
            break;
        case 5:
            // Selects by value, so one call can remove several entries or none: k = 3 takes values
            // 3, 43, 83 and so on.
            m.erase_if([k](const auto& e) { return e.second % kKeys == k; });
            std::erase_if(want, [k](const auto& e) { return e.second % kKeys == k; });
            break;
        case 6: {
            // A round trip through a copy and a move changes no entry, so the model stays as it
            // is, and later steps run on the map that came back.
            InsertionMap<int, int> copy = m;
            m = std::move(copy);
            break;
        }
        }
        expect_consistent(m, want, kKeys);
    }
}

TEST(InsertionMap, TagIdsOfTheTwoKindsAreDifferentKeys) {
    InsertionMap<TagId, int> m;
    m.insert_or_assign(TagId(QStringLiteral("1")), 1);
    m.insert_or_assign(TagId(qint64(1)), 2);
    m.insert_or_assign(TagId(QStringLiteral("00ab12cd")), 3);
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(*m.find(TagId(QStringLiteral("1"))), 1);
    EXPECT_EQ(*m.find(TagId(qint64(1))), 2);
    // 2 is stored as a value but not as a key, so the lookup must find nothing.
    EXPECT_EQ(m.find(TagId(qint64(2))), nullptr);
}

}  // namespace
