#pragma once
// The text of the help overlay. Shown as plain text in a fixed-pitch font
// without wrapping; its columns are aligned with spaces (and, in one palette
// line, ideographic spaces), so it must be kept character for character.
#include <QString>

extern const QString SHORTCUT_HELP;
