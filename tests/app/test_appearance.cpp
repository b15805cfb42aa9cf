#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QStyle>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ui/appearance.h"

namespace {

void touch(const QString& path, const QByteArray& data = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(FontFiles, ListedByCodePointOrderAnyCaseNoDotFiles) {
    QTemporaryDir dir;
    for (auto n : {"b.ttf", "A.otf", "a.ttf", "C.TTF", ".hidden.ttf", "notes.txt", "d.ttf.bak"})
        touch(dir.filePath(n));
    QStringList files = list_font_files(dir.path());
    QStringList names;
    for (auto& f : files) names << QFileInfo(f).fileName();
    EXPECT_EQ(names, (QStringList{"A.otf", "C.TTF", "a.ttf", "b.ttf"}));
}

TEST(FontFiles, FirstFamilyOfFirstGoodFileAndEveryFileRegistered) {
    struct Case {
        std::vector<int> ids;                 // id returned per file
        std::map<int, QStringList> families;  // families per id
        std::optional<QString> expect;
    } cases[] = {
        {{-1, 1}, {{1, {"Good"}}}, QString("Good")},                       // damaged first
        {{0, 1}, {{0, {"First", "Second"}}, {1, {"Other"}}}, QString("First")},
        {{0, 1}, {{0, {}}, {1, {"Later"}}}, QString("Later")},            // no family
        {{-1, -1}, {}, std::nullopt},
    };
    for (auto& c : cases) {
        QStringList files;
        for (size_t i = 0; i < c.ids.size(); ++i) files << QString("f%1.ttf").arg(i);
        int calls = 0;
        auto got = register_font_files(
            files, [&](const QString&) { return c.ids[calls++]; },
            [&](int id) { return c.families.count(id) ? c.families.at(id) : QStringList{}; });
        EXPECT_EQ(calls, static_cast<int>(c.ids.size()));
        EXPECT_EQ(got, c.expect);
    }
}

TEST(FontFiles, RealRegistrationSkipsDamagedFile) {
    const QString dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!QFile::exists(dejavu)) GTEST_SKIP() << "no DejaVu font on this machine";
    QTemporaryDir dir;
    touch(dir.filePath("a_broken.ttf"), QByteArray(512, '\x7f'));
    ASSERT_TRUE(QFile::copy(dejavu, dir.filePath("b_good.TTF")));
    auto fam = register_font_files(list_font_files(dir.path()), add_font_file,
                                   [](int id) { return QFontDatabase::applicationFontFamilies(id); });
    EXPECT_EQ(fam, QString("DejaVu Sans"));
}

TEST(FontFiles, PipesAndDevicesNamedLikeFontsAreRefusedAtOnce) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.ttf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.otf");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const QString& f : {fifo, zero}) {
        auto pending = std::async(std::launch::async, [f] { return add_font_file(f); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "registering " << f.toStdString() << " blocked";
            int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        EXPECT_LT(pending.get(), 0) << f.toStdString();
    }
}

TEST(FallbackFamily, FirstInstalledByExactName) {
    EXPECT_EQ(choose_fallback_family({"Noto Sans CJK JP", "Meiryo", "Arial"}), QString("Meiryo"));
    EXPECT_EQ(choose_fallback_family({"meiryo", "Noto Sans CJK JP"}), QString("Noto Sans CJK JP"));
    EXPECT_EQ(choose_fallback_family({"meiryo ui"}), std::nullopt);
}

TEST(DarkPalette, AllGroupsShareTheColours) {
    QPalette p = dark_palette();
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(p.color(g, QPalette::Window), QColor(35, 35, 35));
        EXPECT_EQ(p.color(g, QPalette::ButtonText), QColor(220, 220, 220));
        EXPECT_EQ(p.color(g, QPalette::Text), QColor(220, 220, 220));
        EXPECT_EQ(p.color(g, QPalette::Highlight), QColor(0, 120, 215));
        EXPECT_EQ(p.color(g, QPalette::Base), QColor(25, 25, 25));
    }
}

TEST(Appearance, FusionStyleAndNinePointFont) {
    QTemporaryDir empty;
    auto fam = apply_appearance(*qApp, empty.path());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    if (fam) {
        EXPECT_EQ(QApplication::font().family(), *fam);
        EXPECT_EQ(QApplication::font().pointSize(), 9);
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(35, 35, 35));
}

}  // namespace
