#pragma once
// The one tag id of the program (document, timeline and project file): 8
// lower-case hex digits for tags made on the timeline, or a small positive
// integer (1, 2, 3 ...) for tags that came from an Aseprite import. Both
// kinds stand side by side in one project and never compare equal.
#include <QString>
#include <QtGlobal>
#include <variant>

using TagId = std::variant<QString, qint64>;
