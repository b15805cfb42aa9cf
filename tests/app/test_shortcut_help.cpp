/*
 * Checks the layout of the shortcut help, one long string that each test splits into lines.
 * Sections start with a ruled heading and are parted by single empty lines, and entries are
 * indented by one space. Two tests look at lines with special spacing.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "app/shortcut_help.h"

namespace {

const QString RULE = QStringLiteral("━");

TEST(ShortcutHelp, LineCountsAndEnds) {
    const QStringList lines = SHORTCUT_HELP.split(QLatin1Char('\n'));
    // The 11 empty lines part the 12 sections counted in the next test. A newline at the end of
    // the text would add one more empty line to the split.
    ASSERT_EQ(lines.size(), 93);
    EXPECT_EQ(lines.count(QString()), 11);
    EXPECT_FALSE(SHORTCUT_HELP.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(lines.front(), QStringLiteral("━━ ツール ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━"));
    EXPECT_EQ(lines.back(), QStringLiteral(" Alt    閉鎖領域内で投げ縄範囲のみ塗る"));
}

TEST(ShortcutHelp, SectionsAndLineShapes) {
    const QStringList lines = SHORTCUT_HELP.split(QLatin1Char('\n'));
    int headings = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& l = lines[i];
        if (l.isEmpty()) {
            // Exactly one empty line between sections, each followed by a heading.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(lines[i + 1].startsWith(RULE + RULE + QLatin1Char(' '))) << i;
            continue;
        }
        EXPECT_FALSE(l.endsWith(QLatin1Char(' '))) << i;
        if (l.startsWith(RULE)) {
            ++headings;
            EXPECT_TRUE(l.startsWith(RULE + RULE + QLatin1Char(' '))) << i;
            EXPECT_TRUE(l.endsWith(RULE)) << i;
        } else {
            // An entry is indented by exactly one space; a second one fails.
            EXPECT_TRUE(l.startsWith(QLatin1Char(' ')) && !l.startsWith(QStringLiteral("  ")))
                << i;
        }
    }
    EXPECT_EQ(headings, 12);
}

TEST(ShortcutHelp, ViewHeadingHasNoteAndNoSpaceBeforeRule) {
    const QStringList lines = SHORTCUT_HELP.split(QLatin1Char('\n'));
    // indexOf with a pattern wants the whole line to match, hence the trailing `.*`.
    const int i = lines.indexOf(QRegularExpression(QStringLiteral("^━━ ビュー操作.*")));
    ASSERT_GE(i, 0);
    const QString& h = lines[i];
    EXPECT_TRUE(h.startsWith(QStringLiteral("━━ ビュー操作（")));
    EXPECT_TRUE(h.endsWith(QStringLiteral("）") + RULE.repeated(16)));
    EXPECT_FALSE(h.endsWith(RULE.repeated(17)));
    EXPECT_EQ(h.count(QLatin1Char(' ')), 1);  // only the one after the leading rule
    EXPECT_EQ(lines[i + 1], QStringLiteral(" Space+ドラッグ          パン（用紙を移動）"));
}

TEST(ShortcutHelp, PaletteLineAlignsWithIdeographicSpaces) {
    const QString left = QStringLiteral(" Ctrl+Alt+A/D        パレット選択を左右移動");
    const QString tail = QStringLiteral("※塗り/色ペン系のみ");
    const QString ideographic = QString(5, QChar(0x3000));
    const QStringList lines = SHORTCUT_HELP.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(left + ideographic + tail));
    // The ※ stands in the same column as the one in the line above.
    const int i = lines.indexOf(left + ideographic + tail);
    // Must be above 0, not just found, because the line before it is read next.
    ASSERT_GT(i, 0);
    // The positions are counted in characters, not in display width.
    EXPECT_EQ(lines[i - 1].indexOf(QStringLiteral("※")), lines[i].indexOf(QStringLiteral("※")));
    // The count covers the whole text, so the five wide spaces of this line are the only ones in
    // it.
    EXPECT_EQ(SHORTCUT_HELP.count(QChar(0x3000)), 5);
}

}  // namespace
