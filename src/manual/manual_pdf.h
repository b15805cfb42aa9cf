#pragma once
// The artist's manual: its Markdown source (docs/manual.md) with the key
// table of the help overlay put in, laid out by the toolkit's text engine
// and written as a PDF whose fonts are embedded, so its Japanese text can
// be searched and copied.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "formats/format_result.h"

// The line of the source that the key table replaces.
inline constexpr char MANUAL_KEY_TABLE_MARK[] = "<!-- key-table -->";
// Source lines "<!-- key-fix: KEY | TEXT | CORRECTION -->" put CORRECTION
// beside the help entry KEY / TEXT (with an empty TEXT, beside the section
// heading KEY): what this program does where the help says otherwise.
inline constexpr char MANUAL_KEY_FIX_MARK[] = "<!-- key-fix:";

// One entry of a help line: the key or gesture and what the help says it
// does. A line of notes has an empty key.
struct HelpEntry {
    QString key;
    QString text;
    bool operator==(const HelpEntry&) const = default;
};

// The entries of one help line, in order. Runs of two or more spaces part
// key from text and one entry from the next; in one run, a key that starts
// with a Latin character and is followed by one space and Japanese
// ("Enter 選択確定", "Ctrl+Shift+ドラッグ 選択範囲を回転") is a key and its
// text.
std::vector<HelpEntry> help_line_entries(const QString& line);

struct KeyFix {
    QString key;
    QString text;  // empty: the section heading `key`
    QString correction;
};

// The help text as Markdown: each section a third-level heading with its
// title (the heading line without its box-drawing run), then a table of its
// entries, one row each, as they are, with the fix of that entry in the
// third column; a heading's fix is a line under it.
QString key_table_markdown(const QString& help, const std::vector<KeyFix>& fixes = {});

// `source` with every line that is exactly the table mark replaced by the
// key table of `help` and the fix lines taken out. Fails on a fix line that
// is not KEY | TEXT | CORRECTION or that matches no entry of `help`, so a
// correction cannot outlive the line it corrects.
Result<QString> expand_manual_source(const QString& source, const QString& help);

// The toolkit's PDF writer names a glyph shared by several characters after
// the lowest of them, so 色 drawn in a CJK font reads back as the radical
// U+2F8A and ・ as U+2027. The fixes map such a lowest character to the one
// `text` uses, for the glyphs of `families`; a character `text` uses itself
// is never replaced.
using TextFixes = std::map<char16_t, char16_t>;
TextFixes text_fixes(const QString& text, const QStringList& families);

// Rewrites the text mappings (ToUnicode maps) of `pdf` by `fixes`; every
// code keeps its four hex digits, so no offset in the file moves.
QByteArray mend_text_mappings(QByteArray pdf, const TextFixes& fixes);

// Lays out `markdown` on A4 pages in `family` (fixed-pitch parts in
// `mono_family`), numbered at the foot, titled `title`, and writes the PDF
// to `path` in one piece.
Status write_manual_pdf(const QString& markdown, const QString& title, const QString& family,
                        const QString& mono_family, const QString& path);
