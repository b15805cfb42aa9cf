#include "manual/manual_pdf.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRawFont>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>
#include <vector>

#include "formats/file_io.h"

namespace {

constexpr QChar HEAVY_RULE = QChar(0x2501);  // ━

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
        const int n = t->columns();
        QList<QTextLength> widths;
        // Three columns are name, what it does or holds (the long one) and
        // what it leaves out.
        const std::vector<double> shares = n == 2 ? std::vector<double>{32, 68}
                                           : n == 3 ? std::vector<double>{22, 48, 30}
                                                    : std::vector<double>(size_t(n), 100.0 / n);
        for (double w : shares) widths << QTextLength(QTextLength::PercentageLength, w);
        f.setColumnWidthConstraints(widths);
        t->setFormat(f);
    }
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

}  // namespace

QString key_table_markdown(const QString& help) {
    QString out;
    bool in_block = false;
    auto close_block = [&] {
        if (in_block) out += QStringLiteral("```\n\n");
        in_block = false;
    };
    for (const QString& line : help.split(u'\n')) {
        if (is_heading(line)) {
            close_block();
            out += QStringLiteral("### ") + heading_title(line) + QStringLiteral("\n\n");
            continue;
        }
        if (line.trimmed().isEmpty()) continue;
        if (!in_block) out += QStringLiteral("```\n");
        in_block = true;
        out += line + u'\n';
    }
    close_block();
    return out;
}

QString expand_manual_source(const QString& source, const QString& help) {
    QStringList lines = source.split(u'\n');
    const QString mark = QString::fromLatin1(MANUAL_KEY_TABLE_MARK);
    const QString table = key_table_markdown(help);
    for (QString& l : lines)
        if (l.trimmed() == mark) l = table;
    return lines.join(u'\n');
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
        doc.print(&pdf);
    }
    if (bytes.isEmpty()) return Status::fail(QStringLiteral("PDFを作成できませんでした: ") + path);
    return write_file_atomically(path, mend_text_mappings(std::move(bytes), fixes));
}
