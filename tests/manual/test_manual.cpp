// The manual as an artist gets it: built from docs/manual.md by the build's
// own tool, then read back with poppler's outside readers. Its text must
// hold the help overlay's key table line for line, every key binding of
// the window and every tool button's name, as extractable Japanese text.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QShortcut>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <set>

#include "app/shortcut_help.h"
#include "manual/manual_pdf.h"
#include "mainwindow/main_window_fixture.h"
#include "panels/brush_size_panel.h"

namespace {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

Outcome run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Font libraries keep caches to the end; that is no leak of the tool's.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(120000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Without blanks of any width: the reader turns the help text's
// ideographic spaces into plain ones.
QString squeeze(const QString& s) {
    QString out;
    for (QChar ch : s)
        if (!ch.isSpace()) out += ch;
    return out;
}

// Built once: laying out the manual takes a few seconds.
class ManualTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* t : {"pdfinfo", "pdftotext", "pdffonts"})
            if (!missing_tool && QStandardPaths::findExecutable(QString::fromLatin1(t)).isEmpty()) missing_tool = t;
        if (missing_tool) return;
        dir = new QTemporaryDir;
        pdf = dir->filePath(QStringLiteral("manual.pdf"));
        build = run(QStringLiteral(FK_MAKE_MANUAL), {QStringLiteral(FK_MANUAL_SOURCE), pdf});
        if (build.code == 0) {
            text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                     QStringLiteral("UTF-8"), pdf, QStringLiteral("-")})
                       .out;
            // In drawing order: a table row's cells one after the other.
            raw = run(QStringLiteral("pdftotext"),
                      {QStringLiteral("-raw"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")})
                      .out;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (missing_tool)
            GTEST_SKIP() << missing_tool << " is missing: install poppler-utils (scripts/deps.sh --all)";
        ASSERT_EQ(build.code, 0) << build.err.toStdString();
        ASSERT_FALSE(text.isEmpty());
        ASSERT_FALSE(raw.isEmpty());
    }
    static inline const char* missing_tool = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline QString pdf;
    static inline Outcome build;
    static inline QString text;
    static inline QString raw;
};

TEST_F(ManualTest, OpensWithPagesAndEveryFontEmbedded) {
    const Outcome info = run(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_EQ(info.code, 0) << info.err.toStdString();
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption).match(info.out);
    ASSERT_TRUE(pages.hasMatch()) << info.out.toStdString();
    EXPECT_GE(pages.captured(1).toInt(), 10);
    EXPECT_TRUE(info.out.contains(QStringLiteral("ぬるこま - FrameKiln マニュアル")));

    const Outcome fonts = run(QStringLiteral("pdffonts"), {pdf});
    ASSERT_EQ(fonts.code, 0);
    const QStringList rows = fonts.out.split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(rows.isEmpty());
    for (const QString& row : rows) {
        // name type... encoding emb sub uni object generation
        const QStringList cols = row.split(u' ', Qt::SkipEmptyParts);
        ASSERT_GE(cols.size(), 6) << row.toStdString();
        EXPECT_EQ(cols[cols.size() - 5], QStringLiteral("yes")) << "not embedded: " << row.toStdString();
        EXPECT_EQ(cols[cols.size() - 3], QStringLiteral("yes")) << "no text mapping: " << row.toStdString();
    }
}

TEST_F(ManualTest, JapaneseReadsBackAsTheCharactersDrawn) {
    // A shared glyph once read back as its radical (U+2F8A for 色) or as
    // a hyphenation point for ・.
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        EXPECT_FALSE((u >= 0x2E80 && u <= 0x2FDF) || u == 0x2027)
            << "U+" << QString::number(u, 16).toStdString() << " in the text";
    }
    for (const char* w : {"色ペン", "黒線", "塗り", "ラフレイヤー", "タイムライン", "オニオンスキン",
                          "ライトテーブル", "・"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(w))) << w;
}

// Each line of the overlay as its entries, in order, one table row each:
// the key, then the help's text, unchanged.
TEST_F(ManualTest, HoldsTheHelpOverlaysTableLineForLine) {
    const QString flat = squeeze(raw);
    int sections = 0;
    // From the chapter that holds the table on.
    qsizetype at = flat.indexOf(squeeze(QStringLiteral("9. ショートカット一覧")));
    ASSERT_GE(at, 0);
    for (const QString& line : SHORTCUT_HELP.split(u'\n')) {
        if (line.trimmed().isEmpty()) continue;
        if (line.startsWith(QStringLiteral("━━"))) {
            QString title = line;
            title.remove(QChar(0x2501));
            const qsizetype found = flat.indexOf(squeeze(title), at);
            EXPECT_GE(found, 0) << "missing heading: " << line.toStdString();
            if (found >= 0) at = found;
            ++sections;
            continue;
        }
        const std::vector<HelpEntry> entries = help_line_entries(line);
        QString joined;
        for (const HelpEntry& e : entries) joined += e.key + e.text;
        EXPECT_EQ(squeeze(joined), squeeze(line)) << "the table would change: " << line.toStdString();
        for (const HelpEntry& e : entries) {
            const qsizetype found = flat.indexOf(squeeze(e.key + e.text), at);
            EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString();
            if (found >= 0) at = found;
        }
    }
    EXPECT_EQ(sections, 12);
}

// In the reader's layout text the key table keeps its columns: each
// entry's text starts where its section's column title does, and no cell's
// text runs on into the next column (a key or text that filled its cell
// once came out joined to its neighbour, out of line by a few characters).
TEST_F(ManualTest, KeyTableColumnsLineUpInTheLayoutText) {
    // A page's first line starts with the page break.
    const QStringList lines = QString(text).remove(u'\f').split(u'\n');
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].contains(QStringLiteral("9. ショートカット一覧"))) ++i;
    ASSERT_LT(i, lines.size());
    qsizetype second = -1, third = -1;
    int checked = 0;
    auto is_title = [](const QString& l) {
        return l.contains(QStringLiteral("キー")) && l.contains(QStringLiteral("一覧の説明")) &&
               l.contains(QStringLiteral("この版では"));
    };
    auto advance_to = [&](qsizetype to) {
        for (; i < to; ++i)
            if (is_title(lines[i])) {
                second = lines[i].indexOf(QStringLiteral("一覧の説明"));
                third = lines[i].indexOf(QStringLiteral("この版では"));
            } else if (second > 0) {
                const QString& l = lines[i];
                for (qsizetype c : {second, third})
                    EXPECT_FALSE(l.size() > c && !l[c - 1].isSpace() && !l.trimmed().startsWith(QStringLiteral("この版では:")))
                        << "runs into the next column: " << l.toStdString();
            }
    };
    for (const QString& help_line : SHORTCUT_HELP.split(u'\n')) {
        if (help_line.startsWith(QStringLiteral("━━"))) continue;
        for (const HelpEntry& e : help_line_entries(help_line)) {
            if (e.key.isEmpty() || e.text.isEmpty()) continue;
            // The row's first line: the key's start, then the text's.
            // (The reader drops the blank inside "[ ]".)
            const QString key_start = squeeze(e.key).left(4), text_start = e.text.left(3);
            const qsizetype key_end = key_start.size();
            qsizetype row = i;
            while (row < lines.size() && !(squeeze(lines[row]).startsWith(key_start) &&
                                           lines[row].indexOf(text_start, key_end) > 0))
                ++row;
            ASSERT_LT(row, lines.size()) << "row not found: " << e.key.toStdString();
            advance_to(row);
            ASSERT_GT(second, 0);
            const QString& l = lines[row];
            EXPECT_EQ(l.indexOf(text_start, key_end), second)
                << "out of its column: " << l.toStdString();
            ++checked;
            advance_to(row + 1);
        }
    }
    EXPECT_GT(checked, 60);
}

// Every overlay line that the window contradicts has, in the next cell of
// its row (under a heading, right below it), what the window does; the key
// the correction names is bound, and the overlay's F1 and F2 are not.
TEST_F(ManualTest, EveryContradictedOverlayLineHasItsCorrectionBesideIt) {
    const struct {
        const char* key;
        const char* text;  // empty: the section heading `key`
        const char* correction;
        const char* bound;  // a key the correction names, or empty
    } cases[] = {
        {"F", "自動選択", "F は 1 回再生", "Alt+Q"},
        {"Ctrl+ドラッグ（ペン）", "はみ出し防止（黒線の外に出ない）", "始点と終点を近くの黒線につなぎます", ""},
        {"Alt+クリック", "スポイト（色取り）", "ペンと色ペンでは Alt+ドラッグは逆スマートトレース", ""},
        {"Ctrl+Shift+ドラッグ", "選択範囲を回転", "自由変形 T では回転せず", "R"},
        {"Ctrl+Alt+ドラッグ", "選択範囲を拡大縮小", "自由変形 T では Alt でスポイト", "Q"},
        {"W / A / S / D", "選択範囲を 1px 移動（上/左/下/右）", "この操作はありません", "W"},
        {"Alt+W/A/S/D", "選択範囲を複製して 1px 移動", "この操作はありません", "Alt+D"},
        {"F1", "AB1回再生 / 通常1回再生", "F1 は働きません。1 回再生は F", ""},
        {"F2", "AB範囲ループ / 通常ループ再生", "F2 は働きません。くり返し再生は Shift+F", ""},
        {"Ctrl+Q", "ソロ（現セルのみ表示）ON/OFF", "ほかのセルは消えずに薄く", "Ctrl+Q"},
        {"Ctrl+Q", "ソロ表示（現セルのみ表示 / 全セル表示）", "ほかのセルは消えずに薄く", "Ctrl+Q"},
        {"Z", "Undo", "Z は塗りつぶしツール。取り消しは Ctrl+Z", "Ctrl+Z"},
        {"F1", "筆圧 ON/OFF", "F1 は働きません。筆圧は F5", "F5"},
        {"F2", "ライトテーブル ON/OFF", "F2 は働きません。ライトテーブルは Shift+T", "Shift+T"},
        {"投げ縄塗り（Y）修飾キー", "", "この版では: 投げ縄塗りのキーは X", "X"},
        {"Ctrl", "塗りがない部分のみ塗る（キャラ外側の雲など）", "黒線で閉じていてキャンバスの端に触れない領域", ""},
        {"囲い塗り（U）修飾キー", "", "この版では: 囲い塗りのキーは C", "C"},
        {"なし", "囲んだ閉鎖領域を塗る", "押した所のまわりの閉じた領域を塗ります", ""},
        {"Shift", "閉鎖領域を透明化（消去）", "消去はしません", ""},
        {"Ctrl", "閉鎖領域の中で塗りがない部分のみ塗る", "色線を壁にせず", ""},
        {"Alt", "閉鎖領域内で投げ縄範囲のみ塗る", "囲んだ範囲に限りません", ""},
    };
    const QString flat = squeeze(raw);
    WindowFixture f;
    std::set<int> bound;
    for (const QShortcut* sc : f.w->findChildren<QShortcut*>()) bound.insert(sc->key()[0].toCombined());
    for (const auto& k : cases) {
        const QString row = squeeze(QString::fromUtf8(k.key) + QString::fromUtf8(k.text) + QString::fromUtf8(k.correction));
        EXPECT_TRUE(flat.contains(row)) << "no correction beside: " << k.key << " " << k.text;
        if (*k.bound) {
            EXPECT_TRUE(bound.count(QKeySequence::fromString(QString::fromUtf8(k.bound))[0].toCombined())) << k.bound;
        }
    }
    for (const char* unbound : {"F1", "F2"})
        EXPECT_FALSE(bound.count(QKeySequence::fromString(QString::fromUtf8(unbound))[0].toCombined())) << unbound;
}

// Every key combination written in the text, as the toolkit reads it: a
// word between blanks, brackets or slashes that is one key sequence.
std::set<int> keys_in(const QString& text) {
    std::set<int> keys;
    const QStringList words =
        text.split(QRegularExpression(QStringLiteral("[\\s（）()「」、。/,:：|]+")), Qt::SkipEmptyParts);
    for (const QString& w : words) {
        const QKeySequence k = QKeySequence::fromString(w, QKeySequence::PortableText);
        if (k.count() == 1 && k[0].key() != Qt::Key_unknown) keys.insert(k[0].toCombined());
    }
    return keys;
}

TEST_F(ManualTest, NamesEveryKeyBindingOfTheWindow) {
    WindowFixture f;
    const std::set<int> written = keys_in(text);
    const QList<QShortcut*> bindings = f.w->findChildren<QShortcut*>();
    ASSERT_GE(bindings.size(), 90);
    for (const QShortcut* sc : bindings) {
        const QKeySequence k = sc->key();
        ASSERT_EQ(k.count(), 1);
        EXPECT_TRUE(written.count(k[0].toCombined()))
            << "no entry for " << k.toString(QKeySequence::PortableText).toStdString();
    }
}

TEST_F(ManualTest, NamesEveryToolButtonAsItIsLabelled) {
    WindowFixture f;
    std::vector<QPushButton*> buttons;
    for (const auto& [id, b] : f.w->tool_btns) buttons.push_back(b);
    BrushSizePanel* bp = f.w->brush_panel;
    ColorPalettePanel* pp = f.w->palette_panel;
    for (QPushButton* b : {bp->_pen_btn, bp->_spline_btn, bp->_curve_btn, bp->_scurve_btn, bp->_color_pen_btn,
                           bp->_eraser_btn, bp->_rough_btn, pp->_fill_btn, pp->_lasso_fill_btn,
                           pp->_enclosed_fill_btn, pp->_shadow_pen_btn})
        buttons.push_back(b);
    const QString flat = squeeze(text);
    for (QPushButton* b : buttons) {
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(flat.contains(squeeze(b->text()))) << "tool " << b->text().toStdString();
    }
    // And the bar's other buttons an artist looks up.
    for (const char* name : {"新規", "入力", "保存", "出力", "倍拡縮", "筆圧", "手ブレ", "ﾗｲﾄﾃｰﾌﾞﾙ", "取消",
                             "戻す", "ヒント", "S一覧", "Doc", "色置換", "適用"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(name))) << name;
}

// A source that is missing, or that lost the key table's mark, stops the
// build with the reason and leaves no PDF.
TEST(ManualTool, RefusesABadSourceAndWritesNothing) {
    QTemporaryDir d;
    const auto write = [&](const char* name, const char* body) {
        QFile f(d.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    };
    write("unmarked.md", "# マニュアル\n\n本文だけ\n");
    // A correction whose line the overlay no longer has, and one without its text.
    write("stale.md", "# マニュアル\n\n<!-- key-table -->\n<!-- key-fix: F9 | 自動選択 | 何か -->\n");
    write("broken.md", "# マニュアル\n\n<!-- key-table -->\n<!-- key-fix: F | 自動選択 -->\n");
    const struct {
        const char* source;
        const char* reason;
    } cases[] = {{"none.md", "none.md"},
                 {"unmarked.md", "<!-- key-table -->"},
                 {"stale.md", "F9 | 自動選択"},
                 {"broken.md", "F | 自動選択"}};
    for (const auto& k : cases) {
        const QString out = d.filePath(QStringLiteral("manual.pdf"));
        const Outcome r = run(QStringLiteral(FK_MAKE_MANUAL), {d.filePath(QString::fromLatin1(k.source)), out});
        EXPECT_NE(r.code, 0) << k.source;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(k.reason))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << k.source;
    }
}

}  // namespace
