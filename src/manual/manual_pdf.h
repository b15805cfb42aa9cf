#pragma once
// The artist's manual: its Markdown source (docs/manual.md) with the key
// table of the help overlay put in, laid out by the toolkit's text engine
// and written as a PDF whose fonts are embedded, so its Japanese text can
// be searched and copied.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>

#include "formats/format_result.h"

// The line of the source that the key table replaces.
inline constexpr char MANUAL_KEY_TABLE_MARK[] = "<!-- key-table -->";

// The help text as Markdown: each section a third-level heading with its
// title (the heading line without its box-drawing run) and its entries, as
// they are, in a fenced block, so the columns stay aligned.
QString key_table_markdown(const QString& help);

// `source` with every line that is exactly the mark replaced by the key
// table of `help`.
QString expand_manual_source(const QString& source, const QString& help);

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
