#pragma once
// The one tag id type of the program: the document's tag map and
// definitions, the project file and the strip all use it.
//
// A tag made on the timeline has 8 lower-case hex digits; a tag imported from
// an Aseprite file has a positive integer. The two kinds never compare equal,
// even where the digits spell the number.
#include <QHashFunctions>
#include <QString>
#include <QtGlobal>
#include <variant>

using TagId = std::variant<QString, qint64>;

// For hashed containers; the kind takes part, as it does in ==.
inline size_t qHash(const TagId& id, size_t seed = 0) {
    if (const QString* s = std::get_if<QString>(&id)) return qHash(*s, seed);
    return qHash(std::get<qint64>(id), seed ^ 0x74616731u);
}
