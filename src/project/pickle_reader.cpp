/*
 * A pickle stream of protocol 2 to 5 is read into a tree of PickleValue nodes without importing or
 * calling anything it names. Machine::run takes one opcode at a time: values go onto a stack,
 * containers collect them from there, and a memo keeps those that are referred to again. A
 * container is sealed once it has a parent, which rules out cycles and keeps the weight and depth
 * its parent took over correct. Strings and byte strings point into the stream instead of being
 * copied. Any error ends the read with a text and no partial tree.
 */
#include "project/pickle_reader.h"

#include <cstring>
#include <vector>

namespace {

namespace op {
constexpr uint8_t MARK = '(';
constexpr uint8_t STOP = '.';
constexpr uint8_t BINFLOAT = 'G';
constexpr uint8_t BININT = 'J';
constexpr uint8_t BININT1 = 'K';
constexpr uint8_t BININT2 = 'M';
constexpr uint8_t NONE = 'N';
// Run only together with GLOBAL and only for the two calls that reduce() knows, which are how
// protocol 2 spells byte strings.
constexpr uint8_t REDUCE = 'R';
constexpr uint8_t BINUNICODE = 'X';
constexpr uint8_t EMPTY_LIST = ']';
constexpr uint8_t APPEND = 'a';
constexpr uint8_t GLOBAL = 'c';
constexpr uint8_t APPENDS = 'e';
constexpr uint8_t BINGET = 'h';
constexpr uint8_t LONG_BINGET = 'j';
constexpr uint8_t BINPUT = 'q';
constexpr uint8_t LONG_BINPUT = 'r';
constexpr uint8_t SETITEM = 's';
constexpr uint8_t TUPLE = 't';
constexpr uint8_t SETITEMS = 'u';
constexpr uint8_t EMPTY_DICT = '}';
constexpr uint8_t EMPTY_TUPLE = ')';
constexpr uint8_t PROTO = 0x80;
constexpr uint8_t TUPLE1 = 0x85;
constexpr uint8_t TUPLE2 = 0x86;
constexpr uint8_t TUPLE3 = 0x87;
constexpr uint8_t NEWTRUE = 0x88;
constexpr uint8_t NEWFALSE = 0x89;
constexpr uint8_t LONG1 = 0x8a;
constexpr uint8_t LONG4 = 0x8b;
constexpr uint8_t BINBYTES = 'B';
constexpr uint8_t SHORT_BINBYTES = 'C';
constexpr uint8_t SHORT_BINUNICODE = 0x8c;
constexpr uint8_t BINUNICODE8 = 0x8d;
constexpr uint8_t BINBYTES8 = 0x8e;
constexpr uint8_t MEMOIZE = 0x94;
constexpr uint8_t FRAME = 0x95;
}  // namespace op

// Names of the opcodes that are refused on purpose, for the error text.
const char* refused_name(uint8_t code) {
    switch (code) {
    case 'c': return "GLOBAL";
    case 0x93: return "STACK_GLOBAL";
    case 'R': return "REDUCE";
    case 'b': return "BUILD";
    case 'i': return "INST";
    case 'o': return "OBJ";
    case 0x81: return "NEWOBJ";
    case 0x92: return "NEWOBJ_EX";
    case 0x82: return "EXT1";
    case 0x83: return "EXT2";
    case 0x84: return "EXT4";
    case 'P': return "PERSID";
    case 'Q': return "BINPERSID";
    case 0x96: return "BYTEARRAY8";
    case 0x97: return "NEXT_BUFFER";
    case 0x98: return "READONLY_BUFFER";
    // The caller then shows the code itself in hexadecimal, such as 0xff.
    default: return nullptr;
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        if (c < 0x80) { ++i; continue; }
        size_t len;
        uint32_t cp;
        // 0xc0 and 0xc1 could only start overlong forms, and 0xf5 and up would pass U+10FFFF, so
        // they are no lead bytes here. A stray continuation byte is refused by the last branch as
        // well.
        if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        else return false;
        // Tested before the continuation bytes are read, so a sequence cut off at the end is
        // refused without reading past it.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            // Each continuation byte adds six bits: e3 81 82 starts as 3, becomes 0xc1 and ends as
            // 0x3042.
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // The lead byte alone does not rule these out: e0 80 80 comes to 0, which is overlong, and
        // ed a0 80 comes to 0xd800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// UTF-8 text whose every character is at most U+00FF, as Latin-1 bytes.
bool utf8_to_latin1(const QByteArray& text, QByteArray* out) {
    // The text must already be valid UTF-8, as the Str nodes made by run() are; the byte after c2
    // or c3 is not checked again. The first pass counts and refuses, so `out` is untouched on
    // failure.
    const auto* p = reinterpret_cast<const uint8_t*>(text.constData());
    const size_t n = static_cast<size_t>(text.size());
    size_t count = 0;
    for (size_t i = 0; i < n; ++count) {
        if (p[i] < 0x80) ++i;
        else if ((p[i] == 0xc2 || p[i] == 0xc3) && i + 1 < n) i += 2;
        else return false;
    }
    // The count is exact, so the second pass can write through `d` without a bounds check.
    out->resize(static_cast<qsizetype>(count));
    char* d = out->data();
    // A two-byte character gives its low two lead bits and six more: c3 a9 becomes 0xc0 | 0x29,
    // the byte 0xe9.
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) *d++ = static_cast<char>(p[i++]);
        else {
            *d++ = static_cast<char>(((p[i] & 0x03) << 6) | (p[i + 1] & 0x3f));
            i += 2;
        }
    }
    return true;
}

// One object reads one stream once: run() uses up the position, stack and memo, and nothing resets
// them.
class Machine {
public:
    Machine(const QByteArray& stream, const PickleLimits& limits)
        : stream_(stream),
          p_(reinterpret_cast<const uint8_t*>(stream.constData())),
          n_(static_cast<uint64_t>(stream.size())),
          limits_(limits) {}

    Result<PickleRef> run();

private:
    // ---- errors ----
    Result<PickleRef> fail(const QString& why) { return Result<PickleRef>::fail(why); }
    // Used wherever a read would pass the end of the stream; broken() is for bytes that are there
    // but make no sense, and gives the position of their opcode.
    QString truncated() const { return QStringLiteral("プロジェクトファイルが途中で切れています。"); }
    QString broken() const {
        return QStringLiteral("プロジェクトファイルの構造が壊れています (位置 %1)。").arg(at_);
    }

    // ---- bytes ----
    uint64_t remaining() const { return n_ - pos_; }
    bool take(uint64_t k, const uint8_t** out) {
        // Compared with what is left instead of adding to pos_, because k can be any 64-bit length
        // from the file and the sum could wrap. On failure the position does not move.
        if (k > remaining()) return false;
        *out = p_ + pos_;
        pos_ += k;
        return true;
    }
    // Little-endian, so the loop starts at the highest byte: 34 12 gives 0x1234. k is at most 8.
    bool uint_le(int k, uint64_t* v) {
        const uint8_t* b;
        if (!take(static_cast<uint64_t>(k), &b)) return false;
        uint64_t x = 0;
        for (int i = k - 1; i >= 0; --i) x = (x << 8) | b[i];
        *v = x;
        return true;
    }
    // The bytes are not copied, so the slice is good only while the stream's buffer lives; nodes
    // that keep one go through point_into.
    QByteArray slice(const uint8_t* b, uint64_t k) const {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(b), static_cast<qsizetype>(k));
    }
    // `node` refers to k bytes at b of the stream, which it keeps alive.
    void point_into(PickleValue& node, const uint8_t* b, uint64_t k) const {
        node.data = slice(b, k);
        node.owner = stream_;
    }

    // ---- stack ----
    size_t base() const { return marks_.empty() ? 0 : marks_.back(); }
    // Values above the newest mark; opcodes other than the mark-consuming
    // ones see only these.
    size_t avail() const { return stack_.size() - base(); }
    // The total never goes down: values popped later stay counted. Marks and new memo entries are
    // charged as well, so a stream made of little else still meets the limit.
    bool count(int64_t k) {
        values_ += k;
        return values_ <= limits_.max_values;
    }
    // False means the value limit was passed, and nothing was pushed.
    bool push(PickleRef v) {
        if (!count(1)) return false;
        stack_.push_back(std::move(v));
        return true;
    }
    static PickleRef make(PickleKind k) { return std::make_shared<PickleValue>(k); }

    // Puts `child` into `parent`, keeping the invariants of pickle_value.h.
    QString adopt(PickleValue& parent, const PickleRef& child);
    QString add_item(const PickleRef& list, const PickleRef& item);
    QString set_item(const PickleRef& dict, const PickleRef& key, const PickleRef& value);
    QString make_tuple(size_t first);
    QString key_ok(const PickleValue& key) const;
    QString reduce();

    // A reference, so the caller's array must outlive the machine; the nodes take their own share
    // of it in point_into.
    const QByteArray& stream_;
    const uint8_t* p_;
    uint64_t n_;
    PickleLimits limits_;
    uint64_t pos_ = 0;
    uint64_t at_ = 0;  // position of the opcode being run
    // Set by PROTO, which run() insists on as the first opcode; GLOBAL depends on it.
    int proto_ = 0;
    int64_t values_ = 0;
    std::vector<PickleRef> stack_;
    // Each entry is the stack size when its MARK ran, which is the index of the first value above
    // that mark.
    std::vector<size_t> marks_;
    // The index is the memo number. Numbers are given without gaps, so the file cannot make this
    // larger than what it stores.
    std::vector<PickleRef> memo_;
};

QString Machine::adopt(PickleValue& parent, const PickleRef& child) {
    // The parent takes over the child's weight and depth here, so the child must not change
    // afterwards. Sealing comes before the test of the parent: when a list is added to itself the
    // two are one object, and the test then refuses it. A longer loop fails the same way, since
    // its last step changes a container that already has a parent.
    if (child->is_container()) child->sealed = true;
    if (parent.sealed)
        return QStringLiteral("プロジェクトファイルの構造が壊れています (使用済みの値を変更しています、位置 %1)。")
            .arg(at_);
    // A shared child counts in full for each use, so a list holding the same child twice gains
    // twice its weight. Nesting that repeatedly doubles stays tiny in the file but reaches this
    // limit quickly.
    parent.weight += child->weight;
    if (parent.weight > limits_.max_values)
        return QStringLiteral("プロジェクトファイルの要素が多すぎます。");
    // Containers start at depth 1, so an empty list has depth 1 and a list holding it has depth 2.
    // This bounds the nesting for code that walks the tree.
    parent.depth = std::max(parent.depth, child->depth + 1);
    if (parent.depth > limits_.max_depth)
        return QStringLiteral("プロジェクトファイルの入れ子が深すぎます。");
    return {};
}

QString Machine::add_item(const PickleRef& list, const PickleRef& item) {
    if (list->kind != PickleKind::List) return broken();
    // Adopted before it is stored, so a refused item never becomes part of the list.
    QString e = adopt(*list, item);
    if (!e.isEmpty()) return e;
    list->items.push_back(item);
    return {};
}

QString Machine::key_ok(const PickleValue& key) const {
    if (!pickle_hashable(key))
        return QStringLiteral("プロジェクトファイルの辞書のキーにリストか辞書が使われています。");
    // Tuples can be keys and can nest, so their parts are walked with a list of work instead of
    // recursion. The length limit holds for each part by itself, not for their sum.
    std::vector<const PickleValue*> todo{&key};
    while (!todo.empty()) {
        const PickleValue* v = todo.back();
        todo.pop_back();
        if (v->data.size() > limits_.max_key_bytes)
            return QStringLiteral("プロジェクトファイルの辞書のキーが長すぎます。");
        for (const auto& item : v->items) todo.push_back(item.get());
    }
    return {};
}

QString Machine::set_item(const PickleRef& dict, const PickleRef& key, const PickleRef& value) {
    if (dict->kind != PickleKind::Dict) return broken();
    QString e = key_ok(*key);
    // Both are adopted before the dictionary is searched, so their weights are already included
    // when a duplicate key is found below.
    if (e.isEmpty()) e = adopt(*dict, key);
    if (e.isEmpty()) e = adopt(*dict, value);
    if (!e.isEmpty()) return e;
    if (const size_t at = dict->key_at(key.get()); at != PickleValue::npos) {
        // Python keeps the first key object and its place, with the new value.
        PickleRef& slot = dict->items[at + 1];
        // The repeated key is dropped and the old value replaced, so both weights come off again.
        // If the old value weighed 3 and the new one 5, the dictionary ends up 2 heavier. The
        // depth is not lowered.
        dict->weight -= key->weight + slot->weight;
        slot = value;
        return {};
    }
    // Keys and values alternate: a key stands at an even index with its value right after it.
    // note_key gets the key's index, which is the size less 2 once both are in.
    dict->items.push_back(key);
    dict->items.push_back(value);
    dict->note_key(dict->items.size() - 2);
    return {};
}

// Replaces the stack values from index `first` up by one tuple of them. With `first` equal to the
// stack size it makes the empty tuple.
QString Machine::make_tuple(size_t first) {
    auto t = make(PickleKind::Tuple);
    t->depth = 1;
    for (size_t i = first; i < stack_.size(); ++i) {
        QString e = adopt(*t, stack_[i]);
        if (!e.isEmpty()) return e;
        t->items.push_back(stack_[i]);
    }
    // The tuple holds the parts by now, so they leave the stack before it takes their place.
    stack_.resize(first);
    if (!push(t)) return QStringLiteral("プロジェクトファイルの要素が多すぎます。");
    return {};
}

QString Machine::reduce() {
    if (avail() < 2) return broken();
    PickleRef args = stack_.back();
    // The arguments lie on top and the callable below them, as GLOBAL pushed it first.
    PickleRef fn = stack_[stack_.size() - 2];
    // Stays empty for the call of `bytes` with no arguments, the protocol 2 form of an empty byte
    // string.
    auto bytes = make(PickleKind::Bytes);
    if (fn->kind == PickleKind::LatinEncodeMarker && args->kind == PickleKind::Tuple &&
        args->items.size() == 2 && args->items[0]->kind == PickleKind::Str &&
        args->items[1]->kind == PickleKind::Str && args->items[1]->data == "latin1") {
        // The text carries one byte per character, U+0000 to U+00FF. A character above that cannot
        // stand for a byte, so the stream is refused.
        if (!utf8_to_latin1(args->items[0]->data, &bytes->data)) return broken();
    } else if (!(fn->kind == PickleKind::BytesMarker && args->kind == PickleKind::Tuple &&
                 args->items.empty())) {
        return QStringLiteral("プロジェクトファイルに読み込めないデータがあります (命令 REDUCE、位置 %1)。")
            .arg(at_);
    }
    // The result takes the callable's place, a slot that was charged when it was pushed, so it is
    // not counted again.
    stack_.pop_back();
    stack_.back() = bytes;
    return {};
}

Result<PickleRef> Machine::run() {
    const QString too_many = QStringLiteral("プロジェクトファイルの要素が多すぎます。");
    bool first = true;
    for (;;) {
        // Kept before the opcode byte is consumed, so that error texts name where the instruction
        // starts and not where its data ends.
        at_ = pos_;
        if (pos_ >= n_) return fail(truncated());
        const uint8_t code = p_[pos_++];
        if (first && code != op::PROTO)
            return fail(QStringLiteral("プロジェクトファイルではありません (pickle 形式の先頭がありません)。"));
        first = false;
        // Filled by the helpers that return text; the check after the switch ends the read when it
        // is not empty.
        QString err;
        uint64_t v = 0;
        const uint8_t* b = nullptr;
        switch (code) {
        case op::PROTO:
            // A second PROTO could change the protocol halfway, and GLOBAL's rule rests on it.
            if (at_ != 0) return fail(broken());
            if (!uint_le(1, &v)) return fail(truncated());
            if (v < 2 || v > 5)
                return fail(QStringLiteral("対応していない pickle プロトコルです (%1)。").arg(v));
            proto_ = static_cast<int>(v);
            break;
        case op::FRAME:
            // Only announces the next block's length; opcodes may stand
            // outside frames too.
            if (!uint_le(8, &v)) return fail(truncated());
            if (v > remaining()) return fail(truncated());
            break;
        case op::STOP:
            // A complete stream leaves exactly one value and no open mark. Bytes after STOP are
            // not looked at.
            if (!marks_.empty() || stack_.size() != 1) return fail(broken());
            return Result<PickleRef>::ok(stack_.back());
        case op::MARK:
            if (!count(1)) return fail(too_many);
            marks_.push_back(stack_.size());
            break;
        case op::MEMOIZE:
            if (avail() < 1) return fail(broken());
            if (!count(1)) return fail(too_many);
            memo_.push_back(stack_.back());
            break;
        case op::BINPUT:
        case op::LONG_BINPUT:
            if (!uint_le(code == op::BINPUT ? 1 : 4, &v)) return fail(truncated());
            if (avail() < 1) return fail(broken());
            // A known number is replaced and the next free one is appended. A number further ahead
            // is refused, so a large one cannot force a large memo: with 3 entries, 0 to 3 are
            // accepted and 4 is not.
            if (v < memo_.size()) {
                memo_[v] = stack_.back();
            } else if (v == memo_.size()) {
                if (!count(1)) return fail(too_many);
                memo_.push_back(stack_.back());
            } else {
                return fail(QStringLiteral("プロジェクトファイルの参照番号 %1 が順番どおりではありません。").arg(v));
            }
            break;
        case op::BINGET:
        case op::LONG_BINGET:
            if (!uint_le(code == op::BINGET ? 1 : 4, &v)) return fail(truncated());
            // The same node goes onto the stack again, not a copy. push() charges 1, so weight - 1
            // is charged ahead of it: reusing a list of weight 5 costs 5 in all.
            if (v >= memo_.size())
                return fail(QStringLiteral("プロジェクトファイルの参照 %1 が見つかりません。").arg(v));
            // A shared value counts as often as it is used.
            if (!count(memo_[v]->weight - 1) || !push(memo_[v])) return fail(too_many);
            break;
        case op::EMPTY_DICT:
        case op::EMPTY_LIST: {
            auto c = make(code == op::EMPTY_DICT ? PickleKind::Dict : PickleKind::List);
            c->depth = 1;
            if (!push(c)) return fail(too_many);
            break;
        }
        case op::EMPTY_TUPLE:
            err = make_tuple(stack_.size());
            break;
        case op::TUPLE1:
        case op::TUPLE2:
        case op::TUPLE3: {
            // The three codes follow one another, so TUPLE2 gives 0x86 - 0x85 + 1 = 2 parts.
            const size_t k = code - op::TUPLE1 + 1u;
            if (avail() < k) return fail(broken());
            err = make_tuple(stack_.size() - k);
            break;
        }
        case op::TUPLE: {
            if (marks_.empty()) return fail(broken());
            const size_t m = marks_.back();
            marks_.pop_back();
            err = make_tuple(m);
            break;
        }
        case op::APPEND: {
            if (avail() < 2) return fail(broken());
            // Held in its own reference while it is popped, which brings the list to the top; the
            // list stays there for the next opcode.
            PickleRef item = stack_.back();
            stack_.pop_back();
            err = add_item(stack_.back(), item);
            break;
        }
        case op::APPENDS: {
            if (marks_.empty()) return fail(broken());
            const size_t m = marks_.back();
            marks_.pop_back();
            // The list lies just below the mark. As that mark is already popped, base() belongs to
            // the one before, and the list must not lie beneath it. With the list at 0 and items
            // at 1 and 2, m is 1 and the list is at m - 1 = 0.
            if (m == 0 || m - 1 < base()) return fail(broken());
            for (size_t i = m; i < stack_.size() && err.isEmpty(); ++i)
                err = add_item(stack_[m - 1], stack_[i]);
            stack_.resize(m);
            break;
        }
        case op::SETITEM: {
            if (avail() < 3) return fail(broken());
            const size_t s = stack_.size();
            err = set_item(stack_[s - 3], stack_[s - 2], stack_[s - 1]);
            // Key and value go and the dictionary stays on top.
            stack_.resize(s - 2);
            break;
        }
        case op::SETITEMS: {
            if (marks_.empty()) return fail(broken());
            const size_t m = marks_.back();
            marks_.pop_back();
            // Same place rule as for APPENDS, and the values must also come in pairs, or the loop
            // below would read past the last one.
            if (m == 0 || m - 1 < base() || (stack_.size() - m) % 2 != 0) return fail(broken());
            for (size_t i = m; i < stack_.size() && err.isEmpty(); i += 2)
                err = set_item(stack_[m - 1], stack_[i], stack_[i + 1]);
            stack_.resize(m);
            break;
        }
        case op::SHORT_BINUNICODE:
        case op::BINUNICODE:
        case op::BINUNICODE8:
        case op::SHORT_BINBYTES:
        case op::BINBYTES:
        case op::BINBYTES8: {
            const bool text = code == op::SHORT_BINUNICODE || code == op::BINUNICODE ||
                              code == op::BINUNICODE8;
            const int width = (code == op::SHORT_BINUNICODE || code == op::SHORT_BINBYTES) ? 1
                              : (code == op::BINUNICODE || code == op::BINBYTES)        ? 4
                                                                                        : 8;
            // take() runs only once the length has been read, and refuses a length beyond the end
            // before anything is made for it.
            if (!uint_le(width, &v) || !take(v, &b)) return fail(truncated());
            if (text && !valid_utf8(b, v))
                return fail(QStringLiteral("プロジェクトファイルの文字列が UTF-8 ではありません (位置 %1)。").arg(at_));
            auto s = make(text ? PickleKind::Str : PickleKind::Bytes);
            point_into(*s, b, v);
            if (!push(s)) return fail(too_many);
            break;
        }
        case op::BININT1:
        case op::BININT2:
        case op::BININT: {
            const int width = code == op::BININT1 ? 1 : code == op::BININT2 ? 2 : 4;
            if (!uint_le(width, &v)) return fail(truncated());
            auto i = make(PickleKind::Int);
            // The four-byte form is signed and the shorter ones are not: fe ff ff ff is -2, while
            // the single byte fe is 254.
            i->integer = code == op::BININT ? static_cast<int32_t>(static_cast<uint32_t>(v))
                                            : static_cast<int64_t>(v);
            if (!push(i)) return fail(too_many);
            break;
        }
        case op::LONG1:
        case op::LONG4: {
            if (!uint_le(code == op::LONG1 ? 1 : 4, &v)) return fail(truncated());
            // The format's four-byte length is signed, so a set top bit means a negative length.
            if (code == op::LONG4 && (v & 0x80000000u)) return fail(broken());
            if (!take(v, &b)) return fail(truncated());
            // Drop redundant sign bytes, then fit into 64 bits if possible.
            uint64_t k = v;
            // A top byte is redundant when it just repeats the sign of the one below: 05 00
            // shrinks to 05. ff 00 stays as it is, because ff alone would read as -1 instead of
            // 255.
            while (k > 1 && ((b[k - 1] == 0x00 && !(b[k - 2] & 0x80)) ||
                             (b[k - 1] == 0xff && (b[k - 2] & 0x80))))
                --k;
            PickleRef i;
            if (k <= 8) {
                i = make(PickleKind::Int);
                // Starting from all ones extends the sign of a negative number: the single byte fe
                // gives -2. With no bytes at all the value is 0.
                uint64_t x = (k && (b[k - 1] & 0x80)) ? ~uint64_t(0) : 0;
                for (uint64_t j = k; j-- > 0;) x = (x << 8) | b[j];
                i->integer = static_cast<int64_t>(x);
            } else {
                // Wider numbers keep their trimmed little-endian two's complement bytes. 2^63
                // already lands here, since it needs a ninth byte for its sign.
                i = make(PickleKind::BigInt);
                point_into(*i, b, k);
            }
            if (!push(i)) return fail(too_many);
            break;
        }
        case op::BINFLOAT: {
            if (!take(8, &b)) return fail(truncated());
            uint64_t bits = 0;
            // Big-endian, unlike the integers: 3f f0 and six zero bytes give 1.0.
            for (int j = 0; j < 8; ++j) bits = (bits << 8) | b[j];
            auto f = make(PickleKind::Float);
            std::memcpy(&f->real, &bits, sizeof bits);
            if (!push(f)) return fail(too_many);
            break;
        }
        case op::NEWTRUE:
        case op::NEWFALSE: {
            auto t = make(PickleKind::Bool);
            t->boolean = code == op::NEWTRUE;
            if (!push(t)) return fail(too_many);
            break;
        }
        case op::NONE:
            if (!push(make(PickleKind::None))) return fail(too_many);
            break;
        case op::GLOBAL: {
            // Two lines: module and name. Only protocol 2's spelling of byte
            // strings is recognised; any other name is refused right here.
            const uint8_t* line[2];
            uint64_t len[2];
            for (int k = 0; k < 2; ++k) {
                const void* nl = std::memchr(p_ + pos_, '\n', static_cast<size_t>(remaining()));
                if (!nl) return fail(truncated());
                line[k] = p_ + pos_;
                len[k] = static_cast<uint64_t>(static_cast<const uint8_t*>(nl) - line[k]);
                // The length leaves out the newline, so one more byte is skipped to reach the next
                // line.
                pos_ += len[k] + 1;
            }
            const QByteArray module = slice(line[0], len[0]), name = slice(line[1], len[1]);
            // None stands for a name that was not recognised; a recognised one becomes a marker
            // that reduce() compares, and nothing is looked up.
            PickleKind marker = PickleKind::None;
            if (proto_ == 2 && module == "_codecs" && name == "encode")
                marker = PickleKind::LatinEncodeMarker;
            else if (proto_ == 2 && (module == "__builtin__" || module == "builtins") && name == "bytes")
                marker = PickleKind::BytesMarker;
            if (marker == PickleKind::None) {
                auto shown = [](const QByteArray& s) {
                    // Cut to 64 bytes, as the file can make a name of any length.
                    return QString::fromUtf8(s.left(64));
                };
                // Both names go in with one arg call, so a %2 inside the module name is not taken
                // for a placeholder.
                return fail(QStringLiteral("プロジェクトファイルが外部の名前 %1.%2 を参照しています。"
                                           "安全のため読み込みません。")
                                .arg(shown(module), shown(name)));
            }
            if (!push(make(marker))) return fail(too_many);
            break;
        }
        case op::REDUCE:
            err = reduce();
            break;
        default: {
            const char* name = refused_name(code);
            return fail(QStringLiteral("プロジェクトファイルに読み込めないデータがあります (命令 %1、位置 %2)。")
                            .arg(name ? QString::fromLatin1(name)
                                      : QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0')))
                            .arg(at_));
        }
        }
        // Stops before the next opcode could work on a stack that a failed helper left half
        // changed.
        if (!err.isEmpty()) return fail(err);
    }
}

}  // namespace

// The caller may drop `stream` afterwards, since nodes that point into it keep it alive.
Result<PickleRef> read_pickle(const QByteArray& stream, const PickleLimits& limits) {
    Machine m(stream, limits);
    return m.run();
}
