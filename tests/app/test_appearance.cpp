/*
 * Exercises font file listing and registration, the fallback family, the dark palette, and what
 * apply_appearance does to the running application. The font tests build small directories and
 * pass loaders into register_font_files, so failures can be scripted without real fonts. The
 * appearance tests all change the one qApp, and pass an empty directory so that no font files are
 * found there. Visibility is judged by rendering widgets and counting light pixels, not by
 * comparing images.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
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

// A failed ASSERT leaves only this helper, not the calling test, and requires the void return
// type. The file is flushed and closed when f goes out of scope.
void touch(const QString& path, const QByteArray& data = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(FontFiles, ListedByCodePointOrderAnyCaseNoDotFiles) {
    QTemporaryDir dir;
    // The last three must be dropped: one starts with a dot, and two do not end in a font suffix.
    for (auto n : {"b.ttf", "A.otf", "a.ttf", "C.TTF", ".hidden.ttf", "notes.txt", "d.ttf.bak"})
        touch(dir.filePath(n));
    QStringList files = list_font_files(dir.path());
    QStringList names;
    for (auto& f : files) names << QFileInfo(f).fileName();
    // Capitals come before small letters by code point, so C.TTF (67) precedes a.ttf (97). A sort
    // ignoring case would put a.ttf second to A.otf and before C.TTF.
    EXPECT_EQ(names, (QStringList{"A.otf", "C.TTF", "a.ttf", "b.ttf"}));
}

TEST(FontFiles, FirstFamilyOfFirstGoodFileAndEveryFileRegistered) {
    // Each row scripts the two loaders. An id of -1 is a failed file, while 0 is a valid id and
    // must not be taken for failure.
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
        // The fake loader hands out ids in call order, so a row holds only if files are registered
        // once each and in list order.
        auto got = register_font_files(
            files, [&](const QString&) { return c.ids[calls++]; },
            [&](int id) { return c.families.count(id) ? c.families.at(id) : QStringList{}; });
        // Registration must go on after a family is found: in the second row the answer is known
        // from the first file, yet two calls are expected.
        EXPECT_EQ(calls, static_cast<int>(c.ids.size()));
        EXPECT_EQ(got, c.expect);
    }
}

TEST(FontFiles, RealRegistrationSkipsDamagedFile) {
    const QString dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!QFile::exists(dejavu)) GTEST_SKIP() << "no DejaVu font on this machine";
    QTemporaryDir dir;
    // 512 equal bytes are no font. The a_ prefix sorts this file first, so the good one is reached
    // only if the failure is passed over.
    touch(dir.filePath("a_broken.ttf"), QByteArray(512, '\x7f'));
    // The capital suffix also checks that such a file gets from the listing through to Qt's font
    // database.
    ASSERT_TRUE(QFile::copy(dejavu, dir.filePath("b_good.TTF")));
    auto fam = register_font_files(list_font_files(dir.path()), add_font_file,
                                   [](int id) { return QFontDatabase::applicationFontFamilies(id); });
    EXPECT_EQ(fam, QString("DejaVu Sans"));
}

TEST(FontFiles, PipesAndDevicesNamedLikeFontsAreRefusedAtOnce) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.ttf");
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.otf");
    // A link to an endless device: reading it to the end would never finish.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const QString& f : {fifo, zero}) {
        // Run on another thread so that a blocked call shows up as a timeout and does not hang the
        // whole test program.
        auto pending = std::async(std::launch::async, [f] { return add_font_file(f); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "registering " << f.toStdString() << " blocked";
            // Opening the write end frees a reader stuck on the pipe; otherwise get() below would
            // wait for ever. With O_NONBLOCK this open fails at once when there is no reader, so
            // it cannot block itself.
            int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        EXPECT_LT(pending.get(), 0) << f.toStdString();
    }
}

TEST(FallbackFamily, FirstInstalledByExactName) {
    // Noto Sans CJK JP is listed first but Meiryo wins, so the function's own preference decides
    // and not the order of installed families. The next two cases show that letter case must
    // match.
    EXPECT_EQ(choose_fallback_family({"Noto Sans CJK JP", "Meiryo", "Arial"}), QString("Meiryo"));
    EXPECT_EQ(choose_fallback_family({"meiryo", "Noto Sans CJK JP"}), QString("Noto Sans CJK JP"));
    EXPECT_EQ(choose_fallback_family({"meiryo ui"}), std::nullopt);
}

TEST(DarkPalette, AllGroupsShareTheColours) {
    QPalette p = dark_palette();
    // Disabled is held to the same values, so the palette does not grey out text in disabled
    // controls.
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
    EXPECT_EQ(qApp->styleSheet(), APP_STYLE_SHEET);
    // The style sheet's style draws through Fusion, which shows once it is off.
    qApp->setStyleSheet(QString());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    // Which family is found depends on the machine's fonts, so the font is checked only when one
    // was returned.
    if (fam) {
        EXPECT_EQ(QApplication::font().family(), *fam);
        EXPECT_EQ(QApplication::font().pointSize(), 9);
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(35, 35, 35));
}

// The toolkit's own dialogs speak the interface's language.
TEST(Appearance, ToolkitButtonsAreJapanese) {
    QTemporaryDir empty;
    apply_appearance(*qApp, empty.path());
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    QMessageBox msg(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    // Only the start is compared, which leaves room for a mnemonic after the word.
    EXPECT_TRUE(msg.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("はい")))
        << msg.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(msg.button(QMessageBox::No)->text().startsWith(QStringLiteral("いいえ")))
        << msg.button(QMessageBox::No)->text().toStdString();
}

// Pixels of `w` (within `part`, widget coordinates) at least this light.
int light_pixels(QWidget* w, const QRect& part, int min_gray) {
    // Renders the widget into an image. The widget coordinates of part match its pixels at a
    // device pixel ratio of 1.
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    // Keeps pixel() inside the image; a part lying wholly outside gives an empty rectangle and a
    // count of 0.
    const QRect r = part.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) >= min_gray ? 1 : 0;
    return n;
}

// Indicators, step arrows and the overflow button stand out on a dark
// dialog whatever style sheet the dialog or the control has of its own.
TEST(Appearance, DarkControlsStayVisibleInEveryDialog) {
    QTemporaryDir empty;
    apply_appearance(*qApp, empty.path());
    QDialog dlg;
    dlg.setStyleSheet("background:#2b2b2b;color:white;");
    auto* lay = new QHBoxLayout(&dlg);
    auto* radio = new QRadioButton("r");
    auto* radio_on = new QRadioButton("r");
    auto* check = new QCheckBox("c");
    auto* check_on = new QCheckBox("c");
    check_on->setChecked(true);
    auto* plain_spin = new QSpinBox;
    auto* styled_spin = new QSpinBox;
    // A sheet of its own on top of the dialog's, to show that the arrows survive both.
    styled_spin->setStyleSheet("background:#333;color:#ccc;border:1px solid #555;");
    for (QWidget* w : std::initializer_list<QWidget*>{radio, radio_on, check, check_on, plain_spin,
                                                      styled_spin})
        lay->addWidget(w);
    dlg.show();
    // Radio buttons with one parent exclude each other, so radio stays unchecked and serves as the
    // plain indicator.
    radio_on->setChecked(true);
    // The indicator's border (#888) on the dark ground, and the light mark
    // of a checked one.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{radio, check})
        EXPECT_GE(light_pixels(b, QRect(0, 0, 16, b->height()), 100), 20) << "indicator";
    // The limit of 230 leaves out the border, whose grey is 136, so only the mark counts. The
    // narrow strip keeps the white label text out.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{radio_on, check_on})
        EXPECT_GE(light_pixels(b, QRect(2, 0, 12, b->height()), 230), 6) << "checked mark";
    // Only the rightmost 16 pixels are counted, because the number's own text (#ccc, grey 204)
    // would also pass the limit of 200.
    for (QSpinBox* s : {plain_spin, styled_spin})
        EXPECT_GE(light_pixels(s, QRect(s->width() - 16, 0, 16, s->height()), 200), 24) << "arrows";

    // A tool bar too narrow for its buttons shows its overflow button.
    QMainWindow win;
    auto* bar = win.addToolBar("t");
    for (int i = 0; i < 12; ++i) bar->addWidget(new QPushButton(QString("button %1").arg(i)));
    win.resize(300, 200);
    win.show();
    // Qt's internal object name for the overflow button. The assertions stop the test here if it
    // is absent or hidden, before the pointer is used for the count.
    QToolButton* more = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
    ASSERT_TRUE(more);
    ASSERT_TRUE(more->isVisible());
    EXPECT_GE(light_pixels(more, more->rect(), 200), 12) << "overflow button";
    // The application is shared, so the sheet is taken off again for whatever test runs next.
    qApp->setStyleSheet(QString());
}

}  // namespace
