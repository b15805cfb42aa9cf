#pragma once
// A restricted reader of pickle streams (protocols 2 to 5). It is a stack
// machine over the opcodes that build plain values (pickle_value.h) and
// nothing else: every opcode that names, imports, constructs or calls
// something is refused, as are the out-of-band buffers of protocol 5.
//
// The one exception is how protocol 2 spells a byte string: as a call of
// `_codecs.encode(text, "latin1")` (or `bytes()` for an empty one). Exactly
// those two forms are recognised as literals and turned into bytes; no name
// is looked up and nothing runs.
//
// Hostile streams cannot make it allocate or work beyond the stream's size:
// lengths are checked against the bytes that remain before anything is
// allocated, memo references must exist, containers nest at most
// `max_depth` levels, and a value shared through the memo counts once per
// use towards `max_values`, so a small stream cannot expand into a huge tree.
#include <QByteArray>
#include <cstdint>

#include "formats/format_result.h"
#include "project/pickle_value.h"

struct PickleLimits {
    // A project record is three levels deep; the margin leaves room for keys
    // of other origin that the record check ignores.
    int max_depth = 8;
    // Values in the expanded tree, and on the stack and in the memo together.
    int64_t max_values = int64_t(1) << 22;
    // Longest text or byte string used as a map key.
    int64_t max_key_bytes = 1024;
};

// The stream's single value. Its texts and byte strings share the
// stream's buffer rather than copying it.
Result<PickleRef> read_pickle(const QByteArray& stream, const PickleLimits& limits = {});
