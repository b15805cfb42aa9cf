#include "manual/manual_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>
#include <cmath>
#include <vector>

#include "formats/file_io.h"

namespace {

constexpr QChar HEAVY_RULE = QChar(0x2501);  // ━
// The key table's columns: the help's key, its text, and what this program
// does where it differs.
const QString KEY_HEADER = QStringLiteral("キー");
const QString HELP_TEXT_HEADER = QStringLiteral("一覧の説明");
const QString KEY_FIX_HEADER = QStringLiteral("この版では");
// Room on either side of a key-table cell's text (about 0.75 em of the
// body's 10 pt). Text extractors that keep the layout join words closer
// than about 1 em into one line, so a key or text that fills its cell would
// run into the next column's text and put it out of line with its column.
constexpr double KEY_CELL_SIDE_PADDING = 10;

bool is_heading(const QString& line) { return line.startsWith(QString(2, HEAVY_RULE)); }

QString heading_title(const QString& line) {
    qsizetype a = 0, b = line.size();
    while (a < b && (line[a] == HEAVY_RULE || line[a].isSpace())) ++a;
    while (b > a && (line[b - 1] == HEAVY_RULE || line[b - 1].isSpace())) --b;
    return line.mid(a, b - a);
}

// The fixed-pitch parts (code blocks and spans) in the given family: the
// toolkit's own fixed font has no Japanese, and a fallback of another width
// would break the columns.
void set_fixed_pitch_family(QTextDocument& doc, const QString& mono_family) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const bool fence = b.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid()) continue;
            // Code spans are marked fixed-pitch, fenced blocks only by the
            // generic family.
            const QTextCharFormat cf = f.charFormat();
            if (!fence && !cf.fontFixedPitch() &&
                !cf.fontFamilies().toStringList().contains(QStringLiteral("monospace")))
                continue;
            QTextCursor cur(&doc);
            cur.setPosition(f.position());
            cur.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            QTextCharFormat fmt;
            // Both properties: the importer set the single family.
            fmt.setFontFamilies(QStringList{mono_family});
            fmt.setProperty(QTextFormat::FontFamily, mono_family);
            cur.mergeCharFormat(fmt);
        }
    }
}

// The key table of one overlay section: a three-column table whose last
// column is the corrections.
bool is_key_table(QTextTable* t) {
    return t && t->columns() == 3 && t->rows() > 0 &&
           t->cellAt(0, 2).firstCursorPosition().block().text() == KEY_FIX_HEADER;
}

// Tables with a narrow first column (the key or the name) and room to
// breathe; the importer gives every column the same share.
void shape_tables(QTextDocument& doc) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor cur(b);
        QTextTable* t = cur.currentTable();
        if (!t || t->format().hasProperty(QTextFormat::UserProperty)) continue;
        QTextTableFormat f = t->format();
        f.setProperty(QTextFormat::UserProperty, true);
        f.setCellPadding(3);
        f.setCellSpacing(0);
        f.setBorder(1);
        f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        f.setBorderBrush(QColor(0x88, 0x88, 0x88));
        f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        // A table that runs onto the next page shows its column titles again.
        f.setHeaderRowCount(1);
        const int n = t->columns();
        QList<QTextLength> widths;
        // Three columns are name, what it does or holds (the long one) and
        // what it leaves out; the key table's keys and gestures are longer
        // and its corrections as long as the help's own text.
        const bool key_table = is_key_table(t);
        const std::vector<double> shares = n == 2       ? std::vector<double>{32, 68}
                                           : key_table ? std::vector<double>{31, 35, 34}
                                           : n == 3    ? std::vector<double>{22, 48, 30}
                                                       : std::vector<double>(size_t(n), 100.0 / n);
        for (double w : shares) widths << QTextLength(QTextLength::PercentageLength, w);
        f.setColumnWidthConstraints(widths);
        t->setFormat(f);
        if (key_table) {
            for (int r = 0; r < t->rows(); ++r)
                for (int c = 0; c < n; ++c) {
                    QTextTableCell cell = t->cellAt(r, c);
                    QTextTableCellFormat cf = cell.format().toTableCellFormat();
                    cf.setLeftPadding(KEY_CELL_SIDE_PADDING);
                    cf.setRightPadding(KEY_CELL_SIDE_PADDING);
                    cell.setFormat(cf);
                }
        }
    }
}

// Text put into a Markdown table cell as it reads, whatever it holds.
QString md_escape(const QString& s) {
    QString out;
    for (QChar ch : s) {
        if (QStringLiteral("\\`*_[]<>|#~").contains(ch)) out += u'\\';
        out += ch;
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Rewrites the <XXXX> codes of one mapping line from token `first` on.
void mend_line(QByteArray& pdf, qsizetype from, qsizetype to, int first, const TextFixes& fixes) {
    int token = 0;
    for (qsizetype i = from; i < to; ++i) {
        if (pdf[i] != '<') continue;
        const qsizetype close = pdf.indexOf('>', i);
        if (close < 0 || close > to) return;
        if (token++ >= first && close - i == 5) {
            int v = 0;
            bool ok = true;
            for (qsizetype k = i + 1; k < close; ++k) {
                const int d = hex_digit(pdf[k]);
                ok = ok && d >= 0;
                v = v * 16 + d;
            }
            const auto it = ok ? fixes.find(char16_t(v)) : fixes.end();
            const int m = it != fixes.end() ? int(it->second) : v;
            if (m != v) pdf.replace(i + 1, 4, QByteArray::number(int(m), 16).toUpper().rightJustified(4, '0'));
        }
        i = close;
    }
}

// Pages as the toolkit's own printing lays them out (2 cm inside the page
// layout, the number at the foot on the right, under the text), except that a section of
// the key table that would run over a page break starts on the next page
// with its heading: a row cut in two would read as two rows.
void print_paginated(QTextDocument& doc, QPdfWriter& pdf) {
    QPainter p(&pdf);
    const double margin = (2 / 2.54) * pdf.logicalDpiY();
    doc.documentLayout()->setPaintDevice(&pdf);
    // The document is laid out in the area inside the margins; each page
    // shows one page height of it.
    const QSizeF area(pdf.width() - 2 * margin, pdf.height() - 2 * margin);
    doc.setPageSize(area);
    const double page_h = area.height();
    // What spans top..bottom starts on the next page when it would run over
    // a page break and fits on one page.
    auto keep_on_one_page = [&](double top, double bottom, const std::vector<QTextBlock>& starts) {
        if (bottom - top > page_h || std::floor(top / page_h) == std::floor((bottom - 1) / page_h)) return;
        QTextBlockFormat f;
        f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        for (const QTextBlock& b : starts) QTextCursor(b).mergeBlockFormat(f);
    };

    QSet<QTextTable*> seen;
    QList<QTextTable*> key_tables;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextTable* t = QTextCursor(b).currentTable();
        if (!t || seen.contains(t)) continue;
        seen.insert(t);
        if (!is_key_table(t)) continue;
        key_tables.append(t);
        // Back to the section's heading (over a correction line under it).
        QTextBlock h = doc.findBlock(t->firstPosition() - 1);
        while (h.isValid() && h.blockFormat().headingLevel() == 0 && !QTextCursor(h).currentTable()) h = h.previous();
        if (!h.isValid() || h.blockFormat().headingLevel() == 0) continue;
        keep_on_one_page(doc.documentLayout()->blockBoundingRect(h).top(),
                         doc.documentLayout()->frameBoundingRect(t).bottom(), {h});
    }

    // In a section taller than a page, a row that would run over a page
    // break starts on the next page (the column titles come again there).
    for (QTextTable* t : std::as_const(key_tables)) {
        for (int r = 1; r < t->rows(); ++r) {
            double top = 0, bottom = 0;
            std::vector<QTextBlock> starts;
            for (int c = 0; c < t->columns(); ++c) {
                const QTextTableCell cell = t->cellAt(r, c);
                starts.push_back(doc.findBlock(cell.firstPosition()));
                const QRectF first = doc.documentLayout()->blockBoundingRect(starts.back());
                const QRectF last = doc.documentLayout()->blockBoundingRect(doc.findBlock(cell.lastPosition()));
                top = c == 0 ? first.top() : std::min(top, first.top());
                bottom = std::max(bottom, last.bottom());
            }
            keep_on_one_page(top, bottom, starts);
        }
    }

    const double number_y = area.height() + QFontMetrics(doc.defaultFont(), &pdf).ascent() + 5 * pdf.logicalDpiY() / 72.0;
    const int pages = doc.pageCount();
    // Larger than any block's margin, smaller than any block.
    const double edge = QFontMetricsF(doc.defaultFont(), &pdf).height() / 2;
    for (int i = 0; i < pages; ++i) {
        if (i > 0) pdf.newPage();
        p.save();
        p.translate(margin, margin - i * page_h);
        const QRectF view(0, i * page_h, area.width(), page_h);
        p.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext ctx;
        // The layout draws every block whose box, margins included, meets
        // the clip: a block on the next page reaches into this one by its
        // top margin and would be drawn here too, hidden by the clip but
        // read twice by text extractors and searches.
        ctx.clip = view.adjusted(0, edge, 0, -edge);
        ctx.palette.setColor(QPalette::Text, Qt::black);
        doc.documentLayout()->draw(&p, ctx);
        p.setClipping(false);
        p.setFont(doc.defaultFont());
        const QString number = QString::number(i + 1);
        p.drawText(qRound(area.width() - p.fontMetrics().horizontalAdvance(number)), qRound(view.top() + number_y), number);
        p.restore();
    }
}

}  // namespace

std::vector<HelpEntry> help_line_entries(const QString& line) {
    static const QRegularExpression GAP(QStringLiteral(" {2,}"));
    const QStringList runs = line.trimmed().split(GAP, Qt::SkipEmptyParts);
    std::vector<HelpEntry> out;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QString& run = runs[i];
        const qsizetype space = run.indexOf(u' ');
        if (space > 0 && run[0].unicode() > 0x20 && run[0].unicode() < 0x7F && space + 1 < run.size() &&
            run[space + 1].unicode() > 0x7F) {
            out.push_back({run.left(space), run.mid(space + 1)});
        } else if (i + 1 < runs.size()) {
            out.push_back({run, runs[i + 1]});
            ++i;
        } else {
            out.push_back({QString(), run});
        }
    }
    return out;
}

QString key_table_markdown(const QString& help, const std::vector<KeyFix>& fixes) {
    auto fix_of = [&](const QString& key, const QString& text) -> QString {
        for (const KeyFix& f : fixes)
            if (f.key == key && f.text == text) return f.correction;
        return {};
    };
    QString out;
    bool in_table = false;
    for (const QString& line : help.split(u'\n')) {
        if (is_heading(line)) {
            if (in_table) out += u'\n';
            in_table = false;
            const QString title = heading_title(line);
            out += QStringLiteral("### ") + title + QStringLiteral("\n\n");
            if (const QString fix = fix_of(title, QString()); !fix.isEmpty())
                out += QStringLiteral("この版では: ") + md_escape(fix) + QStringLiteral("\n\n");
            continue;
        }
        if (line.trimmed().isEmpty()) continue;
        if (!in_table)
            out += QStringLiteral("| ") + KEY_HEADER + QStringLiteral(" | ") + HELP_TEXT_HEADER + QStringLiteral(" | ") +
                   KEY_FIX_HEADER + QStringLiteral(" |\n|---|---|---|\n");
        in_table = true;
        for (const HelpEntry& e : help_line_entries(line))
            out += QStringLiteral("| ") + md_escape(e.key) + QStringLiteral(" | ") + md_escape(e.text) +
                   QStringLiteral(" | ") + md_escape(fix_of(e.key, e.text)) + QStringLiteral(" |\n");
    }
    if (in_table) out += u'\n';
    return out;
}

Result<QString> expand_manual_source(const QString& source, const QString& help) {
    const QString mark = QString::fromLatin1(MANUAL_KEY_TABLE_MARK);
    const QString fix_mark = QString::fromLatin1(MANUAL_KEY_FIX_MARK);
    std::vector<KeyFix> fixes;
    QStringList kept;
    for (const QString& l : source.split(u'\n')) {
        const QString t = l.trimmed();
        if (!t.startsWith(fix_mark)) {
            kept << l;
            continue;
        }
        const QStringList parts = t.mid(fix_mark.size()).chopped(t.endsWith(QStringLiteral("-->")) ? 3 : 0).split(u'|');
        if (!t.endsWith(QStringLiteral("-->")) || parts.size() != 3 || parts[0].trimmed().isEmpty() ||
            parts[2].trimmed().isEmpty())
            return Result<QString>::fail(QStringLiteral("キー一覧の訂正の書き方が違います (KEY | TEXT | 訂正): ") + t);
        fixes.push_back({parts[0].trimmed(), parts[1].trimmed(), parts[2].trimmed()});
    }
    // Every fix must name an entry or a heading that the help has.
    for (const KeyFix& f : fixes) {
        bool found = false;
        for (const QString& line : help.split(u'\n')) {
            if (is_heading(line)) found = found || (f.text.isEmpty() && heading_title(line) == f.key);
            else
                for (const HelpEntry& e : help_line_entries(line)) found = found || (e.key == f.key && e.text == f.text);
        }
        if (!found)
            return Result<QString>::fail(QStringLiteral("キー一覧にない行の訂正です: ") + f.key + QStringLiteral(" | ") + f.text);
    }
    const QString table = key_table_markdown(help, fixes);
    for (QString& l : kept)
        if (l.trimmed() == mark) l = table;
    return Result<QString>::ok(kept.join(u'\n'));
}

TextFixes text_fixes(const QString& text, const QStringList& families) {
    // Every code of the basic plane, surrogates left out (a glyph lookup
    // takes them in pairs).
    QString all;
    for (char32_t u = 1; u < 0x10000; ++u)
        if (u < 0xD800 || u > 0xDFFF) all += QChar(char16_t(u));
    QSet<char16_t> used;
    for (QChar ch : text) used.insert(ch.unicode());
    TextFixes fixes;
    for (const QString& fam : families) {
        const QRawFont raw = QRawFont::fromFont(QFont(fam));
        if (!raw.isValid()) continue;
        const QList<quint32> glyphs = raw.glyphIndexesForString(all);
        if (glyphs.size() != all.size()) continue;
        QHash<quint32, char16_t> lowest;
        for (qsizetype i = 0; i < all.size(); ++i)
            if (glyphs[i] != 0 && !lowest.contains(glyphs[i])) lowest.insert(glyphs[i], all[i].unicode());
        for (char16_t c : used) {
            if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) continue;
            const qsizetype i = c < 0xD800 ? c - 1 : c - 1 - 0x800;
            const auto low = lowest.find(glyphs[i]);
            if (glyphs[i] == 0 || low == lowest.end() || *low == c || used.contains(*low)) continue;
            fixes.emplace(*low, c);
        }
    }
    return fixes;
}

QByteArray mend_text_mappings(QByteArray pdf, const TextFixes& fixes) {
    qsizetype pos = 0;
    while ((pos = pdf.indexOf("begincmap", pos)) >= 0) {
        const qsizetype end = pdf.indexOf("endcmap", pos);
        if (end < 0) break;
        // Lines of "beginbfchar" hold <code> <text>, lines of "beginbfrange"
        // <first> <last> <text> or <first> <last> [<text> ...]: the text
        // starts at token 1 or 2.
        int first = -1;
        qsizetype line_start = pos;
        while (line_start < end) {
            qsizetype line_end = pdf.indexOf('\n', line_start);
            if (line_end < 0 || line_end > end) line_end = end;
            const QByteArray line = pdf.mid(line_start, line_end - line_start).trimmed();
            if (line.endsWith("beginbfchar")) first = 1;
            else if (line.endsWith("beginbfrange")) first = 2;
            else if (line.startsWith("endbf")) first = -1;
            else if (first > 0 && line.startsWith('<')) mend_line(pdf, line_start, line_end, first, fixes);
            line_start = line_end + 1;
        }
        pos = end;
    }
    return pdf;
}

Status write_manual_pdf(const QString& markdown, const QString& title, const QString& family,
                        const QString& mono_family, const QString& path) {
    QTextDocument doc;
    QFont body(family);
    body.setPointSizeF(10.0);
    // Shaped Latin runs of the CJK fonts take digit glyphs that have no
    // character of their own ("Alt+1" would read back as "Alt+"); plain
    // glyphs look the same here and keep their text.
    body.setStyleStrategy(QFont::PreferNoShaping);
    doc.setDefaultFont(body);
    doc.setDocumentMargin(0);
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    set_fixed_pitch_family(doc, mono_family);
    shape_tables(doc);
    // The page numbers are digits, which never share a glyph.
    const TextFixes fixes = text_fixes(doc.toPlainText(), {family, mono_family});

    QByteArray bytes;
    {
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&buf);
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("FrameKiln"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter));
        pdf.setResolution(300);
        print_paginated(doc, pdf);
    }
    if (bytes.isEmpty()) return Status::fail(QStringLiteral("PDFを作成できませんでした: ") + path);
    return write_file_atomically(path, mend_text_mappings(std::move(bytes), fixes));
}
