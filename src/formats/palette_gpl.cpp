/*
 * Turns GIMP palette text into palette entries and back. The parser cuts the text into lines,
 * takes three fields off each and has channel() check them; a line that does not pass is dropped
 * and the rest still count, so there is no error result. Names go through gpl_name_text in both
 * directions, which keeps each written entry on one line.
 */
#include "formats/palette_gpl.h"

#include <QColor>
#include <QString>
#include <optional>

#include "formats/palette_colors.h"

namespace {

// A decimal integer with an optional sign, in Unicode digits; nullopt when
// the field is not one or lies outside 0 .. 255 (never overflows: the value
// stops growing once it is out of range).
std::optional<int> channel(QStringView f) {
    qsizetype i = 0;
    bool neg = false;
    if (i < f.size() && (f[i] == u'+' || f[i] == u'-')) {
        neg = f[i] == u'-';
        ++i;
    }
    // Refuses an empty field and a lone sign.
    if (i == f.size()) return std::nullopt;
    int v = 0;
    for (; i < f.size(); ++i) {
        const int d = f[i].digitValue();
        if (d < 0) return std::nullopt;
        // Once v passes 255 it stays put, at 2559 at most, while the remaining digits are still
        // checked: "99999" stops at 999.
        if (v <= 255) v = v * 10 + d;
    }
    // "-0" is accepted as 0; "-5" is refused.
    if (neg && v != 0) return std::nullopt;
    if (v > 255) return std::nullopt;
    return v;
}

}  // namespace

QString gpl_name_text(QString name) {
    for (QChar& ch : name) {
        const QChar::Category cat = ch.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            ch = u' ';
    }
    return name;
}

Palette parse_gpl_palette(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    Palette out;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text[end] != u'\n' && text[end] != u'\r') ++end;
        const QString line = QStringView(text).mid(pos, end - pos).trimmed().toString();
        // "\r\n", "\r" and "\n" each end one line.
        pos = end + (end + 1 < n && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
        // The line is already trimmed, so an indented "#" counts as a comment too. "GIMP" matches
        // in any letter case, "Name:" and "Columns:" only as spelled here.
        if (line.isEmpty() || line.startsWith(u'#') || line.toUpper().startsWith(u"GIMP") ||
            line.startsWith(u"Name:") || line.startsWith(u"Columns:"))
            continue;
        // Up to three fields split at white space, then the rest as the name.
        QStringView fields[3];
        qsizetype i = 0;
        int count = 0;
        const qsizetype len = line.size();
        while (count < 3 && i < len) {
            while (i < len && line[i].isSpace()) ++i;
            const qsizetype start = i;
            while (i < len && !line[i].isSpace()) ++i;
            if (i > start) fields[count++] = QStringView(line).mid(start, i - start);
        }
        if (count < 3) continue;
        const auto r = channel(fields[0]), g = channel(fields[1]), b = channel(fields[2]);
        if (!r || !g || !b) continue;
        const QString hex = palette_hex(*r, *g, *b);
        // i stands just after the third number, so spaces inside the name survive: "255 0 0  Deep
        // red" gives "Deep red". Cleaning comes before trimming, so control characters at either
        // end go as well.
        const QString name = gpl_name_text(line.mid(i)).trimmed();
        out.push_back({name.isEmpty() ? hex : name, hex});
    }
    return out;
}

QByteArray gpl_palette_text(const Palette& palette) {
    QByteArray out = "GIMP Palette\nName: WorkPalette\nColumns: 9\n#\n";
    for (const PaletteEntry& e : palette) {
        const QColor c(e.color);
        // Numbers are padded to three places: 255, 0, 7 becomes "255   0   7", then two spaces and
        // the name.
        out += QByteArray::number(c.red()).rightJustified(3, ' ') + ' ' +
               QByteArray::number(c.green()).rightJustified(3, ' ') + ' ' +
               QByteArray::number(c.blue()).rightJustified(3, ' ') + "  " + gpl_name_text(e.name).toUtf8() + '\n';
    }
    return out;
}
